// The processing cycle allocates nothing while notes and parameter changes (other than the room)
// flow through it. Global operator new is replaced in this program to count every allocation.
#include <gtest/gtest.h>


#include "plugin_host_fixture.hpp"

#include "counting_allocator.hpp"

namespace {
int* volatile escapedProbe = nullptr;  // keeps the compiler from eliding the probe allocation
}

namespace kantorel {
namespace {

using testing::midiEvent;
using testing::noteOff;
using testing::noteOn;
using testing::PluginHost;

TEST(PluginAllocation, TheCycleAllocatesNothingForNotesAndParameters) {
    PluginHost host;
    // Warm up: the room's transform work arrays take their size at their first partition.
    host.run(2048, {noteOn(0, 60)});
    host.run(2048, {noteOff(0, 60)});

    // Events prepared before counting, as a host's event list would be.
    std::vector<std::vector<kit::MidiEvent>> blocks;
    for (int block = 0; block < 40; ++block) {
        std::vector<kit::MidiEvent> events;
        const auto key = static_cast<uint8_t>(36 + block);
        events.push_back(noteOn(static_cast<uint32_t>(block * 11 % 256), key));
        events.push_back(noteOn(300, static_cast<uint8_t>(key + 7)));
        if (block % 3 == 2) events.push_back(noteOff(100, static_cast<uint8_t>(key - 2)));
        if (block % 9 == 8) events.push_back(midiEvent(400, {0xB0, 123, 0}));
        if (block % 5 == 4) events.push_back(midiEvent(50, {0xB0, 64, 127}));
        blocks.push_back(events);
    }
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};

    const long before = testing::allocationCount.load();
    for (int block = 0; block < 40; ++block) {
        host.instance.setParameterValue(static_cast<uint32_t>(block % kStopCount),
                                        block % 2 == 0 ? 1.0f : 0.0f);
        host.instance.setParameterValue(kParameterVolume, static_cast<float>(40 + block));
        host.instance.setParameterValue(kParameterReverbSize, 33.0f + 0.01f * block);  // < 0.5
        host.instance.run(nullptr, outputs, 512, blocks[block].data(),
                          static_cast<uint32_t>(blocks[block].size()));
        (void)host.instance.getParameterValue(kParameterHeldNotes);
    }
    const long during = testing::allocationCount.load() - before;
    EXPECT_EQ(during, 0);
    // The counter works, and the run above did real work.
    EXPECT_GT(host.activeVoices(), 10);
    escapedProbe = new int(1);
    EXPECT_EQ(testing::allocationCount.load() - before, 1);
    delete escapedProbe;
}

}  // namespace
}  // namespace kantorel
