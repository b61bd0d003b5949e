// Two look-ahead dynamics stages: a soft-knee compressor before the volume, a hard-knee limiter
// after it. configure() is the preparation step (it allocates the delay lines); process() never
// allocates.
#pragma once

#include <cstdint>
#include <vector>

namespace kantorel {

struct DynamicsStage {
    double thresholdDb = 0.0;
    double kneeDb = 0.0;
    double ratio = 0.0;
    double attackSeconds = 0.0;
    double releaseSeconds = 0.0;
    double sampleRate = 0.0;
    double threshold = 0.0;
    double kneeTopDb = 0.0;
    double kneeTop = 0.0;
    double kneeTopOutDb = 0.0;
    double slope = 0.0;
    double curvature = 0.0;
    double makeup = 0.0;
    double smoothedGain = 1.0;
    std::vector<float> delayLeft;
    std::vector<float> delayRight;
    std::vector<float> peakRing;
    int64_t ringIndex = 0;
    float runningMax = 0.0f;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
};

struct OutputDynamics {
    DynamicsStage stage1;
    DynamicsStage stage2;
};

struct StereoSample {
    float left = 0.0f;
    float right = 0.0f;
};

// Look-ahead length in samples: round(0.006 * rate), halves away from zero, at least 1.
int64_t lookAheadFrames(double sampleRate);

// The stage's static curve: output level for input level x >= 0.
double staticCurve(const DynamicsStage& stage, double x);

void configure(DynamicsStage& stage, double thresholdDb, double kneeDb, double ratio,
               double attackSeconds, double releaseSeconds, double sampleRate);

// Configures stage 1 (-14 dB, 30 dB knee, 4:1, 3 ms / 250 ms) and stage 2 (-4 dB, hard, 20:1,
// 1 ms / 150 ms) for a rate.
void configureOutputDynamics(OutputDynamics& dynamics, double sampleRate);

// The stage's present gain reduction in dB: 0 while it leaves the level alone, positive while it
// lowers it. The smoothed gain alone, without the make-up, which is a fixed gain. Reads the
// state and changes nothing, so a tool may look between blocks. [same thread as process]
double gainReductionDb(const DynamicsStage& stage);

// One stereo sample in, the sample from D samples earlier out, scaled by the followed gain.
StereoSample process(DynamicsStage& stage, float left, float right);

}  // namespace kantorel
