// Voice rendering on the audio thread.
//
// renderSample (voice_definition.hpp) is the plain per-sample algorithm. renderVoice gives the
// same bits faster: once a voice has reached its steady state (sustain level, steady wind noise,
// attack transient over), every later sample of the call runs through a loop specialised for the
// voice's layer count and features; every other sample runs renderSample. Both are written with
// the same steps (voice_steps.hpp), so each value is formed by one piece of code.
#include <algorithm>
#include <cstdint>

#include "voice.hpp"
#include "voice_definition.hpp"
#include "voice_steps.hpp"
#include "voice_timing.hpp"

namespace kantorel {
namespace {

using Samples = FloatLanes<4>;  // four consecutive samples of one voice

// Four samples from `from` (no alignment needed) and to `to`.
inline Samples loadSamples(const float* from) {
    Samples samples;
    __builtin_memcpy(&samples, from, sizeof samples);
    return samples;
}
inline void storeSamples(float* to, const Samples& samples) {
    __builtin_memcpy(to, &samples, sizeof samples);
}

// The steady state's loop, the twin of renderSample for a voice whose gains no longer move (its
// noise gain the sustain level, its envelope the level, its transient over); the fast-path tests
// hold the two equal, bit for bit. It runs in segments that end at the next control sample, where
// the phase steps and the tremolo gain are constant. Per segment, the serial chains (each layer's
// phase, the noise generator and its filter) run first, sample by sample, leaving table
// positions, fractions and filtered noise in small arrays; the arithmetic that is independent from
// sample to sample (the interpolation, the noise mix, the level and the distribution into the
// buses) then runs four samples per instruction. Per sample every value is formed by the same
// steps as in renderSample.
template <int Layers, bool Chiff, bool Tremolo, bool Drive>
void renderSteady(Voice& voice, const CallState& call, float* left, float* right, float* send,
                  int begin, int n) {
    static_assert(kControlInterval % 4 == 0, "a segment holds whole groups of four samples");
    const float* tables[Layers];
    double phases[Layers];
    Samples gains[Layers];
    for (int l = 0; l < Layers; ++l) {
        tables[l] = voice.layers[l].table->samples.data();
        phases[l] = voice.layers[l].phase;
        gains[l] = Samples{} + voice.layers[l].gain;
    }
    double steps[Layers];
    for (int l = 0; l < Layers; ++l) steps[l] = voice.layers[l].phaseStep;
    Biquad filter = voice.chiffFilter;
    uint32_t random = voice.randomState;
    uint32_t tick = static_cast<uint32_t>(voice.tick);
    double t = voice.time;
    const double timeStep = voice.timeStep;
    const Samples level = Samples{} + voice.level;
    const Samples sustain = Samples{} + voice.chiffSustain;
    struct {
        Samples sendGain, directGain, panLeft, panRight;
    } const shares = {Samples{} + voice.sendGain, Samples{} + voice.directGain,
                      Samples{} + voice.panLeft, Samples{} + voice.panRight};

    // Segment scratch; the samples past a short segment's end are computed and discarded.
    alignas(16) float lower[Layers][kControlInterval] = {};
    alignas(16) float upper[Layers][kControlInterval] = {};
    alignas(16) float fractions[Layers][kControlInterval] = {};
    alignas(16) float noise[kControlInterval] = {};

    int j = begin;
    while (j < n) {
        if (samplesSinceUpdate(tick) == 0) {
            updatePitch(voice, call.modulation, t);
            for (int l = 0; l < Layers; ++l) steps[l] = voice.layers[l].phaseStep;
            if (Tremolo) updateTremolo(voice.tremoloPhase, voice.tremoloGain, call.modulation);
        }
        const int length = std::min(kControlInterval - samplesSinceUpdate(tick), n - j);
        tick += static_cast<uint32_t>(length);

        // One loop for all the chains, so that the processor overlaps the filter's long
        // feedback path with the phase arithmetic.
        for (int i = 0; i < length; ++i) {
            for (int l = 0; l < Layers; ++l) {
                int32_t index;
                tablePosition(phases[l], index, fractions[l][i]);
                lower[l][i] = tables[l][static_cast<uint32_t>(index) & kWavetableMask];
                upper[l][i] = tables[l][static_cast<uint32_t>(index + 1) & kWavetableMask];
                phases[l] = advancePhase(phases[l], steps[l]);
            }
            if (Chiff) noise[i] = filteredNoise(random, filter);
            t = t + timeStep;
        }

        const Samples tremolo = Samples{} + voice.tremoloGain;
        for (int i = 0; i < length; i += 4) {
            Samples tone = {};
            for (int l = 0; l < Layers; ++l)
                tone = tone + interpolate(loadSamples(&lower[l][i]), loadSamples(&upper[l][i]),
                                          loadSamples(&fractions[l][i]), gains[l]);
            if (Tremolo) tone = tone * tremolo;
            if (Chiff) tone = tone + loadSamples(&noise[i]) * sustain;
            Samples o = level * tone;
            if (Drive)
                for (int k = 0; k < 4; ++k) o[k] = saturate(o[k], voice.drive, voice.driveNorm);
            Samples toSend, toLeft, toRight;
            distribute(shares, o, toSend, toLeft, toRight);
            const int count = std::min(4, length - i);
            const int at = j + i;
            if (count == 4) {
                storeSamples(send + at, loadSamples(send + at) + toSend);
                storeSamples(left + at, loadSamples(left + at) + toLeft);
                storeSamples(right + at, loadSamples(right + at) + toRight);
            } else {
                alignas(16) float sendShares[4], leftShares[4], rightShares[4];
                storeSamples(sendShares, toSend);
                storeSamples(leftShares, toLeft);
                storeSamples(rightShares, toRight);
                for (int k = 0; k < count; ++k) {
                    send[at + k] = send[at + k] + sendShares[k];
                    left[at + k] = left[at + k] + leftShares[k];
                    right[at + k] = right[at + k] + rightShares[k];
                }
            }
        }
        j += length;
    }

    for (int l = 0; l < Layers; ++l) voice.layers[l].phase = phases[l];
    voice.chiffFilter = filter;
    voice.randomState = random;
    voice.tick = static_cast<int32_t>(tick);
    voice.time = t;
    voice.envelopeLevel = voice.level;
}

using SteadyRenderer = void (*)(Voice&, const CallState&, float*, float*, float*, int, int);

template <int Layers>
SteadyRenderer steadyFor(bool chiff, bool tremolo, bool drive) {
    const int features = (chiff ? 4 : 0) | (tremolo ? 2 : 0) | (drive ? 1 : 0);
    switch (features) {
    case 0: return renderSteady<Layers, false, false, false>;
    case 1: return renderSteady<Layers, false, false, true>;
    case 2: return renderSteady<Layers, false, true, false>;
    case 3: return renderSteady<Layers, false, true, true>;
    case 4: return renderSteady<Layers, true, false, false>;
    case 5: return renderSteady<Layers, true, false, true>;
    case 6: return renderSteady<Layers, true, true, false>;
    default: return renderSteady<Layers, true, true, true>;
    }
}

SteadyRenderer steadyRendererFor(const Voice& voice, const CallState& call) {
    switch (voice.layerCount) {
    case 1: return steadyFor<1>(call.chiffOn, call.tremolo, call.drive);
    case 2: return steadyFor<2>(call.chiffOn, call.tremolo, call.drive);
    case 3: return steadyFor<3>(call.chiffOn, call.tremolo, call.drive);
    default: return nullptr;
    }
}

}  // namespace

void renderVoice(Voice& voice, float* left, float* right, float* send, int n) {
    if (n <= 0) return;
    const PipeModel& model = *voice.model;
    const CallState call(voice);
    for (int j = 0; j < n; ++j) {
        if (isSteady(voice, model, call.releasing, voice.time)) {
            if (SteadyRenderer steady = steadyRendererFor(voice, call)) {
                steady(voice, call, left, right, send, j, n);
                return;
            }
        }
        if (!renderSample(voice, call, left, right, send, j)) return;
    }
}

// The plain form: every sample through the per-sample step.
void renderVoiceReference(Voice& voice, float* left, float* right, float* send, int n) {
    if (n <= 0) return;
    const CallState call(voice);
    for (int j = 0; j < n; ++j)
        if (!renderSample(voice, call, left, right, send, j)) return;
}

}  // namespace kantorel
