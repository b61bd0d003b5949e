// Wavetables: harmonic limits, sharing through the cache, and golden samples of built tables
// (computed independently from the recipes: double sums of sines, floats, full-spectrum peak).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine_test_support.hpp"
#include "wavetable.hpp"

namespace kantorel {
namespace {

float peakOf(const Wavetable& table) {
    float peak = 0.0f;
    for (float sample : table.samples) peak = std::max(peak, std::fabs(sample));
    return peak;
}

TEST(Wavetable, HarmonicLimitIsStrictlyBelowNyquistAndKeepsTheFundamental) {
    struct Case {
        int32_t available;
        double layerHz, rateHz;
        int32_t expected;
    };
    const Case cases[] = {
        {12, 1000.0, 48000.0, 12}, {12, 2100.0, 48000.0, 11}, {12, 2000.0, 48000.0, 11},
        {12, 8000.0, 48000.0, 2},  {12, 7999.0, 48000.0, 3},  {12, 24000.0, 48000.0, 1},
        {12, 30000.0, 48000.0, 1}, {4, 6000.0, 48000.0, 3},   {4, 5999.0, 48000.0, 4},
        {1, 100.0, 48000.0, 1},    {39, 1000.0, 44100.0, 22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harmonicLimitFor(c.available, c.layerHz, c.rateHz), c.expected)
            << c.available << " harmonics at " << c.layerHz << " Hz, rate " << c.rateHz;
}

struct Golden {
    int32_t letter;
    double noteHz, layerHz;
    int32_t limit;
    float sample300, sample1024, peak;
};

// Golden samples are exact: the tables are defined to the last bit (double sums in harmonic
// order, stored as floats, scaled by the float reciprocal of the full peak).
// Principal ('A') at three limits: the band-limited tables keep the divisor of the full
// waveform, so the 11-harmonic table peaks above 1 and the fundamental alone well below it.
// Formant models ('F' with its odd/even shaping, 'E' at middle C) at their full spectra.
TEST(Wavetable, GoldenSamplesAndPeaks) {
    const Golden goldens[] = {
        {'A', 1000.0, 1000.0, 12, 0.93507981300354f, 0.3996860682964325f, 1.0f},
        {'A', 2100.0, 2100.0, 11, 0.944852888584137f, 0.3996860682964325f, 1.0104681253433228f},
        {'A', 440.0, 24000.0, 1, 0.25178641080856323f, 0.5669305920600891f, 0.5669305920600891f},
        {'F', 440.0, 440.0, 21, 0.8490656018257141f, NAN, 1.0f},
        {'E', 261.6255653005986, 261.6255653005986, 29, 0.41326725482940674f, NAN, 1.0f},
    };
    WavetableCache cache;
    for (const Golden& g : goldens) {
        SCOPED_TRACE(testing::Message() << char(g.letter) << " at " << g.layerHz << " Hz");
        const Wavetable* table = tableFor(cache, g.letter, g.noteHz, g.layerHz, 48000.0);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->samples[0], 0.0f);  // every term is a sine
        EXPECT_EQ(table->samples[300], g.sample300);
        if (!std::isnan(g.sample1024)) {
            EXPECT_EQ(table->samples[1024], g.sample1024);
        }
        EXPECT_NEAR(peakOf(*table), g.peak, 1e-7);
    }
    const Wavetable* oboe = tableFor(cache, 'F', 440.0, 440.0, 48000.0);
    EXPECT_EQ(oboe->samples[1500], 0.0619593970477581f);

    // Whole tables, bit for bit.
    using testing_support::bitsHash;
    EXPECT_EQ(bitsHash(tableFor(cache, 'A', 2100.0, 2100.0, 48000.0)->samples),
              0xdbc5b10bf9da983aull);
    EXPECT_EQ(bitsHash(oboe->samples), 0xa4c0c88f7e68716cull);
    EXPECT_EQ(bitsHash(tableFor(cache, 'H', 110.0, 110.0, 48000.0)->samples),
              0x57aca734a073b873ull);
}

// Non-formant tables are shared by every note and rank with the same limit; formant tables
// are one per rounded note frequency (halves away from zero) and limit.
TEST(Wavetable, CacheSharesTablesByKey) {
    WavetableCache cache;
    const Wavetable* a100 = tableFor(cache, 'A', 100.0, 100.0, 48000.0);
    EXPECT_EQ(tableFor(cache, 'A', 1000.0, 1000.0, 48000.0), a100);
    EXPECT_EQ(tableFor(cache, 'A', 250.0, 1000.0, 48000.0), a100);  // a rank of a lower note
    const Wavetable* a2000 = tableFor(cache, 'A', 2000.0, 2000.0, 48000.0);
    EXPECT_NE(a2000, a100);
    EXPECT_EQ(tableFor(cache, 'A', 2100.0, 2100.0, 48000.0), a2000);  // both keep 11
    EXPECT_NE(tableFor(cache, 'B', 100.0, 100.0, 48000.0), a100);     // letters never share
    EXPECT_EQ(cache.tables.size(), 3u);

    const Wavetable* e440 = tableFor(cache, 'E', 440.0, 440.0, 48000.0);
    EXPECT_EQ(tableFor(cache, 'E', 440.49, 440.49, 48000.0), e440);
    EXPECT_NE(tableFor(cache, 'E', 440.5, 440.5, 48000.0), e440);    // rounds to 441
    EXPECT_EQ(tableFor(cache, 'E', 439.5, 439.5, 48000.0), e440);    // rounds up to 440
    EXPECT_NE(tableFor(cache, 'E', 439.49, 439.49, 48000.0), e440);  // rounds to 439
    EXPECT_EQ(cache.tables.size(), 6u);

    // The keys record what was built: 8000 Hz at 48000 Hz keeps two harmonics.
    tableFor(cache, 'A', 8000.0, 8000.0, 48000.0);
    EXPECT_EQ(cache.tables.count(WavetableKey{'A', 0, 2}), 1u);
    EXPECT_EQ(cache.tables.count(WavetableKey{'E', 441, 29}), 1u);
}

TEST(Wavetable, ClearEmptiesTheCacheAndRebuildsTheSameTable) {
    WavetableCache cache;
    const Wavetable before = *tableFor(cache, 'D', 300.0, 300.0, 44100.0);
    clear(cache);
    EXPECT_TRUE(cache.tables.empty());
    const Wavetable* after = tableFor(cache, 'D', 300.0, 300.0, 44100.0);
    EXPECT_EQ(after->samples, before.samples);
}

}  // namespace
}  // namespace kantorel
