// Pieces of voice rendering shared by the per-voice loop and the batched pool renderer. Internal
// to the engine.
#pragma once

#include <cmath>

#include "voice.hpp"

namespace kantorel::detail {

// Pitch modulation of every layer, once per 16 samples, before the sample's table lookup.
inline void controlUpdate(Voice& voice, const PipeModel& model, double t) {
    for (int32_t l = 0; l < voice.layerCount; ++l) {
        VoiceLayer& layer = voice.layers[l];
        float d = layer.detuneStart;
        if (model.onsetBend != 0.0f) {
            d = layer.detuneStart + model.onsetBend;
            if (t >= 0.004)
                d = static_cast<float>((d - layer.detuneEnd) * std::exp((0.004 - t) * 83.33333333333333) +
                                       layer.detuneEnd);
        }
        float c = static_cast<float>(std::sin(layer.wobblePhase)) * 0.9f + d;
        if (model.vibratoDepth != 0.0f)
            c = static_cast<float>(std::sin(layer.vibratoPhase)) * model.vibratoDepth + c;
        layer.phaseStep = std::exp2(c * 0.0008333333333333334) * layer.frequency * voice.timeStep;
        layer.wobblePhase = layer.wobblePhase + layer.wobbleRate * 100.53096491487338 * voice.timeStep;
        if (model.vibratoDepth != 0.0f) {
            const double rate = model.vibratoRate != 0.0f
                                    ? static_cast<double>(model.vibratoRate) * 6.283185307179586
                                    : 28.274333882308138;
            layer.vibratoPhase = layer.vibratoPhase + rate * 16 * voice.timeStep;
        }
    }
}

inline void tremoloUpdate(Voice& voice, const PipeModel& model) {
    voice.tremoloGain = 1.0f + static_cast<float>(std::sin(voice.tremoloPhase)) * (model.tremoloDepth * 0.01f);
    voice.tremoloPhase = voice.tremoloPhase + 261.3805087786708 * voice.timeStep;
}

// Linear interpolation in the layer's table; advances the phase.
inline float layerSample(const float* table, double& phase, double phaseStep, float gain) {
    const int32_t i = static_cast<int32_t>(phase * 4096.0);
    const float s0 = table[static_cast<uint32_t>(i) & 4095u];
    const float s1 = table[static_cast<uint32_t>(i + 1) & 4095u];
    const float fraction = static_cast<float>(phase * 4096.0 - i);
    const float y = ((s1 - s0) * fraction + s0) * gain;
    phase = phase + phaseStep;
    if (phase >= 1.0) phase = phase - 1.0;
    return y;
}

// True when every later sample of this call has constant noise gain and envelope and no
// transient: time only grows, so what holds now holds for the rest of the call.
inline bool isSteady(const Voice& voice, const PipeModel& model, bool releasing, double t) {
    if (releasing) return false;
    if (voice.transientOn && t < 0.05) return false;
    if (model.breathy) {
        if (voice.chiffOn && t < 0.25) return false;
        // Below 2^-54 the exponential no longer moves 1 - x off 1, so the envelope is the level.
        return -3.0 * t / model.attack < -38.0;
    }
    if (voice.chiffOn && t < 0.09) return false;
    const float settle = model.overshootTime != 0.0f ? model.overshootTime : 0.09f;
    return !(t < model.attack + settle);
}

// Flags read once at the start of a render call: a release requested by the processing cycle
// always falls between two calls.
struct CallFlags {
    bool chiffOn = false;
    bool transientOn = false;
    bool releasing = false;
};

// Sample j of a voice, one step of the plain per-sample algorithm: control update, tone, tremolo,
// chiff and wind noise, reed transient, envelope, saturation, distribution. Returns false when
// the voice frees itself on this sample (nothing is added, time is not advanced).
bool renderSample(Voice& voice, const PipeModel& model, const CallFlags& flags, float* left,
                  float* right, float* send, int j);

}  // namespace kantorel::detail
