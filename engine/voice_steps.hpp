// Each step of a voice's sample, written once for one voice and for one voice per vector lane.
//
// The steps are templates over the lane count L: at L = 1 a time is a double, a gain a float and
// a mask a bool (the per-sample step, voice_definition.hpp); at L = 4 or 8 they are GCC vectors
// of them, one voice per lane (the pool renderer's lane loops, voice_lane_loops.hpp). Where one
// voice branches, the lanes select: a piece is formed while any lane needs it (any()), and each
// lane takes the piece it is in (select()), so that every lane performs its voice's operations
// in its voice's order and has the bits of the voice rendered on its own. The elementary
// functions are maths.hpp's, whose lane forms have the scalar forms' bits. The numbers are the
// named ones of voice_timing.hpp.
//
// Built into two kinds of code: the baseline's (the per-sample step and the steady loop) and, in
// the lane loops' own files, AVX2's and AVX-512's, which include this header after their target
// pragma. So every function here is a template or always inlined: none is ever emitted on its
// own, so no copy built for a wider instruction set can stand in at link time for the
// baseline's.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "biquad.hpp"
#include "maths.hpp"
#include "random.hpp"
#include "voice.hpp"
#include "voice_timing.hpp"

namespace kantorel {

// The number types of L lanes: at L = 1 the numbers themselves, else GCC vectors of L of them.
// (Typedefs with the attribute after the name: in an alias declaration GCC drops a vector_size
// that depends on L.)
template <int L>
struct LaneNumbers {
    typedef double Double __attribute__((vector_size(8 * L)));
    typedef float Float __attribute__((vector_size(4 * L)));
    typedef int32_t Int __attribute__((vector_size(4 * L)));
    typedef uint32_t Uint __attribute__((vector_size(4 * L)));
    // For the lane loops alone: two floats per lane as one 64-bit word (a lane's two table
    // samples), and 2 L floats in one vector (the bus sums').
    typedef uint64_t Pairs __attribute__((vector_size(8 * L)));
    typedef float WideFloats __attribute__((vector_size(8 * L)));
};
template <>
struct LaneNumbers<1> {
    using Double = double;
    using Float = float;
    using Int = int32_t;
    using Uint = uint32_t;
};
template <int L>
using DoubleLanes = typename LaneNumbers<L>::Double;
template <int L>
using FloatLanes = typename LaneNumbers<L>::Float;
template <int L>
using IntLanes = typename LaneNumbers<L>::Int;
template <int L>
using UintLanes = typename LaneNumbers<L>::Uint;
// Masks that select doubles and floats: -1 in a lane where set, 0 elsewhere; at L = 1 a bool.
template <int L>
using DoubleMask = decltype(DoubleLanes<L>{} < DoubleLanes<L>{});
template <int L>
using FloatMask = decltype(FloatLanes<L>{} < FloatLanes<L>{});
static_assert(sizeof(DoubleLanes<8>) == 64 && sizeof(DoubleMask<8>) == 64 &&
                  sizeof(FloatLanes<8>) == 32 && sizeof(FloatMask<4>) == 16,
              "vectors of L lanes");

// How many lanes a number (1) or a vector holds.
template <typename T>
constexpr int laneCount() {
    if constexpr (std::is_arithmetic_v<T>)
        return 1;
    else
        return static_cast<int>(sizeof(T) / sizeof(std::declval<T&>()[0]));
}

// The type of a vector's lanes.
template <typename T>
using LaneType = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<T&>()[0])>>;

// x converted lane by lane to `To` (a number type of x's lane count).
template <typename To, typename T>
__attribute__((always_inline)) inline To convertLanes(const T& x) {
    if constexpr (laneCount<T>() == 1) {
        return static_cast<To>(x);
    } else {
#if !defined(__clang__)
        // Eight lanes of 32 bits to eight of 64 (only the AVX-512 loops have them): GCC 12 splits
        // the conversion in halves and joins them again, four instructions where AVX-512 has one
        // with the same result.
        if constexpr (sizeof(T) == 32 && sizeof(To) == 64) {
            using From = LaneType<T>;
            using Into = LaneType<To>;
            if constexpr (std::is_same_v<From, float> && std::is_same_v<Into, double>)
                return (To)_mm512_maskz_cvtps_pd(0xFF, (__m256)x);
            else if constexpr (std::is_integral_v<From> && std::is_signed_v<From> &&
                               std::is_same_v<Into, double>)
                return (To)_mm512_maskz_cvtepi32_pd(0xFF, (__m256i)x);
            else if constexpr (std::is_integral_v<From> && std::is_signed_v<From> &&
                               std::is_integral_v<Into>)
                return (To)_mm512_maskz_cvtepi32_epi64(0xFF, (__m256i)x);  // a mask stays a mask
            else if constexpr (std::is_integral_v<From> && std::is_integral_v<Into>)
                return (To)_mm512_maskz_cvtepu32_epi64(0xFF, (__m256i)x);
        }
#endif
        return __builtin_convertvector(x, To);
    }
}
// A float or an integer to double; a double to float (rounded) or to an integer (truncated); a
// mask of doubles to a mask of floats and back.
template <typename T>
__attribute__((always_inline)) inline DoubleLanes<laneCount<T>()> widen(const T& x) {
    return convertLanes<DoubleLanes<laneCount<T>()>>(x);
}
template <typename T>
__attribute__((always_inline)) inline FloatLanes<laneCount<T>()> narrow(const T& x) {
    return convertLanes<FloatLanes<laneCount<T>()>>(x);
}
template <typename T>
__attribute__((always_inline)) inline IntLanes<laneCount<T>()> truncate(const T& x) {
    return convertLanes<IntLanes<laneCount<T>()>>(x);
}
template <typename Mask>
__attribute__((always_inline)) inline FloatMask<laneCount<Mask>()> narrowMask(const Mask& mask) {
    return convertLanes<FloatMask<laneCount<Mask>()>>(mask);
}
template <typename Mask>
__attribute__((always_inline)) inline DoubleMask<laneCount<Mask>()> widenMask(const Mask& mask) {
    return convertLanes<DoubleMask<laneCount<Mask>()>>(mask);
}

// `yes` where the mask is set, `no` elsewhere: a branch for one voice, a blend for lanes.
template <typename Mask, typename T>
__attribute__((always_inline)) inline T select(const Mask& mask, const T& yes, const T& no) {
    return mask != 0 ? yes : no;
}

// Whether any lane of a mask is set. For lanes one test of the whole register where the lane
// loops' target pragmas apply; clang ignores those pragmas (its builds, the fuzzers', compile the
// lane loops for the baseline instruction set), so there the lanes are tested one by one.
template <typename Mask>
__attribute__((always_inline)) inline bool any(const Mask& mask) {
    if constexpr (laneCount<Mask>() == 1) {
        return mask;
    } else {
#if defined(__clang__)
        bool set = false;
        for (int v = 0; v < laneCount<Mask>(); ++v) set = set || mask[v] != 0;
        return set;
#else
        if constexpr (sizeof mask == 64)
            return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
        else if constexpr (sizeof mask == 32)
            return !_mm256_testz_si256((__m256i)mask, (__m256i)mask);
        else
            return !_mm_testz_si128((__m128i)mask, (__m128i)mask);
#endif
    }
}

// Lane v takes a voice's number or flag (at L = 1, the number takes it).
template <typename T, typename Value>
__attribute__((always_inline)) inline void setLane(T& lanes, int v, const Value& value) {
    if constexpr (laneCount<T>() == 1)
        lanes = value;
    else
        lanes[v] = value;
}
template <typename Mask>
__attribute__((always_inline)) inline void setLaneFlag(Mask& mask, int v, bool set) {
    if constexpr (laneCount<Mask>() == 1)
        mask = set;
    else
        mask[v] = set ? -1 : 0;
}

// maths.hpp's functions on a double or on each lane of a vector of doubles, with the same bits.
template <typename T>
__attribute__((always_inline)) inline T expOf(const T& x) {
    if constexpr (laneCount<T>() == 1) {
        return maths::exp(x);
    } else {
        T result;
        maths::exp(x, result);
        return result;
    }
}
template <typename T>
__attribute__((always_inline)) inline T exp2Of(const T& x) {
    if constexpr (laneCount<T>() == 1) {
        return maths::exp2(x);
    } else {
        T result;
        maths::exp2(x, result);
        return result;
    }
}
template <typename T>
__attribute__((always_inline)) inline T sinOf(const T& x) {
    if constexpr (laneCount<T>() == 1) {
        return maths::sin(x);
    } else {
        T result;
        maths::sin(x, result);
        return result;
    }
}
// bases[v]^y[v]: one reduced base per lane.
template <typename T>
__attribute__((always_inline)) inline T powOf(const maths::PowBase* bases, const T& y) {
    if constexpr (laneCount<T>() == 1) {
        return maths::pow(bases[0], y);
    } else {
        T result;
        maths::pow(bases, y, result);
        return result;
    }
}
// tanh of floats, formed in double and rounded once.
template <typename T>
__attribute__((always_inline)) inline T tanhOf(const T& x) {
    if constexpr (laneCount<T>() == 1) {
        return maths::tanh(x);
    } else {
        DoubleLanes<laneCount<T>()> result;
        maths::tanh(widen(x), result);
        return narrow(result);
    }
}

// ---- Control update: pitch modulation and tremolo, once per kControlInterval samples.

// What a voice's model and sample rate give its modulation, per lane.
template <int L>
struct Modulation {
    FloatLanes<L> onsetBend{};  // cents
    FloatMask<L> bend{};        // onsetBend != 0
    FloatLanes<L> vibratoDepth{};
    FloatMask<L> vibrato{};        // vibratoDepth != 0
    DoubleLanes<L> vibratoRate{};  // radians per second
    FloatLanes<L> tremoloDepth{};  // a fraction
    DoubleLanes<L> timeStep{};
    bool anyBend = false;
    bool anyVibrato = false;

    __attribute__((always_inline)) void load(int v, const Voice& voice) {
        const PipeModel& model = *voice.model;
        setLane(onsetBend, v, model.onsetBend);
        setLaneFlag(bend, v, model.onsetBend != 0.0f);
        setLane(vibratoDepth, v, model.vibratoDepth);
        setLaneFlag(vibrato, v, model.vibratoDepth != 0.0f);
        setLane(vibratoRate, v,
                model.vibratoRate != 0.0f ? static_cast<double>(model.vibratoRate) * kTwoPi
                                          : kDefaultVibratoRadiansPerSecond);
        setLane(tremoloDepth, v, model.tremoloDepth * kFractionPerPercent);
        setLane(timeStep, v, voice.timeStep);
        anyBend = anyBend || model.onsetBend != 0.0f;
        anyVibrato = anyVibrato || model.vibratoDepth != 0.0f;
    }
};

// One layer's pitch at a control update at time t: its phase step until the next update (from the
// detune with the onset bend, the slow wobble and the vibrato, each sine taken of the phase before
// the update), and its wobble and vibrato phases advanced to the next update. `Layer` is a
// VoiceLayer (L = 1) or a record of the same fields in lanes.
template <int L, typename Layer>
__attribute__((always_inline)) inline void updateLayerPitch(Layer& layer,
                                                            const Modulation<L>& modulation,
                                                            const DoubleLanes<L>& t) {
    FloatLanes<L> detune = layer.detuneStart;
    if (modulation.anyBend) {
        const FloatLanes<L> bent = layer.detuneStart + modulation.onsetBend;
        FloatLanes<L> gliding = bent;
        const DoubleMask<L> late = t >= kBendHoldSeconds;
        if (any(late)) {
            const DoubleLanes<L> decay = expOf((kBendHoldSeconds - t) * kBendGlidePerSecond);
            gliding = select(narrowMask(late),
                             narrow(widen(bent - layer.detuneEnd) * decay + widen(layer.detuneEnd)),
                             bent);
        }
        detune = select(modulation.bend, gliding, detune);
    }
    FloatLanes<L> cents = narrow(sinOf(layer.wobblePhase)) * kWobbleDepthCents + detune;
    if (modulation.anyVibrato)
        cents = select(modulation.vibrato,
                       narrow(sinOf(layer.vibratoPhase)) * modulation.vibratoDepth + cents, cents);
    layer.phaseStep =
        exp2Of(widen(cents) * kOctavesPerCent) * layer.frequency * modulation.timeStep;
    layer.wobblePhase =
        layer.wobblePhase + layer.wobbleRate * kTwoPiTimesControlInterval * modulation.timeStep;
    if (modulation.anyVibrato)
        layer.vibratoPhase = select(widenMask(modulation.vibrato),
                                    layer.vibratoPhase + modulation.vibratoRate *
                                                             static_cast<double>(kControlInterval) *
                                                             modulation.timeStep,
                                    layer.vibratoPhase);
}

// The tremolo gain until the next update, from the phase before it; the phase advanced to it.
template <int L>
__attribute__((always_inline)) inline void updateTremolo(DoubleLanes<L>& phase, FloatLanes<L>& gain,
                                                         const Modulation<L>& modulation) {
    gain = 1.0f + narrow(sinOf(phase)) * modulation.tremoloDepth;
    phase = phase + kTremoloPhasePerUpdate * modulation.timeStep;
}

// ---- Tone: each layer's table read with linear interpolation.

// A phase's place in a table of kWavetableSize samples: the sample below it and the fraction of
// the way to the next.
template <typename Doubles, typename Ints, typename Floats>
__attribute__((always_inline)) inline void tablePosition(const Doubles& phase, Ints& index,
                                                         Floats& fraction) {
    const Doubles scaled = phase * static_cast<double>(kWavetableSize);
    index = truncate(scaled);
    fraction = narrow(scaled - widen(index));
}

// The layer's sample between table samples s0 and s1, at its gain.
template <typename Floats>
__attribute__((always_inline)) inline Floats interpolate(const Floats& s0, const Floats& s1,
                                                         const Floats& fraction,
                                                         const Floats& gain) {
    return ((s1 - s0) * fraction + s0) * gain;
}

// The phase one sample on, kept in [0, 1).
template <typename Doubles>
__attribute__((always_inline)) inline Doubles advancePhase(const Doubles& phase,
                                                           const Doubles& step) {
    const Doubles next = phase + step;
    return select(next >= 1.0, next - 1.0, next);
}

// ---- Noise: the chiff's and wind's, and the reed transient's.

// The voice generator's next value, in [-1, 1). Lanes convert through signed integers (one
// instruction where unsigned ones take several): the values, below 2^24, are the same, so each
// lane has the bits of bipolar (random.hpp), the one voice's form.
template <typename Words>
__attribute__((always_inline)) inline FloatLanes<laneCount<Words>()> nextBipolar(Words& random) {
    stepRandom(random);
    if constexpr (laneCount<Words>() == 1) {
        return bipolar(random);
    } else {
        constexpr int kLanes = laneCount<Words>();
        const IntLanes<kLanes> top = __builtin_convertvector(random >> 8, IntLanes<kLanes>);
        return __builtin_convertvector(top, FloatLanes<kLanes>) * 0x1p-23f - 1.0f;
    }
}

// The generator's next value through the noise's filter, as a float.
template <typename Words, typename Filter>
__attribute__((always_inline)) inline FloatLanes<laneCount<Words>()> filteredNoise(Words& random,
                                                                                   Filter& filter) {
    const DoubleLanes<laneCount<Words>()> input = widen(nextBipolar(random));
    DoubleLanes<laneCount<Words>()> output;
    processBiquad(filter, input, output);
    return narrow(output);
}

// A model's chiff decay end, and its overshoot and overshoot time with their defaults for 0.
__attribute__((always_inline)) inline double chiffDecayEndSeconds(const PipeModel& model) {
    return model.breathy ? kBreathyChiffDecayEndSeconds : kChiffDecayEndSeconds;
}
__attribute__((always_inline)) inline float overshootOf(const PipeModel& model) {
    return model.overshoot != 0.0f ? model.overshoot : kDefaultOvershoot;
}
__attribute__((always_inline)) inline float overshootSeconds(const PipeModel& model) {
    return model.overshootTime != 0.0f ? model.overshootTime : kDefaultOvershootSeconds;
}

// The chiff noise's gain curve of a voice, per lane: a ramp to the peak, a decay to the sustain
// level, the sustain level.
template <int L>
struct ChiffCurve {
    DoubleLanes<L> rampEnd{}, rampPerSecond{}, decayEnd{}, decayPerSecond{};
    FloatLanes<L> peak{}, sustain{};
    maths::PowBase base[L] = {};  // sustain / peak, reduced once at the voice's start
    bool moving = false;          // a lane's chiff is before its decay's end

    // Lane v takes the voice's curve; `moving` from the voice's present time.
    __attribute__((always_inline)) void load(int v, const Voice& voice) {
        const bool breathy = voice.model->breathy;
        const double end = chiffDecayEndSeconds(*voice.model);
        setLane(rampEnd, v, breathy ? kBreathyChiffRampEndSeconds : kChiffRampEndSeconds);
        setLane(rampPerSecond, v, breathy ? kBreathyChiffRampPerSecond : kChiffRampPerSecond);
        setLane(decayEnd, v, end);
        setLane(decayPerSecond, v, breathy ? kBreathyChiffDecayPerSecond : kChiffDecayPerSecond);
        setLane(peak, v, voice.chiffPeak);
        setLane(sustain, v, voice.chiffSustain);
        base[v] = voice.chiffDecayBase;
        moving = moving || (voice.chiffOn && voice.time < end);
    }
};

// The chiff noise's gain at time t: the ramp (rate x t) x peak, the decay
// (sustain / peak)^((t - ramp end) x decay rate) x peak, then the sustain level. Time only grows:
// once no lane is before its decay's end, every lane is at its sustain level.
template <int L>
__attribute__((always_inline)) inline FloatLanes<L> chiffGain(const ChiffCurve<L>& chiff,
                                                              const DoubleLanes<L>& t) {
    if (!chiff.moving) return chiff.sustain;
    FloatLanes<L> gain =
        select(narrowMask(t < chiff.rampEnd), narrow((chiff.rampPerSecond * t) * widen(chiff.peak)),
               chiff.sustain);
    const DoubleMask<L> decaying = (t >= chiff.rampEnd) & (t < chiff.decayEnd);
    if (any(decaying)) {
        const DoubleLanes<L> power = powOf(chiff.base, (t - chiff.rampEnd) * chiff.decayPerSecond);
        gain = select(narrowMask(decaying), narrow(power) * chiff.peak, gain);
    }
    return gain;
}

// The reed transient's gain at time t < kTransientEndSeconds: the rise, the fall, the floor.
template <typename Doubles>
__attribute__((always_inline)) inline FloatLanes<laneCount<Doubles>()> transientGain(
    const Doubles& t) {
    using Floats = FloatLanes<laneCount<Doubles>()>;
    Floats gain =
        select(narrowMask(t < kTransientRiseEndSeconds),
               narrow((kTransientRisePerSecond * t) * kTransientPeak), Floats{} + kTransientFloor);
    const auto falling = (t >= kTransientRiseEndSeconds) & (t < kTransientFallEndSeconds);
    if (any(falling)) {
        const Doubles fall = expOf((t - kTransientRiseEndSeconds) * kTransientFallPerSecond *
                                   kTransientFallLogRatio);
        gain = select(narrowMask(falling), narrow(fall * kTransientPeak), gain);
    }
    return gain;
}

// ---- Envelope.

// A voice's envelope, per lane: the attack and overshoot (or a breathy model's rise) while it is
// held, the release's ramp once it is released.
template <int L>
struct EnvelopeCurve {
    FloatLanes<L> level{}, attack{};
    FloatLanes<L> peakLevel{};   // overshoot x level
    FloatLanes<L> fall{};        // (1 - overshoot) x level
    FloatLanes<L> settleTime{};  // the overshoot time
    FloatLanes<L> settled{};     // attack + overshoot time, summed in float
    DoubleLanes<L> releaseStartTime{};
    FloatLanes<L> releaseStartLevel{};
    DoubleMask<L> releasing{}, breathyRise{};
    bool anyReleasing = false;
    bool anyBreathyRise = false;

    // Lane v takes the voice's envelope; `releasing` as it is now (a release falls between
    // two render calls).
    __attribute__((always_inline)) void load(int v, const Voice& voice) {
        const PipeModel& model = *voice.model;
        const float peakRatio = overshootOf(model);
        const float settle = overshootSeconds(model);
        setLane(level, v, voice.level);
        setLane(attack, v, model.attack);
        setLane(peakLevel, v, peakRatio * voice.level);
        setLane(fall, v, (1.0f - peakRatio) * voice.level);
        setLane(settleTime, v, settle);
        setLane(settled, v, model.attack + settle);
        setLane(releaseStartTime, v, voice.releaseStartTime);
        setLane(releaseStartLevel, v, voice.releaseStartLevel);
        setLaneFlag(releasing, v, voice.releasing);
        setLaneFlag(breathyRise, v, !voice.releasing && model.breathy);
        anyReleasing = anyReleasing || voice.releasing;
        anyBreathyRise = anyBreathyRise || (!voice.releasing && model.breathy);
    }
};

// The envelope at time t (while releasing, t before the release's end). Each piece is formed only
// while some lane is in it.
template <int L>
__attribute__((always_inline)) inline FloatLanes<L> envelopeAt(const EnvelopeCurve<L>& envelope,
                                                               const DoubleLanes<L>& t) {
    const DoubleLanes<L> attack = widen(envelope.attack);
    FloatLanes<L> value = envelope.level;
    const DoubleMask<L> early = t < widen(envelope.settled);
    if (any(early)) {
        const DoubleLanes<L> rising = widen(envelope.peakLevel) * t / attack;
        const DoubleLanes<L> falling =
            (t - attack) / widen(envelope.settleTime) * widen(envelope.fall) +
            widen(envelope.peakLevel);
        value = select(narrowMask(t < attack), narrow(rising),
                       select(narrowMask(early), narrow(falling), envelope.level));
    }
    if (envelope.anyBreathyRise) {
        const DoubleLanes<L> rest = expOf(kBreathyRiseExponent * t / attack);
        value = select(narrowMask(envelope.breathyRise),
                       narrow(widen(envelope.level) * (1.0 - rest)), value);
    }
    if (envelope.anyReleasing) {
        const DoubleLanes<L> released =
            (1.0 - kReleasePerSecond * (t - envelope.releaseStartTime)) *
            widen(envelope.releaseStartLevel);
        value = select(narrowMask(envelope.releasing), narrow(released), value);
    }
    return value;
}

// ---- Saturation and distribution.

// The saturation of an output o: tanh(min(max(o, -1), 1) x drive) x norm, so that a full-scale
// input comes out at full scale.
template <typename Floats>
__attribute__((always_inline)) inline Floats saturate(const Floats& o, const Floats& drive,
                                                      const Floats& norm) {
    Floats limited = o < -1.0f ? Floats{} - 1.0f : o;      // std::max(o, -1.0f)
    limited = 1.0f < limited ? Floats{} + 1.0f : limited;  // std::min(.., 1.0f)
    return tanhOf(limited * drive) * norm;
}

// A voice's shares of its output o for the send, the left and the right bus. `Gains` is a Voice
// or a record of its four gains in lanes.
template <typename Gains, typename Floats>
__attribute__((always_inline)) inline void distribute(const Gains& gains, const Floats& o,
                                                      Floats& send, Floats& left, Floats& right) {
    send = o * gains.sendGain;
    const Floats direct = o * gains.directGain;
    left = gains.panLeft * direct;
    right = direct * gains.panRight;
}

}  // namespace kantorel
