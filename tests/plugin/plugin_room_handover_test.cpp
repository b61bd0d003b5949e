// Real-time processing: room builds run on the room builder's worker and land at a frame that the
// stream alone decides, the first block that starts roomChangeDelayFrames or more after the block
// that saw the change; the old room plays until then. Where a room lands, the output is what an
// offline render with the change at that block gives. Changes seen while one is on its way wait
// for it to land; switching off is immediate; activation builds the cells' room at once.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "plugin_host_fixture.hpp"

namespace kantorel {
namespace {

using testing::noteOff;
using testing::noteOn;
using testing::PluginHost;

constexpr auto kRealtime = kit::ProcessMode::realtime;
constexpr auto kOffline = kit::ProcessMode::offline;
constexpr uint32_t kBlock = 512;

// The notes of block b: a chord built up and thinned out, on three stops, so that the room has
// a tail to lose at each landing.
std::vector<kit::MidiEvent> notesOf(int block) {
    std::vector<kit::MidiEvent> events;
    if (block < 6)
        events.push_back(
            noteOn(static_cast<uint32_t>(37 * block), static_cast<uint8_t>(48 + 5 * block)));
    if (block == 8) events.push_back(noteOff(100, 48));
    return events;
}

void drawStops(PluginHost& host) {
    host.set(0, 1.0f);
    host.set(8, 1.0f);
}

// The first block that starts at or after the change seen at block `seen` plus the delay.
int landingBlock(int seen, double rate) {
    const uint64_t frame = seen * uint64_t{kBlock} + roomChangeDelayFrames(rate);
    return static_cast<int>((frame + kBlock - 1) / kBlock);
}

void expectSameBlock(const PluginHost& live, const PluginHost& offline, int block) {
    for (size_t frame = 0; frame < live.left.size(); ++frame) {
        ASSERT_EQ(live.left[frame], offline.left[frame]) << "block " << block << " frame " << frame;
        ASSERT_EQ(live.right[frame], offline.right[frame])
            << "block " << block << " frame " << frame;
    }
}

TEST(RealtimeRoom, TheDelayIsAFifthOfASecondUpTo48kHzAndGrowsWithTheRateAbove) {
    EXPECT_EQ(roomChangeDelayFrames(44100.0), 8820u);
    EXPECT_EQ(roomChangeDelayFrames(48000.0), 9600u);
    EXPECT_EQ(roomChangeDelayFrames(96000.0), 38400u);
    EXPECT_EQ(roomChangeDelayFrames(192000.0), 153600u);
}

struct SwapCase {
    const char* what;
    double rate;
    bool fromOn;
    bool toOn;
    float toSize;
};

class RealtimeRoomSwap : public ::testing::TestWithParam<SwapCase> {};

// The real-time host sees the change at block 5 and plays its old room until the landing block;
// the offline host gets the change at the landing block. Every sample of both is the same.
TEST_P(RealtimeRoomSwap, WhereTheRoomLandsTheOutputIsTheOfflineRendersBitForBit) {
    const SwapCase& c = GetParam();
    PluginHost live(c.rate, false, kRealtime), offline(c.rate, false, kOffline);
    for (PluginHost* host : {&live, &offline}) {
        drawStops(*host);
        host->set(kParameterReverbOn, c.fromOn ? 1.0f : 0.0f);
        host->instance.activate();
    }
    constexpr int kChangeBlock = 5;
    const int landing = landingBlock(kChangeBlock, c.rate);
    float peak = 0.0f;
    for (int block = 0; block < landing + 8; ++block) {
        SCOPED_TRACE(block);
        if (block == kChangeBlock) {
            live.set(kParameterReverbOn, c.toOn ? 1.0f : 0.0f);
            live.set(kParameterReverbSize, c.toSize);
        }
        if (block == landing) {
            offline.set(kParameterReverbOn, c.toOn ? 1.0f : 0.0f);
            offline.set(kParameterReverbSize, c.toSize);
        }
        ASSERT_TRUE(live.waitForRoomBuild());  // on time: the late path has its own test
        live.run(kBlock, notesOf(block));
        offline.run(kBlock, notesOf(block));
        // The old room plays, untouched, until the landing block.
        EXPECT_EQ(live.engine().reverb.size, block < landing ? 33.0f : c.toSize);
        expectSameBlock(live, offline, block);
        peak = std::max(peak, *std::max_element(live.left.begin(), live.left.end()));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(live.engine().reverb.enabled, c.toOn);
    // Builds per thread: the live cycle ran none, its worker ran the one change, on time; the
    // offline cycle ran it itself.
    EXPECT_EQ(live.plugin().roomBuildsInCycle(), 0u);
    EXPECT_EQ(live.plugin().roomBuilder().buildsFinished(), 1u);
    EXPECT_EQ(live.plugin().lateRoomBlocks(), 0u);
    EXPECT_EQ(offline.plugin().roomBuildsInCycle(), 1u);
    EXPECT_FALSE(offline.plugin().roomBuilder().isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeRoomSwap,
    ::testing::Values(SwapCase{"size moved", 48000.0, true, true, 60.0f},
                      // the head filter runs at this rate, so its history is swapped too
                      SwapCase{"switched on at a new size", 22050.0, false, true, 90.0f}),
    [](const auto& info) { return info.index == 0 ? "SizeMoved" : "SwitchedOn"; });

TEST(RealtimeRoom, SwitchingOffIsImmediateAndNeedsNoBuild) {
    PluginHost host(48000.0, true, kRealtime);
    host.run(kBlock, {noteOn(0, 60)});
    host.set(kParameterReverbOn, 0.0f);
    host.run(kBlock);
    EXPECT_FALSE(host.engine().reverb.enabled);
    EXPECT_EQ(host.engine().reverb.dryGain, 1.0f);
    EXPECT_EQ(host.engine().reverb.wetGain, 0.0f);
    // Sizes moved while off are recorded as offline, with no build.
    host.set(kParameterReverbSize, 70.0f);
    host.run(kBlock);
    EXPECT_EQ(host.engine().reverb.size, 70.0f);
    EXPECT_EQ(host.plugin().roomBuilder().buildsFinished(), 0u);
    EXPECT_FALSE(host.plugin().roomChangePending());
}

struct Write {
    int block;
    uint32_t index;
    float value;
};
struct Landing {
    int block;
    bool on;
    float size;
};
struct OnTheWayCase {
    const char* name;
    std::vector<Write> writes;      // into the live host's cells
    std::vector<Landing> landings;  // the room changes the live host plays, worked out by hand
};

class RealtimeRoomOnTheWay : public ::testing::TestWithParam<OnTheWayCase> {};

// At 48 kHz the delay is 9600 frames, 18.75 blocks of 512: a change seen at block b lands at
// the first block that starts at or after frame 512 b + 9600 (seen at 1, it lands at 20). The
// live host plays exactly the rooms listed, at exactly those blocks: the same bits as an offline
// host that is given them there.
TEST_P(RealtimeRoomOnTheWay, ChangesSeenOnTheWayWaitForTheLandingAndGiveOneSequenceOfRooms) {
    const OnTheWayCase& c = GetParam();
    PluginHost live(48000.0, false, kRealtime), offline(48000.0, false, kOffline);
    for (PluginHost* host : {&live, &offline}) {
        drawStops(*host);
        host->instance.activate();
    }
    std::vector<kit::MidiEvent> chord = {noteOn(0, 48), noteOn(0, 55), noteOn(0, 64)};
    bool on = true;
    float size = 33.0f;
    for (int block = 0; block < 62; ++block) {
        SCOPED_TRACE(block);
        for (const Write& write : c.writes)
            if (write.block == block) live.set(write.index, write.value);
        for (const Landing& landing : c.landings)
            if (landing.block == block) {
                offline.set(kParameterReverbOn, landing.on ? 1.0f : 0.0f);
                offline.set(kParameterReverbSize, landing.size);
                on = landing.on;
                size = landing.size;
            }
        ASSERT_TRUE(live.waitForRoomBuild());
        const std::vector<kit::MidiEvent> events = block == 0 ? chord : notesOf(99);
        live.run(kBlock, events);
        offline.run(kBlock, events);
        ASSERT_EQ(live.engine().reverb.enabled, on);
        ASSERT_EQ(live.engine().reverb.size, size);
        expectSameBlock(live, offline, block);
    }
    EXPECT_EQ(live.plugin().roomBuildsInCycle(), 0u);
    EXPECT_EQ(live.plugin().lateRoomBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeRoomOnTheWay,
    ::testing::Values(
        // One step up per block: each landing takes the size seen at its own block.
        OnTheWayCase{"Sweep",
                     [] {
                         std::vector<Write> writes;
                         for (int block = 1; block < 62; ++block)
                             writes.push_back({block, kParameterReverbSize, 33.0f + block});
                         return writes;
                     }(),
                     {{20, true, 34.0f}, {39, true, 53.0f}, {58, true, 72.0f}}},
        // Off drops the build on its way at once; on asks for a new one from that block.
        OnTheWayCase{"OffAndOnAgain",
                     {{1, kParameterReverbSize, 60.0f},
                      {3, kParameterReverbOn, 0.0f},
                      {5, kParameterReverbOn, 1.0f}},
                     {{3, false, 60.0f}, {24, true, 60.0f}}},
        // Moved back while 60 is on its way: 60 lands, then the size seen there is built; a
        // last move of less than 0.5 from it is no change.
        OnTheWayCase{"MovedBack",
                     {{1, kParameterReverbSize, 60.0f},
                      {2, kParameterReverbSize, 40.0f},
                      {30, kParameterReverbSize, 40.4f}},
                     {{20, true, 60.0f}, {39, true, 40.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker far slower than the delay: every landing finds its build unfinished, and the cycle
// waits for it there. The output is the bits of an instance whose builds were on time, and each
// such block is counted.
TEST(RealtimeRoom, ALateBuildIsWaitedForAtItsLandingAndGivesTheSameBits) {
    PluginHost onTime(48000.0, false, kRealtime), late(48000.0, false, kRealtime);
    for (PluginHost* host : {&onTime, &late}) {
        drawStops(*host);
        host->instance.activate();
    }
    late.plugin().roomBuilder().delayBuilds(std::chrono::milliseconds(400));
    for (int block = 0; block < 45; ++block) {
        SCOPED_TRACE(block);
        if (block == 1 || block == 21) {  // seen at 1 and 21, landing at 20 and 40
            for (PluginHost* host : {&onTime, &late})
                host->set(kParameterReverbSize, block == 1 ? 80.0f : 20.0f);
        }
        ASSERT_TRUE(onTime.waitForRoomBuild());
        onTime.run(kBlock, notesOf(block));
        late.run(kBlock, notesOf(block));
        expectSameBlock(onTime, late, block);
    }
    EXPECT_EQ(late.engine().reverb.size, 20.0f);
    EXPECT_EQ(onTime.plugin().lateRoomBlocks(), 0u);
    EXPECT_EQ(late.plugin().lateRoomBlocks(), 2u);
    EXPECT_EQ(late.plugin().roomBuildsInCycle(), 0u);  // waited for, not built on the audio thread
}

#if !defined(_WIN32)
// The worker builds against a deadline: behind a real-time audio thread it runs one step below
// it, above the machine's other work; behind a normal one, at the normal priority again.
// (Skipped where this process may not take a real-time priority.)
TEST(RealtimeRoom, TheWorkerRunsOneStepBelowARealtimeAudioThread) {
    sched_param parameters{};
    parameters.sched_priority = 20;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0)
        GTEST_SKIP() << "no right to a real-time priority here";
    PluginHost host(48000.0, true, kRealtime);
    host.set(kParameterReverbSize, 60.0f);
    host.run(kBlock);
    const bool built = host.waitForRoomBuild();
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    ASSERT_TRUE(built);
    const RoomBuilder& builder = host.plugin().roomBuilder();
    EXPECT_EQ(builder.workerScheduling().policy, SCHED_FIFO);
    EXPECT_EQ(builder.workerScheduling().priority, 19);

    while (host.plugin().roomChangePending()) host.run(kBlock);  // 60 lands
    host.set(kParameterReverbSize, 80.0f);
    host.run(kBlock);
    ASSERT_TRUE(host.waitForRoomBuild());
    EXPECT_EQ(builder.workerScheduling().policy, SCHED_OTHER);
}
#endif

struct ActivationCase {
    const char* name;
    bool on;
    float size;
    bool expectOn;
    float expectSize;
};

class RealtimeRoomAtActivation : public ::testing::TestWithParam<ActivationCase> {};

// Cells set before activation (a restored project): the room is built by activation, by the
// cycle's rule, so real-time processing plays from the first frame what offline processing plays
// after its first block's rebuild, and nothing is on its way.
TEST_P(RealtimeRoomAtActivation, TheCellsRoomIsBuiltAtOnceAsOfflineWouldPlayIt) {
    const ActivationCase& c = GetParam();
    PluginHost live(48000.0, false, kRealtime), offline(48000.0, false, kOffline);
    for (PluginHost* host : {&live, &offline}) {
        drawStops(*host);
        host->set(kParameterReverbOn, c.on ? 1.0f : 0.0f);
        host->set(kParameterReverbSize, c.size);
        host->instance.activate();
    }
    EXPECT_EQ(live.engine().reverb.enabled, c.expectOn);
    EXPECT_EQ(live.engine().reverb.size, c.expectSize);
    for (int block = 0; block < 30; ++block) {
        live.run(kBlock, notesOf(block));
        offline.run(kBlock, notesOf(block));
        EXPECT_FALSE(live.plugin().roomChangePending());
        expectSameBlock(live, offline, block);
    }
    EXPECT_EQ(live.plugin().roomBuilder().buildsFinished(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealtimeRoomAtActivation,
                         ::testing::Values(ActivationCase{"Size60", true, 60.0f, true, 60.0f},
                                           // within 0.5 of the room's 33: no change, as offline
                                           ActivationCase{"Size33_3", true, 33.3f, true, 33.0f},
                                           ActivationCase{"Off", false, 80.0f, false, 80.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host may deactivate or destroy the plug-in while a build runs: the worker is joined and the
// build dropped. A later activation builds what the cells say, at once.
TEST(RealtimeRoom, DeactivatingOrDestroyingDuringABuildIsSafe) {
    {
        PluginHost host(48000.0, true, kRealtime);
        host.set(kParameterReverbSize, 100.0f);
        host.run(kBlock);
    }  // destroyed with the build most likely under way
    PluginHost host(48000.0, true, kRealtime);
    host.set(kParameterReverbSize, 100.0f);
    host.run(kBlock);
    host.instance.deactivate();
    EXPECT_FALSE(host.plugin().roomBuilder().isRunning());
    host.instance.activate();
    EXPECT_EQ(host.engine().reverb.size, 100.0f);
    EXPECT_FALSE(host.plugin().roomChangePending());
}

}  // namespace
}  // namespace kantorel
