// Fuzzes the host's decoders of the client's hello and input messages, on a buffer of
// exactly the input's size so that the sanitizers catch any read past the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/protocol_host.h"

static void require(bool ok)
{
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> msg(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(msg.get(), data, size);

    HelloMsg hello{};
    if (decode_hello(msg.get(), size, hello)) {
        require(size >= HELLO_MSG_SIZE);
        require(std::memchr(hello.name, '\0', sizeof hello.name) != nullptr);
    }

    InputMsg input{};
    if (decode_input(msg.get(), size, input)) {
        require(input.count >= 1 && input.count <= INPUT_MAX_ENTRIES);
        require(size >= INPUT_HEADER_SIZE + INPUT_ENTRY_SIZE * static_cast<size_t>(input.count));
        for (int k = 1; k < input.count; ++k) {
            require(input.entries[k].seq == static_cast<uint16_t>(input.entries[0].seq - k));
        }
    }
    return 0;
}
