// The times, rates and levels of a voice's life, each named once. Every form of a voice (the
// per-sample step, the steady loop, the lane loops) reads these names, never the numbers. Each
// holds the literal the sound is defined with: a rate is its own literal (1 / 0.012 s is
// 83.33333333333333, typed as such), not a quotient formed here, so that every form multiplies
// by the same double. Where one number means two things, it has two names.
#pragma once

#include <cstdint>

namespace kantorel {

// Control updates: a voice recomputes its pitch modulation (drift, onset bend, vibrato) and its
// tremolo gain on every sample whose tick (samples since its start, modulo 2^32) is a multiple of
// this.
inline constexpr int kControlInterval = 16;
// A divisor of 2^32, so that the updates keep their grid when the tick wraps.
static_assert(kControlInterval > 0 && (kControlInterval & (kControlInterval - 1)) == 0,
              "the control interval is a power of two");
// Samples since a voice's latest control update, from its tick: 0 on a control sample.
constexpr int samplesSinceUpdate(uint32_t tick) {
    return static_cast<int>(tick % static_cast<uint32_t>(kControlInterval));
}

// Pitch: the onset bend holds its height for 4 ms, then glides with a time constant of 12 ms.
inline constexpr double kBendHoldSeconds = 0.004;
inline constexpr double kBendGlidePerSecond = 83.33333333333333;
// The slow pitch wobble's depth.
inline constexpr float kWobbleDepthCents = 0.9f;
// c / 1200 formed as c times this: cents to octaves, for the pitch factor 2^(c / 1200).
inline constexpr double kOctavesPerCent = 0.0008333333333333334;
// 2 pi x 16: a rate in Hz times this and the sample period is the phase advance in radians over
// the kControlInterval samples until the next control update.
inline constexpr double kTwoPiTimesControlInterval = 100.53096491487338;
static_assert(kTwoPiTimesControlInterval == 6.283185307179586 * kControlInterval,
              "2 pi times the control interval");
// 2 pi x 4.5 Hz: the vibrato rate in radians per second when a model leaves it at 0.
inline constexpr double kDefaultVibratoRadiansPerSecond = 28.274333882308138;

// Tremolo: a model's depth is in per cent; 2 pi x 2.6 Hz x 16 samples, times the sample period,
// is the amplitude wobble's phase advance per control update.
inline constexpr float kFractionPerPercent = 0.01f;
inline constexpr double kTremoloPhasePerUpdate = 261.3805087786708;

// Chiff noise: a linear ramp to the peak, an exponential decay to the sustain level, then the
// sustain level for the rest of the note. The decay's exponent of sustain / peak grows by the
// decay rate per second, from 0 at the ramp's end to 1 at the decay's end.
inline constexpr double kChiffRampEndSeconds = 0.012;
inline constexpr double kChiffRampPerSecond = 83.33333333333333;
inline constexpr double kChiffDecayEndSeconds = 0.09;
inline constexpr double kChiffDecayPerSecond = 12.820512820512821;
// The same for a breathy model (a flute whose chiff is its wind): slower in both parts.
inline constexpr double kBreathyChiffRampEndSeconds = 0.03;
inline constexpr double kBreathyChiffRampPerSecond = 33.333333333333336;
inline constexpr double kBreathyChiffDecayEndSeconds = 0.25;
inline constexpr double kBreathyChiffDecayPerSecond = 4.545454545454546;

// Reed attack transient: a linear rise to the peak in 3 ms, an exponential fall to the floor by
// 35 ms (e^((t - 0.003) x 31.25 x -ln 3500)), the floor, and nothing at all from 50 ms on.
inline constexpr double kTransientRiseEndSeconds = 0.003;
inline constexpr double kTransientRisePerSecond = 333.3333333333333;
inline constexpr double kTransientPeak = 0.35;
inline constexpr double kTransientFallEndSeconds = 0.035;
inline constexpr double kTransientFallPerSecond = 31.25;
inline constexpr double kTransientFallLogRatio = -8.160518247477505;  // -ln 3500
inline constexpr float kTransientFloor = 0.0001f;
inline constexpr double kTransientEndSeconds = 0.05;

// Envelope: a linear rise to the overshoot's peak at the model's attack time, then a linear fall
// to the level over the overshoot time; a model that leaves either at 0 takes these.
inline constexpr float kDefaultOvershoot = 1.12f;
inline constexpr float kDefaultOvershootSeconds = 0.09f;
// A breathy model's rise instead: level x (1 - e^(-3 t / attack)), 95 % of the level at the
// attack time. Once -3 t / attack is below -38, e^x is below 2^-54 and no longer moves 1 - e^x
// off 1: the envelope is the level from then on.
inline constexpr double kBreathyRiseExponent = -3.0;
inline constexpr double kBreathyRiseSettledExponent = -38.0;
// Release: a straight line from the reached level to zero in 70 ms; the voice is freed then.
inline constexpr double kReleaseSeconds = 0.07;
inline constexpr double kReleasePerSecond = 14.285714285714285;

}  // namespace kantorel
