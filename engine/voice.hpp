// One sounding pipe (one stop on one key) and its ranks. Plain records: no allocation.
//
// The voice's files, in the order to read them:
// 1. voice.hpp (this file): the records, and the calls the engine makes on a voice.
// 2. voice_timing.hpp: every time, rate and level of a voice's life, named once.
// 3. voice_definition.hpp: what one sample of a voice is, step by step (renderSample): the plain
//    form, which every faster form matches bit for bit.
// 4. voice_steps.hpp: each of those steps, written once for one voice and for a vector of voices.
// 5. voice_start.cpp: how a start fills the record.
// 6. voice_render.cpp: renderVoice, the plain step until a voice is steady, then its steady loop.
// 7. voice_pool_render.cpp: the whole pool, pass by pass, in groups, batches and lanes.
// 8. voice_lane_loops.hpp: the lane loops, one voice per vector lane, built for AVX2 and AVX-512
//    by voice_lanes_avx2.cpp and voice_lanes_avx512.cpp and reached through voice_lanes.hpp.
#pragma once

#include <cstdint>

#include "biquad.hpp"
#include "maths.hpp"
#include "pipe_model.hpp"
#include "random.hpp"
#include "render_workers.hpp"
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

// A thread's spare lanes in the pool renderer: a batch narrower than the vector runs copies of its
// first voice in the lanes it does not use, which write their output rows here.
inline constexpr int kPoolSpareLanes = 7;
struct PoolSpares {
    Voice voices[kPoolSpareLanes];
    float rows[kPoolSpareLanes][kPoolBlockFrames];
};

// Renders every active voice of the pool (count voices from `voices`) into the buses, with the
// same bits as calling renderVoice for each active voice in pool order. Allocates nothing.
// [audio thread]
void renderVoicePool(Voice* voices, int count, float* left, float* right, float* send, int n,
                     float* scratch);

// The same with threads lent for offline rendering (render_workers.hpp): the pool is cut into
// shares of consecutive voices, one per thread, each rendered and added into the buses after the
// share before it; the bits are those of the call above. spares: one per thread of workers
// (workers may be nullptr, and then one). costs: kVoiceCount estimates of each voice's time, kept
// between calls, by which the shares are cut (start them at 0: unknown); nullptr renders on the
// calling thread. Without AVX2 the voices run on the calling thread, voice by voice.
// [rendering thread]
void renderVoicePool(Voice* voices, int count, float* left, float* right, float* send, int n,
                     float* scratch, RenderWorkers* workers, PoolSpares* spares, float* costs);

// The plain form: every sample through the one per-sample step, with no steady-state loop; the
// reference the fast path is tested against, bit for bit.
void renderVoiceReference(Voice& voice, float* left, float* right, float* send, int n);

}  // namespace kantorel
