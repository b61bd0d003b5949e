// Every fast form against its slow, obvious counterpart, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "organ_engine.hpp"
#include "room_transform.hpp"
#include "vector_width.hpp"

using namespace kantorel;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct VoiceCase {
    int32_t stop;
    int32_t key;
    double releaseAt;  // seconds; < 0: never
};

// Renders one voice through both paths in the same odd-sized pieces and compares every sample
// of the three buses and the voice's state at the end.
void expectSameVoice(OrganEngine& engine, const VoiceCase& c, double seconds) {
    Voice fast;
    startVoice(engine, fast, c.stop, c.key);
    ASSERT_TRUE(fast.active);
    Voice slow = fast;

    std::mt19937 pieces(static_cast<uint32_t>(c.stop * 131 + c.key));
    const int total = static_cast<int>(seconds * 48000.0);
    bool released = false;
    std::vector<float> fastBus(3 * 1024), slowBus(3 * 1024);
    for (int done = 0; done < total && slow.active;) {
        const int n = std::min<int>(static_cast<int>(pieces() % 1024) + 1, total - done);
        if (!released && c.releaseAt >= 0.0 && slow.time >= c.releaseAt) {
            releaseVoice(fast);
            releaseVoice(slow);
            released = true;
        }
        // Non-zero starting content: the voice adds into what is there.
        for (int i = 0; i < 3 * 1024; ++i)
            fastBus[i] = slowBus[i] = 0.001f * static_cast<float>(i % 7);
        renderVoice(fast, &fastBus[0], &fastBus[1024], &fastBus[2048], n);
        renderVoiceReference(slow, &slowBus[0], &slowBus[1024], &slowBus[2048], n);
        for (int i = 0; i < 3 * 1024; ++i)
            ASSERT_TRUE(sameBits(fastBus[i], slowBus[i]))
                << "stop " << c.stop << " key " << c.key << " sample " << done + i % 1024 << " bus "
                << i / 1024 << ": " << fastBus[i] << " vs " << slowBus[i];
        done += n;
    }
    EXPECT_EQ(fast.active, slow.active);
    EXPECT_EQ(fast.tick, slow.tick);
    EXPECT_EQ(fast.randomState, slow.randomState);
    EXPECT_TRUE(sameBits(fast.time, slow.time));
    EXPECT_TRUE(sameBits(fast.envelopeLevel, slow.envelopeLevel));
    for (int l = 0; l < fast.layerCount; ++l)
        EXPECT_TRUE(sameBits(fast.layers[l].phase, slow.layers[l].phase));
}

TEST(FastPaths, EveryStopRendersLikeTheReference) {
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged.fill(true);
    prepare(*engine, 48000.0);
    for (int32_t stop = 0; stop < kStopCount; ++stop)
        for (int32_t key : {24, 61, 96}) {
            if (stop == 11 && key > 54) continue;
            expectSameVoice(*engine, {stop, key, -1.0},
                            3.2);  // past the breathy envelope's settling
            expectSameVoice(*engine, {stop, key, 0.02}, 0.2);  // released during the attack
            expectSameVoice(*engine, {stop, key, 1.0}, 1.2);   // released from the sustain
        }
}

TEST(FastPaths, WavetableBuildMatchesTheReference) {
    std::vector<float> amplitudes(40);
    for (int32_t k = 0; k < 40; ++k)
        amplitudes[static_cast<size_t>(k)] = 1.0f / static_cast<float>(k + 1);
    for (int32_t count : {1, 4, 12, 39, 40}) {
        for (int32_t limit : {1, count / 2 + 1, count}) {
            auto fast = std::make_unique<Wavetable>();
            auto slow = std::make_unique<Wavetable>();
            buildWavetable(amplitudes.data(), count, limit, *fast);
            buildWavetableReference(amplitudes.data(), count, limit, *slow);
            for (int i = 0; i < kWavetableSize; ++i)
                ASSERT_TRUE(sameBits(fast->samples[i], slow->samples[i]))
                    << count << "/" << limit << " at " << i;
        }
    }
}

TEST(FastPaths, TransformMatchesTheReference) {
    RoomTransform tables;
    buildTransformTables(tables, kRoomFftSize);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (bool inverse : {false, true}) {
        std::vector<double> re(1024), im(1024);
        for (int i = 0; i < 1024; ++i) {
            re[static_cast<size_t>(i)] = value(random);
            im[static_cast<size_t>(i)] = i % 3 == 0 ? 0.0 : value(random);
        }
        std::vector<double> re2 = re, im2 = im;
        transform(tables, re.data(), im.data(), inverse);
        transformReference(tables, re2.data(), im2.data(), inverse);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_TRUE(sameBits(re[static_cast<size_t>(i)], re2[static_cast<size_t>(i)]))
                << inverse << " re " << i;
            ASSERT_TRUE(sameBits(im[static_cast<size_t>(i)], im2[static_cast<size_t>(i)]))
                << inverse << " im " << i;
        }
    }
}

// The partition step written plainly: one channel at a time, one complex product at a time.
void processPartitionPlain(ConvolutionReverb& room) {
    std::vector<double> re(room.inputBuffer), im(1024, 0.0);
    std::copy(room.inputBuffer.begin() + 512, room.inputBuffer.end(), room.inputBuffer.begin());
    transformReference(room.transform, re.data(), im.data(), false);
    const int32_t partitions = room.partitionCount;
    room.historyPos = (room.historyPos + partitions - 1) % partitions;
    for (int j = 0; j < 513; ++j) {
        room.spectrumHistory[static_cast<size_t>(room.historyPos) * 1026 + 2 * j] =
            re[static_cast<size_t>(j)];
        room.spectrumHistory[static_cast<size_t>(room.historyPos) * 1026 + 2 * j + 1] =
            im[static_cast<size_t>(j)];
    }
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> accumulator(1026, 0.0);
        for (int32_t k = 0; k < partitions; ++k) {
            const int32_t slot = (room.historyPos + k) % partitions;
            for (int j = 0; j < 513; ++j) {
                const double p = room.partitionSpectra[ch][static_cast<size_t>(k) * 1026 + 2 * j];
                const double q =
                    room.partitionSpectra[ch][static_cast<size_t>(k) * 1026 + 2 * j + 1];
                const double u = room.spectrumHistory[static_cast<size_t>(slot) * 1026 + 2 * j];
                const double v = room.spectrumHistory[static_cast<size_t>(slot) * 1026 + 2 * j + 1];
                accumulator[2 * static_cast<size_t>(j)] += p * u - q * v;
                accumulator[2 * static_cast<size_t>(j) + 1] += p * v + q * u;
            }
        }
        for (int j = 0; j < 1024; ++j) {
            const int bin = j < 513 ? j : 1024 - j;
            re[static_cast<size_t>(j)] = accumulator[2 * static_cast<size_t>(bin)];
            im[static_cast<size_t>(j)] = j < 513 ? accumulator[2 * static_cast<size_t>(bin) + 1]
                                                 : -accumulator[2 * static_cast<size_t>(bin) + 1];
        }
        transformReference(room.transform, re.data(), im.data(), true);
        for (int j = 0; j < 512; ++j)
            room.wetOut[ch][static_cast<size_t>(j)] =
                static_cast<float>(re[512 + static_cast<size_t>(j)] * 0.0009765625);
    }
}

// Runs with the lane loops capped at 1 (the baseline paths), 4 (AVX2) or 8 (AVX-512) voices per
// vector; a width the processor lacks is skipped.
class VectorWidth : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        limitVectorLanes(GetParam());
        if (vectorLanes() != GetParam()) GTEST_SKIP() << "no " << GetParam() << "-lane vectors";
    }
    void TearDown() override { limitVectorLanes(8); }
};

// The first steps of a room with a response of `length` samples (0: the synthesised room at
// size 5 and 22050 Hz), through processSample and through the plain form, sample by sample. The
// send is silent in some blocks: at the start, for runs longer than short delay lines, and for
// single blocks, so that the delay line holds silent slots at its head, in its middle and
// throughout. With `notANumber`, one sample of the response past the head is infinite, which
// makes its partition not a number; the outputs are then compared for being numbers, not for
// their bits.
void expectPartitionStepsMatch(int64_t length, bool notANumber = false) {
    auto fast = std::make_unique<ConvolutionReverb>();
    if (length == 0) {
        rebuildRoom(*fast, true, 5.0f, 22050.0);  // head active as well as partitions
    } else {
        rebuildRoom(*fast, true, 0.0f, 22050.0);  // gains and transform tables
        std::vector<float> left(static_cast<size_t>(length)), right(left.size());
        uint32_t response = 3;
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = bipolar(nextRandom(response));
            right[i] = bipolar(nextRandom(response));
        }
        if (notANumber) left[600] = std::numeric_limits<float>::infinity();
        const float* channels[2] = {left.data(), right.data()};
        loadImpulseResponse(*fast, channels, length, 1.0f);
    }
    auto plain = std::make_unique<ConvolutionReverb>(*fast);
    uint32_t noise = 99;
    constexpr bool kSilent[] = {true, true,  false, false, false, true, true, true,
                                true, false, true,  false, false, true, false};
    int block = 0;
    for (const bool silent : kSilent) {
        ++block;
        for (int i = 0; i < 512; ++i) {
            const float x = silent ? 0.0f : bipolar(nextRandom(noise));
            const WetPair a = processSample(*fast, x);
            // The plain room runs the same per-sample step, with the plain partition step.
            ConvolutionReverb& room = *plain;
            const float scaled = x * room.wetGain;
            room.inputBuffer[static_cast<size_t>(512 + room.blockPos)] = scaled;
            WetPair b{room.wetOut[0][static_cast<size_t>(room.blockPos)],
                      room.wetOut[1][static_cast<size_t>(room.blockPos)]};
            room.headHistory[static_cast<size_t>(room.headIndex)] = scaled;
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (int k = 0; k < 512; ++k) {
                const float past =
                    room.headHistory[static_cast<size_t>(((room.headIndex - k) % 512 + 512) % 512)];
                sumLeft += room.headTaps[0][static_cast<size_t>(k)] * past;
                sumRight += room.headTaps[1][static_cast<size_t>(k)] * past;
            }
            room.headIndex = (room.headIndex + 1) % 512;
            b.left += sumLeft;
            b.right += sumRight;
            if (room.blockPos == 511) {
                room.blockPos = 0;
                processPartitionPlain(room);
            } else {
                ++room.blockPos;
            }
            if (notANumber)
                ASSERT_TRUE(std::isnan(a.left) == std::isnan(b.left) &&
                            std::isnan(a.right) == std::isnan(b.right))
                    << "block " << block << " sample " << i;
            else
                ASSERT_TRUE(sameBits(a.left, b.left) && sameBits(a.right, b.right))
                    << "block " << block << " sample " << i;
        }
    }
}

// A synthesised room (63 partitions, more than the fifteen steps fill) and loaded responses of one
// and two partitions, whose delay lines wrap round at every step; then a response that is not a
// number in one place, whose silent slots must still be multiplied.
TEST_P(VectorWidth, PartitionStepMatchesThePlainForm) {
    for (const int64_t length : {int64_t{0}, int64_t{700}, int64_t{1500}}) {
        SCOPED_TRACE(length);
        expectPartitionStepsMatch(length);
        if (HasFatalFailure()) return;
    }
    SCOPED_TRACE("not a number");
    expectPartitionStepsMatch(1500, true);
}

// The whole engine: the pool renderer (batched steady voices, scratch rows, pool-order sums)
// against the plain voice-by-voice loop, with notes starting and ending between spans of
// irregular length, every stop drawn and the room on.
TEST_P(VectorWidth, EngineRenderMatchesTheVoiceByVoiceLoop) {
    auto fast = std::make_unique<OrganEngine>();
    fast->stopEngaged.fill(true);
    fast->reverb.enabled = true;
    fast->reverb.size = 10.0f;
    prepare(*fast, 44100.0);
    auto plain = std::make_unique<OrganEngine>(*fast);
    std::mt19937 random(5);
    std::vector<float> fastOut(2 * 3000), plainOut(2 * 3000);
    int32_t nextKey = 30;
    for (int span = 0; span < 120; ++span) {
        if (span % 6 == 0 && nextKey < 90) {  // a new key with every stop
            for (OrganEngine* engine : {fast.get(), plain.get()})
                for (int32_t stop = 0; stop < kStopCount; ++stop)
                    if (Voice* voice = firstFreeVoice(*engine))
                        startVoice(*engine, *voice, stop, nextKey);
            nextKey += 7;
        }
        if (span % 9 == 4)  // release the oldest sounding key
            for (OrganEngine* engine : {fast.get(), plain.get()}) {
                int32_t key = -1;
                for (Voice& voice : engine->voices)
                    if (voice.active && !voice.releasing && key < 0) key = voice.key;
                for (Voice& voice : engine->voices)
                    if (voice.key == key) releaseVoice(voice);
            }
        const uint32_t frames = 1 + random() % 3000;
        render(*fast, fastOut.data(), fastOut.data() + 3000, frames);
        renderReference(*plain, plainOut.data(), plainOut.data() + 3000, frames);
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(sameBits(fastOut[i], plainOut[i]) &&
                        sameBits(fastOut[3000 + i], plainOut[3000 + i]))
                << "span " << span << " frame " << i << ": " << fastOut[i] << " vs " << plainOut[i];
    }
}

// The pool renderer alone, for every batch size: 1 to 19 voices of one stop (so one group), some
// steady, some in the attack, some releasing, with a partly filled last batch at every width.
// The pool's buses and every voice's state equal rendering each voice on its own, in pool order.
TEST_P(VectorWidth, PoolBatchesOfEverySizeMatchVoiceByVoice) {
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged.fill(true);
    prepare(*engine, 48000.0);
    std::vector<float> scratch(kPoolScratchFloats);
    // The Bourdon, a flue with chiff; the Trompeta, a reed with saturation, onset bend and attack
    // transient.
    for (const int32_t stop : {0, 13}) {
        for (int count = 1; count <= 19; ++count) {
            SCOPED_TRACE(testing::Message() << "stop " << stop << ", " << count << " voices");
            std::vector<Voice> pool(static_cast<size_t>(count));
            std::vector<float> warm(3 * 1000);
            for (int i = 0; i < count; ++i) {
                Voice& voice = pool[static_cast<size_t>(i)];
                startVoice(*engine, voice, stop, 36 + i);
                // Ages from 0 to about 0.4 s: attack, chiff decay and steady state.
                for (int age = 0; age < 1 + 3000 * (i % 7); age += 1000)
                    renderVoiceReference(voice, &warm[0], &warm[1000], &warm[2000], 1000);
                // A note held for an hour: its release's end is judged on a time whose last
                // place is about 5e-13 s.
                if (i % 5 == 4) voice.time += 3600.0;
                if (i % 3 == 2) releaseVoice(voice);
            }
            std::vector<Voice> plain = pool;
            constexpr int kMost = kPoolBlockFrames;
            for (int pass = 0; pass < 40; ++pass) {  // past the releases' end
                // Whole passes, half passes and a short one.
                const int n = pass == 3 ? 37 : (pass % 2 == 0 ? kMost : kMost / 2);
                std::vector<float> fastBus(3 * kMost, 0.25f), plainBus(3 * kMost, 0.25f);
                renderVoicePool(pool.data(), count, &fastBus[kMost], &fastBus[2 * kMost],
                                &fastBus[0], n, scratch.data());
                for (Voice& voice : plain)
                    if (voice.active)
                        renderVoiceReference(voice, &plainBus[kMost], &plainBus[2 * kMost],
                                             &plainBus[0], n);
                for (size_t i = 0; i < fastBus.size(); ++i)
                    ASSERT_TRUE(sameBits(fastBus[i], plainBus[i]))
                        << "pass " << pass << " bus " << i / kMost << " sample " << i % kMost;
                for (int i = 0; i < count; ++i) {
                    const Voice& a = pool[static_cast<size_t>(i)];
                    const Voice& b = plain[static_cast<size_t>(i)];
                    ASSERT_EQ(a.active, b.active) << "voice " << i;
                    ASSERT_EQ(a.tick, b.tick) << "voice " << i;
                    ASSERT_EQ(a.randomState, b.randomState) << "voice " << i;
                    ASSERT_TRUE(sameBits(a.time, b.time) &&
                                sameBits(a.envelopeLevel, b.envelopeLevel) &&
                                sameBits(a.tremoloGain, b.tremoloGain))
                        << "voice " << i;
                    for (int l = 0; l < a.layerCount; ++l)
                        ASSERT_TRUE(sameBits(a.layers[l].phase, b.layers[l].phase) &&
                                    sameBits(a.layers[l].phaseStep, b.layers[l].phaseStep) &&
                                    sameBits(a.layers[l].wobblePhase, b.layers[l].wobblePhase))
                            << "voice " << i << " layer " << l;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FastPaths, VectorWidth, testing::Values(1, 4, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Baseline")
                                                    : "Lanes" + std::to_string(info.param);
                         });

}  // namespace
