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

// Real-time processing with the room size automated and the room switched off and on: the
// audio thread allocates nothing, while the worker builds every room and the landings happen
// inside the counted blocks, on time and late (where the audio thread waits for the worker).
TEST(PluginAllocation, RealtimeRoomChangesAllocateNothingOnTheAudioThread) {
    PluginHost host(48000.0, false, kit::ProcessMode::realtime);
    for (int32_t stop = 0; stop < kStopCount; ++stop) host.set(static_cast<uint32_t>(stop), 1.0f);
    host.instance.activate();
    std::vector<kit::MidiEvent> chord;
    for (uint8_t key = 36; key < 68; ++key) chord.push_back(noteOn(0, key));  // the pool full
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    const std::vector<kit::MidiEvent> none;

    const long before = testing::threadAllocationCount;
    host.instance.run(nullptr, outputs, 256, chord.data(), static_cast<uint32_t>(chord.size()));
    int landings = 0;
    float lastSize = host.engine().reverb.size;
    for (int block = 0; block < 480; ++block) {
        // An automation ramp written every third block, over and back; the switch off and on
        // twice. In the first half the worker is given its time before each block, so that its
        // builds land on time; in the second half they land late.
        if (block % 3 == 0) {
            const float size =
                20.0f + 0.25f * static_cast<float>(block < 240 ? block : 480 - block);
            host.instance.setParameterValue(kParameterReverbSize, size);
            host.instance.setParameterValue(kParameterReverbOn, block % 200 >= 190 ? 0.0f : 1.0f);
        }
        if (block < 240) {
            ASSERT_TRUE(host.waitForRoomBuild());
        }
        host.instance.run(nullptr, outputs, 256, none.data(), 0);
        if (host.engine().reverb.enabled && host.engine().reverb.size != lastSize) {
            ++landings;
            lastSize = host.engine().reverb.size;
        }
    }
    EXPECT_EQ(testing::threadAllocationCount - before, 0);
    EXPECT_GE(landings, 8);
    EXPECT_GT(host.plugin().lateRoomBlocks(), 0u);
    EXPECT_GT(host.activeVoices(), 480);  // every stop on 32 keys, within its key limits
    EXPECT_GT(host.plugin().roomBuilder().buildsFinished(), 0u);
    EXPECT_EQ(host.plugin().roomBuildsInCycle(), 0u);
    // The per-thread counter works.
    escapedProbe = new int(1);
    EXPECT_EQ(testing::threadAllocationCount - before, 1);
    delete escapedProbe;
}

}  // namespace
}  // namespace kantorel
