// Feeds the DTLS ClientHello joiner a series of datagrams, as a peer may send them
// before the handshake: each datagram is a two-byte length and that many bytes of the
// input. One joiner takes the whole series, so fragments of one hello meet. What it
// hands on is never larger than the datagram plus one whole ClientHello record.
#include "rtc/pc/hello_reassembly.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t record_overhead = 13 + 12; // record and handshake headers
    rtc::pc::HelloReassembler joiner;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        auto out = joiner.feed(data + at, length);
        if (out.size() > length + record_overhead + rtc::pc::max_client_hello_bytes)
            std::abort();
        at += length;
    }
    return 0;
}
