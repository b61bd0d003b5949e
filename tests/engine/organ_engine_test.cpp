// The engine as a whole: construction, preparation, latency, the voice pool and the mix bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_test_support.hpp"

namespace kantorel {
namespace {

using testing_support::preparedEngine;

struct Stereo {
    explicit Stereo(size_t n, float fill = 0.0f) : left(n, fill), right(n, fill) {}
    std::vector<float> left, right;
};

Stereo renderSplit(OrganEngine& engine, const std::vector<uint32_t>& pieces) {
    size_t total = 0;
    for (uint32_t piece : pieces) total += piece;
    Stereo out(total, 7.0f);  // render overwrites, never adds
    size_t offset = 0;
    for (uint32_t piece : pieces) {
        render(engine, out.left.data() + offset, out.right.data() + offset, piece);
        offset += piece;
    }
    return out;
}

void startChord(OrganEngine& engine, std::initializer_list<int> stops,
                std::initializer_list<int> keys) {
    for (int key : keys)
        for (int stop : stops) {
            Voice* voice = firstFreeVoice(engine);
            ASSERT_NE(voice, nullptr);
            startVoice(engine, *voice, stop, key);
        }
}

// The settings (registration, volume, room) start empty, at unity and off until the plug-in
// hands its own; the rest is the engine's.
TEST(OrganEngine, ConstructionDefaults) {
    auto engine = std::make_unique<OrganEngine>();
    for (int stop = 0; stop < kStopCount; ++stop) EXPECT_FALSE(engine->stopEngaged[stop]) << stop;
    EXPECT_EQ(engine->volume, 1.0f);
    EXPECT_EQ(engine->voiceSeed, 2024u);
    EXPECT_EQ(engine->sampleRate, 48000.0);
    EXPECT_FALSE(engine->reverb.enabled);
    EXPECT_EQ(engine->reverb.size, 0.0f);
    EXPECT_EQ(engine->reverb.dryGain, 1.0f);
    EXPECT_EQ(engine->reverb.wetGain, 0.0f);
    EXPECT_FALSE(hasTransformTables(engine->reverb.transform));
    EXPECT_FALSE(hasImpulseResponse(engine->reverb));
    EXPECT_TRUE(engine->wavetableCache.tables.empty());
    EXPECT_EQ(engine->dynamics.stage1.smoothedGain, 1.0);
    EXPECT_TRUE(engine->dynamics.stage2.delayLeft.empty());
    EXPECT_EQ(firstFreeVoice(*engine), &engine->voices[0]);
    EXPECT_TRUE(std::none_of(engine->voices.begin(), engine->voices.end(),
                             [](const Voice& v) { return v.active; }));
}

// Latency = both look-ahead lines, 2 x round(0.006 x rate), at least 1 each.
TEST(OrganEngine, Latency) {
    struct Case {
        double rate;
        uint32_t frames;
    };
    for (const Case& c : {Case{44100, 530}, Case{48000, 576}, Case{96000, 1152}, Case{50, 2}}) {
        auto engine = preparedEngine(c.rate, true);
        EXPECT_EQ(latencyFrames(*engine), c.frames) << c.rate;
    }
}

// prepare frees every voice (changing nothing else in them) and clears the keys; it keeps the
// registration, volume, voiceSeed and the room's switch and size, and rebuilds the room, the
// dynamics and the tables for the new rate.
TEST(OrganEngine, PrepareResetsStateButKeepsSettings) {
    auto engine = preparedEngine(48000.0, true);
    engine->stopEngaged = {};
    engine->stopEngaged[0] = engine->stopEngaged[5] = engine->stopEngaged[13] = true;
    engine->volume = 0.3f;
    rebuildRoom(engine->reverb, true, 60.0f, engine->sampleRate);
    startChord(*engine, {0, 5, 13}, {48, 60});
    engine->keyMap.held[48] = engine->keyMap.held[60] = 1;
    renderSplit(*engine, {3000});
    const uint32_t seed = engine->voiceSeed;
    const double voiceTime = engine->voices[0].time;

    prepare(*engine, 44100.0);
    EXPECT_TRUE(std::none_of(engine->voices.begin(), engine->voices.end(),
                             [](const Voice& v) { return v.active; }));
    EXPECT_EQ(engine->voices[0].time, voiceTime);
    EXPECT_EQ(engine->voices[5].stop, 13);
    EXPECT_EQ(heldKeyCount(engine->keyMap), 0);
    EXPECT_TRUE(engine->stopEngaged[0] && engine->stopEngaged[5] && engine->stopEngaged[13]);
    EXPECT_FALSE(engine->stopEngaged[1]);
    EXPECT_EQ(engine->volume, 0.3f);
    EXPECT_EQ(engine->voiceSeed, seed);
    EXPECT_EQ(engine->sampleRate, 44100.0);
    EXPECT_TRUE(engine->reverb.enabled);
    EXPECT_EQ(engine->reverb.size, 60.0f);
    EXPECT_EQ(engine->reverb.sampleRate, 44100.0);
    EXPECT_EQ(engine->reverb.partitionCount, (impulseResponseLength(60.0f, 44100.0) - 1) / 512);
    EXPECT_EQ(engine->reverb.blockPos, 0);
    EXPECT_TRUE(std::all_of(engine->reverb.inputBuffer.begin(), engine->reverb.inputBuffer.end(),
                            [](double x) { return x == 0.0; }));
    for (const DynamicsStage* stage : {&engine->dynamics.stage1, &engine->dynamics.stage2}) {
        EXPECT_EQ(stage->smoothedGain, 1.0);
        EXPECT_EQ(stage->ringIndex, 0);
        EXPECT_EQ(stage->runningMax, 0.0f);
        EXPECT_EQ(stage->delayLeft, std::vector<float>(265, 0.0f));
    }
    EXPECT_FALSE(engine->wavetableCache.tables.empty());

    // Silent afterwards: the voices that were sounding are gone.
    rebuildRoom(engine->reverb, false, 60.0f, 44100.0);
    const Stereo out = renderSplit(*engine, {2000});
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) { return s == 0.0f; }));
}

// With the room off, prepare synthesises nothing and sets the gains to 1 and 0; with it on, two
// preparations at one rate build the very same response.
TEST(OrganEngine, PrepareAndTheRoomSwitch) {
    auto off = preparedEngine(48000.0, false);
    EXPECT_EQ(off->reverb.dryGain, 1.0f);
    EXPECT_EQ(off->reverb.wetGain, 0.0f);
    EXPECT_FALSE(hasImpulseResponse(off->reverb));
    EXPECT_EQ(off->reverb.size, 33.0f);

    auto on = preparedEngine(48000.0, true);
    const std::vector<double> spectra = on->reverb.partitionSpectra[0];
    EXPECT_EQ(on->reverb.partitionCount, 276);
    prepare(*on, 48000.0);
    EXPECT_EQ(on->reverb.partitionSpectra[0], spectra);
}

TEST(OrganEngine, SilenceIsExactlyZero) {
    for (bool roomOn : {false, true}) {
        auto engine = preparedEngine(48000.0, roomOn);
        const Stereo out = renderSplit(*engine, {2500, 700});
        EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) {
            return s == 0.0f;
        })) << roomOn;
        EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float s) {
            return s == 0.0f;
        })) << roomOn;
    }
}

// Chunks of 1024 inside render and spans of any size outside it give the same output.
TEST(OrganEngine, RenderSplitsGiveIdenticalOutput) {
    const std::vector<std::vector<uint32_t>> splits = {
        {2500}, {1024, 1024, 452}, {1000, 1500}, {1, 2047, 452}, {0, 513, 1987}};
    Stereo reference(0);
    for (const std::vector<uint32_t>& split : splits) {
        auto engine = preparedEngine(48000.0, true);
        engine->volume = 1.0f;
        startChord(*engine, {1, 8, 13}, {48, 60, 67});
        const Stereo out = renderSplit(*engine, split);
        if (reference.left.empty()) {
            reference = out;
            continue;
        }
        EXPECT_EQ(out.left, reference.left) << "split starting " << split[0];
        EXPECT_EQ(out.right, reference.right) << "split starting " << split[0];
    }
}

// Below both thresholds, room off: the output is the voice delayed by 2 D and scaled by stage 1's
// make-up, 0.9 x volume and stage 2's make-up, in those float steps.
TEST(OrganEngine, QuietVoiceIsDelayedAndScaled) {
    auto engine = preparedEngine(48000.0, false);
    engine->volume = 0.7f;
    Voice* voice = firstFreeVoice(*engine);
    startVoice(*engine, *voice, 1, 60);
    voice->level *= 0.5f;
    Voice alone = *voice;
    const uint32_t frames = 6000;
    std::vector<float> dryLeft(frames), dryRight(frames), send(frames);
    renderVoice(alone, dryLeft.data(), dryRight.data(), send.data(), static_cast<int>(frames));

    const Stereo out = renderSplit(*engine, {frames});
    const float makeup1 = static_cast<float>(engine->dynamics.stage1.makeup);
    const float makeup2 = static_cast<float>(engine->dynamics.stage2.makeup);
    const float gain = 0.7f * 0.9f;
    const uint32_t delay = latencyFrames(*engine);
    ASSERT_EQ(delay, 576u);
    for (uint32_t i = 0; i < frames; ++i) {
        const float expectedLeft = i < delay ? 0.0f : dryLeft[i - delay] * makeup1 * gain * makeup2;
        const float expectedRight =
            i < delay ? 0.0f : dryRight[i - delay] * makeup1 * gain * makeup2;
        ASSERT_EQ(out.left[i], expectedLeft) << i;
        ASSERT_EQ(out.right[i], expectedRight) << i;
    }
    EXPECT_EQ(engine->dynamics.stage1.smoothedGain, 1.0);
    EXPECT_EQ(engine->dynamics.stage2.smoothedGain, 1.0);
    EXPECT_NE(out.left[delay + 1], 0.0f);  // the voice's first sample is silent (envelope 0)
}

// Loud, room on: out = S2(g x S1(dry x dryGain + room(send))), assembled here from the parts.
// Long enough (0.3 s) for the voices to reach their steady state, with several voices of each
// kind, so that every way the pool renders is exercised.
TEST(OrganEngine, MixBusChainsRoomStagesAndVolume) {
    auto engine = preparedEngine(48000.0, true);
    engine->volume = 1.0f;
    startChord(*engine, {1, 3, 4, 8, 9, 12, 13, 14}, {36, 43, 48, 55, 60, 64, 67, 72});
    std::vector<Voice> voices(engine->voices.begin(), engine->voices.end());
    ConvolutionReverb room = engine->reverb;
    OutputDynamics dynamics = engine->dynamics;

    const uint32_t frames = 14400;
    const Stereo out = renderSplit(*engine, {frames});
    EXPECT_LT(engine->dynamics.stage1.smoothedGain, 0.99);  // the chord drives stage 1

    std::vector<float> left(frames, 0.0f), right(frames, 0.0f), send(frames, 0.0f);
    for (uint32_t start = 0; start < frames; start += 1024) {
        const int n = static_cast<int>(std::min<uint32_t>(1024, frames - start));
        for (Voice& v : voices)
            if (v.active)
                renderVoice(v, left.data() + start, right.data() + start, send.data() + start, n);
    }
    float loudest = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        const WetPair wet = processSample(room, send[i]);
        StereoSample s = process(dynamics.stage1, left[i] * room.dryGain + wet.left,
                                 right[i] * room.dryGain + wet.right);
        s = process(dynamics.stage2, s.left * 0.9f, s.right * 0.9f);
        ASSERT_EQ(out.left[i], s.left) << i;
        ASSERT_EQ(out.right[i], s.right) << i;
        loudest = std::max(loudest, std::fabs(s.left));
    }
    EXPECT_GT(loudest, 0.3f);
}

// The host's buffers hold only finished samples: while a chunk's voices are being summed (loud
// enough to drive the limiter), the part of the host's buffers not yet finished still holds what
// the host left there, and the part already finished holds exactly what render returns.
TEST(OrganEngine, HostBuffersNeverHoldTheDryMix) {
    auto engine = preparedEngine(48000.0, true);
    engine->volume = 1.0f;
    startChord(*engine, {1, 3, 4, 8, 9, 12, 13, 14}, {36, 43, 48, 55, 60, 64, 67, 72});
    auto twin = std::make_unique<OrganEngine>(*engine);

    constexpr float kMarker = -123.0f;
    constexpr uint32_t kFrames = 2500;  // chunks of 1024, 1024 and 452
    const Stereo expected = renderSplit(*twin, {kFrames});
    struct Watch {
        const OrganEngine* engine = nullptr;
        Stereo host{kFrames, kMarker};
        Stereo finished{kFrames};
        uint32_t chunkStart = 0;
        std::vector<std::string> faults;
        float loudestDry = 0.0f;
    } watch;
    watch.engine = engine.get();
    watch.finished = expected;

    auto afterVoices = [](void* context) {
        Watch& w = *static_cast<Watch*>(context);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const bool done = i < w.chunkStart;
            for (const auto* channel : {&w.host.left, &w.host.right}) {
                const float want =
                    done ? (channel == &w.host.left ? w.finished.left[i] : w.finished.right[i])
                         : kMarker;
                if ((*channel)[i] != want)
                    w.faults.push_back("chunk at " + std::to_string(w.chunkStart) + ": frame " +
                                       std::to_string(i) + " holds " +
                                       std::to_string((*channel)[i]));
            }
        }
        for (float dry : w.engine->dryLeft) w.loudestDry = std::max(w.loudestDry, std::fabs(dry));
        w.chunkStart += 1024;
    };
    renderObserved(*engine, watch.host.left.data(), watch.host.right.data(), kFrames, afterVoices,
                   &watch);

    EXPECT_EQ(watch.chunkStart, 3u * 1024u);
    ASSERT_TRUE(watch.faults.empty())
        << watch.faults.size() << " faults, first: " << watch.faults.front();
    EXPECT_EQ(watch.host.left, expected.left);
    EXPECT_EQ(watch.host.right, expected.right);
    EXPECT_GT(watch.loudestDry, 0.5f);  // the chord was summed loud, not silence
}

// The pool: the first free slot from index 0; nothing when all 512 sound; a slot freed by the end
// of its release is the next one used, lowest index first.
TEST(OrganEngine, VoicePoolReusesTheLowestFreedSlot) {
    auto engine = preparedEngine(48000.0, false);
    for (int i = 0; i < kVoiceCount; ++i) {
        Voice* voice = firstFreeVoice(*engine);
        ASSERT_EQ(voice, &engine->voices[static_cast<size_t>(i)]);
        startVoice(*engine, *voice, i % kStopCount == 11 ? 2 : i % kStopCount, 30 + i % 60);
        ASSERT_TRUE(voice->active);
    }
    EXPECT_EQ(firstFreeVoice(*engine), nullptr);
    releaseVoice(engine->voices[300]);
    releaseVoice(engine->voices[7]);
    renderSplit(*engine, {3000});
    EXPECT_EQ(firstFreeVoice(*engine), nullptr);  // 62.5 ms: still releasing
    renderSplit(*engine, {500});
    EXPECT_EQ(firstFreeVoice(*engine), &engine->voices[7]);
    startVoice(*engine, engine->voices[7], 1, 60);
    EXPECT_EQ(firstFreeVoice(*engine), &engine->voices[300]);
}

// After the last voice has freed itself the room's tail continues; without the room the output
// falls to exact zero once the look-ahead lines have emptied.
TEST(OrganEngine, TailAfterTheVoicesEnd) {
    for (bool roomOn : {true, false}) {
        auto engine = preparedEngine(48000.0, roomOn);
        startChord(*engine, {1}, {60});
        renderSplit(*engine, {4800});
        releaseVoice(engine->voices[0]);
        renderSplit(*engine, {3400});
        ASSERT_FALSE(engine->voices[0].active);
        renderSplit(*engine, {latencyFrames(*engine)});
        const Stereo after = renderSplit(*engine, {4096});
        const bool silent =
            std::all_of(after.left.begin(), after.left.end(), [](float s) { return s == 0.0f; });
        EXPECT_EQ(silent, !roomOn) << "room " << roomOn;
    }
}

// Under 20 kHz the chiff's 9 kHz and the reed transient's 8 kHz lie at or above 0.45 of the rate,
// where the filters would turn unstable; they are held below it, and every stop on keys over the
// whole compass renders finite samples within full scale. (At 20 kHz and above nothing is held:
// the goldens keep those bits.)
TEST(OrganEngine, LowRatesRenderFiniteSamples) {
    for (const double rate : {4000.0, 8000.0, 11025.0, 16000.0}) {
        SCOPED_TRACE(rate);
        auto engine = testing_support::preparedEngine(rate, true);
        engine->stopEngaged.fill(true);
        int slot = 0;
        for (int32_t key = 24; key < 110 && slot < kVoiceCount; key += 3)
            for (int32_t stop = 0; stop < kStopCount && slot < kVoiceCount; ++stop)
                startVoice(*engine, engine->voices[static_cast<size_t>(slot++)], stop, key);
        std::vector<float> left(static_cast<size_t>(rate)), right(left.size());
        render(*engine, left.data(), right.data(), static_cast<uint32_t>(left.size()));
        float peak = 0.0f;
        for (const std::vector<float>* channel : {&left, &right})
            for (const float sample : *channel) {
                ASSERT_TRUE(std::isfinite(sample));
                peak = std::max(peak, std::fabs(sample));
            }
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.01f);
    }
}

TEST(OrganEngine, OutputCarriesNoSubnormals) {
    // A volume just above the smallest normal float puts the second stage's input, and so the
    // output, in the subnormal range; the output is flushed to zero there, and the louder render
    // next to it shows that nothing else changed.
    for (float volume : {1.0e-38f, 3.0e-38f, 0.7f}) {
        auto engine = preparedEngine(48000.0, true);
        engine->volume = volume;
        startChord(*engine, {0, 1, 9}, {48, 60, 67});
        const Stereo out = renderSplit(*engine, {9600});
        size_t subnormal = 0, nonZero = 0;
        for (const std::vector<float>* channel : {&out.left, &out.right})
            for (float sample : *channel) {
                subnormal += std::fpclassify(sample) == FP_SUBNORMAL;
                nonZero += sample != 0.0f;
            }
        EXPECT_EQ(subnormal, 0u) << "volume " << volume;
        if (volume > 0.5f) {
            EXPECT_GT(nonZero, 9600u);
        }
    }
}

}  // namespace
}  // namespace kantorel
