// The VST3 component's process() under libFuzzer, fed as a careless host would feed it: blocks of
// any size up to the announced maximum, note events at any offset (past the block, negative, out
// of order), on other buses, of other types, with keys and velocities out of range, and
// parameter queues with unknown and read-only ids, any number of points, any offsets and any
// values (NaN, infinities, outside 0..1). Whatever comes in, the component must neither crash
// nor trip a sanitizer, must write every frame of the block with a finite sample, and must report
// its output parameters as normalised values.
//
// Cheap per input, reaching what it did: four components are made and activated once, in
// real-time and in offline processing at 2000 and 8000 Hz (kantorel-render's lowest rate). Rates
// this low keep a room build short under the sanitizers and let a real-time room change land
// within one input (0.2 s of audio: 400 and 1600 frames), so that the room's build, the wait for
// a late one and the swap all run, and offline the build in the cycle; the room's head filter
// runs at both. At the end of each input the component gets back the saved state it had on
// activation and its plug-in is returned to its activation (Kantorel::resetToActivation, which
// keeps the prepared wavetables, a room response already built and the room builder's thread,
// and lets a build under way finish, so that no allocation outlives the input); it is then
// compared with an untouched twin, field by field, and an incomplete reset stops the run. So
// every input starts from the same place and a finding reproduces from its input alone (the
// component's own record of the output values it last reported is not reset; it only decides
// whether one is sent). An input decodes into: the component, then up to eight process calls, each
// with its frames (0..1024; 0 is a parameter flush), its parameter queues and its events, at most
// kFrameBudget frames in all.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "component.hpp"
#include "editor_link.hpp"
#include "kantorel.hpp"
#include "vst3_test_host.hpp"

// No editor in this program.
kit::vst3::IPlugView* kit::vst3::createEditorView(EditorLink*) { return nullptr; }

namespace {

using namespace kit::vst3;
using vst3_test::Ref;

constexpr int32 kMaxBlock = 1024;
// At most this many frames per input: enough for a real-time room change seen in the first
// calls to land at either rate, few enough that an input runs in a few milliseconds.
constexpr int32 kFrameBudget = 2048;

// An offset into a block of `frames`: mostly inside it, else at its edges or far outside.
int32 offsetIn(FuzzedDataProvider& input, int32 frames) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return -1;
    case 1: return frames;
    case 2: return input.ConsumeIntegral<int32>();
    case 3: return std::numeric_limits<int32>::max();
    default: return input.ConsumeIntegralInRange<int32>(0, frames > 0 ? frames - 1 : 0);
    }
}

// A normalised value: mostly inside 0..1, else one a host should never send.
double valueOf(FuzzedDataProvider& input) {
    constexpr double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   -0.0,
                                   -1.0,
                                   2.0,
                                   1.0e300,
                                   std::numeric_limits<double>::denorm_min(),
                                   1.0};
    const int choice = input.ConsumeIntegralInRange<int>(0, 15);
    if (choice < static_cast<int>(std::size(kSpecial))) return kSpecial[choice];
    return input.ConsumeProbability<double>();
}

float velocityOf(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -1.0f;
    case 3: return 3.0f;
    default: return input.ConsumeProbability<float>();
    }
}

void addEvents(FuzzedDataProvider& input, vst3_test::EventList& list, int32 frames) {
    // Past Component::kMaxMidiEvents now and then, to reach the cut-off.
    const int count = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(0, 16)
                                          : input.ConsumeIntegralInRange<int>(0, 2100);
    for (int index = 0; index < count; ++index) {
        Event event{};
        const uint8_t kind = input.ConsumeIntegral<uint8_t>();
        event.type = kind < 112   ? Event::kNoteOnEvent
                     : kind < 224 ? Event::kNoteOffEvent
                                  : static_cast<uint16>(kind - 222);  // data, pressure, ...
        event.busIndex = input.ConsumeIntegralInRange<uint8_t>(0, 15) == 0 ? 1 : 0;
        event.sampleOffset = offsetIn(input, frames);
        const int16 channel = input.ConsumeIntegralInRange<int16>(-1, 16);
        const int16 pitch = input.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                                ? input.ConsumeIntegral<int16>()
                                : input.ConsumeIntegralInRange<int16>(0, 127);
        const float velocity = velocityOf(input);
        if (event.type == Event::kNoteOffEvent)
            event.noteOff = NoteOffEvent{channel, pitch, velocity, -1, 0.0f};
        else
            event.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, 0, -1};
        list.addEvent(event);
    }
}

void addParameterChanges(FuzzedDataProvider& input, vst3_test::ParameterChanges& changes,
                         int32 frames) {
    const int queues = input.ConsumeIntegralInRange<int>(0, 8);
    for (int queue = 0; queue < queues; ++queue) {
        // The plug-in's ids and the read-only ones below them, mostly; sometimes any id.
        const ParamID id = input.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                               ? input.ConsumeIntegral<ParamID>()
                               : input.ConsumeIntegralInRange<ParamID>(0, 31);
        int32 index = 0;
        IParamValueQueue* values = changes.addParameterData(id, index);
        const int points = input.ConsumeIntegralInRange<int>(0, 6);
        for (int point = 0; point < points; ++point) {
            int32 pointIndex = 0;
            values->addPoint(offsetIn(input, frames), valueOf(input), pointIndex);
        }
    }
}

// One active component, and the saved state it had on activation.
struct Active {
    Active(double rate, int32 mode) : component(new Component()) {
        static Ref<vst3_test::HostApplication> host(new vst3_test::HostApplication());
        ProcessSetup setup{mode, kSample32, kMaxBlock, rate};
        if (component.get->initialize(host.get) != kResultOk ||
            component.get->setupProcessing(setup) != kResultOk ||
            component.get->setActive(1) != kResultOk ||
            component.get->setProcessing(1) != kResultOk ||
            component.get->getState(initialState.get) != kResultOk)
            std::abort();
    }
    kantorel::Kantorel& plugin() {
        return static_cast<kantorel::Kantorel&>(component.get->pluginInstance().plugin());
    }
    Ref<Component> component;
    Ref<vst3_test::MemoryStream> initialState{new vst3_test::MemoryStream()};
};

template <typename T>
bool sameVector(const std::vector<T>& first, const std::vector<T>& second) {
    return first.size() == second.size() &&
           (first.empty() ||
            std::memcmp(first.data(), second.data(), first.size() * sizeof(T)) == 0);
}

bool sameStage(const kantorel::DynamicsStage& a, const kantorel::DynamicsStage& b) {
    return a.smoothedGain == b.smoothedGain && a.ringIndex == b.ringIndex &&
           a.runningMax == b.runningMax && a.makeup == b.makeup && a.curvature == b.curvature &&
           sameVector(a.delayLeft, b.delayLeft) && sameVector(a.delayRight, b.delayRight) &&
           sameVector(a.peakRing, b.peakRing);
}

// Everything of a room that sounds: settings, gains, response, history and positions; not the
// transform's work arrays, which every partition step overwrites before reading.
bool sameRoom(const kantorel::ConvolutionReverb& a, const kantorel::ConvolutionReverb& b) {
    return a.enabled == b.enabled && a.size == b.size && a.dryGain == b.dryGain &&
           a.wetGain == b.wetGain && a.sampleRate == b.sampleRate &&
           a.transform.size == b.transform.size && a.headIndex == b.headIndex &&
           a.headActive == b.headActive && a.partitionCount == b.partitionCount &&
           a.historyPos == b.historyPos && a.blockPos == b.blockPos &&
           a.silentBlocks == b.silentBlocks && a.spectraFinite == b.spectraFinite &&
           sameVector(a.headTaps[0], b.headTaps[0]) && sameVector(a.headTaps[1], b.headTaps[1]) &&
           sameVector(a.headHistory, b.headHistory) &&
           sameVector(a.partitionSpectra[0], b.partitionSpectra[0]) &&
           sameVector(a.partitionSpectra[1], b.partitionSpectra[1]) &&
           sameVector(a.spectrumHistory, b.spectrumHistory) &&
           sameVector(a.inputBuffer, b.inputBuffer) && sameVector(a.wetOut[0], b.wetOut[0]) &&
           sameVector(a.wetOut[1], b.wetOut[1]);
}

// A reset plug-in against its untouched twin: the cells, the stream's count and the change on
// its way, and the engine (a free voice's other fields do not count: a start sets them all).
bool sameAsPristine(Active& reset, Active& pristine) {
    kantorel::Kantorel& a = reset.plugin();
    kantorel::Kantorel& b = pristine.plugin();
    for (uint32_t index = 0; index < a.parameterCount(); ++index) {
        const float first = a.getParameterValue(index), second = b.getParameterValue(index);
        if (std::memcmp(&first, &second, sizeof first) != 0) return false;
    }
    if (a.streamFrame() != b.streamFrame() || a.roomChangePending() != b.roomChangePending())
        return false;
    const kantorel::OrganEngine& x = a.engine();
    const kantorel::OrganEngine& y = b.engine();
    for (size_t index = 0; index < x.voices.size(); ++index)
        if (x.voices[index].active || y.voices[index].active) return false;
    return x.stopEngaged == y.stopEngaged && x.volume == y.volume && x.voiceSeed == y.voiceSeed &&
           x.sampleRate == y.sampleRate && x.keyMap.held == y.keyMap.held &&
           x.wavetableCache.tables.size() == y.wavetableCache.tables.size() &&
           sameStage(x.dynamics.stage1, y.dynamics.stage1) &&
           sameStage(x.dynamics.stage2, y.dynamics.stage2) && sameRoom(x.reverb, y.reverb);
}

// Each component the inputs play, with its untouched twin.
struct Setup {
    Setup(double rate, int32 mode) : used(rate, mode), pristine(rate, mode) {}
    Active used, pristine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static Setup setups[] = {
        {2000.0, kRealtime}, {2000.0, kOffline}, {8000.0, kRealtime}, {8000.0, kOffline}};
    Setup& setup = setups[input.ConsumeIntegralInRange<size_t>(0, std::size(setups) - 1)];
    Component* component = setup.used.component.get;

    int32 budget = kFrameBudget;
    const int calls = input.ConsumeIntegralInRange<int>(1, 8);
    for (int call = 0; call < calls && budget > 0; ++call) {
        const int32 frames = std::min(budget, input.ConsumeIntegralInRange<int32>(0, kMaxBlock));
        budget -= frames > 0 ? frames : 1;
        Ref<vst3_test::EventList> events(new vst3_test::EventList());
        Ref<vst3_test::ParameterChanges> changes(new vst3_test::ParameterChanges());
        Ref<vst3_test::ParameterChanges> outputs(new vst3_test::ParameterChanges());
        addParameterChanges(input, *changes.get, frames);
        addEvents(input, *events.get, frames);

        // Exactly the block, on the heap, so that a write past it is caught; filled with NaN so
        // that a frame left unwritten shows.
        std::vector<float> left(static_cast<size_t>(frames), std::nanf(""));
        std::vector<float> right(static_cast<size_t>(frames), std::nanf(""));
        if (vst3_test::processBlock(component, left.data(), right.data(), frames, changes.get,
                                    outputs.get, events.get) != kResultOk)
            std::abort();
        for (int32 frame = 0; frame < frames; ++frame)
            if (!std::isfinite(left[frame]) || !std::isfinite(right[frame])) std::abort();
        for (int32 queue = 0; queue < outputs.get->getParameterCount(); ++queue) {
            IParamValueQueue* reported = outputs.get->getParameterData(queue);
            for (int32 point = 0; point < reported->getPointCount(); ++point) {
                int32 offset = 0;
                ParamValue value = 0.0;
                reported->getPoint(point, offset, value);
                if (!(value >= 0.0 && value <= 1.0)) std::abort();
            }
        }
    }

    // Back to the start for the next input, within this one: a room build still running would
    // otherwise allocate across the inputs, which libFuzzer takes for a leak.
    Ref<vst3_test::MemoryStream> state(
        new vst3_test::MemoryStream(setup.used.initialState.get->bytes()));
    if (component->setState(state.get) != kResultOk) std::abort();
    setup.used.plugin().resetToActivation();
    if (!sameAsPristine(setup.used, setup.pristine)) std::abort();
    return 0;
}
