// Real-time processing: room builds run on the room builder's worker, the old room plays until
// the new one is ready, and the swap gives what an offline render with the change at that block
// gives. Races of settings during one build: the latest settings win, nothing queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "plugin_host_fixture.hpp"

namespace kantorel {
namespace {

using testing::noteOff;
using testing::noteOn;
using testing::PluginHost;

constexpr auto kRealtime = kit::ProcessMode::realtime;
constexpr auto kOffline = kit::ProcessMode::offline;

// The notes of block b: a chord built up and thinned out, on three stops, so that the room has
// a tail to lose at the swap.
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

struct SwapCase {
    const char* what;
    double rate;
    bool fromOn;
    bool toOn;
    float toSize;
};

class RealtimeRoomSwap : public ::testing::TestWithParam<SwapCase> {};

// The real-time host sees the change at block 5 and plays its old room; once the worker is done
// the room is swapped in at block 6. The offline host gets the change at block 6. Every sample
// of both is the same.
TEST_P(RealtimeRoomSwap, AfterTheSwapTheOutputIsTheOfflineRendersBitForBit) {
    const SwapCase& c = GetParam();
    PluginHost live(c.rate, false, kRealtime), offline(c.rate, false, kOffline);
    for (PluginHost* host : {&live, &offline}) {
        drawStops(*host);
        host->set(kParameterReverbOn, c.fromOn ? 1.0f : 0.0f);
        host->instance.activate();
    }
    constexpr int kChangeBlock = 5, kSwapBlock = 6, kBlocks = 14;
    float peak = 0.0f;
    for (int block = 0; block < kBlocks; ++block) {
        SCOPED_TRACE(block);
        if (block == kChangeBlock) {
            live.set(kParameterReverbOn, c.toOn ? 1.0f : 0.0f);
            live.set(kParameterReverbSize, c.toSize);
        }
        if (block == kSwapBlock) {
            offline.set(kParameterReverbOn, c.toOn ? 1.0f : 0.0f);
            offline.set(kParameterReverbSize, c.toSize);
            ASSERT_TRUE(live.waitForRoomBuild());
        }
        live.run(512, notesOf(block));
        offline.run(512, notesOf(block));
        if (block == kChangeBlock) {
            // The old room still plays, untouched: its applied settings are the old ones.
            EXPECT_EQ(live.engine().reverb.enabled, c.fromOn);
            EXPECT_EQ(live.engine().reverb.size, 33.0f);
        }
        for (size_t frame = 0; frame < 512; ++frame) {
            ASSERT_EQ(live.left[frame], offline.left[frame]) << "frame " << frame;
            ASSERT_EQ(live.right[frame], offline.right[frame]) << "frame " << frame;
            peak = std::max(peak, std::fabs(live.left[frame]));
        }
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(live.engine().reverb.enabled, c.toOn);
    EXPECT_EQ(live.engine().reverb.size, c.toSize);
    // Builds per thread: the live cycle ran none, its worker ran the one change; the offline
    // cycle ran it itself.
    EXPECT_EQ(live.plugin().roomBuildsInCycle(), 0u);
    EXPECT_EQ(live.plugin().roomBuilder().buildsFinished(), 1u);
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
    host.run(512, {noteOn(0, 60)});
    host.set(kParameterReverbOn, 0.0f);
    host.run(512);
    EXPECT_FALSE(host.engine().reverb.enabled);
    EXPECT_EQ(host.engine().reverb.dryGain, 1.0f);
    EXPECT_EQ(host.engine().reverb.wetGain, 0.0f);
    // Sizes moved while off are recorded as offline, with no build.
    host.set(kParameterReverbSize, 70.0f);
    host.run(512);
    EXPECT_EQ(host.engine().reverb.size, 70.0f);
    EXPECT_EQ(host.plugin().roomBuilder().buildsFinished(), 0u);
    EXPECT_FALSE(host.plugin().roomBuilder().handOverWaiting());
}

struct RaceCase {
    const char* what;
    // Cell writes, one block each, all while the first build is held.
    std::vector<std::pair<uint32_t, float>> writes;
    bool finalOn;
    float finalSize;
};

class RealtimeRoomRace : public ::testing::TestWithParam<RaceCase> {};

// The first write starts a build; the others land while it runs. That build is dropped, the
// latest settings are built next, and only they reach the audio thread.
TEST_P(RealtimeRoomRace, TheLatestSettingsWinAndNothingQueues) {
    const RaceCase& c = GetParam();
    PluginHost host(48000.0, true, kRealtime);
    RoomBuilder& builder = host.plugin().roomBuilder();
    builder.holdHandOver(true);
    host.run(512, {noteOn(0, 60)});
    for (size_t write = 0; write < c.writes.size(); ++write) {
        host.set(c.writes[write].first, c.writes[write].second);
        host.run(512);
        if (write == 0) {
            for (int poll = 0; poll < 60000 && builder.buildsFinished() == 0; ++poll)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(builder.buildsFinished(), 1u);  // built, held before the hand-over
        }
    }
    for (int block = 0; block < 3; ++block) host.run(512);
    // Still held: the room is as the immediate changes left it, the first build nowhere.
    EXPECT_FALSE(builder.handOverWaiting());
    const bool offWritten = !host.engine().reverb.enabled;
    EXPECT_EQ(host.engine().reverb.size, offWritten ? c.finalSize : 33.0f);

    builder.holdHandOver(false);
    ASSERT_TRUE(host.waitForRoomBuild());
    host.run(512);
    EXPECT_EQ(host.engine().reverb.enabled, c.finalOn);
    EXPECT_EQ(host.engine().reverb.size, c.finalSize);
    EXPECT_EQ(builder.buildsFinished(), 2u);  // the overtaken one and the latest, nothing between
    EXPECT_EQ(host.engine().reverb.partitionCount,
              (impulseResponseLength(c.finalSize, 48000.0) - 1) / kRoomBlock);
    EXPECT_EQ(host.plugin().roomBuildsInCycle(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealtimeRoomRace,
                         ::testing::Values(RaceCase{"size, off, on again",
                                                    {{kParameterReverbSize, 60.0f},
                                                     {kParameterReverbOn, 0.0f},
                                                     {kParameterReverbOn, 1.0f}},
                                                    true,
                                                    60.0f},
                                           RaceCase{"three sizes",
                                                    {{kParameterReverbSize, 60.0f},
                                                     {kParameterReverbSize, 70.0f},
                                                     {kParameterReverbSize, 80.0f}},
                                                    true,
                                                    80.0f}),
                         [](const auto& info) {
                             return info.index == 0 ? "SizeOffOn" : "ThreeSizes";
                         });

// A host may deactivate or destroy the plug-in while a build runs: the worker is joined and the
// build dropped. A later activation starts afresh and builds what the cells say.
TEST(RealtimeRoom, DeactivatingOrDestroyingDuringABuildIsSafe) {
    {
        PluginHost host(48000.0, true, kRealtime);
        host.set(kParameterReverbSize, 100.0f);
        host.run(512);
    }  // destroyed with the build most likely under way
    PluginHost host(48000.0, true, kRealtime);
    host.set(kParameterReverbSize, 100.0f);
    host.run(512);
    host.instance.deactivate();
    EXPECT_FALSE(host.plugin().roomBuilder().isRunning());
    host.instance.activate();
    EXPECT_EQ(host.engine().reverb.size, 33.0f);  // preparation kept the applied room
    host.run(512);
    ASSERT_TRUE(host.waitForRoomBuild());
    host.run(512);
    EXPECT_EQ(host.engine().reverb.size, 100.0f);
}

}  // namespace
}  // namespace kantorel
