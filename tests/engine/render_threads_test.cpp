// Offline renders with threads lent to the engine against the engine on its own thread, bit for
// bit, and the threads' own contract.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/render_threads.hpp"
#include "organ_engine.hpp"
#include "vector_width.hpp"

using namespace kantorel;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every stop drawn, the room on at size 20 (some 200 partitions), at 48 kHz; no key held.
std::unique_ptr<OrganEngine> everyStopWithTheRoom() {
    auto engine = std::make_unique<OrganEngine>();
    engine->stopEngaged.fill(true);
    engine->reverb.enabled = true;
    engine->reverb.size = 20.0f;
    prepare(*engine, 48000.0);
    return engine;
}

class ThreadedRender : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        limitVectorLanes(GetParam());
        if (vectorLanes() != GetParam()) GTEST_SKIP() << "the processor lacks this width";
    }
    void TearDown() override { limitVectorLanes(8); }
};

// The full organ with the room on, keys struck and released between spans of every kind of
// length (a pass, less, more, a whole chunk and more, one frame), so that passes end short,
// voices end mid-pass and partition steps fall inside spans: 2, 3 and 8 threads give the bits
// of the engine alone, sample for sample. A fourth engine, on 3 threads, is handed lopsided cost
// estimates before every span, so that its pool is cut in odd places, shares left empty among
// them.
TEST_P(ThreadedRender, EveryThreadCountGivesTheBitsOfOne) {
    constexpr uint32_t kSpans[] = {512, 64, 1000, 37, 128, 2500, 1, 300};
    auto alone = everyStopWithTheRoom();
    struct Threaded {
        std::unique_ptr<tools::RenderThreads> threads;
        std::unique_ptr<OrganEngine> engine;
    };
    std::vector<Threaded> threaded;
    for (const int count : {2, 3, 8, 3}) {
        Threaded t{std::make_unique<tools::RenderThreads>(count),
                   std::make_unique<OrganEngine>(*alone)};
        lendWorkers(*t.engine, t.threads.get());
        threaded.push_back(std::move(t));
    }
    std::vector<OrganEngine*> engines{alone.get()};
    for (Threaded& t : threaded) engines.push_back(t.engine.get());

    std::vector<float> expected(2 * 2500), actual(2 * 2500);
    int32_t nextKey = 36;
    for (int span = 0; span < 96; ++span) {
        if (span % 3 == 0) {  // a key with every stop, while the pool has room
            for (OrganEngine* engine : engines)
                for (int32_t stop = 0; stop < kStopCount; ++stop)
                    if (Voice* voice = firstFreeVoice(*engine))
                        startVoice(*engine, *voice, stop, nextKey);
            nextKey = nextKey == 80 ? 36 : nextKey + 1;
        }
        if (span % 4 == 2)  // release the oldest sounding key
            for (OrganEngine* engine : engines) {
                int32_t key = -1;
                for (Voice& voice : engine->voices)
                    if (voice.active && !voice.releasing && key < 0) key = voice.key;
                for (Voice& voice : engine->voices)
                    if (voice.key == key) releaseVoice(voice);
            }
        std::vector<float>& lopsided = threaded.back().engine->poolCosts;
        for (size_t index = 0; index < lopsided.size(); ++index)
            lopsided[index] = (index + static_cast<size_t>(span)) % 11 == 0 ? 1e6f : 1e-6f;
        const uint32_t frames = kSpans[span % std::size(kSpans)];
        render(*alone, expected.data(), expected.data() + 2500, frames);
        for (size_t t = 0; t < threaded.size(); ++t) {
            render(*threaded[t].engine, actual.data(), actual.data() + 2500, frames);
            for (uint32_t i = 0; i < frames; ++i)
                ASSERT_TRUE(sameBits(actual[i], expected[i]) &&
                            sameBits(actual[2500 + i], expected[2500 + i]))
                    << threaded[t].threads->threadCount() << " threads, span " << span << " frame "
                    << i << ": " << actual[i] << " vs " << expected[i];
        }
    }
    for (Threaded& t : threaded) lendWorkers(*t.engine, nullptr);
}

// Three keys of every stop against a room of some 200 partitions, in host-sized spans: the
// partition step that ends a span runs on a worker while the next span's voices render. The bits
// stay those of one thread through it all, with blocks that end within a span too, a room rebuilt
// between two spans while a step runs, the workers taken back while one runs, and the engine
// destroyed while one runs.
TEST_P(ThreadedRender, APartitionStepRunsAlongsideTheNextSpansVoices) {
    auto alone = everyStopWithTheRoom();
    for (const int32_t key : {48, 52, 55})
        for (int32_t stop = 0; stop < kStopCount; ++stop)
            startVoice(*alone, *firstFreeVoice(*alone), stop, key);
    tools::RenderThreads threads(2);
    auto threaded = std::make_unique<OrganEngine>(*alone);
    lendWorkers(*threaded, &threads);

    std::vector<float> expected(2 * 1024), actual(2 * 1024);
    int alongside = 0;
    auto renderBoth = [&](uint32_t frames) {
        render(*alone, expected.data(), expected.data() + 1024, frames);
        render(*threaded, actual.data(), actual.data() + 1024, frames);
        alongside += threaded->reverb.stepInBackground != nullptr ? 1 : 0;
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(sameBits(actual[i], expected[i]) &&
                        sameBits(actual[1024 + i], expected[1024 + i]))
                << "frame " << i << " of a span of " << frames;
    };
    for (int span = 0; span < 60; ++span) {
        if (span == 20) {  // a step runs: the rebuild waits for it
            ASSERT_NE(threaded->reverb.stepInBackground, nullptr);
            rebuildRoom(alone->reverb, true, 25.0f, 48000.0);
            rebuildRoom(threaded->reverb, true, 25.0f, 48000.0);
        }
        if (span == 40) {  // the workers taken back and lent again while a step runs
            ASSERT_NE(threaded->reverb.stepInBackground, nullptr);
            lendWorkers(*threaded, nullptr);
            lendWorkers(*threaded, &threads);
        }
        // Every tenth pair of spans, 300 frames and then 724: a block ends within the second,
        // which ends on a block's end again.
        renderBoth(span % 10 == 8 ? 300 : span % 10 == 9 ? 724 : 512);
        if (span == 45)  // release a key: 32 voices sound on
            for (OrganEngine* engine : {alone.get(), threaded.get()})
                for (Voice& voice : engine->voices)
                    if (voice.active && voice.key == 52) releaseVoice(voice);
    }
    EXPECT_GE(alongside, 30);
    while (threaded->reverb.stepInBackground == nullptr) renderBoth(512);
    threaded.reset();  // waits for the step before the room goes
}

INSTANTIATE_TEST_SUITE_P(RenderThreads, ThreadedRender, testing::Values(1, 4, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Baseline")
                                                    : "Lanes" + std::to_string(info.param);
                         });

// forEach runs every index once, gives each task a slot below the thread count, and returns
// only when all have returned; steps follow one another without a task of one leaking into the
// next. One thread runs everything on the caller.
TEST(RenderThreads, RunEveryTaskOnceInEveryStep) {
    for (const int count : {1, 2, 5}) {
        tools::RenderThreads threads(count);
        EXPECT_EQ(threads.threadCount(), count);
        struct Step {
            std::vector<std::atomic<int>> runs;
            std::atomic<bool> badSlot{false};
            int threadCount;
        };
        for (const int tasks : {1, 3, 64, 200}) {
            for (int repeat = 0; repeat < 50; ++repeat) {
                Step step{std::vector<std::atomic<int>>(static_cast<size_t>(tasks)), {}, count};
                threads.forEach(
                    tasks,
                    [](void* context, int index, int thread) {
                        Step& s = *static_cast<Step*>(context);
                        if (thread < 0 || thread >= s.threadCount) s.badSlot = true;
                        s.runs[static_cast<size_t>(index)].fetch_add(1);
                    },
                    &step);
                for (int index = 0; index < tasks; ++index)
                    ASSERT_EQ(step.runs[static_cast<size_t>(index)].load(), 1)
                        << count << " threads, " << tasks << " tasks, task " << index;
                ASSERT_FALSE(step.badSlot.load());
            }
        }
    }
    EXPECT_THROW(tools::RenderThreads(0), std::invalid_argument);
    EXPECT_GE(tools::machineCores(), 1);
}

// A task may wait for one of a lower index: here each waits until the one before it has
// finished, with fewer threads than tasks and more, and returns.
TEST(RenderThreads, ATaskMayWaitForOneOfALowerIndex) {
    for (const int count : {1, 2, 5}) {
        tools::RenderThreads threads(count);
        for (const int tasks : {2, 5, 40}) {
            std::vector<std::atomic<bool>> finished(static_cast<size_t>(tasks));
            threads.forEach(
                tasks,
                [](void* context, int index, int) {
                    auto& done = *static_cast<std::vector<std::atomic<bool>>*>(context);
                    if (index > 0)
                        while (!done[static_cast<size_t>(index - 1)].load())
                            std::this_thread::yield();
                    done[static_cast<size_t>(index)].store(true);
                },
                &finished);
            for (const std::atomic<bool>& done : finished) ASSERT_TRUE(done.load());
        }
    }
}

}  // namespace
