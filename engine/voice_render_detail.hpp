// Pieces of voice rendering shared by the per-voice loop and the batched pool renderer. Internal
// to the engine.
#pragma once

#include <cmath>

#include "maths.hpp"
#include "voice.hpp"

namespace kantorel::detail {

// c / 1200 formed as c times this: cents to octaves, for the pitch factor 2^(c / 1200).
inline constexpr double kOctavesPerCent = 0.0008333333333333334;
// 2 pi x 16: a rate in Hz times this and the sample period is the phase advance in radians over
// the 16 samples until the next control update.
inline constexpr double kTwoPiTimesControlInterval = 100.53096491487338;
// 2 pi x 4.5 Hz: the vibrato rate in radians per second when a model leaves it at 0.
inline constexpr double kDefaultVibratoRadiansPerSecond = 28.274333882308138;
// 2 pi x 2.6 Hz x 16 samples: times the sample period, the amplitude wobble's phase advance per
// control update.
inline constexpr double kTremoloPhasePerUpdate = 261.3805087786708;

// Pitch modulation of every layer, once per 16 samples, before the sample's table lookup.
inline void controlUpdate(Voice& voice, const PipeModel& model, double t) {
    for (int32_t l = 0; l < voice.layerCount; ++l) {
        VoiceLayer& layer = voice.layers[l];
        float d = layer.detuneStart;
        if (model.onsetBend != 0.0f) {
            d = layer.detuneStart + model.onsetBend;
            if (t >= 0.004)
                d = static_cast<float>((d - layer.detuneEnd) *
                                           maths::exp((0.004 - t) * 83.33333333333333) +
                                       layer.detuneEnd);
        }
        float c = static_cast<float>(maths::sin(layer.wobblePhase)) * 0.9f + d;
        if (model.vibratoDepth != 0.0f)
            c = static_cast<float>(maths::sin(layer.vibratoPhase)) * model.vibratoDepth + c;
        layer.phaseStep = maths::exp2(c * kOctavesPerCent) * layer.frequency * voice.timeStep;
        layer.wobblePhase =
            layer.wobblePhase + layer.wobbleRate * kTwoPiTimesControlInterval * voice.timeStep;
        if (model.vibratoDepth != 0.0f) {
            const double rate = model.vibratoRate != 0.0f
                                    ? static_cast<double>(model.vibratoRate) * kTwoPi
                                    : kDefaultVibratoRadiansPerSecond;
            layer.vibratoPhase = layer.vibratoPhase + rate * kControlInterval * voice.timeStep;
        }
    }
}

inline void tremoloUpdate(Voice& voice, const PipeModel& model) {
    voice.tremoloGain =
        1.0f + static_cast<float>(maths::sin(voice.tremoloPhase)) * (model.tremoloDepth * 0.01f);
    voice.tremoloPhase = voice.tremoloPhase + kTremoloPhasePerUpdate * voice.timeStep;
}

// Linear interpolation in the layer's table; advances the phase.
inline float layerSample(const float* table, double& phase, double phaseStep, float gain) {
    const int32_t i = static_cast<int32_t>(phase * kWavetableSize);
    const float s0 = table[static_cast<uint32_t>(i) & kWavetableMask];
    const float s1 = table[static_cast<uint32_t>(i + 1) & kWavetableMask];
    const float fraction = static_cast<float>(phase * kWavetableSize - i);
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
// The chiff's decay base, sustain / peak, is constant for the voice's life; its logarithm is
// formed once per call.
struct CallFlags {
    bool chiffOn = false;
    bool transientOn = false;
    bool releasing = false;
    maths::PowBase chiffBase{};

    explicit CallFlags(const Voice& voice)
        : chiffOn(voice.chiffOn), transientOn(voice.transientOn), releasing(voice.releasing) {
        if (chiffOn)
            chiffBase = maths::powBase(static_cast<double>(voice.chiffSustain / voice.chiffPeak));
    }
};

// Sample j of a voice, one step of the plain per-sample algorithm: control update, tone, tremolo,
// chiff and wind noise, reed transient, envelope, saturation, distribution. Returns false when
// the voice frees itself on this sample (nothing is added, time is not advanced).
bool renderSample(Voice& voice, const PipeModel& model, const CallFlags& flags, float* left,
                  float* right, float* send, int j);

}  // namespace kantorel::detail
