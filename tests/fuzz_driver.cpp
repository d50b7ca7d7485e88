// Stand-in for libFuzzer when the compiler has none: feeds the target a fixed
// series of pseudo-random inputs, plus every file named on the command line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    uint32_t state = 0x2545f491u;
    std::vector<uint8_t> buffer;
    for (int round = 0; round < 20000; ++round) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        buffer.resize(state % 1500);
        for (auto &byte : buffer) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<uint8_t>(state);
        }
        LLVMFuzzerTestOneInput(buffer.data(), buffer.size());
    }
    std::printf("fuzz driver: 20000 random inputs, %d files\n", argc - 1);
    return 0;
}
