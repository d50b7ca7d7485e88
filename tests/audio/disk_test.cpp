// What a voice actually plays: SDL's disk driver writes the device's output to
// a file, so an effect played with a gain and a pitch can be measured there.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "audio/synth.h"
#include "sdl_audio_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double SPLIT_SECONDS = 0.05;   // silence that separates two plays
constexpr double GAP_SECONDS = 0.2;      // silence written after each play
constexpr uintmax_t WRITE_SLACK = 65536; // bytes the file may lag behind the device

struct Channels {
    std::vector<float> left, right;
};

// The device's output, frame by frame, as floats.
Channels decode(const std::string &bytes, const SDL_AudioSpec &spec)
{
    Channels out;
    const size_t sample_bytes = SDL_AUDIO_BYTESIZE(spec.format);
    const size_t frame_bytes = sample_bytes * static_cast<size_t>(spec.channels);
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        float v[2];
        for (int c = 0; c < 2; ++c) {
            const char *p = bytes.data() + at + c * sample_bytes;
            if (spec.format == SDL_AUDIO_S16LE) {
                const auto lo = static_cast<uint8_t>(p[0]);
                const auto hi = static_cast<uint8_t>(p[1]);
                v[c] = static_cast<int16_t>(lo | (hi << 8)) / 32768.0f;
            } else {
                std::memcpy(&v[c], p, sizeof(float));
            }
        }
        out.left.push_back(v[0]);
        out.right.push_back(v[1]);
    }
    return out;
}

struct Segment {
    size_t begin, end; // frames, end exclusive
};

// Stretches of sound separated by at least `split` silent frames.
std::vector<Segment> find_segments(const std::vector<float> &s, size_t split)
{
    std::vector<Segment> out;
    size_t silent = split;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent >= split || out.empty()) {
            out.push_back({i, i + 1});
        }
        out.back().end = i + 1;
        silent = 0;
    }
    return out;
}

float peak(const std::vector<float> &s, size_t begin, size_t end)
{
    float p = 0.0f;
    for (size_t i = begin; i < end; ++i) {
        p = std::fmax(p, std::fabs(s[i]));
    }
    return p;
}

double sign_changes(const std::vector<float> &s, size_t begin, size_t end)
{
    int changes = 0, last = 0;
    for (size_t i = begin; i < end; ++i) {
        const int sign = (s[i] > 0.0f) - (s[i] < 0.0f);
        if (sign != 0 && last != 0 && sign != last) {
            ++changes;
        }
        last = sign != 0 ? sign : last;
    }
    return changes;
}

struct DiskCase {
    SfxId id;
    float gain;
    float pitch;
};

constexpr DiskCase CASES[] = {
    {SFX_LATCH, 1.0f, 1.0f},
    {SFX_LATCH, 0.5f, 1.0f},   // half the level, same length
    {SFX_LATCH, 1.0f, 2.0f},   // half the length, an octave up
    {SFX_MAGNET, 0.25f, 0.5f}, // quiet, twice as long, an octave down
};

// All cases in one program: the module starts once per process.
TEST(AudioOutput, GainScalesLevelAndPitchShortensLength)
{
    const fs::path file = fs::temp_directory_path() / ("zarvolt-audio-disk-" + std::to_string(getpid()) + ".raw");
    SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, file.string().c_str());
    SDL_SetHint(SDL_HINT_AUDIO_DISK_TIMESCALE, "0.25"); // four times real time
    ASSERT_TRUE(start_sdl_audio("disk")) << SDL_GetError();
    ASSERT_TRUE(audio_init());
    const AudioModule &m = audio_module;
    SDL_AudioSpec device{};
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(m.audio_device, &device, nullptr));
    ASSERT_TRUE(device.format == SDL_AUDIO_S16LE || device.format == SDL_AUDIO_F32LE);
    ASSERT_EQ(device.channels, 2);
    const uintmax_t gap_bytes =
        static_cast<uintmax_t>(GAP_SECONDS * device.freq) * SDL_AUDIO_FRAMESIZE(device) + WRITE_SLACK;

    for (const DiskCase &c : CASES) {
        play_sfx(c.id, c.gain, c.pitch);
        ASSERT_TRUE(wait_until([&m] { return SDL_GetAudioStreamQueued(m.voices[0]) == 0; }, 10000));
        const uintmax_t drained_at = fs::file_size(file);
        ASSERT_TRUE(wait_until([&] { return fs::file_size(file) >= drained_at + gap_bytes; }, 10000));
    }
    audio_shutdown();
    SDL_Quit();

    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close(); // Windows removes no file that is still open
    fs::remove(file);
    const Channels out = decode(bytes, device);
    ASSERT_EQ(out.left, out.right) << "mono effect not spread evenly over both channels";

    const std::vector<Segment> segments = find_segments(out.left, static_cast<size_t>(SPLIT_SECONDS * device.freq));
    ASSERT_EQ(segments.size(), std::size(CASES));
    for (size_t i = 0; i < segments.size(); ++i) {
        const DiskCase &c = CASES[i];
        const Segment &seg = segments[i];
        SCOPED_TRACE(std::string(sfx_names[c.id]) + " case " + std::to_string(i));

        const uint32_t n = synth_sample_count(c.id);
        std::vector<float> source(n);
        synth_fill(c.id, source.data(), n);

        const double frames = static_cast<double>(seg.end - seg.begin);
        const double expected_frames = n / c.pitch * device.freq / SYNTH_RATE;
        EXPECT_NEAR(frames, expected_frames, expected_frames * 0.02 + 32);

        EXPECT_NEAR(peak(out.left, seg.begin, seg.end) / c.gain, peak(source, 0, n), peak(source, 0, n) * 0.04);

        const double source_hz = sign_changes(source, 0, n) / 2.0 / (static_cast<double>(n) / SYNTH_RATE);
        const double played_hz = sign_changes(out.left, seg.begin, seg.end) / 2.0 / (frames / device.freq);
        EXPECT_NEAR(played_hz, source_hz * c.pitch, source_hz * c.pitch * 0.03);
    }
}

} // namespace
