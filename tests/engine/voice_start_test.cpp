// Voice start: which stops speak, at what pitch and ranks, with what level, placement, random
// drift, noise and transient filters and saturation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_test_support.hpp"

namespace kantorel {
namespace {

using testing_support::preparedEngine;
using testing_support::toBipolar;
using testing_support::toUnipolar;
using testing_support::xorshift;
using testing_support::xorshiftTimes;

constexpr double kPi = 3.141592653589793;

double noteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class VoiceStart : public ::testing::Test {
protected:
    void SetUp() override { engine = preparedEngine(); }
    Voice& started(int stop, int key) {
        voice = Voice{};
        startVoice(*engine, voice, stop, key);
        return voice;
    }
    std::unique_ptr<OrganEngine> engine;
    Voice voice;
};

// Subbas speaks up to key 54 only. Above that nothing changes: not the slot (here holding a
// sounding voice), not voiceSeed, so the caller's next stop gets the same slot.
TEST_F(VoiceStart, KeyLimitLeavesSlotAndSeedUntouched) {
    startVoice(*engine, voice, 1, 60);
    const Voice before = voice;
    const uint32_t seed = engine->voiceSeed;
    for (int key : {55, 56, 127}) {
        startVoice(*engine, voice, 11, key);
        EXPECT_EQ(voice.stop, 1) << key;
        EXPECT_EQ(voice.key, 60) << key;
        EXPECT_EQ(voice.randomState, before.randomState) << key;
        EXPECT_EQ(voice.layers[0].phase, before.layers[0].phase) << key;
        EXPECT_EQ(voice.level, before.level) << key;
        EXPECT_EQ(engine->voiceSeed, seed) << key;
    }
    Voice freeSlot;
    startVoice(*engine, freeSlot, 11, 55);
    EXPECT_FALSE(freeSlot.active);

    startVoice(*engine, voice, 11, 54);
    EXPECT_TRUE(voice.active);
    EXPECT_EQ(voice.stop, 11);
    EXPECT_NE(engine->voiceSeed, seed);
    for (int key = 0; key < 128; ++key)
        for (int stop = 0; stop < kStopCount; ++stop)
            EXPECT_EQ(stopPitch(stop, key).sounds, stop != 11 || key <= 54) << stop << "/" << key;
}

// Transposition, then folding into the model's compass by octaves: top 109 for 'A', 'B', 'G'
// and 97 otherwise, bottom 23 for 'B' and 35 otherwise, both inclusive.
TEST_F(VoiceStart, SoundingNoteFoldsIntoTheCompass) {
    struct Case {
        int stop, key, note;
    };
    const Case cases[] = {
        {7, 127, 103},                  // Superoktawa +24: 151 folds four octaves down
        {0, 0, 24},                     // Bourdon -12: -12 rises three octaves
        {0, 35, 23},                    // Bourdon: 23 is the bottom of 'B'
        {2, 22, 34},                    // Gedakt: 22 is below it
        {1, 109, 109},                  // Pryncypał: top of 'A' kept, above 4200 Hz
        {1, 110, 98},   {1, 34, 46},    // bottom of 'A' is 35
        {1, 35, 35},    {9, 97, 97},    // Trąbka 'E': top 97
        {9, 98, 86},    {10, 34, 46},   // Obój 'F'
        {12, 110, 98},                  // Traverso 'G': top 109
        {12, 109, 109}, {6, 100, 107},  // Kwinta +19: 119 -> 107
        {13, 127, 91},                  // Trompeta 'H': 127 -> 91
        {15, 127, 103},                 // Flet 2' +24 on 'B'
    };
    for (const Case& c : cases) {
        const Voice& v = started(c.stop, c.key);
        ASSERT_TRUE(v.active);
        EXPECT_NEAR(v.layers[0].frequency / noteHz(c.note), 1.0, 1e-12)
            << "stop " << c.stop << " key " << c.key << " expected note " << c.note;
        EXPECT_EQ(stopPitch(c.stop, c.key).soundingNote, c.note);
    }
}

// Compound ranks break back by octaves until they sound at or below 4200 Hz; single ranks never.
TEST_F(VoiceStart, CompoundRanksBreakBackBelow4200Hz) {
    struct Case {
        int stop, key;
        std::vector<double> ratios;
    };
    const Case cases[] = {
        {8, 60, {4, 6, 8}},
        {8, 96, {2, 1.5, 2}},
        {14, 60, {3, 5}},
        {14, 96, {1.5, 1.25}},
    };
    for (const Case& c : cases) {
        const Voice& v = started(c.stop, c.key);
        ASSERT_EQ(v.layerCount, static_cast<int>(c.ratios.size()));
        for (size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_NEAR(v.layers[i].frequency / noteHz(c.key), c.ratios[i], 1e-12)
                << "stop " << c.stop << " key " << c.key << " rank " << i;
    }
    const Voice& mixture = started(8, 60);
    EXPECT_EQ(mixture.layers[0].gain, 0.9f * 0.45f);
    EXPECT_EQ(mixture.layers[1].gain, 0.75f * 0.45f);
    EXPECT_EQ(mixture.layers[2].gain, 0.65f * 0.45f);
    EXPECT_EQ(started(14, 60).layers[1].gain, 0.667f * 0.45f);

    // Over the whole keyboard: at most 4200 Hz, and halved only when needed.
    for (int stop : {8, 14})
        for (int key = 0; key < 128; ++key) {
            const Voice& v = started(stop, key);
            const std::vector<Rank>& ranks = modelFor(kStopTable[stop].modelLetter).ranks;
            for (int i = 0; i < v.layerCount; ++i) {
                EXPECT_LE(v.layers[i].frequency, 4200.0) << stop << "/" << key;
                const double ratio =
                    v.layers[i].frequency / noteHz(stopPitch(stop, key).soundingNote);
                if (ratio < ranks[i].ratio * 0.999) {
                    EXPECT_GT(v.layers[i].frequency * 2, 4200.0) << stop << "/" << key;
                }
            }
        }

    const Voice& principal = started(1, 109);
    EXPECT_EQ(principal.layerCount, 1);
    EXPECT_NEAR(principal.layers[0].frequency, 4434.922095629953, 1e-9);
    EXPECT_EQ(principal.layers[0].gain, 1.0f);
}

// Level: loudness x trim x min((0.5945.../v)^0.18, 1.1) x 0.105; the bass is capped at 1.1.
TEST_F(VoiceStart, LevelFollowsPitchWithTheBassCapped) {
    EXPECT_FLOAT_EQ(started(0, 0).level, 0.059667300432920456f);  // Bourdon, note 24, capped
    EXPECT_FLOAT_EQ(started(1, 60).level, 0.09013041108846664f);
    EXPECT_FLOAT_EQ(started(1, 109).level, 0.054151978343725204f);
    const float capped = started(2, 40).level;  // Gedakt: notes up to 50 are capped
    EXPECT_EQ(started(2, 50).level, capped);
    EXPECT_LT(started(2, 51).level, capped);
    EXPECT_FLOAT_EQ(capped, static_cast<float>(0.60f * 0.82f * 1.1 * 0.105));
}

// Per-stop offsets from the symbols' hash, and odd/even keys on opposite sides with the spread
// narrowing from 0.6 (key 36 and below) to 0.2 (key 96 and above).
TEST_F(VoiceStart, StereoPlacement) {
    const float offsets[kStopCount] = {0.0f,  -0.06f, 0.08f, 0.05f, 0.07f, 0.06f, 0.05f,  -0.04f,
                                       0.03f, 0.01f,  0.07f, 0.03f, 0.02f, 0.01f, -0.04f, 0.04f};
    for (int stop = 0; stop < kStopCount; ++stop)
        EXPECT_NEAR(panOffsetFor(stop), offsets[stop], 1e-7) << "stop " << stop;

    struct Case {
        int key;
        double spreadWithSide;
    };
    const Case cases[] = {
        {35, 0.6},  {36, -0.6}, {0, -0.6}, {66, -0.4}, {67, 0.6 - 0.4 * 31 / 60.0},
        {96, -0.2}, {97, 0.2},  {127, 0.2}};
    for (int stop : {1, 2, 7}) {
        for (const Case& c : cases) {
            const Voice& v = started(stop, c.key);
            const double angle = (c.spreadWithSide + offsets[stop] + 1.0) * kPi / 4.0;
            EXPECT_NEAR(v.panLeft, std::cos(angle), 2e-7) << "stop " << stop << " key " << c.key;
            EXPECT_NEAR(v.panRight, std::sin(angle), 2e-7) << "stop " << stop << " key " << c.key;
        }
    }
}

// Direct/room split and saturation belong to the Trompeta alone.
TEST_F(VoiceStart, DirectnessAndDriveOnlyWhereTheModelSetsThem) {
    for (int stop = 0; stop < kStopCount; ++stop) {
        const Voice& v = started(stop, 50);  // Subbas speaks here too
        SCOPED_TRACE(stop);
        if (stop == 13) {
            EXPECT_EQ(v.directGain, 1.125f);
            EXPECT_EQ(v.sendGain, 0.65f);
            EXPECT_EQ(v.drive, 2.4f);
            EXPECT_FLOAT_EQ(v.driveNorm, 1.0f / std::tanh(2.4f));
            EXPECT_TRUE(v.transientOn);
        } else {
            EXPECT_EQ(v.directGain, 1.0f);
            EXPECT_EQ(v.sendGain, 1.0f);
            EXPECT_EQ(v.drive, 0.0f);
            EXPECT_EQ(v.driveNorm, 1.0f);
            EXPECT_FALSE(v.transientOn);
        }
        EXPECT_EQ(v.chiffOn, stop != 9 && stop != 10 && stop != 13);
    }
}

// The chiff softens with the number of drawn chiffing stops: P = max(count, 1)^-0.6. Reeds never
// count; the stop being started counts only when it is drawn.
TEST_F(VoiceStart, ChiffLevelsFollowTheNumberOfChiffingStops) {
    struct Case {
        std::vector<int> engaged;
        double p;
    };
    const Case cases[] = {
        {{1}, 1.0},
        {{1, 2}, std::pow(2.0, -0.6)},
        {{1, 2, 3}, std::pow(3.0, -0.6)},
        {{1, 9, 10, 13}, 1.0},
        {{}, 1.0},
        {{2, 3}, std::pow(2.0, -0.6)},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, std::pow(13.0, -0.6)},
    };
    for (const Case& c : cases) {
        engine->stopEngaged.fill(false);
        for (int stop : c.engaged) engine->stopEngaged[stop] = true;
        SCOPED_TRACE(testing::Message() << c.engaged.size() << " drawn, P " << c.p);
        // Pryncypał ('A'): peak 6 c P, sustain P x 0.25 c.
        const Voice& a = started(1, 60);
        EXPECT_NEAR(a.chiffPeak, 6 * 0.1 * c.p + 0.0001, 1e-6);
        EXPECT_NEAR(a.chiffSustain, c.p * 0.025 + 0.0001, 1e-7);
        // Gedakt ('B'): its own noise level.
        const Voice& b = started(2, 60);
        EXPECT_NEAR(b.chiffPeak, 6 * 0.45 * c.p + 0.0001, 1e-6);
        EXPECT_NEAR(b.chiffSustain, c.p * 0.05 + 0.0001, 1e-7);
        // Traverso ('G', breathy).
        const Voice& g = started(12, 60);
        EXPECT_NEAR(g.chiffPeak, 0.5 * 0.18 * c.p + 0.0001, 1e-7);
        EXPECT_NEAR(g.chiffSustain, 0.12 * 0.18 * c.p + 0.0001, 1e-7);
        const Voice& reed = started(9, 60);
        EXPECT_FALSE(reed.chiffOn);
        EXPECT_EQ(reed.chiffPeak, 0.0f);
    }
}

struct FilterShape {
    double centreHz;
    double q;
};

// Recovers centre and quality factor from a unit-peak band-pass's coefficients.
FilterShape bandPassShape(const Biquad& f, double rate) {
    const double alpha = f.b0 / (1.0 - f.b0);
    const double cosW0 = -f.a1 * (1.0 + alpha) / 2.0;
    const double w0 = std::acos(cosW0);
    return {w0 * rate / (2 * kPi), std::sin(w0) / (2 * alpha)};
}

double magnitudeAt(const Biquad& f, double w) {
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
    const double nr = f.b0 + f.b1 * c1 + f.b2 * c2, ni = -(f.b1 * s1 + f.b2 * s2);
    const double dr = 1.0 + f.a1 * c1 + f.a2 * c2, di = -(f.a1 * s1 + f.a2 * s2);
    return std::hypot(nr, ni) / std::hypot(dr, di);
}

TEST_F(VoiceStart, ChiffBandPassCentreAndQuality) {
    struct Case {
        int stop, key;
        double centreHz, q;
    };
    const Case cases[] = {
        {1, 60, 3 * noteHz(60), 2.5},   // 'A': defaults 3 x f and Q 2.5
        {2, 60, 5 * noteHz(60), 0.7},   // 'B': its own 5 x f and 0.7
        {2, 100, 9000.0, 0.7},          // capped at 9000 Hz
        {12, 60, 4 * noteHz(60), 0.7},  // breathy: 4 x f
        {12, 96, 4 * noteHz(96), 0.7},  // v = 4.76: still 4 x f
        {12, 100, 9000.0, 0.7},         // v >= 5.11: 9000 Hz
        {8, 60, 3 * noteHz(60), 2.5},   // Mixtura: the note's frequency, not a rank's
    };
    for (const Case& c : cases) {
        const Voice& v = started(c.stop, c.key);
        SCOPED_TRACE(testing::Message() << "stop " << c.stop << " key " << c.key);
        ASSERT_TRUE(v.chiffOn);
        const FilterShape shape = bandPassShape(v.chiffFilter, 48000.0);
        EXPECT_NEAR(shape.centreHz, c.centreHz, 1e-6 * c.centreHz);
        EXPECT_NEAR(shape.q, c.q, 1e-7);  // Q is a float field
        EXPECT_EQ(v.chiffFilter.b1, 0.0);
        EXPECT_EQ(v.chiffFilter.b2, -v.chiffFilter.b0);
        const double w0 = 2 * kPi * c.centreHz / 48000.0;
        EXPECT_NEAR(magnitudeAt(v.chiffFilter, w0), 1.0, 1e-9);
        EXPECT_EQ(v.chiffFilter.x1, 0.0);
        EXPECT_EQ(v.chiffFilter.y1, 0.0);
    }
}

// The reed transient's high-pass: 6 x f up to 8000 Hz, unity at Nyquist, nothing at DC.
TEST_F(VoiceStart, TransientHighPassCutoff) {
    struct Case {
        int key;
        double cutoffHz;
    };
    for (const Case& c :
         {Case{60, 6 * noteHz(60)}, Case{80, 6 * noteHz(80)}, Case{96, 8000.0}, Case{91, 8000.0}}) {
        const Biquad& f = started(13, c.key).transientFilter;
        const double r = (1.0 - f.a2) / (1.0 + f.a2);
        const double w0 = std::acos(-f.a1 * (1.0 + r) / 2.0);
        EXPECT_NEAR(w0 * 48000.0 / (2 * kPi), c.cutoffHz, 1e-6 * c.cutoffHz) << "key " << c.key;
        EXPECT_NEAR(r / std::sin(w0), 0.4456254690668728, 1e-12) << "key " << c.key;
        EXPECT_EQ(f.b0, f.b2);
        EXPECT_NEAR(f.b0 + f.b1 + f.b2, 0.0, 1e-15);
        EXPECT_NEAR((f.b0 - f.b1 + f.b2) / (1.0 - f.a1 + f.a2), 1.0, 1e-12);
    }
}

// Seeds and draws: one LCG step per start; per rank detune, [detune end,] wobble rate, phase.
TEST_F(VoiceStart, RandomDrawsInOrder) {
    struct Case {
        int stop;
        int drawsPerRank;
    };
    for (const Case& c : {Case{1, 3}, Case{8, 3}, Case{14, 3}, Case{13, 4}, Case{12, 3}}) {
        SCOPED_TRACE(c.stop);
        const uint32_t seed = engine->voiceSeed * 1664525u + 1013904223u;
        const Voice& v = started(c.stop, 60);
        EXPECT_EQ(engine->voiceSeed, seed);
        uint32_t x = seed;
        for (int i = 0; i < v.layerCount; ++i) {
            const VoiceLayer& layer = v.layers[i];
            x = xorshift(x);
            EXPECT_EQ(layer.detuneStart, toBipolar(x) * 1.5f);
            if (c.drawsPerRank == 4) {
                x = xorshift(x);
                EXPECT_EQ(layer.detuneEnd, toBipolar(x) * 1.5f);
            } else {
                EXPECT_EQ(layer.detuneEnd, layer.detuneStart);
            }
            x = xorshift(x);
            EXPECT_EQ(layer.wobbleRate, static_cast<double>(toUnipolar(x)) * 1.2 + 3.3);
            x = xorshift(x);
            EXPECT_EQ(layer.phase, static_cast<double>(toUnipolar(x)));
            EXPECT_EQ(layer.wobblePhase, 0.0);
            EXPECT_EQ(layer.phaseStep, 0.0);
        }
        EXPECT_EQ(v.randomState, x);
    }
}

TEST_F(VoiceStart, FirstSeedAndZeroSeedGuard) {
    started(1, 60);
    EXPECT_EQ(engine->voiceSeed, 87935527u);  // from 2024
    EXPECT_EQ(voice.randomState, xorshiftTimes(87935527u, 3));

    engine->voiceSeed = 634785765u;  // its successor is 0, which xorshift cannot leave
    started(1, 60);
    EXPECT_EQ(engine->voiceSeed, 0u);
    EXPECT_EQ(voice.randomState, xorshiftTimes(1u, 3));
    EXPECT_NE(voice.layers[0].detuneStart, toBipolar(0) * 1.5f);
}

// A reused slot starts from the default state: nothing of the previous note survives.
TEST_F(VoiceStart, ReusedSlotStartsFresh) {
    startVoice(*engine, voice, 12, 60);  // Traverso: every phase moves
    std::vector<float> left(3000), right(3000), send(3000);
    renderVoice(voice, left.data(), right.data(), send.data(), 3000);
    releaseVoice(voice);
    renderVoice(voice, left.data(), right.data(), send.data(), 100);
    ASSERT_TRUE(voice.releasing);

    startVoice(*engine, voice, 1, 61);
    EXPECT_TRUE(voice.active);
    EXPECT_FALSE(voice.releasing);
    EXPECT_EQ(voice.time, 0.0);
    EXPECT_EQ(voice.tick, 0);
    EXPECT_EQ(voice.envelopeLevel, 0.0f);
    EXPECT_EQ(voice.releaseStartTime, 0.0);
    EXPECT_EQ(voice.tremoloPhase, 0.0);
    EXPECT_EQ(voice.tremoloGain, 1.0f);
    EXPECT_EQ(voice.layers[0].vibratoPhase, 0.0);
    EXPECT_EQ(voice.layers[1].table, nullptr);
    EXPECT_EQ(voice.layerCount, 1);
    EXPECT_EQ(voice.chiffFilter.x1, 0.0);
    EXPECT_EQ(voice.chiffFilter.y2, 0.0);
    EXPECT_EQ(voice.timeStep, 1.0 / 48000.0);
    EXPECT_EQ(voice.model, &modelFor('A'));
}

// After preparation every start finds its tables: the cache never grows on the audio thread,
// and the layers point at the tables the cache holds for them.
TEST_F(VoiceStart, StartsFindPreparedTables) {
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        engine = preparedEngine(rate);
        const size_t tables = engine->wavetableCache.tables.size();
        for (int stop = 0; stop < kStopCount; ++stop)
            for (int key = 0; key < 128; ++key) {
                Voice v;
                startVoice(*engine, v, stop, key);
                for (int i = 0; i < v.layerCount; ++i)
                    ASSERT_EQ(
                        v.layers[i].table,
                        tableFor(engine->wavetableCache, kStopTable[stop].modelLetter,
                                 stopPitch(stop, key).frequency, v.layers[i].frequency, rate));
            }
        EXPECT_EQ(engine->wavetableCache.tables.size(), tables) << "rate " << rate;
    }
}

}  // namespace
}  // namespace kantorel
