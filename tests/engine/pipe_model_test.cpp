// Pipe model lookup and the recipes' constant data.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine_test_support.hpp"
#include "pipe_model.hpp"
#include "wavetable.hpp"

namespace kantorel {
namespace {

constexpr char kLetters[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'J'};

// Only the nine letters have recipes. 'A' + 256 must not alias 'A' through a narrowing to char.
TEST(PipeModel, LookupRejectsEveryOtherLetter) {
    for (int32_t letter : {int32_t{'I'}, int32_t{'K'}, int32_t{'a'}, int32_t{'@'}, 0, -1,
                           int32_t{'A'} + 256, 200, int32_t{'A'} - 256})
        EXPECT_THROW(modelFor(letter), std::out_of_range) << "letter " << letter;
}

TEST(PipeModel, LookupReturnsTheSameEntryEveryTime) {
    const PipeModel* first = &modelFor('A');
    for (char letter : kLetters) modelFor(letter);
    EXPECT_EQ(&modelFor('A'), first);
    EXPECT_NE(&modelFor('B'), first);
}

// Table construction relies on at least one harmonic per recipe.
TEST(PipeModel, EveryRecipeYieldsAHarmonic) {
    for (char letter : kLetters) {
        const PipeModel& model = modelFor(letter);
        if (model.formant) {
            EXPECT_TRUE(model.harmonics.empty()) << letter;
            EXPECT_GE(model.formantHarmonics, 2) << letter;
        } else {
            ASSERT_FALSE(model.harmonics.empty()) << letter;
            EXPECT_EQ(model.harmonics[0], 1.0f) << letter;
        }
    }
}

// The spectra as listed, each through the table its model builds at one key: note and rank at
// 220 Hz at 48000 Hz, where every model keeps all its harmonics. The goldens come from a separate
// build of the recipes and the table rules as documented, written without the engine's code
// (tests/engine/goldens/pipe_model_spectra.py): a slipped amplitude in any recipe, or a slipped
// formant centre, width or odd boost, changes its table's bits.
TEST(PipeModel, SpectraAsListed) {
    struct Golden {
        char letter;
        int32_t harmonicCount;
        float sample300, sample2900;
        uint64_t tableHash;
    };
    const Golden goldens[] = {
        {'A', 12, 0.93507981300354f, -0.3306553065776825f, 0x743c4c0838e8f58dull},
        {'B', 4, 0.606892466545105f, -0.9228051900863647f, 0x15293109d0b4623dull},
        {'C', 3, 0.7487560510635376f, -0.5516572594642639f, 0xcc71639899ba0648ull},
        {'D', 16, 0.5326712131500244f, -0.21336500346660614f, 0x0e032b6278d243efull},
        {'E', 29, 0.18031823635101318f, -0.0450299046933651f, 0x00a11ebf7c01c7f0ull},
        {'F', 21, 0.6738898158073425f, -0.07764289528131485f, 0x7d670e42f62fa258ull},
        {'G', 10, 0.9174030423164368f, -0.8710321187973022f, 0x8dbe9750b3add2edull},
        {'H', 39, 0.09625371545553207f, -0.03530113026499748f, 0xe5de59dc8d1e3ad7ull},
        {'J', 5, 0.6044757962226868f, -0.9090213179588318f, 0xac311922d5243eadull},
    };
    WavetableCache cache;
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.letter);
        const PipeModel& model = modelFor(g.letter);
        EXPECT_EQ(model.formant ? model.formantHarmonics - 1
                                : static_cast<int32_t>(model.harmonics.size()),
                  g.harmonicCount);
        const Wavetable* table = tableFor(cache, g.letter, 220.0, 220.0, 48000.0);
        EXPECT_EQ(table->samples[300], g.sample300);
        EXPECT_EQ(table->samples[2900], g.sample2900);
        EXPECT_EQ(testing_support::bitsHash(table->samples), g.tableHash);
    }
}

// The recipes' other fields as listed: a slipped digit here changes the sound of a whole family
// of stops. The spectra are checked above, through the tables they build.
TEST(PipeModel, RecipesAsListed) {
    struct Row {
        char letter;
        int32_t formantHarmonics;
        float attack, chiff, noiseLevel, chiffPitch, chiffQ;
        bool breathy;
        float vibratoDepth, vibratoRate, tremoloDepth, overshoot, overshootTime, onsetBend, drive,
            directness;
    };
    const Row rows[] = {
        {'A', 0, 0.045f, 0.1f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'B', 0, 0.05f, 0.45f, 0.05f, 5, 0.7f, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'C', 0, 0.03f, 0.06f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'D', 0, 0.09f, 0.05f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'E', 30, 0.02f, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'F', 22, 0.03f, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'G', 0, 0.22f, 0.18f, 0, 0, 0, true, 6, 4.6f, 10, 0, 0, 0, 0, 0},
        {'H', 40, 0.012f, 0, 0, 0, 0, false, 0, 0, 0, 1.25f, 0.06f, 35, 0.35f, 0.5f},
        {'J', 0, 0.05f, 0.3f, 0.04f, 5, 0.7f, false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const PipeModel& m = modelFor(row.letter);
        SCOPED_TRACE(row.letter);
        EXPECT_EQ(m.formant, row.formantHarmonics != 0);
        EXPECT_EQ(m.formantHarmonics, row.formantHarmonics);
        EXPECT_EQ(m.attack, row.attack);
        EXPECT_EQ(m.chiff, row.chiff);
        EXPECT_EQ(m.noiseLevel, row.noiseLevel);
        EXPECT_EQ(m.chiffPitch, row.chiffPitch);
        EXPECT_EQ(m.chiffQ, row.chiffQ);
        EXPECT_EQ(m.breathy, row.breathy);
        EXPECT_EQ(m.vibratoDepth, row.vibratoDepth);
        EXPECT_EQ(m.vibratoRate, row.vibratoRate);
        EXPECT_EQ(m.tremoloDepth, row.tremoloDepth);
        EXPECT_EQ(m.overshoot, row.overshoot);
        EXPECT_EQ(m.overshootTime, row.overshootTime);
        EXPECT_EQ(m.onsetBend, row.onsetBend);
        EXPECT_EQ(m.drive, row.drive);
        EXPECT_EQ(m.directness, row.directness);
    }
    // The formant peaks (also in the spectra above, at one note) and the ranks.
    EXPECT_EQ(modelFor('E').formantCenter, 1500.0f);
    EXPECT_EQ(modelFor('E').formantWidth, 900.0f);
    EXPECT_EQ(modelFor('F').formantCenter, 1100.0f);
    EXPECT_EQ(modelFor('F').formantWidth, 450.0f);
    EXPECT_EQ(modelFor('F').oddBoost, 1.3f);
    EXPECT_EQ(modelFor('H').formantCenter, 2800.0f);
    EXPECT_EQ(modelFor('H').formantWidth, 2200.0f);
    EXPECT_EQ(modelFor('H').oddBoost, 0.0f);
    const std::vector<Rank>& mixture = modelFor('C').ranks;
    ASSERT_EQ(mixture.size(), 3u);
    EXPECT_EQ(mixture[0].ratio, 4.0f);
    EXPECT_EQ(mixture[0].gain, 0.9f);
    EXPECT_EQ(mixture[1].ratio, 6.0f);
    EXPECT_EQ(mixture[1].gain, 0.75f);
    EXPECT_EQ(mixture[2].ratio, 8.0f);
    EXPECT_EQ(mixture[2].gain, 0.65f);
    const std::vector<Rank>& sesquialtera = modelFor('J').ranks;
    ASSERT_EQ(sesquialtera.size(), 2u);
    EXPECT_EQ(sesquialtera[0].ratio, 3.0f);
    EXPECT_EQ(sesquialtera[0].gain, 1.0f);
    EXPECT_EQ(sesquialtera[1].ratio, 5.0f);
    EXPECT_EQ(sesquialtera[1].gain, 0.667f);
    for (char letter : {'A', 'B', 'D', 'E', 'F', 'G', 'H'})
        EXPECT_TRUE(modelFor(letter).ranks.empty()) << letter;
}

}  // namespace
}  // namespace kantorel
