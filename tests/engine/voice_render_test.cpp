// Voice rendering: the control grid, envelopes, release and freeing, pitch modulation, noise and
// transient generators, tremolo, saturation and distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_test_support.hpp"

namespace kantorel {
namespace {

using testing_support::bitsHash;
using testing_support::preparedEngine;
using testing_support::toBipolar;
using testing_support::xorshift;
using testing_support::xorshiftTimes;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.141592653589793;

struct Buffers {
    explicit Buffers(size_t n, float fill = 0.0f) : left(n, fill), right(n, fill), send(n, fill) {}
    std::vector<float> left, right, send;
};

class VoiceRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine = preparedEngine(kRate).release(); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    static Voice startedVoice(int stop, int key) {
        Voice voice;
        startVoice(*engine, voice, stop, key);
        return voice;
    }
    // Renders n samples into fresh buffers.
    static Buffers render(Voice& voice, int n) {
        Buffers out(static_cast<size_t>(n));
        renderVoice(voice, out.left.data(), out.right.data(), out.send.data(), n);
        return out;
    }
    static double detuneCentsOf(const VoiceLayer& layer, double timeStep) {
        return 1200.0 * std::log2(layer.phaseStep / (layer.frequency * timeStep));
    }
    static OrganEngine* engine;
};
OrganEngine* VoiceRender::engine = nullptr;

// Control samples fall every 16 samples of the voice's own life, whatever the block sizes: a
// voice rendered in odd pieces matches one rendered at once, output and state alike.
TEST_F(VoiceRender, BlockSplitsDoNotMoveTheControlGrid) {
    const int pieces[] = {1, 15, 17, 7, 100, 333, 16, 1024, 3, 511, 1000};
    int total = 0;
    for (int piece : pieces) total += piece;
    for (int stop : {1, 8, 12, 13, 14}) {
        SCOPED_TRACE(testing::Message() << "stop " << stop);
        Voice whole = startedVoice(stop, 61);
        Voice split = whole;
        const Buffers once = render(whole, total);
        Buffers parts(static_cast<size_t>(total));
        int offset = 0;
        for (int piece : pieces) {
            renderVoice(split, parts.left.data() + offset, parts.right.data() + offset,
                        parts.send.data() + offset, piece);
            offset += piece;
        }
        EXPECT_EQ(parts.left, once.left);
        EXPECT_EQ(parts.right, once.right);
        EXPECT_EQ(parts.send, once.send);
        EXPECT_EQ(split.tick, whole.tick);
        EXPECT_EQ(split.time, whole.time);
        EXPECT_EQ(split.randomState, whole.randomState);
        EXPECT_EQ(split.layers[0].phase, whole.layers[0].phase);
    }
}

// Whole renders, bit for bit, against goldens from an independent implementation of voice start
// and rendering (every float step as stated): a principal, the Trompeta (bend, transient,
// saturation, formant table), the Traverso with two chiffing stops drawn (breathy, vibrato,
// tremolo; released and freed within the run), the three-rank Mixtura, and the Sesquialtera
// released early with three chiffing stops drawn. Each starts from voiceSeed 2024.
TEST_F(VoiceRender, GoldenRenders) {
    struct Case {
        int stop, key;
        std::vector<int> engaged;
        int samples, releaseAt;  // releaseAt < 0: never released
        uint64_t left, right, send;
    };
    const Case cases[] = {
        {1, 60, {1}, 6000, -1, 0xd93d99b7ef5bdeebull, 0xa7bf16696dc146d9ull, 0xa734293a211b9bfcull},
        {13,
         61,
         {1},
         4000,
         -1,
         0x0cecdf99ee6a68d2ull,
         0xda10e2d14606c47aull,
         0xd114957a71630883ull},
        {12,
         67,
         {1, 12},
         12000,
         8000,
         0xc1be3e617ff050bcull,
         0x752d9b865afeb3dcull,
         0x8b13b236487ee8d2ull},
        {8, 72, {1}, 3000, -1, 0x5294909c97223b67ull, 0xebdf4e9e4869e2a6ull, 0xc5138006ddc38f02ull},
        {14,
         50,
         {1, 14, 2},
         5000,
         2500,
         0x40c4a4cf1cebb3b3ull,
         0x537b2e22fe1cc72full,
         0xd9a1d11e3902a9f3ull},
    };
    const uint32_t savedSeed = engine->voiceSeed;
    const auto savedStops = engine->stopEngaged;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop " << c.stop << " key " << c.key);
        engine->voiceSeed = 2024;
        engine->stopEngaged.fill(false);
        for (int stop : c.engaged) engine->stopEngaged[static_cast<size_t>(stop)] = true;
        Voice voice = startedVoice(c.stop, c.key);
        Buffers out(static_cast<size_t>(c.samples));
        const int first = c.releaseAt < 0 ? c.samples : c.releaseAt;
        renderVoice(voice, out.left.data(), out.right.data(), out.send.data(), first);
        if (c.releaseAt >= 0) {
            releaseVoice(voice);
            renderVoice(voice, out.left.data() + first, out.right.data() + first,
                        out.send.data() + first, c.samples - first);
            EXPECT_EQ(voice.active, c.samples - first < 3360);  // freed 70 ms after the release
        }
        EXPECT_EQ(bitsHash(out.left), c.left);
        EXPECT_EQ(bitsHash(out.right), c.right);
        EXPECT_EQ(bitsHash(out.send), c.send);
    }
    engine->voiceSeed = savedSeed;
    engine->stopEngaged = savedStops;
}

// The first sample computes the step it then uses; the next update is at the 17th sample.
TEST_F(VoiceRender, FirstSampleIsAControlSample) {
    Voice voice = startedVoice(1, 60);
    const VoiceLayer& layer = voice.layers[0];
    const double startPhase = layer.phase;
    render(voice, 0);
    EXPECT_EQ(voice.tick, 0);
    EXPECT_EQ(voice.time, 0.0);
    render(voice, 1);
    // sin(0) of the wobble and no bend: the detune alone.
    EXPECT_NEAR(detuneCentsOf(layer, voice.timeStep), layer.detuneStart, 1e-9);
    EXPECT_DOUBLE_EQ(layer.phase,
                     startPhase + layer.phaseStep - (startPhase + layer.phaseStep >= 1 ? 1 : 0));
    const double firstStep = layer.phaseStep;
    render(voice, 15);
    EXPECT_EQ(layer.phaseStep, firstStep);
    render(voice, 1);
    EXPECT_NE(layer.phaseStep, firstStep);
}

// tick wraps modulo 2^32 and the grid with it: 2^31 - 1 is not a control tick, 2^31 is; 2^32 - 1
// is not, 0 is.
TEST_F(VoiceRender, TickWrapKeepsTheGrid) {
    for (int32_t startTick : {INT32_MAX, -1}) {
        Voice voice = startedVoice(1, 60);
        voice.tick = startTick;
        voice.layers[0].phaseStep = 0.125;
        render(voice, 1);
        EXPECT_EQ(voice.layers[0].phaseStep, 0.125) << startTick;
        render(voice, 1);
        EXPECT_NE(voice.layers[0].phaseStep, 0.125) << startTick;
    }
}

// Envelope shapes at chosen times, as fractions of the voice's level: linear attack to the
// overshoot peak, linear settle back (models' own or default 1.12 / 0.09 s), and the breathy
// exponential rise.
TEST_F(VoiceRender, EnvelopeGoldens) {
    struct Case {
        int stop;
        int sampleIndex;  // the envelope of this sample, at t = index / 48000
        double fractionOfLevel;
    };
    const Case cases[] = {
        {1, 1080, 0.56},    // 'A' at 22.5 ms: half-way up to 1.12
        {1, 4320, 1.06},    // 90 ms: half-way down the 0.09 s settle
        {1, 5400, 1.03},    // 112.5 ms
        {1, 9600, 1.0},     // 200 ms: sustain
        {9, 480, 0.56},     // 'E' at 10 ms of its 20 ms attack
        {9, 2400, 1.08},    // 50 ms
        {13, 288, 0.625},   // 'H' at 6 ms: half of its 1.25 peak
        {13, 2016, 1.125},  // 42 ms: half-way down its 0.06 s settle
        {13, 4800, 1.0},
        {12, 5280, 1.0 - std::exp(-1.5)},   // 'G' breathy at A / 2
        {12, 10560, 1.0 - std::exp(-3.0)},  // at A: 95 %
        {12, 48000, 1.0 - std::exp(-3.0 / 0.22)},
    };
    for (const Case& c : cases) {
        Voice voice = startedVoice(c.stop, 60);
        render(voice, c.sampleIndex + 1);
        EXPECT_NEAR(voice.envelopeLevel / voice.level, c.fractionOfLevel, 3e-6)
            << "stop " << c.stop << " sample " << c.sampleIndex;
    }
}

// A release ramps down linearly over 70 ms from the level reached, not from the sustain level.
TEST_F(VoiceRender, ReleaseStartsFromTheReachedLevel) {
    Voice voice = startedVoice(1, 60);
    render(voice, 481);  // t = 10 ms, in the attack
    const float reached = voice.envelopeLevel;
    EXPECT_NEAR(reached / voice.level, 1.12 * 0.01 / 0.045, 1e-5);
    releaseVoice(voice);
    EXPECT_TRUE(voice.releasing);
    EXPECT_EQ(voice.releaseStartLevel, reached);
    EXPECT_EQ(voice.releaseStartTime, voice.time);
    render(voice, 1681);  // the last sample at r = 35 ms
    EXPECT_NEAR(voice.envelopeLevel / reached, 0.5, 1e-5);

    // A second release changes nothing.
    const double startTime = voice.releaseStartTime;
    releaseVoice(voice);
    EXPECT_EQ(voice.releaseStartTime, startTime);
    EXPECT_EQ(voice.releaseStartLevel, reached);

    // Nor does releasing a free voice.
    Voice idle;
    releaseVoice(idle);
    EXPECT_FALSE(idle.releasing);
}

// Released at t = 1.0 s, the voice frees itself on the first sample with t - 1.0 >= 0.07: that
// sample adds nothing, the rest of the buffers are left as they were, and time stops there.
TEST_F(VoiceRender, FreesOnTheFirstSampleAfter70Milliseconds) {
    for (int stop : {1, 12, 13}) {
        SCOPED_TRACE(testing::Message() << "stop " << stop);
        Voice voice = startedVoice(stop, 60);
        render(voice, 2000);
        voice.time = 1.0;
        releaseVoice(voice);
        // Where the voice must stop, from its own time arithmetic.
        double t = voice.time;
        int freeIndex = 0;
        while (t - 1.0 < 0.07) {
            t += voice.timeStep;
            ++freeIndex;
        }
        const int n = 4000;
        Buffers out(n, 0.25f);
        renderVoice(voice, out.left.data(), out.right.data(), out.send.data(), n);
        EXPECT_FALSE(voice.active);
        EXPECT_EQ(voice.time, t);
        EXPECT_NE(out.send[static_cast<size_t>(freeIndex - 1)], 0.25f);
        EXPECT_GT(voice.envelopeLevel, 0.0f);
        EXPECT_LT(voice.envelopeLevel, voice.releaseStartLevel * 0.001f);
        for (int j = freeIndex; j < n; ++j) {
            ASSERT_EQ(out.left[static_cast<size_t>(j)], 0.25f) << j;
            ASSERT_EQ(out.right[static_cast<size_t>(j)], 0.25f) << j;
            ASSERT_EQ(out.send[static_cast<size_t>(j)], 0.25f) << j;
        }
    }
}

// Trompeta ('H'): each layer starts 35 cents above its detuneStart, holds for 4 ms and glides to
// detuneEnd with a 12 ms time constant. Other models keep their detune.
TEST_F(VoiceRender, OnsetBend) {
    Voice voice = startedVoice(13, 60);
    const VoiceLayer& layer = voice.layers[0];
    render(voice, 1);
    EXPECT_NEAR(detuneCentsOf(layer, voice.timeStep), layer.detuneStart + 35.0, 1e-5);

    auto centsAtControlTick = [&](int controlTick, double& wobbleBefore) {
        render(voice, controlTick - voice.tick);
        wobbleBefore = layer.wobblePhase;
        render(voice, 1);
        return detuneCentsOf(layer, voice.timeStep);
    };
    double wobble = 0.0;
    // Tick 176, t = 3.67 ms: still the full bend.
    double cents = centsAtControlTick(176, wobble);
    EXPECT_NEAR(cents, std::sin(wobble) * 0.9 + layer.detuneStart + 35.0, 1e-5);
    // Tick 240, t = 5 ms: 1 ms into the glide.
    cents = centsAtControlTick(240, wobble);
    const double bend =
        (layer.detuneStart + 35.0 - layer.detuneEnd) * std::exp(-0.001 * 83.33333333333333);
    EXPECT_NEAR(cents, std::sin(wobble) * 0.9 + bend + layer.detuneEnd, 1e-4);
    // Tick 24000, t = 0.5 s: the bend is gone.
    cents = centsAtControlTick(24000, wobble);
    EXPECT_NEAR(cents, std::sin(wobble) * 0.9 + layer.detuneEnd, 1e-5);

    Voice plain = startedVoice(1, 60);
    render(plain, 24000);
    const double plainWobble = plain.layers[0].wobblePhase;
    render(plain, 1);
    EXPECT_NEAR(detuneCentsOf(plain.layers[0], plain.timeStep),
                std::sin(plainWobble) * 0.9 + plain.layers[0].detuneStart, 1e-5);
    EXPECT_NEAR(plainWobble, 1500 * plain.layers[0].wobbleRate * 2 * kPi * 16 / kRate, 1e-9);
}

// The generator: one draw per sample for the chiff, one more while the reed transient runs
// (t < 50 ms), none for a reed without either.
TEST_F(VoiceRender, GeneratorDrawsStopWithTheTransient) {
    auto samplesBefore = [](double limit) {
        double t = 0.0;
        int count = 0;
        while (t < limit) {
            t += 1.0 / kRate;
            ++count;
        }
        return count;
    };
    const int transientSamples = samplesBefore(0.05);
    struct Case {
        int stop, samples, draws;
    };
    const Case cases[] = {
        {13, 100, 100},
        {13, 2880, transientSamples},
        {13, 9000, transientSamples},
        {1, 3000, 3000},
        {12, 3000, 3000},
        {9, 3000, 0},
        {10, 3000, 0},
    };
    for (const Case& c : cases) {
        Voice voice = startedVoice(c.stop, 60);
        const uint32_t start = voice.randomState;
        render(voice, c.samples);
        EXPECT_EQ(voice.randomState, xorshiftTimes(start, c.draws))
            << "stop " << c.stop << ", " << c.samples;
    }
}

// The noise gain, recovered from the output with the tone silenced and the noise reproduced
// independently: a linear rise to P (12 ms; 30 ms breathy), an exponential fall to S (by 90 ms;
// 250 ms breathy), then S for good. Checked on samples near chosen times in each segment.
TEST_F(VoiceRender, ChiffNoiseGainShape) {
    struct Case {
        int stop;
        double riseEnd, fallEnd;
        std::vector<double> times;
    };
    const Case cases[] = {
        {1, 0.012, 0.09, {0.0005, 0.006, 0.0119, 0.013, 0.051, 0.089, 0.0901, 0.2, 0.7}},
        {12, 0.03, 0.25, {0.015, 0.031, 0.14, 0.2499, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop " << c.stop);
        Voice voice = startedVoice(c.stop, 60);
        for (int i = 0; i < voice.layerCount; ++i) voice.layers[i].gain = 0.0f;
        Biquad filter = voice.chiffFilter;
        uint32_t state = voice.randomState;
        const double peak = voice.chiffPeak, sustain = voice.chiffSustain;
        auto shape = [&](double t) {
            if (t < c.riseEnd) return peak * t / c.riseEnd;
            if (t < c.fallEnd)
                return peak * std::pow(sustain / peak, (t - c.riseEnd) / (c.fallEnd - c.riseEnd));
            return sustain;
        };
        size_t next = 0;
        for (int j = 0; next < c.times.size(); ++j) {
            const double t = voice.time;
            float left = 0.0f, right = 0.0f, send = 0.0f;
            renderVoice(voice, &left, &right, &send, 1);
            state = xorshift(state);
            const double y = processBiquad(filter, toBipolar(state));
            if (t < c.times[next] || std::fabs(y) < 0.05) continue;
            const double gain = send / (voice.envelopeLevel * static_cast<float>(y));
            EXPECT_NEAR(gain / shape(t), 1.0, 1e-5) << "t " << t;
            ++next;
        }
    }
}

// Traverso: tremolo of +-10 % at 2.6 Hz and vibrato of +-6 cents at 4.6 Hz, both from phase 0.
TEST_F(VoiceRender, TremoloAndVibrato) {
    Voice voice = startedVoice(12, 60);
    render(voice, 1);
    EXPECT_EQ(voice.tremoloGain, 1.0f);
    // Control tick 16 m reads the phase advanced m times: a quarter period of 2.6 Hz is m = 288.
    render(voice, 288 * 16 - 1);
    render(voice, 1);
    EXPECT_NEAR(voice.tremoloGain, 1.0 + 0.1 * std::sin(288 * 16 * 2 * kPi * 2.6 / kRate), 1e-6);
    EXPECT_GT(voice.tremoloGain, 1.0999f);

    // Vibrato: a quarter period of 4.6 Hz is m = 163.
    Voice v2 = startedVoice(12, 60);
    render(v2, 163 * 16);
    const double vibratoBefore = v2.layers[0].vibratoPhase;
    const double wobbleBefore = v2.layers[0].wobblePhase;
    EXPECT_NEAR(vibratoBefore, 163 * 16 * 2 * kPi * static_cast<double>(4.6f) / kRate, 1e-9);
    render(v2, 1);
    EXPECT_NEAR(
        detuneCentsOf(v2.layers[0], v2.timeStep),
        std::sin(wobbleBefore) * 0.9 + v2.layers[0].detuneStart + 6.0 * std::sin(vibratoBefore),
        1e-5);
    EXPECT_GT(std::sin(vibratoBefore), 0.999);
}

// With tremolo depth 0 the tone is not multiplied at all: tremoloGain has no effect.
TEST_F(VoiceRender, TremoloGainIgnoredWithoutDepth) {
    for (int stop : {1, 13}) {
        Voice plain = startedVoice(stop, 60);
        Voice tampered = plain;
        tampered.tremoloGain = 0.25f;
        const Buffers a = render(plain, 2000);
        const Buffers b = render(tampered, 2000);
        EXPECT_EQ(a.left, b.left) << "stop " << stop;
        EXPECT_EQ(a.send, b.send) << "stop " << stop;
    }
}

// Saturation clamps only driven voices: an overdriven Trompeta stays within full scale, an
// undriven stop at the same level does not; and the result is added into the buffers in the
// stated proportions (send x sendGain, left and right through the direct gain and placement).
TEST_F(VoiceRender, SaturationAndDistribution) {
    struct Case {
        int stop;
        bool driven;
    };
    for (const Case& c : {Case{13, true}, Case{1, false}, Case{9, false}}) {
        SCOPED_TRACE(testing::Message() << "stop " << c.stop);
        Voice voice = startedVoice(c.stop, 61);
        voice.level = 40.0f;
        Voice again = voice;
        const Buffers out = render(voice, 6000);
        float maximum = 0.0f;
        for (float s : out.send) maximum = std::max(maximum, std::fabs(s));
        if (c.driven) {
            EXPECT_LE(maximum, voice.sendGain * 1.000001f);
            EXPECT_GT(maximum, voice.sendGain * 0.99f);
        } else {
            EXPECT_GT(maximum, 2.0f);
        }
        for (size_t j = 100; j < out.send.size(); j += 97) {
            if (out.send[j] == 0.0f) continue;
            const double o = out.send[j] / voice.sendGain;
            EXPECT_NEAR(out.left[j], o * voice.directGain * voice.panLeft,
                        1e-5 * std::fabs(o) + 1e-9);
            EXPECT_NEAR(out.right[j], o * voice.directGain * voice.panRight,
                        1e-5 * std::fabs(o) + 1e-9);
        }
        // Added into the buffers, not written over them.
        Buffers onTop(6000, 0.25f);
        renderVoice(again, onTop.left.data(), onTop.right.data(), onTop.send.data(), 6000);
        for (size_t j = 0; j < out.left.size(); j += 111) {
            EXPECT_EQ(onTop.left[j], 0.25f + out.left[j]);
            EXPECT_EQ(onTop.send[j], 0.25f + out.send[j]);
        }
    }
}

}  // namespace
}  // namespace kantorel
