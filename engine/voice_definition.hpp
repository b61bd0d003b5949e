// The definition of a voice: what one sample of a sounding voice is, step by step (renderSample
// at the bottom), and when its gains stop moving (isSteady). Every faster form gives renderSample's
// bits: the steady loop (voice_render.cpp) and the pool renderer's lane loops
// (voice_lane_loops.hpp), held to it by the fast-path tests. Each step it calls is written once,
// for one voice and for a vector of them, in voice_steps.hpp; its numbers are named in
// voice_timing.hpp.
#pragma once

#include <cstdint>

#include "voice.hpp"
#include "voice_steps.hpp"
#include "voice_timing.hpp"

namespace kantorel {

// True when every later sample of this call has constant noise gain and envelope and no
// transient: time only grows, so what holds now holds for the rest of the call.
inline bool isSteady(const Voice& voice, const PipeModel& model, bool releasing, double t) {
    if (releasing) return false;
    if (voice.transientOn && t < kTransientEndSeconds) return false;
    if (voice.chiffOn && t < chiffDecayEndSeconds(model)) return false;
    if (model.breathy) return kBreathyRiseExponent * t / model.attack < kBreathyRiseSettledExponent;
    return !(t < model.attack + overshootSeconds(model));
}

// What a render call reads once, at its start: the features, the release (one requested by the
// processing cycle always falls between two calls) and the voice's curves.
struct CallState {
    bool tremolo = false;
    bool chiffOn = false;
    bool transientOn = false;
    bool releasing = false;
    bool drive = false;
    Modulation<1> modulation;
    ChiffCurve<1> chiff;
    EnvelopeCurve<1> envelope;

    explicit CallState(const Voice& voice)
        : tremolo(voice.model->tremoloDepth != 0.0f),
          chiffOn(voice.chiffOn),
          transientOn(voice.transientOn),
          releasing(voice.releasing),
          drive(voice.model->drive != 0.0f) {
        modulation.load(0, voice);
        chiff.load(0, voice);
        envelope.load(0, voice);
    }
};

// Every layer's pitch at a control update at time t.
inline void updatePitch(Voice& voice, const Modulation<1>& modulation, double t) {
    for (int32_t l = 0; l < voice.layerCount; ++l) updateLayerPitch(voice.layers[l], modulation, t);
}

// The layer's interpolated sample; advances its phase.
inline float layerSample(VoiceLayer& layer) {
    int32_t index;
    float fraction;
    tablePosition(layer.phase, index, fraction);
    const float* table = layer.table->samples.data();
    const float s0 = table[static_cast<uint32_t>(index) & kWavetableMask];
    const float s1 = table[static_cast<uint32_t>(index + 1) & kWavetableMask];
    layer.phase = advancePhase(layer.phase, layer.phaseStep);
    return interpolate(s0, s1, fraction, layer.gain);
}

// Sample j of a voice: the plain per-sample algorithm, every faster form's reference. Returns
// false when the voice frees itself on this sample (nothing is added, time is not advanced). Its
// twins, built from the same steps: renderSteady (voice_render.cpp), once the voice is steady, and
// renderBatch and renderSteadyBatch (voice_lane_loops.hpp), one voice per lane.
inline bool renderSample(Voice& voice, const CallState& call, float* left, float* right,
                         float* send, int j) {
    const double t = voice.time;
    // 1. Tick: a control sample every kControlInterval samples of the voice's life.
    const uint32_t tick = static_cast<uint32_t>(voice.tick);
    voice.tick = static_cast<int32_t>(tick + 1u);
    const bool control = samplesSinceUpdate(tick) == 0;
    // 2. Control update, before the sample's table lookup.
    if (control) updatePitch(voice, call.modulation, t);

    // 3. Tone: the layers' samples summed, layer 0 first.
    float tone = 0.0f;
    for (int32_t l = 0; l < voice.layerCount; ++l) tone = tone + layerSample(voice.layers[l]);

    // 4. Tremolo.
    if (call.tremolo) {
        if (control) updateTremolo(voice.tremoloPhase, voice.tremoloGain, call.modulation);
        tone = tone * voice.tremoloGain;
    }

    // 5. Chiff and wind noise; 6. the reed transient (the generator drawn in this order).
    if (call.chiffOn) {
        const float gain = chiffGain(call.chiff, t);
        tone = tone + filteredNoise(voice.randomState, voice.chiffFilter) * gain;
    }
    if (call.transientOn && t < kTransientEndSeconds) {
        const float gain = transientGain(t);
        tone = tone + filteredNoise(voice.randomState, voice.transientFilter) * gain;
    }

    // 7. Envelope; the end of the release frees the voice.
    if (call.releasing && t - voice.releaseStartTime >= kReleaseSeconds) {
        voice.active = false;
        return false;
    }
    const float envelope = envelopeAt(call.envelope, t);
    voice.envelopeLevel = envelope;

    // 8. Output and saturation; 9. distribution.
    float o = envelope * tone;
    if (call.drive) o = saturate(o, voice.drive, voice.driveNorm);
    float toSend, toLeft, toRight;
    distribute(voice, o, toSend, toLeft, toRight);
    send[j] = send[j] + toSend;
    left[j] = left[j] + toLeft;
    right[j] = right[j] + toRight;

    // 10. Time.
    voice.time = t + voice.timeStep;
    return true;
}

}  // namespace kantorel
