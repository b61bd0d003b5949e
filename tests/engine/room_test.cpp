// The room: impulse-response synthesis, the transform, and the partitioned convolution checked
// against direct convolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "convolution_reverb.hpp"
#include "engine_test_support.hpp"
#include "room_transform.hpp"

namespace kantorel {
namespace {

// Deterministic test signals in [-1, 1).
struct TestNoise {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// Rate, size, length, first non-zero sample: the 18 ms pre-delay lands on 864 x (1 / 48000),
// which is exactly 0.018; size 50 floors one sample short of 3.85 x 48000.
TEST(ImpulseResponse, LengthAndPreDelay) {
    struct Case {
        float size;
        double rate;
        int64_t length;
        int64_t firstNonZero;
    };
    const Case cases[] = {
        {33.0f, 22050.0, 65025, 397},  {33.0f, 44100.0, 130050, 794},
        {33.0f, 48000.0, 141552, 864}, {50.0f, 48000.0, 184799, 864},
        {0.0f, 44100.0, 52920, 794},   {100.0f, 48000.0, 312000, 864},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " at " << c.rate);
        EXPECT_EQ(impulseResponseLength(c.size, c.rate), c.length);
        std::vector<float> left, right;
        synthesizeImpulseResponse(c.size, c.rate, left, right);
        ASSERT_EQ(static_cast<int64_t>(left.size()), c.length);
        ASSERT_EQ(static_cast<int64_t>(right.size()), c.length);
        for (const std::vector<float>* channel : {&left, &right}) {
            const auto first =
                std::find_if(channel->begin(), channel->end(), [](float h) { return h != 0.0f; });
            EXPECT_EQ(first - channel->begin(), c.firstNonZero);
            // The fade reaches (1 / L)^2.2 at the end: tiny, but not forced to zero.
            EXPECT_NE(channel->back(), 0.0f);
            EXPECT_LT(std::fabs(channel->back()), 1e-10f);
        }
    }
}

// Golden samples and whole-response hashes, computed independently and exact to the bit. The
// right channel continues the left channel's noise sequence: were it reseeded, it would equal
// the left one.
TEST(ImpulseResponse, GoldenSamplesAndSharedNoiseSequence) {
    using testing_support::bitsHash;
    std::vector<float> left, right;
    synthesizeImpulseResponse(33.0f, 48000.0, left, right);
    EXPECT_EQ(left[864], -0.6130027174949646f);
    EXPECT_EQ(left[20000], 0.10539615154266357f);
    EXPECT_EQ(right[864], 0.07484392076730728f);
    EXPECT_EQ(right[20000], -0.1906326860189438f);
    EXPECT_EQ(left.back(), -2.7058878311018043e-15f);
    EXPECT_EQ(right.back(), -1.3526734155791965e-14f);
    EXPECT_EQ(bitsHash(left), 0xcf30b3d64f6135ddull);
    EXPECT_EQ(bitsHash(right), 0x72af596940f1fc4bull);
    std::vector<float> left2, right2;
    synthesizeImpulseResponse(33.0f, 48000.0, left2, right2);
    EXPECT_EQ(left2, left);  // reseeded at every build
    EXPECT_EQ(right2, right);

    synthesizeImpulseResponse(100.0f, 22050.0, left, right);
    EXPECT_EQ(bitsHash(left), 0x19659227799022e2ull);
    EXPECT_EQ(bitsHash(right), 0xf193879475d8991bull);
}

TEST(RoomTransform, Tables) {
    RoomTransform tables;
    EXPECT_FALSE(hasTransformTables(tables));
    buildTransformTables(tables, kRoomFftSize);
    ASSERT_TRUE(hasTransformTables(tables));
    EXPECT_EQ(tables.cosTable[0], 1.0);
    EXPECT_EQ(tables.sinTable[0], 0.0);
    EXPECT_TRUE(std::signbit(tables.sinTable[0]));
    EXPECT_EQ(tables.sinTable[256], -1.0);
    EXPECT_NEAR(tables.cosTable[256], 0.0, 1e-16);
    EXPECT_EQ(tables.bitReverse[1], 512);
    EXPECT_EQ(tables.bitReverse[3], 768);
    EXPECT_EQ(tables.bitReverse[0], 0);
    EXPECT_EQ(tables.bitReverse[1023], 1023);
    EXPECT_EQ(tables.bitReverse[512], 1);
}

// The transform against a naive DFT, both directions (the inverse unscaled), and a round trip,
// at the room's size and at the smallest, small and larger sizes (kantorel-render's spectrum
// takes 4096 points and more).
TEST(RoomTransform, MatchesNaiveDft) {
    for (const int n : {2, 8, 256, kRoomFftSize, 4096}) {
        SCOPED_TRACE(testing::Message() << n << " points");
        RoomTransform tables;
        buildTransformTables(tables, n);
        TestNoise noise{99};
        std::vector<double> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            re[static_cast<size_t>(i)] = noise.next();
            im[static_cast<size_t>(i)] = noise.next();
        }
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(inverse ? "inverse" : "forward");
            std::vector<double> outRe = re, outIm = im;
            transform(tables, outRe.data(), outIm.data(), inverse);
            const long double sign = inverse ? 1.0L : -1.0L;
            std::vector<long double> cosines(static_cast<size_t>(n)), sines(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) {
                const long double angle = sign * 2.0L * 3.14159265358979323846264338L * k / n;
                cosines[static_cast<size_t>(k)] = std::cos(angle);
                sines[static_cast<size_t>(k)] = std::sin(angle);
            }
            double worst = 0.0;
            for (int m = 0; m < n; ++m) {
                long double sumRe = 0.0L, sumIm = 0.0L;
                for (int k = 0; k < n; ++k) {
                    const size_t turn = static_cast<size_t>((int64_t{m} * k) % n);
                    const long double c = cosines[turn], s = sines[turn];
                    sumRe += re[static_cast<size_t>(k)] * c - im[static_cast<size_t>(k)] * s;
                    sumIm += re[static_cast<size_t>(k)] * s + im[static_cast<size_t>(k)] * c;
                }
                worst = std::max(worst, static_cast<double>(std::fabs(sumRe - outRe[m])));
                worst = std::max(worst, static_cast<double>(std::fabs(sumIm - outIm[m])));
            }
            EXPECT_LT(worst, 1e-13 * n);
        }
        std::vector<double> r = re, i = im;
        transform(tables, r.data(), i.data(), false);
        transform(tables, r.data(), i.data(), true);
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(r[static_cast<size_t>(k)] / n, re[static_cast<size_t>(k)], 1e-13) << k;
            ASSERT_NEAR(i[static_cast<size_t>(k)] / n, im[static_cast<size_t>(k)], 1e-13) << k;
        }
    }
}

// A room loaded with a synthetic response, and the scale J it must apply, from the definition:
// J = (44100 / rate) x gain x invRms x 10^(-58/20), invRms from the mean square per channel.
struct LoadedRoom {
    ConvolutionReverb room;
    std::vector<float> h[2];
    double scale = 0.0;

    LoadedRoom(int64_t length, double rate, float wetGain, uint32_t seed, float gain = 1.0f) {
        TestNoise noise{seed};
        for (auto& channel : h) {
            channel.resize(static_cast<size_t>(length));
            for (int64_t i = 0; i < length; ++i)
                channel[static_cast<size_t>(i)] =
                    static_cast<float>(noise.next() * std::exp(-0.001 * i));
        }
        double energy = 0.0;
        for (auto& channel : h)
            for (float s : channel) energy += static_cast<double>(s) * s;
        const double invRms = 1.0 / std::sqrt(energy * 0.5 / static_cast<double>(length));
        scale = (44100.0 / rate) * gain * invRms * 0.0012589254117941662;
        room.sampleRate = rate;
        buildTransformTables(room.transform, kRoomFftSize);
        const float* channels[2] = {h[0].data(), h[1].data()};
        loadImpulseResponse(room, channels, length, gain);
        room.wetGain = wetGain;
    }
    std::vector<WetPair> run(const std::vector<float>& send) {
        std::vector<WetPair> out;
        for (float x : send) out.push_back(processSample(room, x));
        return out;
    }
};

TEST(Convolution, PartitionCountsAndHead) {
    struct Case {
        int64_t length;
        int32_t partitions;
    };
    for (const Case& c :
         {Case{1, 1}, Case{512, 1}, Case{1024, 1}, Case{1025, 2}, Case{1536, 2}, Case{1537, 3}}) {
        LoadedRoom loaded(c.length, 44100.0, 1.0f, 5);
        EXPECT_EQ(loaded.room.partitionCount, c.partitions) << "length " << c.length;
        EXPECT_TRUE(loaded.room.headActive);
        EXPECT_EQ(loaded.room.headTaps[0].size(), 512u);
        EXPECT_EQ(loaded.room.headTaps[1][0], static_cast<float>(loaded.h[1][0] * loaded.scale));
    }
    // The synthesised room: P = 276 at size 33 and 609 at size 100 (48000 Hz); the head runs
    // only where the pre-delay is shorter than 512 samples.
    struct RoomCase {
        float size;
        double rate;
        int32_t partitions;
        bool headActive;
    };
    for (const RoomCase& c :
         {RoomCase{33.0f, 48000.0, 276, false}, RoomCase{100.0f, 48000.0, 609, false},
          RoomCase{33.0f, 44100.0, 254, false}, RoomCase{33.0f, 22050.0, 127, true}}) {
        ConvolutionReverb room;
        rebuildRoom(room, true, c.size, c.rate);
        EXPECT_EQ(room.partitionCount, c.partitions) << c.size << " at " << c.rate;
        EXPECT_EQ(room.headActive, c.headActive) << c.size << " at " << c.rate;
        if (c.headActive) {
            EXPECT_EQ(room.headTaps[0][396], 0.0f);
            EXPECT_NE(room.headTaps[0][397], 0.0f);
        }
    }
}

// A unit impulse comes out as wetGain x J h[d] at exactly lag d, on both channels, across the
// head/partition border (511/512) and the partition borders (1023/1024, ...), and nothing after.
TEST(Convolution, UnitImpulseReproducesTheScaledResponse) {
    struct Case {
        int64_t length;
        double rate;
    };
    for (const Case& c :
         {Case{2600, 48000.0}, Case{1024, 44100.0}, Case{1025, 44100.0}, Case{300, 22050.0}}) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " at " << c.rate);
        LoadedRoom loaded(c.length, c.rate, 1.3f, 17);
        std::vector<float> send(static_cast<size_t>(c.length) + 1200, 0.0f);
        send[0] = 1.0f;
        const std::vector<WetPair> out = loaded.run(send);
        const double wet = 1.3f;
        for (size_t d = 0; d < send.size(); ++d) {
            const double expectedLeft =
                d < loaded.h[0].size() ? wet * loaded.scale * loaded.h[0][d] : 0.0;
            const double expectedRight =
                d < loaded.h[1].size() ? wet * loaded.scale * loaded.h[1][d] : 0.0;
            ASSERT_NEAR(out[d].left, expectedLeft, 1e-6 * wet * loaded.scale) << "lag " << d;
            ASSERT_NEAR(out[d].right, expectedRight, 1e-6 * wet * loaded.scale) << "lag " << d;
        }
    }
}

// Any send signal: the wet output is the direct convolution of the scaled send with J h.
TEST(Convolution, MatchesDirectConvolution) {
    LoadedRoom loaded(2600, 48000.0, 0.9f, 23);
    TestNoise noise{7};
    std::vector<float> send(4500);
    for (float& x : send) x = static_cast<float>(noise.next());
    const std::vector<WetPair> out = loaded.run(send);
    double worst = 0.0;
    for (size_t t = 0; t < send.size(); ++t) {
        double sum[2] = {0.0, 0.0};
        for (size_t d = 0; d <= t && d < loaded.h[0].size(); ++d) {
            const double x = static_cast<double>(send[t - d] * 0.9f);
            sum[0] += loaded.scale * loaded.h[0][d] * x;
            sum[1] += loaded.scale * loaded.h[1][d] * x;
        }
        worst =
            std::max({worst, std::fabs(out[t].left - sum[0]), std::fabs(out[t].right - sum[1])});
    }
    // Float head sums and float outputs: a few float epsilons of a sum of ~50 x J.
    EXPECT_LT(worst, 2e-5 * loaded.scale * 50) << "worst " << worst;
}

// The synthesised room at work, bit for bit against an independent implementation of the
// transform, the partition step and the float head sums: size 0 at 8000 Hz (P = 18, head
// active since the pre-delay is 144 samples), 700 samples of noise, then the tail.
TEST(Convolution, GoldenRoomOutput) {
    using testing_support::bitsHash;
    using testing_support::toBipolar;
    using testing_support::xorshift;
    ConvolutionReverb room;
    rebuildRoom(room, true, 0.0f, 8000.0);
    ASSERT_EQ(room.partitionCount, 18);
    ASSERT_TRUE(room.headActive);
    std::vector<float> left, right;
    uint32_t x = 1;
    for (int i = 0; i < 1600; ++i) {
        x = xorshift(x);
        const WetPair wet = processSample(room, i < 700 ? toBipolar(x) * 0.5f : 0.0f);
        left.push_back(wet.left);
        right.push_back(wet.right);
    }
    EXPECT_EQ(left[1000], 0.00683216005563736f);
    EXPECT_EQ(bitsHash(left), 0x4efe19fca32065d1ull);
    EXPECT_EQ(bitsHash(right), 0x0051325df6f26936ull);
}

// Nothing is read ahead: outputs up to a sample depend only on sends up to it.
TEST(Convolution, IsCausal) {
    LoadedRoom a(3000, 48000.0, 1.0f, 31);
    LoadedRoom b(3000, 48000.0, 1.0f, 31);
    TestNoise noise{3};
    std::vector<float> sendA(2500), sendB;
    for (float& x : sendA) x = static_cast<float>(noise.next());
    sendB = sendA;
    for (size_t i = 1500; i < sendB.size(); ++i) sendB[i] = -sendB[i] * 0.5f;
    const std::vector<WetPair> outA = a.run(sendA), outB = b.run(sendB);
    for (size_t t = 0; t < 1500; ++t) {
        ASSERT_EQ(outA[t].left, outB[t].left) << t;
        ASSERT_EQ(outA[t].right, outB[t].right) << t;
    }
    EXPECT_NE(outA[1500].left, outB[1500].left);
}

// Silent and near-silent responses: never a failure. All-zero (or empty) stays silent; a
// response below an RMS of 1/8000 is scaled with invRms = 8000.
TEST(Convolution, SilentResponses) {
    for (int64_t length : {int64_t{0}, int64_t{2000}}) {
        ConvolutionReverb room;
        room.sampleRate = 48000.0;
        buildTransformTables(room.transform, kRoomFftSize);
        std::vector<float> zeros(static_cast<size_t>(length) + 1, 0.0f);
        const float* channels[2] = {zeros.data(), zeros.data()};
        loadImpulseResponse(room, channels, length, 1.0f);
        room.wetGain = 2.0f;
        EXPECT_FALSE(room.headActive) << length;
        EXPECT_EQ(room.partitionCount, length <= 1024 ? 1 : (length - 1) / 512) << length;
        TestNoise noise{11};
        for (int i = 0; i < 3000; ++i) {
            const WetPair wet = processSample(room, static_cast<float>(noise.next()));
            ASSERT_EQ(wet.left, 0.0f) << length << " @" << i;
            ASSERT_EQ(wet.right, 0.0f) << length << " @" << i;
        }
    }
    ConvolutionReverb room;
    room.sampleRate = 48000.0;
    buildTransformTables(room.transform, kRoomFftSize);
    std::vector<float> faint(700, 1e-5f);
    const float* channels[2] = {faint.data(), faint.data()};
    loadImpulseResponse(room, channels, 700, 1.0f);
    const double scale = (44100.0 / 48000.0) * 8000.0 * 0.0012589254117941662;
    EXPECT_FLOAT_EQ(room.headTaps[0][0], static_cast<float>(1e-5f * scale));
}

// Loading a new response while a tail sounds silences it at once: all history is cleared.
TEST(Convolution, LoadingClearsTheTail) {
    LoadedRoom loaded(3000, 48000.0, 1.0f, 41);
    std::vector<float> send(700, 0.0f);
    send[0] = 1.0f;
    loaded.run(send);
    const float* channels[2] = {loaded.h[0].data(), loaded.h[1].data()};
    loadImpulseResponse(loaded.room, channels, 3000, 1.0f);
    loaded.room.wetGain = 1.0f;
    for (int i = 0; i < 4000; ++i) {
        const WetPair wet = processSample(loaded.room, 0.0f);
        ASSERT_EQ(wet.left, 0.0f) << i;
        ASSERT_EQ(wet.right, 0.0f) << i;
    }
}

// Switching off sets the gains only: response, partitions and the whole convolution state stay
// as they were; switching on again builds the response for the size recorded while off.
TEST(RoomRebuild, OffChangesOnlyTheGains) {
    ConvolutionReverb room;
    rebuildRoom(room, true, 33.0f, 48000.0);
    EXPECT_EQ(room.dryGain, static_cast<float>(0.85 - 0.35 * (static_cast<double>(33.0f) * 0.01)));
    EXPECT_EQ(room.wetGain, static_cast<float>(0.9 + 1.6 * (static_cast<double>(33.0f) * 0.01)));
    TestNoise noise{5};
    for (int i = 0; i < 1700; ++i) processSample(room, static_cast<float>(noise.next()));
    const ConvolutionReverb before = room;

    rebuildRoom(room, false, 80.0f, 44100.0);
    EXPECT_FALSE(room.enabled);
    EXPECT_EQ(room.size, 80.0f);
    EXPECT_EQ(room.dryGain, 1.0f);
    EXPECT_EQ(room.wetGain, 0.0f);
    EXPECT_EQ(room.partitionCount, before.partitionCount);
    EXPECT_EQ(room.partitionSpectra[0], before.partitionSpectra[0]);
    EXPECT_EQ(room.partitionSpectra[1], before.partitionSpectra[1]);
    EXPECT_EQ(room.spectrumHistory, before.spectrumHistory);
    EXPECT_EQ(room.headTaps[0], before.headTaps[0]);
    EXPECT_EQ(room.headHistory, before.headHistory);
    EXPECT_EQ(room.inputBuffer, before.inputBuffer);
    EXPECT_EQ(room.wetOut[0], before.wetOut[0]);
    EXPECT_EQ(room.blockPos, before.blockPos);
    EXPECT_EQ(room.historyPos, before.historyPos);

    rebuildRoom(room, true, 80.0f, 44100.0);
    EXPECT_EQ(room.partitionCount, (impulseResponseLength(80.0f, 44100.0) - 1) / 512);
    EXPECT_EQ(room.blockPos, 0);
    EXPECT_TRUE(std::all_of(room.inputBuffer.begin(), room.inputBuffer.end(),
                            [](double x) { return x == 0.0; }));
    ConvolutionReverb fresh;
    rebuildRoom(fresh, true, 80.0f, 44100.0);
    EXPECT_EQ(room.partitionSpectra[1], fresh.partitionSpectra[1]);
    EXPECT_EQ(room.headTaps[0], fresh.headTaps[0]);
}

// Sizes outside 0..100 or not a number (a damaged saved state) are brought into range, so the
// response never exceeds 6.5 s and the dry gain never goes negative.
TEST(RoomRebuild, OutOfRangeSizesAreKeptInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float size, applied;
    };
    const Case cases[] = {{150.0f, 100.0f}, {-20.0f, 0.0f},   {nan, 0.0f},  {inf, 100.0f},
                          {-inf, 0.0f},     {100.0f, 100.0f}, {0.0f, 0.0f}, {42.5f, 42.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        EXPECT_EQ(roomSizeInRange(c.size), c.applied);
        ConvolutionReverb room;
        rebuildRoom(room, true, c.size, 8000.0);
        EXPECT_EQ(room.size, c.applied);
        EXPECT_GE(room.dryGain, 0.5f);
        EXPECT_LE(room.wetGain, 2.5f);
        EXPECT_EQ(room.partitionCount, (impulseResponseLength(c.applied, 8000.0) - 1) / 512);
        EXPECT_LE(room.partitionCount, (52000 - 1) / 512);
    }
    ConvolutionReverb room;
    rebuildRoom(room, true, 0.0f, 8000.0);
    EXPECT_EQ(room.dryGain, 0.85f);
    EXPECT_EQ(room.wetGain, 0.9f);
    rebuildRoom(room, true, 100.0f, 8000.0);
    EXPECT_EQ(room.dryGain, 0.5f);
    EXPECT_EQ(room.wetGain, 2.5f);
}

// restartRoom keeps a response built for the room's size and the rate and clears what the room
// has heard: the same state as a rebuild, bit for bit, the gains included (the room may have been
// switched off since). Where the size was set without a build (activation writes it), the rate
// changed, or the last build was of another size, it rebuilds.
TEST(RoomRebuild, ARestartIsARebuildWithoutTheSynthesis) {
    struct Case {
        const char* what;
        float builtSize;
        bool offSince;  // switched off after that build, then on again by writing the record
        float size;     // written into the record before the restart
        double rate;
    };
    const Case cases[] = {{"same size and rate: kept", 40.0f, false, 40.0f, 8000.0},
                          {"switched off since: kept", 40.0f, true, 40.0f, 8000.0},
                          {"size written since", 40.0f, false, 60.0f, 8000.0},
                          {"new rate", 40.0f, false, 40.0f, 11025.0},
                          {"another size built", 20.0f, true, 40.0f, 8000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConvolutionReverb room;
        rebuildRoom(room, true, c.builtSize, 8000.0);
        if (c.offSince) rebuildRoom(room, false, 40.0f, 8000.0);
        room.enabled = true;
        TestNoise noise{9};
        for (int i = 0; i < 1700; ++i) processSample(room, static_cast<float>(noise.next()));
        room.size = c.size;
        restartRoom(room, c.rate);
        ConvolutionReverb fresh;
        rebuildRoom(fresh, true, c.size, c.rate);
        EXPECT_EQ(room.sampleRate, fresh.sampleRate);
        EXPECT_EQ(room.dryGain, fresh.dryGain);
        EXPECT_EQ(room.wetGain, fresh.wetGain);
        EXPECT_EQ(room.partitionCount, fresh.partitionCount);
        EXPECT_EQ(room.partitionSpectra[0], fresh.partitionSpectra[0]);
        EXPECT_EQ(room.partitionSpectra[1], fresh.partitionSpectra[1]);
        EXPECT_EQ(room.headTaps[1], fresh.headTaps[1]);
        EXPECT_EQ(room.headActive, fresh.headActive);
        EXPECT_EQ(room.headHistory, fresh.headHistory);
        EXPECT_EQ(room.headIndex, fresh.headIndex);
        EXPECT_EQ(room.spectrumHistory, fresh.spectrumHistory);
        EXPECT_EQ(room.silentBlocks, fresh.silentBlocks);
        EXPECT_EQ(room.historyPos, fresh.historyPos);
        EXPECT_EQ(room.inputBuffer, fresh.inputBuffer);
        EXPECT_EQ(room.wetOut[0], fresh.wetOut[0]);
        EXPECT_EQ(room.blockPos, fresh.blockPos);
    }
}

}  // namespace
}  // namespace kantorel
