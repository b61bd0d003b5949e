// The audio-thread paths of the engine take no memory: voice start once the tables exist, voice
// rendering, and whole-engine rendering once the room's work arrays have their size.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "organ_engine.hpp"

#include "counting_allocator.hpp"
#include "engine/engine_test_support.hpp"

using namespace kantorel;

namespace {

// Returns how far the counting allocator's total rose during one call of work, so 0 means the work
// made no allocation that counter records.
long allocationsDuring(auto&& work) {
    const long before = kantorel::testing::allocationCount.load();
    work();
    return kantorel::testing::allocationCount.load() - before;
}

TEST(EngineAllocation, StartAndRenderTakeNoMemoryOnceTablesExist) {
    auto engine = std::make_unique<OrganEngine>();
    testing_support::applyNewPluginSettings(*engine, true);
    engine->stopEngaged.fill(true);
    // Preparation runs before the measured span, so whatever it allocates is not counted.
    prepare(*engine, 48000.0);
    // The output buffers are made here, outside the lambda, so their own allocations stay out of
    // the count.
    std::vector<float> left(1024), right(1024), send(1024);
    const long taken = allocationsDuring([&] {
        // Starts keys 0, 5, …, 125 (26 per stop); once firstFreeVoice finds no free voice, further
        // starts are skipped rather than failing.
        for (int32_t stop = 0; stop < kStopCount; ++stop)
            for (int32_t key = 0; key < 128; key += 5)
                if (Voice* voice = firstFreeVoice(*engine)) startVoice(*engine, *voice, stop, key);
        // Only allocations are checked: the samples written to left, right and send are never
        // inspected.
        for (int block = 0; block < 4; ++block)
            for (Voice& voice : engine->voices)
                if (voice.active) renderVoice(voice, left.data(), right.data(), send.data(), 1024);
    });
    EXPECT_EQ(taken, 0);
}

TEST(EngineAllocation, RenderTakesNoMemoryAfterTheFirstPartition) {
    auto engine = std::make_unique<OrganEngine>();
    testing_support::applyNewPluginSettings(*engine, true);
    engine->stopEngaged.fill(true);
    prepare(*engine, 48000.0);
    std::vector<float> left(3000), right(3000);
    render(*engine, left.data(), right.data(), 600);  // first partition step sizes the work arrays
    const long taken = allocationsDuring([&] {
        for (int32_t key = 40; key < 52; ++key)
            for (int32_t stop = 0; stop < kStopCount; ++stop)
                if (Voice* voice = firstFreeVoice(*engine)) startVoice(*engine, *voice, stop, key);
        for (int block = 0; block < 20; ++block) {
            // Half-way through, every voice is released (active or not), so the last ten blocks
            // measure the release path as well.
            if (block == 10)
                for (Voice& voice : engine->voices) releaseVoice(voice);
            // Twenty blocks of 2500 frames are 50000 frames, about 1.04 s at 48 kHz, which crosses
            // many partition steps.
            render(*engine, left.data(), right.data(), 2500);
        }
    });
    EXPECT_EQ(taken, 0);
}

}  // namespace
