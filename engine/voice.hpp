// One sounding pipe (one stop on one key) and its ranks. Plain records: no allocation.
#pragma once

#include <cstdint>

#include "biquad.hpp"
#include "maths.hpp"
#include "pipe_model.hpp"
#include "random.hpp"
#include "wavetable.hpp"

namespace kantorel {

inline constexpr int kMaxLayers = 3;
inline constexpr int kVoiceCount = 512;
inline constexpr double kTwoPi = 6.283185307179586;

struct VoiceLayer {
    const Wavetable* table = nullptr;  // owned by the engine's cache
    double frequency = 0.0;            // Hz
    double phase = 0.0;                // cycles, 0 <= phase < 1
    float detuneStart = 0.0f;          // cents
    float detuneEnd = 0.0f;            // cents
    float gain = 0.0f;
    double wobbleRate = 0.0;    // Hz
    double wobblePhase = 0.0;   // radians
    double vibratoPhase = 0.0;  // radians
    double phaseStep = 0.0;     // cycles per sample
};

// Field order and defaults are the voice's reset state; every start begins from it.
struct Voice {
    bool active = false;
    int32_t key = -1;
    int32_t stop = -1;
    const PipeModel* model = nullptr;
    VoiceLayer layers[kMaxLayers] = {};
    int32_t layerCount = 0;
    double time = 0.0;      // s since start
    double timeStep = 0.0;  // 1 / sample rate
    float level = 0.0f;
    float panLeft = 0.0f;
    float panRight = 0.0f;
    float directGain = 1.0f;
    float sendGain = 1.0f;
    double tremoloPhase = 0.0;
    float tremoloGain = 1.0f;
    int32_t tick = 0;
    Biquad chiffFilter;
    float chiffPeak = 0.0f;
    float chiffSustain = 0.0f;
    maths::PowBase chiffDecayBase{};  // powBase(chiffSustain / chiffPeak): the decay's base
    bool chiffOn = false;
    Biquad transientFilter;
    bool transientOn = false;
    float drive = 0.0f;
    float driveNorm = 1.0f;
    bool releasing = false;
    double releaseStartTime = 0.0;
    float releaseStartLevel = 0.0f;
    float envelopeLevel = 0.0f;
    uint32_t randomState = 12345;
};

// Starts the release ramp of an active, not yet releasing voice; otherwise changes nothing.
inline void releaseVoice(Voice& voice) {
    if (!voice.active || voice.releasing) return;
    voice.releasing = true;
    voice.releaseStartTime = voice.time;
    voice.releaseStartLevel = voice.envelopeLevel;
}

// Adds n samples of the voice into left, right and send (each at least n long); frees the voice
// 70 ms after its release began. Precondition: the voice is active. [audio thread]
void renderVoice(Voice& voice, float* left, float* right, float* send, int n);

// Frames per pass of the pool renderer, and the scratch it needs: three rows (send, left, right)
// of kPoolBlockFrames floats per voice. A longer pass spreads each batch's setup over more samples
// (128 against 64: the full organ about 5 % faster); its rows, 768 KB, still fit a core's
// second-level cache on the processors measured.
inline constexpr int kPoolBlockFrames = 128;
inline constexpr int kPoolScratchFloats = kVoiceCount * 3 * kPoolBlockFrames;

// Renders every active voice of the pool (count voices from `voices`) into the buses, with the
// same bits as calling renderVoice for each active voice in pool order. Allocates nothing.
// [audio thread]
void renderVoicePool(Voice* voices, int count, float* left, float* right, float* send, int n,
                     float* scratch);

// The plain form: every sample through the one per-sample step, with no steady-state loop; the
// reference the fast path is tested against, bit for bit.
void renderVoiceReference(Voice& voice, float* left, float* right, float* send, int n);

}  // namespace kantorel
