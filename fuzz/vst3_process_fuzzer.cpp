// The VST3 component's process() under libFuzzer, fed as a careless host would feed it: blocks of
// any size up to the announced maximum, note events at any offset (past the block, negative, out
// of order), on other buses, of other types, with keys and velocities out of range, and
// parameter queues with unknown and read-only ids, any number of points, any offsets and any
// values (NaN, infinities, outside 0..1). Whatever comes in, the component must neither crash
// nor trip a sanitizer, must write every frame of the block with a finite sample, and must report
// its output parameters as normalised values.
//
// Activation prepares the room and takes most of a second under the sanitizers, so one active
// instance per sample rate (44.1 and 96 kHz) serves all inputs. Each input starts by loading the
// saved state the instance had when it was activated, so the parameters never carry over from
// one input to the next; notes still sounding from earlier inputs do, as in a host.
// An input decodes into: the rate, then several process calls, each with its frames (0..4096;
// 0 is a parameter flush), its parameter queues and its events.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "component.hpp"
#include "editor_link.hpp"
#include "vst3_test_host.hpp"

// No editor in this program.
kit::vst3::IPlugView* kit::vst3::createEditorView(EditorLink*) { return nullptr; }

namespace {

using namespace kit::vst3;

constexpr int32 kMaxBlock = 4096;
// At most this many frames per input (one full block and some small ones), so that an input
// runs in tens of milliseconds under the sanitizers.
constexpr int32 kFrameBudget = kMaxBlock + 1024;

template <typename T>
struct Ref {  // holds one reference of a host object
    explicit Ref(T* object) : get(object) {}
    ~Ref() { get->release(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get;
};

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

// One active instance, and the saved state it had on activation.
struct Active {
    explicit Active(double rate) : component(new Component()) {
        static Ref<vst3_test::HostApplication> host(new vst3_test::HostApplication());
        ProcessSetup setup{kRealtime, kSample32, kMaxBlock, rate};
        if (component.get->initialize(host.get) != kResultOk ||
            component.get->setupProcessing(setup) != kResultOk ||
            component.get->setActive(1) != kResultOk ||
            component.get->setProcessing(1) != kResultOk ||
            component.get->getState(initialState.get) != kResultOk)
            std::abort();
    }
    Ref<Component> component;
    Ref<vst3_test::MemoryStream> initialState{new vst3_test::MemoryStream()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static Active at44100(44100.0), at96000(96000.0);
    Active& active = input.ConsumeBool() ? at96000 : at44100;
    Component* component = active.component.get;
    Ref<vst3_test::MemoryStream> state(
        new vst3_test::MemoryStream(active.initialState.get->bytes()));
    if (component->setState(state.get) != kResultOk) std::abort();

    int32 budget = kFrameBudget;
    const int calls = input.ConsumeIntegralInRange<int>(1, 6);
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
    return 0;
}
