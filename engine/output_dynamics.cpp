// Look-ahead dynamics: the stereo peak of a D-sample window drives a smoothed gain applied to
// the audio delayed by the same D samples.
#include "output_dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "decibels.hpp"
#include "maths.hpp"

namespace kantorel {
namespace {

// Output of the straight part above the knee, from the level in dB (dB to nepers: x 0.05 x ln 10).
inline double aboveKnee(const DynamicsStage& stage, double levelInDb) {
    // The exponent converts a dB level to a linear amplitude: the output's dB is the knee top's
    // output dB plus slope times the dB above the knee top, so this straight part meets the soft
    // segment at kneeTop with no step, because configure takes kneeTopOutDb from the soft segment
    // there.
    return maths::exp(((levelInDb - stage.kneeTopDb) * stage.slope + stage.kneeTopOutDb) * 0.05 *
                      2.302585092994046);
}

// The curve equals x at the threshold with slope 1 there, then bends toward the ceiling threshold
// + 1 / curvature; a larger curvature flattens it sooner.
inline double softSegment(double threshold, double curvature, double x) {
    return threshold + (1.0 - maths::exp(-(x - threshold) * curvature)) / curvature;
}

}  // namespace

// At 48000 Hz this gives 288 frames, and at 44100 Hz 264.6 rounds to 265; the floor of 1 keeps the
// delay and peak rings non-empty for process.
int64_t lookAheadFrames(double sampleRate) {
    const int64_t frames = std::llround(sampleRate * 0.006);
    return frames < 1 ? 1 : frames;
}

// With a zero knee, as in stage 2, kneeTop equals threshold, so the soft branch is never taken and
// the curve goes straight from identity to the ratio line.
double staticCurve(const DynamicsStage& stage, double x) {
    if (x <= stage.threshold) return x;
    if (x < stage.kneeTop) return softSegment(stage.threshold, stage.curvature, x);
    return aboveKnee(stage, levelDb(x));
}

void configure(DynamicsStage& stage, double thresholdDb, double kneeDb, double ratio,
               double attackSeconds, double releaseSeconds, double sampleRate) {
    stage.thresholdDb = thresholdDb;
    stage.kneeDb = kneeDb;
    stage.ratio = ratio;
    stage.attackSeconds = attackSeconds;
    stage.releaseSeconds = releaseSeconds;
    stage.sampleRate = sampleRate;
    stage.threshold = maths::pow(10.0, thresholdDb / 20.0);
    stage.kneeTopDb = thresholdDb + kneeDb;
    stage.kneeTop = maths::pow(10.0, stage.kneeTopDb / 20.0);
    stage.slope = 1.0 / ratio;

    // Geometric bisection for the curvature at which the soft segment leaves the knee with the
    // slope of the straight part: exactly 15 evaluations, the last point evaluated is the result.
    const double target = stage.slope * levelDb(1.001);
    double lo = 0.1;
    double hi = 10000.0;
    double t = std::sqrt(lo * hi);
    double yA = 0.0;
    // A larger curvature flattens the soft segment at the knee top, so a rise d below the target
    // means t is too large and becomes the upper bound. Bisecting geometrically, from sqrt(0.1 *
    // 10000), suits a range spanning five decades. The break on the 15th pass, before the bounds
    // move, keeps yA from the same t that is stored.
    for (int evaluation = 1; evaluation <= 15; ++evaluation) {
        yA = softSegment(stage.threshold, t, stage.kneeTop);
        const double yB = softSegment(stage.threshold, t, 1.001 * stage.kneeTop);
        const double d = levelDb(yB) - levelDb(yA);
        if (evaluation == 15) break;
        if (d < target)
            hi = t;
        else
            lo = t;
        t = std::sqrt(lo * hi);
    }
    stage.curvature = t;
    // Taken from the final yA so that aboveKnee continues the soft segment exactly; with a hard
    // knee softSegment at the threshold is the threshold itself.
    stage.kneeTopOutDb = levelDb(yA);
    // Raising the inverse gain to 0.6 restores, in dB, 60 percent of what the curve takes from a
    // full-scale input of 1.0.
    stage.makeup = maths::pow(1.0 / staticCurve(stage, 1.0), 0.6);

    stage.smoothedGain = 1.0;
    // One-pole smoothing with a time constant of seconds * rate samples: 3 ms at 48000 Hz is 144
    // samples, so each step keeps exp(-1/144) of the remaining distance.
    stage.attackCoef = maths::exp(-1.0 / (attackSeconds * sampleRate));
    stage.releaseCoef = maths::exp(-1.0 / (releaseSeconds * sampleRate));

    // The two delay lines and the peak ring share one length and one index, so each call reads and
    // replaces the same slot in all three.
    const size_t frames = static_cast<size_t>(lookAheadFrames(sampleRate));
    stage.delayLeft.assign(frames, 0.0f);
    stage.delayRight.assign(frames, 0.0f);
    stage.peakRing.assign(frames, 0.0f);
    stage.ringIndex = 0;
    stage.runningMax = 0.0f;
}

void configureOutputDynamics(OutputDynamics& dynamics, double sampleRate) {
    configure(dynamics.stage1, -14.0, 30.0, 4.0, 0.003, 0.25, sampleRate);
    configure(dynamics.stage2, -4.0, 0.0, 20.0, 0.001, 0.15, sampleRate);
}

double gainReductionDb(const DynamicsStage& stage) {
    return std::max(0.0, -levelDb(stage.smoothedGain));
}

StereoSample process(DynamicsStage& stage, float left, float right) {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    const size_t index = static_cast<size_t>(stage.ringIndex);
    const float old = stage.peakRing[index];
    stage.peakRing[index] = peak;
    // The running maximum stays O(1) until the value leaving the ring was the maximum, ties
    // included; only then is the whole ring rescanned.
    if (peak >= stage.runningMax) {
        stage.runningMax = peak;
    } else if (old >= stage.runningMax) {
        // The maximum has just left the window.
        float maximum = 0.0f;
        for (float value : stage.peakRing) maximum = std::max(maximum, value);
        stage.runningMax = maximum;
    }

    const double level = stage.runningMax;
    double target;
    // The target is the gain curve(level) / level, with the soft-segment formula written out in
    // full, so it is 1 below the threshold and below 1 above it.
    if (level <= stage.threshold)
        target = 1.0;
    else if (level >= stage.kneeTop)
        target = aboveKnee(stage, levelDb(level)) / level;
    else
        target =
            ((1.0 - maths::exp((stage.threshold - level) * stage.curvature)) / stage.curvature +
             stage.threshold) /
            level;

    // The attack coefficient applies while the gain must fall and the release coefficient while it
    // recovers toward the target.
    const double coef = stage.smoothedGain > target ? stage.attackCoef : stage.releaseCoef;
    stage.smoothedGain = (stage.smoothedGain - target) * coef + target;
    const float gain = static_cast<float>(stage.smoothedGain * stage.makeup);

    StereoSample out;
    // Each slot is read before it is overwritten, so the output is the input from peakRing.size()
    // calls earlier; with a single frame it is the previous sample.
    out.left = stage.delayLeft[index] * gain;
    out.right = stage.delayRight[index] * gain;
    stage.delayLeft[index] = left;
    stage.delayRight[index] = right;
    ++stage.ringIndex;
    if (stage.ringIndex == static_cast<int64_t>(stage.peakRing.size())) stage.ringIndex = 0;
    return out;
}

}  // namespace kantorel
