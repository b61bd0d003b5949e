// Pieces of voice rendering shared by the per-voice loop and the batched pool renderer. Internal
// to the engine.
#pragma once

#include <cmath>

#include "maths.hpp"
#include "voice.hpp"
#include "voice_timing.hpp"

namespace kantorel::detail {

// Pitch modulation of every layer, once per 16 samples, before the sample's table lookup.
inline void controlUpdate(Voice& voice, const PipeModel& model, double t) {
    for (int32_t l = 0; l < voice.layerCount; ++l) {
        VoiceLayer& layer = voice.layers[l];
        float d = layer.detuneStart;
        if (model.onsetBend != 0.0f) {
            d = layer.detuneStart + model.onsetBend;
            if (t >= kBendHoldSeconds)
                d = static_cast<float>((d - layer.detuneEnd) * maths::exp((kBendHoldSeconds - t) *
                                                                          kBendGlidePerSecond) +
                                       layer.detuneEnd);
        }
        float c = static_cast<float>(maths::sin(layer.wobblePhase)) * kWobbleDepthCents + d;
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
    voice.tremoloGain = 1.0f + static_cast<float>(maths::sin(voice.tremoloPhase)) *
                                   (model.tremoloDepth * kFractionPerPercent);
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
        if (t < kBreathyChiffRampEndSeconds || !(t < kBreathyChiffDecayEndSeconds)) return false;
        exponent = (t - kBreathyChiffRampEndSeconds) * kBreathyChiffDecayPerSecond;
        return true;
    }
    if (t < kChiffRampEndSeconds || !(t < kChiffDecayEndSeconds)) return false;
    exponent = (t - kChiffRampEndSeconds) * kChiffDecayPerSecond;
    return true;
}

// The chiff noise's gain at time t outside the decay: the ramp to the peak, then the sustain level.
inline float chiffRampOrSustain(const Voice& voice, const PipeModel& model, double t) {
    if (model.breathy)
        return t < kBreathyChiffRampEndSeconds
                   ? static_cast<float>((kBreathyChiffRampPerSecond * t) * voice.chiffPeak)
                   : voice.chiffSustain;
    return t < kChiffRampEndSeconds
               ? static_cast<float>((kChiffRampPerSecond * t) * voice.chiffPeak)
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

// The reed transient's gain at time t < kTransientEndSeconds.
inline float transientGain(double t) {
    if (t < kTransientRiseEndSeconds)
        return static_cast<float>((kTransientRisePerSecond * t) * kTransientPeak);
    if (t < kTransientFallEndSeconds)
        return static_cast<float>(maths::exp((t - kTransientRiseEndSeconds) *
                                             kTransientFallPerSecond * kTransientFallLogRatio) *
                                  kTransientPeak);
    return kTransientFloor;
}

// The envelope at time t; while releasing, t is before the release's end.
inline float envelope(const Voice& voice, const PipeModel& model, bool releasing, double t) {
    if (releasing) {
        const double r = t - voice.releaseStartTime;
        return static_cast<float>((1.0 - kReleasePerSecond * r) * voice.releaseStartLevel);
    }
    const float attack = model.attack;
    const float level = voice.level;
    if (model.breathy)
        return static_cast<float>(level * (1.0 - maths::exp(kBreathyRiseExponent * t / attack)));
    const float peakRatio = model.overshoot != 0.0f ? model.overshoot : kDefaultOvershoot;
    const float settle =
        model.overshootTime != 0.0f ? model.overshootTime : kDefaultOvershootSeconds;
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
    if (voice.transientOn && t < kTransientEndSeconds) return false;
    if (model.breathy) {
        if (voice.chiffOn && t < kBreathyChiffDecayEndSeconds) return false;
        return kBreathyRiseExponent * t / model.attack < kBreathyRiseSettledExponent;
    }
    if (voice.chiffOn && t < kChiffDecayEndSeconds) return false;
    const float settle =
        model.overshootTime != 0.0f ? model.overshootTime : kDefaultOvershootSeconds;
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
