// The nine recipes. All values are the nearest floats to the decimals shown.
#include "pipe_model.hpp"

#include <map>
#include <stdexcept>

namespace kantorel {
namespace {

// Each family starts from a default-built PipeModel so that no field carries over from the family
// before. No recipe is stored under 'I'.
std::map<char, PipeModel> buildModels() {
    std::map<char, PipeModel> models;
    PipeModel model;

    model = PipeModel{};  // principals
    model.harmonics = {1.0f, 0.62f, 0.42f, 0.3f,   0.2f,   0.15f,
                       0.1f, 0.08f, 0.06f, 0.045f, 0.035f, 0.025f};
    model.attack = 0.045f;
    model.chiff = 0.1f;
    models['A'] = model;

    model = PipeModel{};  // flutes and stopped pipes
    model.harmonics = {1.0f, 0.1f, 0.05f, 0.015f};
    model.attack = 0.05f;
    model.chiff = 0.45f;
    model.noiseLevel = 0.05f;
    model.chiffPitch = 5.0f;
    model.chiffQ = 0.7f;
    models['B'] = model;

    model = PipeModel{};  // mixture
    model.harmonics = {1.0f, 0.35f, 0.18f};
    // Three ranks, at 4, 6 and 8 times the note's frequency, each with its own gain.
    model.ranks = {{4.0f, 0.9f}, {6.0f, 0.75f}, {8.0f, 0.65f}};
    model.attack = 0.03f;
    model.chiff = 0.06f;
    models['C'] = model;

    model = PipeModel{};  // string
    model.harmonics = {1.0f,  0.59f, 0.44f, 0.35f, 0.3f,  0.26f, 0.23f, 0.21f,
                       0.19f, 0.18f, 0.17f, 0.16f, 0.15f, 0.14f, 0.13f, 0.12f};
    model.attack = 0.09f;
    model.chiff = 0.05f;
    models['D'] = model;

    model = PipeModel{};  // trumpet
    model.formant = true;
    model.formantCenter = 1500.0f;
    model.formantWidth = 900.0f;
    // Per the field's comment, this generates harmonics 1 to 29 shaped by the formant rather than
    // from a harmonics list.
    model.formantHarmonics = 30;
    model.attack = 0.02f;
    models['E'] = model;

    model = PipeModel{};  // oboe
    model.formant = true;
    model.formantCenter = 1100.0f;
    model.formantWidth = 450.0f;
    model.formantHarmonics = 22;
    // The only recipe that sets oddBoost; every other family leaves it at 0.
    model.oddBoost = 1.3f;
    model.attack = 0.03f;
    models['F'] = model;

    model = PipeModel{};  // transverse flute
    model.harmonics = {1.0f,   0.292f, 0.087f, 0.165f, 0.037f,
                       0.014f, 0.007f, 0.004f, 0.004f, 0.003f};
    model.attack = 0.22f;
    model.chiff = 0.18f;
    model.breathy = true;
    model.vibratoDepth = 6.0f;
    model.vibratoRate = 4.6f;
    model.tremoloDepth = 10.0f;
    models['G'] = model;

    model = PipeModel{};  // trompeta: bright reed with overshoot, onset bend and saturation
    model.formant = true;
    model.formantCenter = 2800.0f;
    model.formantWidth = 2200.0f;
    model.formantHarmonics = 40;
    model.attack = 0.012f;
    // Overshoot, onset bend and drive are set here and nowhere else among the nine recipes.
    model.overshoot = 1.25f;
    model.overshootTime = 0.06f;
    model.onsetBend = 35.0f;
    model.drive = 0.35f;
    model.directness = 0.5f;
    models['H'] = model;

    model = PipeModel{};  // sesquialtera
    model.harmonics = {1.0f, 0.04f, 0.06f, 0.02f, 0.1f};
    // Two ranks, at 3 and 5 times the note, over a thin harmonic list.
    model.ranks = {{3.0f, 1.0f}, {5.0f, 0.667f}};
    model.attack = 0.05f;
    model.chiff = 0.3f;
    model.noiseLevel = 0.04f;
    model.chiffPitch = 5.0f;
    model.chiffQ = 0.7f;
    models['J'] = model;

    return models;
}

}  // namespace

const PipeModel& modelFor(int32_t letter) {
    // The range check comes before the cast to char, so every value reaching the cast is in 0 to
    // 127. A letter in that range with no recipe, such as 'I' or a lowercase letter, still throws
    // std::out_of_range through map::at.
    static const std::map<char, PipeModel> models = buildModels();
    if (letter < 0 || letter > 127) throw std::out_of_range("no pipe model for that letter");
    return models.at(static_cast<char>(letter));
}

}  // namespace kantorel
