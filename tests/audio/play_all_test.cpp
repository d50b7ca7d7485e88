// Every effect played live through SDL's dummy device, more plays than voices,
// then the module stopped while the device runs. Run under the sanitizers it
// checks the hand-over to SDL's audio thread and the release of the device.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "sdl_audio_env.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioOnDevice, PlaysEveryEffectThenShutsDown)
{
    ASSERT_TRUE(start_sdl_audio("dummy")) << SDL_GetError();
    ASSERT_TRUE(audio_init());
    const AudioModule &m = audio_module;

    constexpr float PITCHES[] = {0.5f, 1.0f, 1.5f};
    int plays = 0;
    for (float pitch : PITCHES) {
        for (int i = 0; i < SFX_COUNT; ++i) {
            play_sfx(static_cast<SfxId>(i), 0.7f, pitch);
            ++plays;
        }
    }
    ASSERT_GT(plays, VOICE_COUNT); // some plays took over the oldest voices

    // The longest effect at half speed lasts 1.8 s.
    const bool drained = wait_until(
        [&m] {
            for (SDL_AudioStream *voice : m.voices) {
                if (SDL_GetAudioStreamQueued(voice) != 0) {
                    return false;
                }
            }
            return true;
        },
        10000);
    EXPECT_TRUE(drained);

    play_sfx(SFX_ROUND, 1.0f, 1.0f); // still sounding at shutdown
    const SDL_AudioDeviceID device = m.audio_device;
    audio_shutdown();
    SDL_AudioSpec spec{};
    EXPECT_FALSE(SDL_GetAudioDeviceFormat(device, &spec, nullptr)) << "device left open";
    SDL_Quit();
}

} // namespace
