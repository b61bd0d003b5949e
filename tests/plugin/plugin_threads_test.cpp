// The state shared between threads: the parameter cells, and in real-time processing the hand-over
// of rooms built by the room builder's worker. Built with the thread sanitizer: another thread
// writes and reads parameters while the audio thread renders and the worker builds, and any
// unsynchronised access between them fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "plugin_host_fixture.hpp"

namespace kantorel {
namespace {

using testing::midiEvent;
using testing::noteOff;
using testing::noteOn;
using testing::PluginHost;

TEST(PluginThreads, ParameterTrafficFromAnotherThreadDuringRun) {
    PluginHost host;
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};

    std::thread editor([&] {
        uint32_t step = 0;
        float sink = 0.0f;
        while (!done.load()) {
            const uint32_t index = step % kParameterCount;
            float value = 0.0f;
            if (index < kStopCount) value = (step / 20) % 2 ? 1.0f : 0.0f;
            if (index == kParameterReverbOn) value = 1.0f;  // the cell is written, the room kept
            if (index == kParameterVolume) value = static_cast<float>(step % 100);
            if (index == kParameterHeldNotes) value = 5.0f;
            // Sizes near the applied one: a rebuild under the sanitizer would take most of the run.
            if (index == kParameterReverbSize)
                value = 33.0f + 0.004f * static_cast<float>(step % 100);
            host.instance.setParameterValue(index, value);
            for (uint32_t read = 0; read < kParameterCount; ++read)
                sink += host.instance.getParameterValue(read);
            ++step;
            writes.fetch_add(1);
        }
        volatile float keep = sink;  // the reads must happen
        (void)keep;
    });

    float maxHeld = 0.0f;
    for (int block = 0; block < 60; ++block) {
        const auto key = static_cast<uint8_t>(48 + block % 24);
        host.run(256,
                 {noteOn(10, key), noteOff(200, static_cast<uint8_t>(key - 3)),
                  midiEvent(250, {0xB0, static_cast<uint8_t>(block % 17 == 16 ? 123 : 7), 0})});
        maxHeld = std::max(maxHeld, host.get(kParameterHeldNotes));
    }
    done.store(true);
    editor.join();

    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(maxHeld, 0.0f);
    EXPECT_LE(maxHeld, 128.0f);
}

// Real-time processing: the editor moves the room size far and switches the room off and on
// while the audio thread renders; the worker builds and hands rooms over, on time or late (then
// the audio thread waits for it). A low rate keeps the builds short under the sanitizer. At the
// end the latest settings are in place.
TEST(PluginThreads, RoomHandOverInRealtimeProcessing) {
    PluginHost host(8000.0, true, kit::ProcessMode::realtime);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        uint32_t step = 0;
        while (!done.load()) {
            host.instance.setParameterValue(kParameterReverbSize,
                                            static_cast<float>(step * 7 % 101));
            host.instance.setParameterValue(kParameterReverbOn, step % 11 == 10 ? 0.0f : 1.0f);
            ++step;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int block = 0; block < 400; ++block)
        host.run(128, {noteOn(0, static_cast<uint8_t>(48 + block % 24))});
    done.store(true);
    editor.join();

    host.set(kParameterReverbOn, 1.0f);
    host.set(kParameterReverbSize, 42.0f);
    // A change on its way lands first, then 42 is built: two delays of 1600 frames at most.
    for (int block = 0; block < 30; ++block) host.run(128);
    EXPECT_FALSE(host.plugin().roomChangePending());
    EXPECT_TRUE(host.engine().reverb.enabled);
    EXPECT_EQ(host.engine().reverb.size, 42.0f);
    EXPECT_GT(host.plugin().roomBuilder().buildsFinished(), 1u);
    host.set(kParameterReverbSize, 90.0f);
    host.run(128);  // destroyed with this build most likely under way
}

}  // namespace
}  // namespace kantorel
