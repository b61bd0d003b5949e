// Pipe model lookup and the recipes' constant data.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "pipe_model.hpp"
#include "stop_table.hpp"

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

// The recipes as listed: a slipped digit here changes the sound of a whole family of stops.
TEST(PipeModel, RecipesAsListed) {
    struct Row {
        char letter;
        size_t harmonicCount;
        int32_t formantHarmonics;
        float attack, chiff, noiseLevel, chiffPitch, chiffQ;
        bool breathy;
        float vibratoDepth, vibratoRate, tremoloDepth, overshoot, overshootTime, onsetBend, drive,
            directness;
    };
    const Row rows[] = {
        {'A', 12, 0, 0.045f, 0.1f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'B', 4, 0, 0.05f, 0.45f, 0.05f, 5, 0.7f, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'C', 3, 0, 0.03f, 0.06f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'D', 16, 0, 0.09f, 0.05f, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'E', 0, 30, 0.02f, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'F', 0, 22, 0.03f, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {'G', 10, 0, 0.22f, 0.18f, 0, 0, 0, true, 6, 4.6f, 10, 0, 0, 0, 0, 0},
        {'H', 0, 40, 0.012f, 0, 0, 0, 0, false, 0, 0, 0, 1.25f, 0.06f, 35, 0.35f, 0.5f},
        {'J', 5, 0, 0.05f, 0.3f, 0.04f, 5, 0.7f, false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const PipeModel& m = modelFor(row.letter);
        SCOPED_TRACE(row.letter);
        EXPECT_EQ(m.harmonics.size(), row.harmonicCount);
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
    // Spectra are checked through the tables they build; the formant peaks and ranks here.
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
    for (char letter : {'A', 'B', 'D', 'E', 'F', 'G', 'H'}) EXPECT_TRUE(modelFor(letter).ranks.empty()) << letter;
}

}  // namespace
}  // namespace kantorel
