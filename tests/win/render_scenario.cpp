// The comparison scenario (see render_scenario.hpp): chords on several stops with notes inside
// blocks of uneven sizes, stop switches on held keys, a volume ramp, the reverb size moved far
// enough to rebuild the room, the room switched off and on again, and the release tail.
#include "render_scenario.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vst3_test {

namespace {

constexpr ParamID kStop(int stop) { return static_cast<ParamID>(stop + 3); }
constexpr ParamID kVolumeId = 19, kReverbSizeId = 21, kReverbOnId = 22;

struct Step {
    int32 frames;
    std::vector<std::pair<ParamID, double>> changes;  // normalised host values
    std::vector<std::tuple<int32, int16, bool>> notes;
};

std::vector<Step> scenario() {
    std::vector<Step> steps = {
        {512,
         {{kStop(0), 1.0}, {kStop(8), 1.0}},
         {{0, 48, true}, {100, 55, true}, {311, 60, true}}},
        {333, {}, {{17, 64, true}}},
        {1024, {{kStop(9), 1.0}, {kStop(14), 1.0}}, {}},  // reed and compound stops join held keys
        {700, {{kVolumeId, 0.9}}, {{699, 67, true}}},
        {512, {{kReverbSizeId, 0.8}}, {{5, 48, false}}},  // room rebuilt at a larger size
        {4096, {{kStop(1), 0.0}, {kStop(13), 1.0}}, {{2000, 72, true}, {4095, 55, false}}},
        {2048, {{kReverbOnId, 0.0}}, {}},
        {2048, {{kReverbOnId, 1.0}, {kReverbSizeId, 0.1}}, {{1, 36, true}}},
        {3000, {{kVolumeId, 0.4}}, {{0, 60, false}, {1, 64, false}, {2, 67, false}}},
        {8000, {}, {{4000, 72, false}, {4001, 36, false}}},
    };
    for (int tail = 0; tail < 20; ++tail) steps.push_back({1024, {}, {}});
    return steps;
}

}  // namespace

std::vector<float> renderScenario(Module& module, std::string& error) {
    if (!module.ok()) {
        error = "module not loaded: " + module.error();
        return {};
    }
    HostApplication* host = new HostApplication();
    std::vector<float> output;
    {
        Instance instance(module, host, nullptr);
        if (!instance.ok()) {
            error = "no instance";
            host->release();
            return {};
        }
        // Offline: the room is rebuilt within the block that changes it, so both modules give
        // the same samples whatever the scheduling of a room builder.
        ProcessSetup setup{kOffline, kSample32, 8192, kScenarioRate};
        if (instance.processor->setupProcessing(setup) != kResultOk ||
            instance.component->setActive(true) != kResultOk ||
            instance.processor->setProcessing(true) != kResultOk) {
            error = "activation refused";
            host->release();
            return {};
        }
        std::vector<float> left(8192), right(8192);
        for (const Step& step : scenario()) {
            ParameterChanges* in = new ParameterChanges();
            ParameterChanges* out = new ParameterChanges();
            EventList* events = new EventList();
            for (const auto& [id, value] : step.changes) in->add(id, value);
            for (const auto& [offset, key, on] : step.notes) {
                if (on)
                    events->noteOn(offset, key, 0.8f, 2);
                else
                    events->noteOff(offset, key, 0.0f, 2);
            }
            const tresult result = processBlock(instance.processor, left.data(), right.data(),
                                                step.frames, in, out, events);
            in->release();
            out->release();
            events->release();
            if (result != kResultOk) {
                error = "process refused";
                output.clear();
                break;
            }
            for (int32 frame = 0; frame < step.frames; ++frame) {
                output.push_back(left[frame]);
                output.push_back(right[frame]);
            }
        }
        instance.processor->setProcessing(false);
    }
    host->release();
    return output;
}

}  // namespace vst3_test
