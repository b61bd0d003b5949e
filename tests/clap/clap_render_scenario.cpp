// The CLAP comparison scenario (see clap_render_scenario.hpp): chords on several stops with notes
// inside blocks of uneven sizes, in both note dialects, stop switches on held keys, a volume
// change, the room rebuilt at another size and switched off and on, the all-notes-off controller
// and the release tail.
#include "clap/clap_render_scenario.hpp"

#include <tuple>
#include <utility>

namespace clap_test {

namespace {

constexpr Id kVolume = 16, kReverbSize = 18, kReverbOn = 19;

struct Step {
    uint32_t frames;
    std::vector<std::pair<Id, double>> changes;  // plain values
    // (frame, key, on, as MIDI bytes)
    std::vector<std::tuple<uint32_t, int16_t, bool, bool>> notes;
};

std::vector<Step> scenario() {
    std::vector<Step> steps = {
        {512,
         {{0, 1.0}, {8, 1.0}},
         {{0, 48, true, false}, {100, 55, true, true}, {311, 60, true, false}}},
        {333, {}, {{17, 64, true, true}}},
        {1024, {{9, 1.0}, {14, 1.0}}, {}},  // reed and compound stops join held keys
        {700, {{kVolume, 90.0}}, {{699, 67, true, false}}},
        {512, {{kReverbSize, 80.0}}, {{5, 48, false, true}}},  // room rebuilt at a larger size
        {4096, {{1, 0.0}, {13, 1.0}}, {{2000, 72, true, false}, {4095, 55, false, false}}},
        {2048, {{kReverbOn, 0.0}}, {}},
        {2048, {{kReverbOn, 1.0}, {kReverbSize, 10.0}}, {{1, 36, true, true}}},
        {3000, {{kVolume, 40.0}}, {{0, 60, false, false}, {1, 64, false, true}}},
        {8000, {}, {{4000, 72, false, false}}},
    };
    for (int tail = 0; tail < 20; ++tail) steps.push_back({1024, {}, {}});
    return steps;
}

}  // namespace

std::vector<float> renderClapScenario(const Module& module, std::string& error) {
    if (!module.ok()) {
        error = "module not loaded: " + module.error();
        return {};
    }
    TestHost host;
    Instance instance(module, host);
    if (!instance.ok()) {
        error = "no instance";
        return {};
    }
    // Offline: the room is rebuilt within the block that changes it, so both modules give the
    // same samples whatever the scheduling of a room builder.
    const auto* render = instance.extension<PluginRender>(kExtRender);
    if (render == nullptr || !render->set(instance.plugin, render_mode::kOffline) ||
        !instance.activate(kClapScenarioRate, 8192)) {
        error = "activation refused";
        return {};
    }
    std::vector<float> output;
    std::vector<float> left(8192), right(8192);
    const std::vector<Step> steps = scenario();
    for (const Step& step : steps) {
        InputEventList events;
        for (const auto& [id, value] : step.changes) events.paramValue(0, id, value);
        for (const auto& [frame, key, on, asMidi] : step.notes) {
            if (asMidi)
                events.midi(frame, on ? 0x92 : 0x82, static_cast<uint8_t>(key), on ? 100 : 0);
            else if (on)
                events.noteOn(frame, key, 0.8, 2);
            else
                events.noteOff(frame, key, 2);
        }
        if (&step == &steps.back()) events.midi(0, 0xB0, 123, 0);  // whatever still sounds
        if (instance.process(left.data(), right.data(), step.frames, &events) !=
            process_status::kContinue) {
            error = "process refused";
            return {};
        }
        for (uint32_t frame = 0; frame < step.frames; ++frame) {
            output.push_back(left[frame]);
            output.push_back(right[frame]);
        }
    }
    return output;
}

}  // namespace clap_test
