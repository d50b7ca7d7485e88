// Stand-in for libFuzzer when the compiler has none: feeds the target every file named
// on the command line (a folder stands for the files in it, the target's seeds), then a
// fixed series of pseudo-random inputs: half of them fresh bytes, half of them seeds
// with a few bytes changed, cut short or grown, so the random inputs also reach past the
// first checks of a parser.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr int ROUNDS = 20000;
constexpr size_t MAX_RANDOM_SIZE = 1500;

std::vector<uint8_t> read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct XorShift {
    uint32_t state = 0x2545f491u;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void mutate(std::vector<uint8_t> &bytes, XorShift &random)
{
    const uint32_t edits = 1 + random.next() % 4;
    for (uint32_t k = 0; k < edits; ++k) {
        switch (random.next() % 4) {
        case 0: // change a byte
            if (!bytes.empty())
                bytes[random.next() % bytes.size()] = static_cast<uint8_t>(random.next());
            break;
        case 1: // flip a bit
            if (!bytes.empty())
                bytes[random.next() % bytes.size()] ^= static_cast<uint8_t>(1u << (random.next() % 8));
            break;
        case 2: // cut short
            if (!bytes.empty())
                bytes.resize(random.next() % bytes.size());
            break;
        default: // grow by a few random bytes
            for (uint32_t n = random.next() % 8; n > 0; --n)
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random.next() % (bytes.size() + 1)),
                             static_cast<uint8_t>(random.next()));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    seeds.push_back(read_file(entry.path()));
        } else {
            seeds.push_back(read_file(path));
        }
    }
    for (const std::vector<uint8_t> &seed : seeds)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());

    XorShift random;
    std::vector<uint8_t> buffer;
    for (int round = 0; round < ROUNDS; ++round) {
        if (!seeds.empty() && round % 2 == 1) {
            buffer = seeds[random.next() % seeds.size()];
            mutate(buffer, random);
        } else {
            buffer.resize(random.next() % MAX_RANDOM_SIZE);
            for (auto &byte : buffer)
                byte = static_cast<uint8_t>(random.next());
        }
        LLVMFuzzerTestOneInput(buffer.data(), buffer.size());
    }
    std::printf("fuzz driver: %zu seeds, %d inputs (half of them changed seeds)\n", seeds.size(), ROUNDS);
    return 0;
}
