#include "audio/audio.h"

#include "audio/audio_state.h"
#include "audio/voice_choice.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_log.h>
#include <SDL3/SDL_timer.h>

const char *const sfx_names[SFX_COUNT] = {"magnet", "blast", "hit", "ring-out", "latch", "overheat", "round"};

AudioModule audio_module;

namespace {

constexpr int SFX_PATH_BYTES = 512; // base directory plus "assets/sfx/<name>.wav"

// The effect's file beside the program, or its synthesized sound when the file
// is missing or unreadable.
void load_sfx(SfxId id, Sfx &out)
{
    char path[SFX_PATH_BYTES];
    const char *base = SDL_GetBasePath();
    // Without a base directory, or with a path cut short (it would name
    // another file), there is no file to read.
    const bool have_path =
        base != nullptr && SDL_snprintf(path, sizeof path, "%sassets/sfx/%s.wav", base, sfx_names[id]) < SFX_PATH_BYTES;
    if (have_path && SDL_LoadWAV(path, &out.spec, &out.buf, &out.len)) {
        return;
    }
    synthesize_sfx(id, out);
}

} // namespace

bool audio_init()
{
    AudioModule &m = audio_module;
    // No requested format: the device keeps its own, and the voices convert.
    m.audio_device = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
    if (m.audio_device == 0) {
        SDL_Log("no audio: %s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec device_spec{};
    SDL_GetAudioDeviceFormat(m.audio_device, &device_spec, nullptr);

    for (int i = 0; i < SFX_COUNT; ++i) {
        load_sfx(static_cast<SfxId>(i), m.sfx[i]);
    }
    // Each play resets its voice's input format, so the first effect's is only
    // a starting point.
    for (int k = 0; k < VOICE_COUNT; ++k) {
        m.voices[k] = SDL_CreateAudioStream(&m.sfx[SFX_MAGNET].spec, &device_spec);
        SDL_BindAudioStream(m.audio_device, m.voices[k]);
    }
    return true;
}

void play_sfx(SfxId id, float gain, float pitch)
{
    AudioModule &m = audio_module;
    if (m.audio_device == 0 || id < 0 || id >= SFX_COUNT) {
        return;
    }
    // A voice whose creation failed reads as -1, never idle.
    int queued[VOICE_COUNT];
    for (int k = 0; k < VOICE_COUNT; ++k) {
        queued[k] = SDL_GetAudioStreamQueued(m.voices[k]);
    }
    const int k = choose_voice(queued, m.start_ticks);
    SDL_AudioStream *voice = m.voices[k];
    const Sfx &effect = m.sfx[id];

    SDL_ClearAudioStream(voice);
    SDL_SetAudioStreamFormat(voice, &effect.spec, nullptr);
    SDL_SetAudioStreamGain(voice, gain);
    SDL_SetAudioStreamFrequencyRatio(voice, pitch);
    SDL_PutAudioStreamData(voice, effect.buf, static_cast<int>(effect.len));
    // The effect is complete: without this a resampling voice holds back its
    // last few frames forever, never plays them and never reads as idle.
    SDL_FlushAudioStream(voice);
    m.start_ticks[k] = SDL_GetTicks();
}

void audio_shutdown()
{
    AudioModule &m = audio_module;
    for (SDL_AudioStream *voice : m.voices) {
        SDL_DestroyAudioStream(voice);
    }
    if (m.audio_device != 0) {
        SDL_CloseAudioDevice(m.audio_device);
    }
}
