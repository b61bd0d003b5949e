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

// Whether time t falls in the chiff's decay from the peak to the sustain level, and if so the
// exponent of sustain / peak there.
inline bool chiffDecay(const PipeModel& model, double t, double& exponent) {
    if (model.breathy) {
        if (t < 0.03 || !(t < 0.25)) return false;
        exponent = (t - 0.03) * 4.545454545454546;
        return true;
    }
    if (t < 0.012 || !(t < 0.09)) return false;
    exponent = (t - 0.012) * 12.820512820512821;
    return true;
}

// The chiff noise's gain at time t outside the decay: the ramp to the peak, then the sustain level.
inline float chiffRampOrSustain(const Voice& voice, const PipeModel& model, double t) {
    if (model.breathy)
        return t < 0.03 ? static_cast<float>((33.333333333333336 * t) * voice.chiffPeak)
                        : voice.chiffSustain;
    return t < 0.012 ? static_cast<float>((83.33333333333333 * t) * voice.chiffPeak)
                     : voice.chiffSustain;
}

// The chiff noise's gain at time t: a ramp to the peak, a decay to the sustain level, the sustain
// level. `base` is powBase(sustain / peak).
inline float chiffGain(const Voice& voice, const PipeModel& model, const maths::PowBase& base,
                       double t) {
    double exponent;
    if (chiffDecay(model, t, exponent))
        return static_cast<float>(maths::pow(base, exponent)) * voice.chiffPeak;
    return chiffRampOrSustain(voice, model, t);
}

// The reed transient's gain at time t < 0.05.
inline float transientGain(double t) {
    if (t < 0.003) return static_cast<float>((333.3333333333333 * t) * 0.35);
    if (t < 0.035)
        return static_cast<float>(maths::exp((t - 0.003) * 31.25 * -8.160518247477505) * 0.35);
    return 0.0001f;
}

// The envelope at time t; while releasing, t is before the release's end.
inline float envelope(const Voice& voice, const PipeModel& model, bool releasing, double t) {
    if (releasing) {
        const double r = t - voice.releaseStartTime;
        return static_cast<float>((1.0 - 14.285714285714285 * r) * voice.releaseStartLevel);
    }
    const float attack = model.attack;
    const float level = voice.level;
    if (model.breathy) return static_cast<float>(level * (1.0 - maths::exp(-3.0 * t / attack)));
    const float peakRatio = model.overshoot != 0.0f ? model.overshoot : 1.12f;
    const float settle = model.overshootTime != 0.0f ? model.overshootTime : 0.09f;
    if (t < attack) return static_cast<float>((peakRatio * level) * t / attack);
    if (t < attack + settle)
        return static_cast<float>((t - attack) / settle * ((1.0f - peakRatio) * level) +
                                  peakRatio * level);
    return level;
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
// The chiff's decay base, sustain / peak, is constant for the voice's life: the voice's start
// reduces it once.
struct CallFlags {
    bool chiffOn = false;
    bool transientOn = false;
    bool releasing = false;
    maths::PowBase chiffBase{};

    explicit CallFlags(const Voice& voice)
        : chiffOn(voice.chiffOn),
          transientOn(voice.transientOn),
          releasing(voice.releasing),
          chiffBase(voice.chiffDecayBase) {}
};

// Sample j of a voice, one step of the plain per-sample algorithm: control update, tone, tremolo,
// chiff and wind noise, reed transient, envelope, saturation, distribution. Returns false when
// the voice frees itself on this sample (nothing is added, time is not advanced).
bool renderSample(Voice& voice, const PipeModel& model, const CallFlags& flags, float* left,
                  float* right, float* send, int j);

}  // namespace kantorel::detail
