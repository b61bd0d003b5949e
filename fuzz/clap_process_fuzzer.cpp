// The CLAP adapter's process() under libFuzzer, fed as a careless host would feed it: blocks of
// any size up to the announced maximum, note events (CLAP and MIDI dialects) at any time (past
// the block, out of order), of other spaces and types, with short records, other ports and keys
// out of range; parameter events with unknown and read-only ids and any value (NaN, infinities,
// far outside the range); flushes between blocks and resets. Whatever comes in, the plug-in must
// neither crash nor trip a sanitizer, must write every frame of the block with a finite sample,
// and must report only values inside their parameters' ranges.
//
// Activation prepares the room and takes most of a second under the sanitizers, so one active
// instance per sample rate (44.1 and 96 kHz) serves all inputs. Each input starts by loading the
// saved state the instance had when it was activated, so the parameters never carry over from
// one input to the next; notes still sounding from earlier inputs do, as in a host.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clap_test_host.hpp"
#include "editor.hpp"

// The module's entry, linked into the fuzzer with the whole adapter.
extern "C" const kit::clap::PluginEntry clap_entry;

// No editor in this program.
std::unique_ptr<kit::clap::Editor> kit::clap::Editor::make(kit::clap::Instance&) { return nullptr; }

namespace {

using namespace clap_test;

constexpr uint32_t kMaxBlock = 4096;
// At most this many frames per input (one full block and some small ones), so that an input
// runs in tens of milliseconds under the sanitizers.
constexpr uint32_t kFrameBudget = kMaxBlock + 1024;

// A time in a block of `frames`: mostly inside it, else at its edge or far outside.
uint32_t timeIn(FuzzedDataProvider& input, uint32_t frames) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return frames;
    case 1: return input.ConsumeIntegral<uint32_t>();
    case 2: return std::numeric_limits<uint32_t>::max();
    default: return input.ConsumeIntegralInRange<uint32_t>(0, frames > 0 ? frames - 1 : 0);
    }
}

// A value: mostly an ordinary one, else one a host should never send.
double valueOf(FuzzedDataProvider& input) {
    constexpr double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   -0.0,
                                   -1.0,
                                   1.0e300,
                                   std::numeric_limits<double>::denorm_min(),
                                   0.5,
                                   1.0};
    const int choice = input.ConsumeIntegralInRange<int>(0, 15);
    if (choice < static_cast<int>(std::size(kSpecial))) return kSpecial[choice];
    return input.ConsumeFloatingPointInRange<double>(-10.0, 200.0);
}

void addEvents(FuzzedDataProvider& input, InputEventList& list, uint32_t frames) {
    // Past the adapter's events per run now and then, to reach the parts.
    const int count = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(0, 16)
                                          : input.ConsumeIntegralInRange<int>(0, 2100);
    for (int index = 0; index < count; ++index) {
        const uint32_t time = timeIn(input, frames);
        const uint8_t kind = input.ConsumeIntegral<uint8_t>();
        if (kind < 80) {
            NoteEvent note{{sizeof(NoteEvent), time, kCoreEventSpace,
                            kind < 40 ? event_type::kNoteOn : event_type::kNoteOff, 0},
                           -1,
                           static_cast<int16_t>(input.ConsumeIntegralInRange<int>(0, 15) == 0),
                           input.ConsumeIntegralInRange<int16_t>(-1, 16),
                           input.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                               ? input.ConsumeIntegral<int16_t>()
                               : input.ConsumeIntegralInRange<int16_t>(0, 127),
                           valueOf(input)};
            list.add(note);
        } else if (kind < 150) {
            list.midi(time, input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                      input.ConsumeIntegral<uint8_t>());
        } else if (kind < 220) {
            const Id id = input.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                              ? input.ConsumeIntegral<Id>()
                              : input.ConsumeIntegralInRange<Id>(0, 23);
            list.paramValue(time, id, valueOf(input));
        } else {
            // Another space, an unknown type or a record shorter than its type needs.
            NoteEvent odd{
                {input.ConsumeIntegralInRange<uint32_t>(sizeof(EventHeader), sizeof(NoteEvent)),
                 time, input.ConsumeIntegralInRange<uint16_t>(0, 2),
                 input.ConsumeIntegralInRange<uint16_t>(0, 20), 0},
                -1,
                0,
                0,
                60,
                1.0};
            list.add(odd);
        }
    }
}

// One active instance, and the saved state it had on activation.
struct Active {
    explicit Active(double rate) : instance(factory(), host) {
        if (!instance.ok() || !instance.activate(rate, kMaxBlock)) std::abort();
        initialState = instance.save();
        if (initialState.empty()) std::abort();
    }
    static const PluginFactory* factory() {
        static const bool initialised = clap_entry.init("clap_process_fuzzer");
        if (!initialised) std::abort();
        return static_cast<const PluginFactory*>(clap_entry.getFactory(kPluginFactoryId));
    }
    TestHost host;
    clap_test::Instance instance;
    std::string initialState;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static Active at44100(44100.0), at96000(96000.0);
    Active& active = input.ConsumeBool() ? at96000 : at44100;
    clap_test::Instance& instance = active.instance;
    if (!instance.load(active.initialState)) std::abort();

    uint32_t budget = kFrameBudget;
    const int calls = input.ConsumeIntegralInRange<int>(1, 6);
    for (int call = 0; call < calls && budget > 0; ++call) {
        const uint32_t frames =
            std::min(budget, input.ConsumeIntegralInRange<uint32_t>(0, kMaxBlock));
        budget -= frames > 0 ? frames : 1;
        InputEventList events;
        addEvents(input, events, frames);
        OutputEventList out(input.ConsumeIntegralInRange<size_t>(0, 64));
        switch (input.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:  // a flush between blocks, with the processing stopped
            instance.plugin->stopProcessing(instance.plugin);
            instance.params->flush(instance.plugin, events.list(), out.list());
            instance.plugin->startProcessing(instance.plugin);
            continue;
        case 1: instance.plugin->reset(instance.plugin); break;
        default: break;
        }
        // Exactly the block, on the heap, so that a write past it is caught; filled with NaN so
        // that a frame left unwritten shows.
        std::vector<float> left(frames, std::nanf("")), right(frames, std::nanf(""));
        if (instance.process(left.data(), right.data(), frames, &events, &out) !=
            process_status::kContinue)
            std::abort();
        for (uint32_t frame = 0; frame < frames; ++frame)
            if (!std::isfinite(left[frame]) || !std::isfinite(right[frame])) std::abort();
        for (const auto& [id, value] : out.values()) {
            ParamInfo info{};
            if (!instance.params->getInfo(instance.plugin, id, &info)) std::abort();
            if (!(value >= info.minValue && value <= info.maxValue)) std::abort();
        }
    }
    return 0;
}
