// Output dynamics: the derived constants of both stages, the static curve, the look-ahead delay,
// the running window maximum and the gain follower's settled levels and time constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "decibels.hpp"
#include "engine_test_support.hpp"
#include "output_dynamics.hpp"

namespace kantorel {
namespace {

DynamicsStage stageOne(double rate = 48000.0) {
    OutputDynamics dynamics;
    configureOutputDynamics(dynamics, rate);
    return dynamics.stage1;
}
DynamicsStage stageTwo(double rate = 48000.0) {
    OutputDynamics dynamics;
    configureOutputDynamics(dynamics, rate);
    return dynamics.stage2;
}

// Golden constants, computed independently by the same 15-step geometric bisection; the gain
// computation is in double and these values are exact.
TEST(Dynamics, DerivedConstants) {
    const DynamicsStage s1 = stageOne();
    EXPECT_NEAR(s1.threshold, 0.19952623149688792, 1e-15);
    EXPECT_NEAR(s1.kneeTop, 6.309573444801933, 1e-14);
    EXPECT_EQ(s1.kneeTopDb, 16.0);
    EXPECT_EQ(s1.slope, 0.25);
    EXPECT_EQ(s1.curvature, 0.37094149667164805);
    EXPECT_EQ(s1.kneeTopOutDb, 8.352325968583704);
    EXPECT_EQ(s1.makeup, 1.0709095592438438);
    EXPECT_NEAR(staticCurve(s1, 1.0), 0.8920968542944103, 1e-12);
    EXPECT_NEAR(s1.attackCoef, std::exp(-333.3333333333333 / 48000.0), 1e-15);
    EXPECT_NEAR(s1.releaseCoef, std::exp(-4.0 / 48000.0), 1e-15);

    const DynamicsStage s2 = stageTwo();
    EXPECT_EQ(s2.makeup, 1.3001695780332903);
    EXPECT_EQ(s2.kneeTop, s2.threshold);
    EXPECT_NEAR(s2.kneeTopOutDb, -4.0, 1e-12);
    EXPECT_NEAR(staticCurve(s2, 1.0), std::pow(10.0, -3.8 / 20.0), 1e-12);
    EXPECT_NEAR(s2.attackCoef, std::exp(-1000.0 / 48000.0), 1e-15);
    EXPECT_NEAR(s2.releaseCoef, std::exp(-6.666666666666667 / 48000.0), 1e-15);
    for (const DynamicsStage* s : {&s1, &s2}) {
        EXPECT_EQ(s->smoothedGain, 1.0);
        EXPECT_EQ(s->ringIndex, 0);
        EXPECT_EQ(s->runningMax, 0.0f);
        EXPECT_EQ(s->delayLeft, std::vector<float>(288, 0.0f));
        EXPECT_EQ(s->peakRing.size(), 288u);
    }
}

// D = round(0.006 x rate), halves away from zero (4.5 -> 5 at 750 Hz), at least 1.
TEST(Dynamics, LookAheadFrames) {
    struct Case {
        double rate;
        int64_t frames;
    };
    for (const Case& c : {Case{44100, 265}, Case{48000, 288}, Case{96000, 576}, Case{22050, 132},
                          Case{750, 5}, Case{50, 1}, Case{1, 1}}) {
        EXPECT_EQ(lookAheadFrames(c.rate), c.frames) << c.rate;
        EXPECT_EQ(stageOne(c.rate).delayRight.size(), static_cast<size_t>(c.frames)) << c.rate;
    }
}

// The static curve is continuous and rising: slope 1 below the threshold, the soft segment
// meeting the straight part at the knee top.
TEST(Dynamics, StaticCurveIsContinuousAndRising) {
    for (const DynamicsStage& s : {stageOne(), stageTwo()}) {
        EXPECT_EQ(staticCurve(s, s.threshold), s.threshold);
        const double above = s.kneeTop * (1 + 1e-9);
        const double below = s.kneeTop * (1 - 1e-9);
        EXPECT_NEAR(staticCurve(s, below) / staticCurve(s, above), 1.0, 1e-8);
        EXPECT_NEAR(levelDb(staticCurve(s, s.kneeTop)), s.kneeTopOutDb, 1e-9);
        double previous = 0.0;
        for (double x = 0.01; x < 40.0; x *= 1.01) {
            const double y = staticCurve(s, x);
            ASSERT_GT(y, previous) << x;
            ASSERT_LE(y, x * (1 + 1e-12)) << x;
            previous = y;
        }
    }
    EXPECT_EQ(levelDb(1e-12), -240.0);
    EXPECT_EQ(levelDb(0.0), -240.0);
    EXPECT_NEAR(levelDb(10.0), 20.0, 1e-12);
}

TEST(Dynamics, SilenceStaysExactlySilent) {
    DynamicsStage s = stageOne();
    for (int i = 0; i < 3000; ++i) {
        const StereoSample out = process(s, 0.0f, 0.0f);
        ASSERT_EQ(out.left, 0.0f);
        ASSERT_EQ(out.right, 0.0f);
    }
    EXPECT_EQ(s.smoothedGain, 1.0);
}

// Below the threshold the stage is a pure delay of D samples times the make-up gain.
TEST(Dynamics, BelowThresholdIsDelayTimesMakeup) {
    for (DynamicsStage s : {stageOne(44100.0), stageTwo(44100.0)}) {
        const float peak = static_cast<float>(s.threshold) * 0.99f;
        const float m = static_cast<float>(s.makeup);
        std::vector<float> in(2000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = peak * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        for (size_t i = 0; i < in.size(); ++i) {
            const StereoSample out = process(s, in[i], -in[i]);
            const float expected = i < 265 ? 0.0f : in[i - 265] * m;
            ASSERT_EQ(out.left, expected) << i;
            ASSERT_EQ(out.right, -expected) << i;
        }
        EXPECT_EQ(s.smoothedGain, 1.0);
    }
}

// Steady peaks settle at the static curve's gain: 1.0 into stage 1 gives about 0.955 after
// make-up; 1.0 into stage 2 about 0.84; +20 dB into stage 2 gives -2.8 dB before make-up and
// -0.52 dB after. Both channels always share the gain of the larger one.
TEST(Dynamics, SettledLevels) {
    struct Case {
        bool second;
        float input;
        double output;
    };
    const Case cases[] = {
        {false, 1.0f, 0.9553550490352465},
        {false, 10.0f, 2.935055368487303 * 1.0709095592438438},
        {false, 0.1f, 0.1 * 1.0709095592438438},
        {true, 1.0f, 0.8394599865193975},
        {true, 10.0f, std::pow(10.0, -0.52 / 20.0)},
        {true, 0.5f, 0.5 * 1.3001695780332903},
    };
    for (const Case& c : cases) {
        DynamicsStage s = c.second ? stageTwo() : stageOne();
        StereoSample out;
        for (int i = 0; i < 48000; ++i) out = process(s, c.input, -0.5f * c.input);
        SCOPED_TRACE(testing::Message() << (c.second ? "stage 2, " : "stage 1, ") << c.input);
        EXPECT_NEAR(out.left / c.output, 1.0, 1e-6);
        EXPECT_EQ(out.right, -0.5f * c.input * static_cast<float>(s.smoothedGain * s.makeup));
        if (c.second && c.input == 10.0f) {
            EXPECT_NEAR(levelDb(s.smoothedGain * c.input), -2.8, 1e-6);
        }
    }
}

// A single spike enters the window at once (the gain starts falling on that sample), keeps the
// level for exactly D samples, and leaves the delay line D samples after it came in.
TEST(Dynamics, SpikeHeldForExactlyTheWindow) {
    DynamicsStage s = stageOne();
    const int64_t window = 288;
    const float background = 0.05f;
    for (int i = 0; i < 1000; ++i) process(s, background, background);
    EXPECT_EQ(s.smoothedGain, 1.0);
    process(s, 1.0f, -0.2f);
    EXPECT_EQ(s.runningMax, 1.0f);
    EXPECT_LT(s.smoothedGain, 1.0);
    for (int64_t i = 1; i < window; ++i) {
        const StereoSample out = process(s, background, background);
        ASSERT_EQ(s.runningMax, 1.0f) << i;
        ASSERT_EQ(out.left, background * static_cast<float>(s.smoothedGain * s.makeup)) << i;
    }
    const StereoSample spike = process(s, background, background);
    EXPECT_EQ(s.runningMax, background);  // rescanned
    EXPECT_EQ(spike.left, 1.0f * static_cast<float>(s.smoothedGain * s.makeup));
    EXPECT_EQ(spike.right, -0.2f * static_cast<float>(s.smoothedGain * s.makeup));
}

// The incremental running maximum against a brute-force window maximum, with repeated values
// (a maximum leaving while an equal one stays) and quiet stretches.
TEST(Dynamics, RunningMaximumMatchesBruteForce) {
    for (double rate : {1000.0, 48000.0}) {
        DynamicsStage s = stageOne(rate);
        const size_t window = static_cast<size_t>(lookAheadFrames(rate));
        std::deque<float> recent;
        uint32_t state = 12345;
        for (int i = 0; i < 20000; ++i) {
            state = state * 1664525u + 1013904223u;
            const int pick = static_cast<int>(state >> 28);  // 0..15
            const float level = (i / 500) % 3 == 0 ? 0.0f : static_cast<float>(pick % 5) * 0.25f;
            const float left = (pick & 1) ? level : -0.5f * level;
            const float right = (pick & 1) ? 0.25f * level : -level;
            process(s, left, right);
            recent.push_back(std::max(std::fabs(left), std::fabs(right)));
            if (recent.size() > window) recent.pop_front();
            ASSERT_EQ(s.runningMax, *std::max_element(recent.begin(), recent.end()))
                << "sample " << i << " at " << rate;
        }
    }
}

// Both stages in series with the volume between them, bit for bit against an independent
// implementation: a ramp from silence to twice full scale with a spike, unequal channels.
TEST(Dynamics, GoldenChainOutput) {
    OutputDynamics dynamics;
    configureOutputDynamics(dynamics, 48000.0);
    const float gain = 0.8f * 0.9f;
    std::vector<float> left, right;
    for (int i = 0; i < 6000; ++i) {
        float x = static_cast<float>(std::sin(i * 0.013) * (i / 2000.0));
        if (i == 4000) x = 3.0f;
        StereoSample s = process(dynamics.stage1, x, x * -0.7f);
        s = process(dynamics.stage2, s.left * gain, s.right * gain);
        left.push_back(s.left);
        right.push_back(s.right);
    }
    EXPECT_EQ(left[5000], 0.5318829417228699f);
    EXPECT_EQ(testing_support::bitsHash(left), 0x13172a9c32c4aa61ull);
    EXPECT_EQ(testing_support::bitsHash(right), 0xf163aa963e14876cull);
}

// The follower falls with the attack time constant and rises with the release one, the latter
// only once the peak has left the window.
TEST(Dynamics, AttackAndReleaseTimeConstants) {
    DynamicsStage s = stageOne();
    const double target = staticCurve(s, 1.0);
    for (int i = 0; i < 144; ++i) process(s, 1.0f, 1.0f);  // 3 ms
    EXPECT_NEAR((s.smoothedGain - target) / (1.0 - target), std::exp(-1.0), 1e-9);
    for (int i = 0; i < 48000; ++i) process(s, 1.0f, 1.0f);
    EXPECT_NEAR(s.smoothedGain, target, 1e-12);
    for (int i = 0; i < 287; ++i) process(s, 0.0f, 0.0f);
    EXPECT_NEAR(s.smoothedGain, target, 1e-12);  // the peak is still in the window
    EXPECT_EQ(s.runningMax, 1.0f);
    process(s, 0.0f, 0.0f);
    EXPECT_EQ(s.runningMax, 0.0f);
    const double from = s.smoothedGain;
    for (int i = 0; i < 12000; ++i) process(s, 0.0f, 0.0f);  // 250 ms
    EXPECT_NEAR((1.0 - s.smoothedGain) / (1.0 - from), std::exp(-1.0), 1e-6);
}

}  // namespace
}  // namespace kantorel
