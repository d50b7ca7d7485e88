// WAV files beside the program take over their effects. This program runs from
// a folder of its own, so the files it writes there reach no other test.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "sdl_audio_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put_u16(std::string &out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string &out, uint32_t v)
{
    put_u16(out, static_cast<uint16_t>(v & 0xffff));
    put_u16(out, static_cast<uint16_t>(v >> 16));
}

// A PCM WAV file of 16-bit samples.
std::string wav_file(int channels, int freq, const std::vector<int16_t> &samples)
{
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1); // PCM
    put_u16(out, static_cast<uint16_t>(channels));
    put_u32(out, static_cast<uint32_t>(freq));
    put_u32(out, static_cast<uint32_t>(freq * channels * 2));
    put_u16(out, static_cast<uint16_t>(channels * 2));
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (int16_t s : samples) {
        put_u16(out, static_cast<uint16_t>(s));
    }
    return out;
}

// Writes files under the program's folder and removes them, and any folder it
// had to make, when it goes.
class FilesBesideProgram {
public:
    explicit FilesBesideProgram(const fs::path &base) : base_(base) {}
    ~FilesBesideProgram()
    {
        std::error_code ec;
        for (const fs::path &p : files_) {
            fs::remove(p, ec);
        }
        for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
            fs::remove(*it, ec);
        }
    }

    void write(const fs::path &relative, const std::string &bytes)
    {
        fs::path dir = base_;
        for (const fs::path &part : relative.parent_path()) {
            dir /= part;
            if (!fs::exists(dir)) {
                fs::create_directory(dir);
                dirs_.push_back(dir);
            }
        }
        const fs::path path = base_ / relative;
        std::ofstream(path, std::ios::binary) << bytes;
        files_.push_back(path);
    }

private:
    fs::path base_;
    std::vector<fs::path> files_;
    std::vector<fs::path> dirs_;
};

bool input_is(SDL_AudioStream *voice, const SDL_AudioSpec &spec)
{
    SDL_AudioSpec in{}, out{};
    return SDL_GetAudioStreamFormat(voice, &in, &out) && same_spec(in, spec);
}

// Kept in one case: it owns the files that audio_init reads.
TEST(AudioFiles, WavFileInOwnFormatTakesOverItsEffect)
{
    const char *base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr) << SDL_GetError();

    std::vector<int16_t> samples(2 * 2205); // 0.1 s of stereo at 22050 Hz
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((i * 37) % 20000) - 10000;
    }
    const SDL_AudioSpec file_spec = {SDL_AUDIO_S16LE, 2, 22050};

    FilesBesideProgram files(base);
    files.write("assets/sfx/magnet.wav", wav_file(2, 22050, samples));
    files.write("assets/sfx/blast.wav", "RIFF this is not a sound");
    ASSERT_TRUE(start_sdl_audio("dummy")) << SDL_GetError();
    ASSERT_TRUE(audio_init());
    AudioModule &m = audio_module;
    SDL_PauseAudioDevice(m.audio_device);

    // The magnet effect is the file's content in the file's own format.
    EXPECT_TRUE(same_spec(m.sfx[SFX_MAGNET].spec, file_spec));
    ASSERT_EQ(m.sfx[SFX_MAGNET].len, samples.size() * 2);
    EXPECT_EQ(std::memcmp(m.sfx[SFX_MAGNET].buf, samples.data(), m.sfx[SFX_MAGNET].len), 0);

    // An unreadable file and the missing ones fall back to synthesis.
    for (int i = SFX_BLAST; i < SFX_COUNT; ++i) {
        EXPECT_TRUE(same_spec(m.sfx[i].spec, SYNTH_SPEC)) << sfx_names[i];
        EXPECT_NE(m.sfx[i].buf, nullptr) << sfx_names[i];
    }
    EXPECT_EQ(m.sfx[SFX_BLAST].len, 4u * 24000);

    // Voices start in the magnet effect's format and switch with each play.
    for (int k = 0; k < VOICE_COUNT; ++k) {
        EXPECT_TRUE(input_is(m.voices[k], file_spec)) << "voice " << k;
    }
    play_sfx(SFX_HIT, 1.0f, 1.0f);
    play_sfx(SFX_MAGNET, 1.0f, 1.0f);
    EXPECT_TRUE(input_is(m.voices[0], SYNTH_SPEC));
    EXPECT_EQ(SDL_GetAudioStreamQueued(m.voices[0]), static_cast<int>(m.sfx[SFX_HIT].len));
    EXPECT_TRUE(input_is(m.voices[1], file_spec));
    EXPECT_EQ(SDL_GetAudioStreamQueued(m.voices[1]), static_cast<int>(m.sfx[SFX_MAGNET].len));

    // Playing the file's effect through a running device reaches its end.
    SDL_ClearAudioStream(m.voices[0]);
    SDL_ResumeAudioDevice(m.audio_device);
    EXPECT_TRUE(wait_until([&m] { return SDL_GetAudioStreamQueued(m.voices[1]) == 0; }, 5000));

    audio_shutdown();
    SDL_Quit();
}

} // namespace
