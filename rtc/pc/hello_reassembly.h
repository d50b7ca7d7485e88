// Joins a DTLS ClientHello that arrives in several handshake fragments into one
// record before the DTLS server sees it: MbedTLS 2.28 refuses a fragmented
// ClientHello, and browsers (about 1.4 KB in two datagrams) and some stacks
// (fragments of a few hundred bytes) send one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtc::pc {

constexpr size_t max_client_hello_bytes = 16 * 1024; // MbedTLS's input buffer cannot take more anyway

class HelloReassembler {
public:
    // Takes one datagram. Returns the datagram the DTLS server should read: the
    // same bytes, without the epoch-0 ClientHello fragments, plus the complete
    // ClientHello record once its last fragment has arrived. Empty when nothing is left.
    std::vector<uint8_t> feed(const uint8_t *data, size_t size);

private:
    void add_fragment(const uint8_t *record, size_t record_size, std::vector<uint8_t> &out);

    // The ClientHello being collected (message_seq, total length, bytes, coverage).
    bool collecting_ = false;
    uint16_t message_seq_ = 0;
    size_t length_ = 0;
    std::vector<uint8_t> body_;
    std::vector<bool> have_;
    size_t have_count_ = 0;
    uint8_t record_prefix_[11] = {}; // type, version, epoch, sequence number of the latest fragment
};

} // namespace rtc::pc
