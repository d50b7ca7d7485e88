// The synthesized effects: format and length, the noise source, the first
// samples, and properties of whole effects that a wrong formula breaks.
#include "audio/audio.h"
#include "audio/synth.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Case names from the effect names, "ring-out" as "ring_out".
template <typename Case>
std::string effect_name(const ::testing::TestParamInfo<Case> &info)
{
    // googletest allows only letters, digits and underscores in case names, so each '-' becomes
    // '_'.
    std::string name = sfx_names[info.param.id];
    for (char &c : name) {
        c = c == '-' ? '_' : c;
    }
    return name;
}

// Renders the whole effect at its full sample count.
std::vector<float> render(SfxId id)
{
    std::vector<float> samples(synth_sample_count(id));
    synth_fill(id, samples.data(), static_cast<uint32_t>(samples.size()));
    return samples;
}

// Mean absolute level of samples [begin, end).
double mean_level(const std::vector<float> &s, size_t begin, size_t end)
{
    // An empty range divides by zero. Callers pass ranges of at least one tenth of an effect.
    double sum = 0.0;
    for (size_t j = begin; j < end; ++j) {
        sum += std::fabs(s[j]);
    }
    return sum / static_cast<double>(end - begin);
}

// Tone frequency from the sign changes in [begin, end); zeros carry no sign.
double sign_change_hz(const std::vector<float> &s, size_t begin, size_t end)
{
    // Zero samples are skipped, so a run of zeros does not split or add a sign change. A tone of f
    // Hz changes sign 2f times a second. For example, 2400 Hz over 1680 samples (0.035 s at 48
    // kHz) gives 168 changes, then 168 / 2 / 0.035 = 2400.
    int changes = 0;
    int last_sign = 0;
    for (size_t j = begin; j < end; ++j) {
        const int sign = (s[j] > 0.0f) - (s[j] < 0.0f);
        if (sign != 0 && last_sign != 0 && sign != last_sign) {
            ++changes;
        }
        if (sign != 0) {
            last_sign = sign;
        }
    }
    const double seconds = static_cast<double>(end - begin) / SYNTH_RATE;
    return changes / 2.0 / seconds;
}

// Pearson correlation of two sequences of equal length. A constant input makes the denominator
// zero.
double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double cov = 0, va = 0, vb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        cov += (a[i] - ma) * (b[i] - mb);
        va += (a[i] - ma) * (a[i] - ma);
        vb += (b[i] - mb) * (b[i] - mb);
    }
    return cov / std::sqrt(va * vb);
}

// First differences of the first n samples: the effects' tones are slow next
// to the noise, so what is left is almost all noise.
std::vector<double> differences(const std::vector<float> &s, size_t n)
{
    // Returns n-1 differences.
    std::vector<double> d;
    for (size_t j = 1; j < n; ++j) {
        d.push_back(static_cast<double>(s[j]) - s[j - 1]);
    }
    return d;
}

struct LengthCase {
    SfxId id;
    uint32_t samples;
};

class SynthLength : public ::testing::TestWithParam<LengthCase> {};

// Checks the sample count, F32 mono at 48 kHz, 4 bytes per sample, and that the buffer matches a
// separate render.
TEST_P(SynthLength, FormatLengthAndContent)
{
    const LengthCase c = GetParam();
    EXPECT_EQ(synth_sample_count(c.id), c.samples);

    Sfx sfx{};
    synthesize_sfx(c.id, sfx);
    ASSERT_NE(sfx.buf, nullptr);
    EXPECT_EQ(sfx.spec.format, SDL_AUDIO_F32);
    EXPECT_EQ(sfx.spec.channels, 1);
    EXPECT_EQ(sfx.spec.freq, 48000);
    EXPECT_EQ(sfx.len, 4 * c.samples);
    const std::vector<float> expected = render(c.id);
    EXPECT_EQ(std::memcmp(sfx.buf, expected.data(), sfx.len), 0);
    SDL_free(sfx.buf);
}

// Lengths at 48 kHz; for example, 38400 samples is 0.8 s and 3360 samples is 70 ms.
INSTANTIATE_TEST_SUITE_P(AllEffects, SynthLength,
                         ::testing::Values(LengthCase{SFX_MAGNET, 16800}, LengthCase{SFX_BLAST, 24000},
                                           LengthCase{SFX_HIT, 10560}, LengthCase{SFX_RING_OUT, 38400},
                                           LengthCase{SFX_LATCH, 3360}, LengthCase{SFX_OVERHEAT, 38400},
                                           LengthCase{SFX_ROUND, 43200}),
                         effect_name<LengthCase>);

// 16800 + 24000 + 10560 + 38400 + 3360 + 38400 + 43200 = 174720.
TEST(Synth, AllSevenTogetherHold174720Samples)
{
    uint32_t total = 0;
    for (int i = 0; i < SFX_COUNT; ++i) {
        total += synth_sample_count(static_cast<SfxId>(i));
    }
    EXPECT_EQ(total, 174720u);
}

TEST(Synth, FirstNoiseValueComesFromSeed12345)
{
    uint32_t state = SYNTH_SEED;
    EXPECT_FLOAT_EQ(synth_noise(state), -0.95919466f);
    EXPECT_EQ(state, 87628868u); // 12345 * 1664525 + 1013904223
}

// Over 100000 draws, every value stays in [-1, 1), and the extremes come within 0.001 of both
// ends.
TEST(Synth, NoiseSpansMinusOneToOne)
{
    uint32_t state = SYNTH_SEED;
    float lo = 1.0f, hi = -1.0f;
    for (int i = 0; i < 100000; ++i) {
        const float w = synth_noise(state);
        ASSERT_GE(w, -1.0f);
        ASSERT_LT(w, 1.0f);
        lo = std::fmin(lo, w);
        hi = std::fmax(hi, w);
    }
    EXPECT_LT(lo, -0.999f);
    EXPECT_GT(hi, 0.999f);
}

struct SampleCase {
    SfxId id;
    float first;
};

class SynthFirstSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SynthFirstSample, MatchesKnownValue)
{
    // Renders the whole effect but checks only sample 0.
    EXPECT_FLOAT_EQ(render(GetParam().id)[0], GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(AllEffects, SynthFirstSample,
                         ::testing::Values(SampleCase{SFX_MAGNET, 0.0f}, SampleCase{SFX_BLAST, -0.57551682f},
                                           SampleCase{SFX_HIT, -0.47959733f}, SampleCase{SFX_RING_OUT, -0.3f},
                                           SampleCase{SFX_LATCH, 0.0f}, SampleCase{SFX_OVERHEAT, -0.16785906f},
                                           SampleCase{SFX_ROUND, -0.25f}),
                         effect_name<SampleCase>);

struct PeakCase {
    SfxId id;
    float min_peak; // from each recipe's largest level
    float max_peak;
};

class SynthPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(SynthPeak, PeakWithinRecipeLevel)
{
    const PeakCase c = GetParam();
    // Any sample that is not finite stops the case before the peak is compared.
    float peak = 0.0f;
    for (float s : render(c.id)) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::fmax(peak, std::fabs(s));
    }
    EXPECT_GE(peak, c.min_peak);
    EXPECT_LE(peak, c.max_peak);
}

INSTANTIATE_TEST_SUITE_P(AllEffects, SynthPeak,
                         ::testing::Values(PeakCase{SFX_MAGNET, 0.33f, 0.35f}, PeakCase{SFX_BLAST, 1.6f, 1.7f},
                                           PeakCase{SFX_HIT, 0.45f, 1.0f}, PeakCase{SFX_RING_OUT, 0.3f, 0.3f},
                                           PeakCase{SFX_LATCH, 0.39f, 0.4f}, PeakCase{SFX_OVERHEAT, 0.3f, 0.55f},
                                           PeakCase{SFX_ROUND, 0.25f, 0.25f}),
                         effect_name<PeakCase>);

struct FadeCase {
    SfxId id;
    double min_ratio; // level of the last tenth over the first tenth
    double max_ratio;
};

class SynthFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P(SynthFade, LastTenthFadesAgainstFirst)
{
    const std::vector<float> s = render(GetParam().id);
    // The tenth is truncated. For the latch's 3360 samples, it compares the last 336 samples with
    // the first 336.
    const size_t tenth = s.size() / 10;
    const double ratio = mean_level(s, s.size() - tenth, s.size()) / mean_level(s, 0, tenth);
    EXPECT_GE(ratio, GetParam().min_ratio);
    EXPECT_LE(ratio, GetParam().max_ratio);
}

// 1 - f^2 (with the wobble near its top at the start and its bottom at the
// end), h^2, exp(-28 t), linear h, exp(-70 t), linear h, 1 - 0.7 f.
INSTANTIATE_TEST_SUITE_P(AllEffects, SynthFade,
                         ::testing::Values(FadeCase{SFX_MAGNET, 0.03, 0.05}, FadeCase{SFX_BLAST, 0.0, 0.02},
                                           FadeCase{SFX_HIT, 0.0, 0.02}, FadeCase{SFX_RING_OUT, 0.04, 0.07},
                                           FadeCase{SFX_LATCH, 0.0, 0.02}, FadeCase{SFX_OVERHEAT, 0.02, 0.1},
                                           FadeCase{SFX_ROUND, 0.32, 0.38}),
                         effect_name<FadeCase>);

struct ToneCase {
    SfxId id;
    double first_half_hz; // mean frequency of each half from the recipe's sweep
    double second_half_hz;
};

class SynthTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SynthTone, SweepsThroughRecipeFrequencies)
{
    const ToneCase c = GetParam();
    const std::vector<float> s = render(c.id);
    // Each half is measured separately against its own mean, with a 2% tolerance. For the round,
    // the first half holds notes 523 and 659 (mean 591) and the second holds 784 and 1047 (mean
    // 915.5).
    const size_t half = s.size() / 2;
    EXPECT_NEAR(sign_change_hz(s, 0, half), c.first_half_hz, c.first_half_hz * 0.02);
    EXPECT_NEAR(sign_change_hz(s, half, s.size()), c.second_half_hz, c.second_half_hz * 0.02);
}

INSTANTIATE_TEST_SUITE_P(TonalEffects, SynthTone,
                         ::testing::Values(ToneCase{SFX_MAGNET, 175.0, 305.0}, ToneCase{SFX_RING_OUT, 556.5, 269.5},
                                           ToneCase{SFX_LATCH, 2400.0, 2400.0}, ToneCase{SFX_ROUND, 591.0, 915.5}),
                         effect_name<ToneCase>);

TEST(Synth, RoundChangesNoteAtEachQuarter)
{
    constexpr float NOTES[4] = {523.0f, 659.0f, 784.0f, 1047.0f};
    // The phase advance over one sample gives the instantaneous frequency as delta * SYNTH_RATE /
    // 2π. The nearest of the four notes must lie within 5 Hz.
    SynthState state;
    std::vector<uint32_t> changes;
    int last_note = -1;
    for (uint32_t j = 0; j < synth_sample_count(SFX_ROUND); ++j) {
        const float before = state.phase;
        synth_sample(SFX_ROUND, j, state);
        const double hz = (static_cast<double>(state.phase) - before) * SYNTH_RATE / (2.0 * std::numbers::pi);
        int note = 0;
        for (int k = 1; k < 4; ++k) {
            if (std::fabs(hz - NOTES[k]) < std::fabs(hz - NOTES[note])) {
                note = k;
            }
        }
        ASSERT_NEAR(hz, NOTES[note], 5.0) << "sample " << j;
        if (note != last_note) {
            changes.push_back(j);
            last_note = note;
        }
    }
    // The first entry is 0 because last_note starts at -1. Each later change falls on a quarter of
    // 43200 samples, every 10800.
    EXPECT_EQ(changes, (std::vector<uint32_t>{0, 10800, 21600, 32400}));
    EXPECT_EQ(last_note, 3);
}

TEST(Synth, BlastHitAndOverheatDrawTheSameNoise)
{
    constexpr size_t WINDOW = 240; // 5 ms, before the hit's noise burst dies away
    // Differencing removes most of the slow tones, so a correlation above 0.8 shows that the three
    // effects draw the same noise sequence from the seed.
    const std::vector<double> blast = differences(render(SFX_BLAST), WINDOW);
    EXPECT_GT(correlation(blast, differences(render(SFX_HIT), WINDOW)), 0.8);
    EXPECT_GT(correlation(blast, differences(render(SFX_OVERHEAT), WINDOW)), 0.8);

    // A generator that is not restarted would draw the following values instead.
    std::vector<float> later(WINDOW);
    // Advances a generator past the blast's full sample count, as a generator carried over from
    // the blast would be. Its next values must be nearly uncorrelated with the blast's noise.
    uint32_t state = SYNTH_SEED;
    for (size_t j = 0; j < synth_sample_count(SFX_BLAST); ++j) {
        synth_noise(state);
    }
    for (float &w : later) {
        w = synth_noise(state);
    }
    EXPECT_LT(std::fabs(correlation(blast, differences(later, WINDOW))), 0.3);
}

TEST(Synth, EveryRunDrawsTheNoiseFromTheStart)
{
    // Synthesizing the overheat in between checks that it leaves nothing behind that changes a
    // later blast.
    Sfx first{}, between{}, again{};
    synthesize_sfx(SFX_BLAST, first);
    synthesize_sfx(SFX_OVERHEAT, between);
    synthesize_sfx(SFX_BLAST, again);
    ASSERT_NE(first.buf, nullptr);
    ASSERT_NE(again.buf, nullptr);
    ASSERT_EQ(first.len, again.len);
    EXPECT_EQ(std::memcmp(first.buf, again.buf, first.len), 0);
    SDL_free(first.buf);
    SDL_free(between.buf);
    SDL_free(again.buf);
}

} // namespace
