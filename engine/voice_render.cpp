// Voice rendering on the audio thread.
//
// renderSample is the plain per-sample algorithm. renderVoice gives the same bits faster: once a
// voice has reached its steady state (sustain level, steady wind noise, attack transient over),
// every later sample of the call runs through a loop specialised for the voice's layer count and
// features; every other sample runs renderSample. Both share the control update, so the
// modulation is computed by one piece of code.
#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "voice.hpp"
#include "voice_render_detail.hpp"
#include "voice_timing.hpp"

namespace kantorel {
namespace {

using detail::controlUpdate;
using detail::isSteady;
using detail::layerSample;
using detail::tremoloUpdate;

// The steady loop runs in segments that end at the next control sample, where the phase steps and
// the tremolo gain are constant. Per segment, the serial chains (each layer's phase, the noise
// generator and its filter) run first, sample by sample, leaving table positions, fractions and
// filtered noise in small arrays; the arithmetic that is independent from sample to sample (the
// interpolation, the noise mix, the envelope and the distribution into the buses) then runs four
// samples per instruction. Per sample every value is formed by the same operations as in the
// per-sample form.
template <int Layers, bool Chiff, bool Tremolo, bool Drive>
void renderSteady(Voice& voice, const PipeModel& model, float* left, float* right, float* send,
                  int begin, int n) {
    const float* tables[Layers];
    double phases[Layers];
    float gains[Layers];
    for (int l = 0; l < Layers; ++l) {
        tables[l] = voice.layers[l].table->samples.data();
        phases[l] = voice.layers[l].phase;
        gains[l] = voice.layers[l].gain;
    }
    double steps[Layers];
    for (int l = 0; l < Layers; ++l) steps[l] = voice.layers[l].phaseStep;
    Biquad filter = voice.chiffFilter;
    uint32_t random = voice.randomState;
    uint32_t tick = static_cast<uint32_t>(voice.tick);
    double t = voice.time;
    const double timeStep = voice.timeStep;
    const __m128 level = _mm_set1_ps(voice.level);
    const __m128 sustain = _mm_set1_ps(voice.chiffSustain);
    const __m128 sendGain = _mm_set1_ps(voice.sendGain);
    const __m128 directGain = _mm_set1_ps(voice.directGain);
    const __m128 panLeft = _mm_set1_ps(voice.panLeft);
    const __m128 panRight = _mm_set1_ps(voice.panRight);
    const float drive = voice.drive, driveNorm = voice.driveNorm;

    // Segment scratch; the lanes past a short segment's end are computed and discarded.
    alignas(16) float lower[Layers][kControlInterval] = {};
    alignas(16) float upper[Layers][kControlInterval] = {};
    alignas(16) float fractions[Layers][kControlInterval] = {};
    alignas(16) float noise[kControlInterval] = {};

    int j = begin;
    while (j < n) {
        if (samplesSinceUpdate(tick) == 0) {
            controlUpdate(voice, model, t);
            for (int l = 0; l < Layers; ++l) steps[l] = voice.layers[l].phaseStep;
            if (Tremolo) tremoloUpdate(voice, model);
        }
        const int length = std::min(kControlInterval - samplesSinceUpdate(tick), n - j);
        tick += static_cast<uint32_t>(length);

        // One loop for all the chains, so that the processor overlaps the filter's long
        // feedback path with the phase arithmetic.
        for (int i = 0; i < length; ++i) {
            for (int l = 0; l < Layers; ++l) {
                const int32_t index = static_cast<int32_t>(phases[l] * kWavetableSize);
                lower[l][i] = tables[l][static_cast<uint32_t>(index) & kWavetableMask];
                upper[l][i] = tables[l][static_cast<uint32_t>(index + 1) & kWavetableMask];
                fractions[l][i] = static_cast<float>(phases[l] * kWavetableSize - index);
                const double next = phases[l] + steps[l];
                phases[l] = next >= 1.0 ? next - 1.0 : next;
            }
            if (Chiff)
                noise[i] = static_cast<float>(processBiquad(filter, bipolar(nextRandom(random))));
            t = t + timeStep;
        }

        const __m128 tremolo = _mm_set1_ps(voice.tremoloGain);
        for (int i = 0; i < length; i += 4) {
            __m128 tone = _mm_setzero_ps();
            for (int l = 0; l < Layers; ++l) {
                const __m128 s0 = _mm_load_ps(&lower[l][i]);
                const __m128 s1 = _mm_load_ps(&upper[l][i]);
                const __m128 y = _mm_mul_ps(
                    _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s0), _mm_load_ps(&fractions[l][i])), s0),
                    _mm_set1_ps(gains[l]));
                tone = _mm_add_ps(tone, y);
            }
            if (Tremolo) tone = _mm_mul_ps(tone, tremolo);
            if (Chiff) tone = _mm_add_ps(tone, _mm_mul_ps(_mm_load_ps(&noise[i]), sustain));
            __m128 o = _mm_mul_ps(level, tone);
            if (Drive) {
                alignas(16) float values[4];
                _mm_store_ps(values, o);
                for (float& value : values)
                    value = maths::tanh(std::min(std::max(value, -1.0f), 1.0f) * drive) * driveNorm;
                o = _mm_load_ps(values);
            }
            const int count = std::min(4, length - i);
            const int at = j + i;
            const __m128 direct = _mm_mul_ps(o, directGain);
            if (count == 4) {
                _mm_storeu_ps(send + at,
                              _mm_add_ps(_mm_loadu_ps(send + at), _mm_mul_ps(o, sendGain)));
                _mm_storeu_ps(left + at,
                              _mm_add_ps(_mm_loadu_ps(left + at), _mm_mul_ps(panLeft, direct)));
                _mm_storeu_ps(right + at,
                              _mm_add_ps(_mm_loadu_ps(right + at), _mm_mul_ps(direct, panRight)));
            } else {
                alignas(16) float toSend[4], toLeft[4], toRight[4];
                _mm_store_ps(toSend, _mm_mul_ps(o, sendGain));
                _mm_store_ps(toLeft, _mm_mul_ps(panLeft, direct));
                _mm_store_ps(toRight, _mm_mul_ps(direct, panRight));
                for (int k = 0; k < count; ++k) {
                    send[at + k] = send[at + k] + toSend[k];
                    left[at + k] = left[at + k] + toLeft[k];
                    right[at + k] = right[at + k] + toRight[k];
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

using SteadyRenderer = void (*)(Voice&, const PipeModel&, float*, float*, float*, int, int);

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

SteadyRenderer steadyRendererFor(const Voice& voice, const PipeModel& model) {
    const bool chiff = voice.chiffOn;
    const bool tremolo = model.tremoloDepth != 0.0f;
    const bool drive = model.drive != 0.0f;
    switch (voice.layerCount) {
    case 1: return steadyFor<1>(chiff, tremolo, drive);
    case 2: return steadyFor<2>(chiff, tremolo, drive);
    case 3: return steadyFor<3>(chiff, tremolo, drive);
    default: return nullptr;
    }
}

}  // namespace

namespace detail {

bool renderSample(Voice& voice, const PipeModel& model, const CallFlags& flags, float* left,
                  float* right, float* send, int j) {
    const double t = voice.time;
    const uint32_t k = static_cast<uint32_t>(voice.tick);
    voice.tick = static_cast<int32_t>(k + 1u);
    const bool control = samplesSinceUpdate(k) == 0;
    if (control) controlUpdate(voice, model, t);

    float tone = 0.0f;
    for (int32_t l = 0; l < voice.layerCount; ++l) {
        VoiceLayer& layer = voice.layers[l];
        tone = tone +
               layerSample(layer.table->samples.data(), layer.phase, layer.phaseStep, layer.gain);
    }

    if (model.tremoloDepth != 0.0f) {
        if (control) tremoloUpdate(voice, model);
        tone = tone * voice.tremoloGain;
    }

    if (flags.chiffOn) {
        const float g = chiffGain(voice, model, flags.chiffBase, t);
        const double u = bipolar(nextRandom(voice.randomState));
        const double y = processBiquad(voice.chiffFilter, u);
        tone = tone + static_cast<float>(y) * g;
    }

    if (flags.transientOn && t < kTransientEndSeconds) {
        const float g = transientGain(t);
        const double u = bipolar(nextRandom(voice.randomState));
        const double y = processBiquad(voice.transientFilter, u);
        tone = tone + static_cast<float>(y) * g;
    }

    if (flags.releasing && t - voice.releaseStartTime >= kReleaseSeconds) {
        voice.active = false;
        return false;
    }
    const float e = envelope(voice, model, flags.releasing, t);
    voice.envelopeLevel = e;

    float o = e * tone;
    if (model.drive != 0.0f)
        o = maths::tanh(std::min(std::max(o, -1.0f), 1.0f) * voice.drive) * voice.driveNorm;
    send[j] = send[j] + o * voice.sendGain;
    o = o * voice.directGain;
    left[j] = left[j] + voice.panLeft * o;
    right[j] = right[j] + o * voice.panRight;
    voice.time = t + voice.timeStep;
    return true;
}

}  // namespace detail

void renderVoice(Voice& voice, float* left, float* right, float* send, int n) {
    if (n <= 0) return;
    const PipeModel& model = *voice.model;
    const detail::CallFlags flags(voice);
    for (int j = 0; j < n; ++j) {
        if (isSteady(voice, model, flags.releasing, voice.time)) {
            if (SteadyRenderer steady = steadyRendererFor(voice, model)) {
                steady(voice, model, left, right, send, j, n);
                return;
            }
        }
        if (!detail::renderSample(voice, model, flags, left, right, send, j)) return;
    }
}

// The plain form: every sample through the per-sample step.
void renderVoiceReference(Voice& voice, float* left, float* right, float* send, int n) {
    if (n <= 0) return;
    const detail::CallFlags flags(voice);
    for (int j = 0; j < n; ++j)
        if (!detail::renderSample(voice, *voice.model, flags, left, right, send, j)) return;
}

}  // namespace kantorel
