// Start and stop of the sound module without a playback device, and stopping
// it before it was ever started.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "sdl_audio_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects SDL's log lines while alive.
class LogCapture {
public:
    // Saves the log output function and its userdata that SDL has now, then sends every SDL log
    // message to record with this object as userdata. The destructor puts the saved pair back, so
    // all messages logged while the object lives end up in lines.
    LogCapture()
    {
        SDL_GetLogOutputFunction(&previous_, &previous_data_);
        SDL_SetLogOutputFunction(&LogCapture::record, this);
    }
    ~LogCapture() { SDL_SetLogOutputFunction(previous_, previous_data_); }

    // Each message in the order SDL logged it. The test reads it after audio_init returns.
    std::vector<std::string> lines;

private:
    // Category and priority are ignored. The message text is copied into a new string.
    static void SDLCALL record(void *self, int, SDL_LogPriority, const char *message)
    {
        static_cast<LogCapture *>(self)->lines.emplace_back(message);
    }

    SDL_LogOutputFunction previous_ = nullptr;
    void *previous_data_ = nullptr;
};

// The test opens a device of its own before the module has started. audio_shutdown must leave that
// device open, which the format query afterwards checks.
TEST(AudioLifecycle, ShutdownBeforeInitClosesNothing)
{
    ASSERT_TRUE(start_sdl_audio("dummy")) << SDL_GetError();
    const SDL_AudioDeviceID other = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    ASSERT_NE(other, 0u) << SDL_GetError();

    audio_shutdown();

    SDL_AudioSpec spec{};
    EXPECT_TRUE(SDL_GetAudioDeviceFormat(other, &spec, nullptr)) << "a device the module never opened was closed";
    SDL_CloseAudioDevice(other);
    SDL_Quit();
}

// Without SDL's audio support no device can open, whatever the machine has.
TEST(AudioLifecycle, WithoutDeviceInitLogsAndEverythingStaysSilent)
{
    // This case never starts SDL's audio support, so audio_init has no device to open and must log
    // exactly one line.
    LogCapture log;
    EXPECT_FALSE(audio_init());

    ASSERT_EQ(log.lines.size(), 1u);
    // rfind with position 0 returns 0 only when the line begins with the prefix. For example, "no
    // audio: x" passes and "error: no audio: x" fails.
    EXPECT_EQ(log.lines[0].rfind("no audio: ", 0), 0u) << log.lines[0];
    EXPECT_GT(log.lines[0].size(), std::string("no audio: ").size()) << "the platform's reason is missing";

    const AudioModule &m = audio_module;
    EXPECT_EQ(m.audio_device, 0u);
    for (const Sfx &s : m.sfx) {
        EXPECT_EQ(s.buf, nullptr);
        EXPECT_EQ(s.len, 0u);
    }
    // Plays with no device must queue nothing and stamp no start time.
    for (int i = 0; i < SFX_COUNT; ++i) {
        play_sfx(static_cast<SfxId>(i), 1.0f, 1.0f);
    }
    for (int k = 0; k < VOICE_COUNT; ++k) {
        EXPECT_EQ(m.voices[k], nullptr);
        EXPECT_EQ(m.start_ticks[k], 0u);
    }
    // The second shutdown checks that a repeated stop after a failed start still returns normally.
    audio_shutdown();
    audio_shutdown();
}

} // namespace
