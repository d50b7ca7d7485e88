// The effect bank and the voice pool on SDL's dummy driver, a real playback
// device that needs no sound card. The module is started once for the whole
// program (its buffers live until the process ends); each test starts from
// idle voices on a paused device, so that nothing drains while it looks.
#include "audio/audio.h"
#include "audio/audio_state.h"
#include "audio/synth.h"
#include "sdl_audio_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The module's global state. Tests read its fields and write start_ticks directly to set up voice
// ages.
AudioModule &m = audio_module;

// Returns the bytes still queued on voice k, so 0 means the voice is idle.
int queued(int k)
{
    return SDL_GetAudioStreamQueued(m.voices[k]);
}

// Returns the input side of voice k's format. If the query fails, the spec stays zeroed and
// matches no real format.
SDL_AudioSpec input_format(int k)
{
    SDL_AudioSpec in{}, out{};
    SDL_GetAudioStreamFormat(m.voices[k], &in, &out);
    return in;
}

// A bound voice delivers the device's channels and rate; SDL itself picks the
// sample type it mixes in.
bool outputs_device_layout(int k, const SDL_AudioSpec &device)
{
    // Only channels and rate are compared, because SDL chooses the sample type it mixes in.
    SDL_AudioSpec in{}, out{};
    SDL_GetAudioStreamFormat(m.voices[k], &in, &out);
    return out.channels == device.channels && out.freq == device.freq;
}

// Filled once by DummyDevice::SetUp and read by every test.
SDL_AudioSpec device_spec{};

// One module start for the whole program, however many suites it runs.
class DummyDevice : public ::testing::Environment {
public:
    // A failed ASSERT returns from SetUp early. device_spec then stays zeroed, and m.audio_device
    // may be 0, which VoicePool::SetUp checks.
    void SetUp() override
    {
        ASSERT_TRUE(start_sdl_audio("dummy")) << SDL_GetError();
        ASSERT_TRUE(audio_init());
        ASSERT_TRUE(SDL_GetAudioDeviceFormat(m.audio_device, &device_spec, nullptr));
    }

    void TearDown() override
    {
        audio_shutdown();
        SDL_Quit();
    }
};

// Registered during static initialization, before the test runner starts. googletest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment *const dummy_device = ::testing::AddGlobalTestEnvironment(new DummyDevice);

class VoicePool : public ::testing::Test {
protected:
    // Pausing stops the device from draining the streams, so the queued counts stay where play_sfx
    // left them. Clearing every stream and zeroing every start tick makes all voices idle and
    // never started, so the next play picks voice 0.
    void SetUp() override
    {
        ASSERT_NE(m.audio_device, 0u);
        SDL_PauseAudioDevice(m.audio_device);
        for (int k = 0; k < VOICE_COUNT; ++k) {
            SDL_ClearAudioStream(m.voices[k]);
            m.start_ticks[k] = 0;
        }
    }
};

// Each float sample takes 4 bytes. The bank's buffer must match a fresh synth_fill of the same
// effect byte for byte.
TEST_F(VoicePool, WithoutFilesEveryEffectIsSynthesized)
{
    for (int i = 0; i < SFX_COUNT; ++i) {
        SCOPED_TRACE(sfx_names[i]);
        const Sfx &s = m.sfx[i];
        EXPECT_TRUE(same_spec(s.spec, SYNTH_SPEC));
        ASSERT_NE(s.buf, nullptr);
        const uint32_t n = synth_sample_count(static_cast<SfxId>(i));
        ASSERT_EQ(s.len, 4 * n);
        std::vector<float> expected(n);
        synth_fill(static_cast<SfxId>(i), expected.data(), n);
        EXPECT_EQ(std::memcmp(s.buf, expected.data(), s.len), 0);
    }
    for (int k = 0; k < VOICE_COUNT; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(m.voices[k], nullptr);
        EXPECT_TRUE(same_spec(input_format(k), SYNTH_SPEC));
        EXPECT_TRUE(outputs_device_layout(k, device_spec));
    }
}

// The effect, gain and pitch passed to one play_sfx call.
struct PlayCase {
    SfxId id;
    float gain;
    float pitch;
};

class VoicePoolPlay : public VoicePool, public ::testing::WithParamInterface<PlayCase> {};

// All voices are idle, so the play must land on voice 0. The play sets the stream's gain and
// frequency ratio and stamps a start tick that falls between before and the tick read afterwards.
TEST_P(VoicePoolPlay, PlayLoadsTheWholeEffectWithGainAndPitch)
{
    const PlayCase c = GetParam();
    const uint64_t before = SDL_GetTicks();
    play_sfx(c.id, c.gain, c.pitch);
    EXPECT_EQ(queued(0), static_cast<int>(m.sfx[c.id].len));
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[0]), c.gain);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamFrequencyRatio(m.voices[0]), c.pitch);
    EXPECT_TRUE(same_spec(input_format(0), m.sfx[c.id].spec));
    EXPECT_TRUE(outputs_device_layout(0, device_spec));
    EXPECT_GE(m.start_ticks[0], before);
    EXPECT_LE(m.start_ticks[0], SDL_GetTicks());
    for (int k = 1; k < VOICE_COUNT; ++k) {
        EXPECT_EQ(queued(k), 0) << "voice " << k;
    }
}

// googletest accepts only letters, digits and underscores in parameter names, so "ring-out" is
// renamed.
INSTANTIATE_TEST_SUITE_P(Effects, VoicePoolPlay,
                         ::testing::Values(PlayCase{SFX_MAGNET, 1.0f, 1.0f}, PlayCase{SFX_BLAST, 0.8f, 0.9f},
                                           PlayCase{SFX_HIT, 0.5f, 1.5f}, PlayCase{SFX_RING_OUT, 1.0f, 0.75f},
                                           PlayCase{SFX_LATCH, 0.3f, 2.0f}, PlayCase{SFX_OVERHEAT, 0.6f, 1.2f},
                                           PlayCase{SFX_ROUND, 0.45f, 1.25f}),
                         [](const auto &info) {
                             std::string name = sfx_names[info.param.id];
                             return name == "ring-out" ? std::string("ring_out") : name;
                         });

// Each play takes the lowest idle voice, so play k lands on voice k and voice k+1 is still empty.
// k % SFX_COUNT cycles through the effects; for example, play 7 uses effect 0 again.
TEST_F(VoicePool, BusyVoicesAreTakenInOrder)
{
    for (int k = 0; k < VOICE_COUNT; ++k) {
        play_sfx(static_cast<SfxId>(k % SFX_COUNT), 1.0f, 1.0f);
        EXPECT_EQ(queued(k), static_cast<int>(m.sfx[k % SFX_COUNT].len)) << "play " << k;
        if (k + 1 < VOICE_COUNT) {
            EXPECT_EQ(queued(k + 1), 0) << "play " << k;
        }
    }
}

// A voice that is busy with an effect is not reused for the same effect. The second play takes the
// next voice with its own gain.
TEST_F(VoicePool, SameEffectTwiceSoundsOnTwoVoices)
{
    play_sfx(SFX_HIT, 1.0f, 1.0f);
    play_sfx(SFX_HIT, 0.5f, 1.0f);
    EXPECT_EQ(queued(0), static_cast<int>(m.sfx[SFX_HIT].len));
    EXPECT_EQ(queued(1), static_cast<int>(m.sfx[SFX_HIT].len));
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[0]), 1.0f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[1]), 0.5f);
}

// Four plays fill voices 0 to 3. Clearing voice 1 makes it the lowest idle voice, so the next play
// goes there and not to voice 4.
TEST_F(VoicePool, IdleVoiceIsReusedBeforeAnyLaterOne)
{
    for (int k = 0; k < 4; ++k) {
        play_sfx(SFX_ROUND, 1.0f, 1.0f);
    }
    SDL_ClearAudioStream(m.voices[1]); // as if its effect had ended
    play_sfx(SFX_LATCH, 0.25f, 1.0f);
    EXPECT_EQ(queued(1), static_cast<int>(m.sfx[SFX_LATCH].len));
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[1]), 0.25f);
    EXPECT_EQ(queued(4), 0);
}

// Played to its end, a resampled effect leaves its voice idle again.
TEST_F(VoicePool, EffectPlayedToItsEndFreesItsVoice)
{
    // At pitch 0.01, SFX_ROUND's 43200 samples (0.9 s at 48 kHz) last 90 s, which keeps voices 0
    // and 2 busy. The latch's 3360 samples at pitch 1.5 on voice 1 drain in about 47 ms.
    play_sfx(SFX_ROUND, 1.0f, 0.01f); // stretched to 90 s: busy for the whole test
    play_sfx(SFX_LATCH, 1.0f, 1.5f);
    play_sfx(SFX_ROUND, 1.0f, 0.01f);
    SDL_ResumeAudioDevice(m.audio_device);
    ASSERT_TRUE(wait_until([] { return queued(1) == 0; }, 5000)) << "still queued: " << queued(1);
    // Voice 1 is again the lowest idle voice. The checks on voice 3 confirm that the play did not
    // go to a later idle voice.
    play_sfx(SFX_HIT, 0.125f, 1.0f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[1]), 0.125f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[3]), 1.0f); // untouched
    EXPECT_EQ(queued(3), 0);
}

// Each case lists pairs of voice and start tick that override the common value of 1000, plus the
// voice the next play should take.
struct OldestCase {
    const char *name;
    std::vector<std::pair<int, uint64_t>> starts; // voices started before the others
    int expected;
};

class VoicePoolOldest : public VoicePool, public ::testing::WithParamInterface<OldestCase> {};

// All voices are filled and given start tick 1000, then the case's overrides are applied. With no
// idle voice left, the play must take the voice with the smallest tick, and the lowest index on a
// tie. For example, {12,5},{6,5} makes voices 6 and 12 both 5, and voice 6 wins.
TEST_P(VoicePoolOldest, SeventeenthPlayReplacesOldest)
{
    for (int k = 0; k < VOICE_COUNT; ++k) {
        play_sfx(SFX_ROUND, 1.0f, 1.0f);
    }
    for (int k = 0; k < VOICE_COUNT; ++k) {
        m.start_ticks[k] = 1000;
    }
    for (auto [k, t] : GetParam().starts) {
        m.start_ticks[k] = t;
    }
    play_sfx(SFX_BLAST, 0.375f, 1.0f);
    const int e = GetParam().expected;
    EXPECT_EQ(queued(e), static_cast<int>(m.sfx[SFX_BLAST].len));
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(m.voices[e]), 0.375f);
    // The replaced voice gets a fresh start tick.
    EXPECT_GT(m.start_ticks[e], 0u);
    for (int k = 0; k < VOICE_COUNT; ++k) {
        if (k != e) {
            EXPECT_EQ(queued(k), static_cast<int>(m.sfx[SFX_ROUND].len)) << "voice " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ages, VoicePoolOldest,
                         ::testing::Values(OldestCase{"same_millisecond_takes_voice_0", {}, 0},
                                           OldestCase{"oldest_in_the_middle", {{9, 400}, {3, 700}}, 9},
                                           OldestCase{"oldest_tie_takes_lowest", {{12, 5}, {6, 5}}, 6}),
                         [](const auto &info) { return std::string(info.param.name); });

// 7 and 8 lie just past the seven effects; -1 and the int extremes cover both sides. None of these
// plays may touch any voice or start tick.
TEST_F(VoicePool, NumbersOutsideTheTableAreIgnored)
{
    for (int id : {7, 8, -1, INT_MIN, INT_MAX}) {
        play_sfx(static_cast<SfxId>(id), 1.0f, 1.0f);
    }
    for (int k = 0; k < VOICE_COUNT; ++k) {
        EXPECT_EQ(queued(k), 0) << "voice " << k;
        EXPECT_EQ(m.start_ticks[k], 0u) << "voice " << k;
    }
}

} // namespace
