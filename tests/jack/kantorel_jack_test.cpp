// The standalone program against a real jackd (dummy backend): the same samples as
// kantorel-render, a period-size change while playing, the saved state, and its errors.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>

#include "jack/jack_rig.hpp"
#include "jack/jack_test_support.hpp"
#include "tools/render_smf_fixture.hpp"
#include "wav_samples.hpp"

namespace {

using namespace kantorel::testing;

constexpr uint32_t kLatencyFrames = 576;  // the look-ahead at 48 kHz

class KantorelJack : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start"; }

    std::unique_ptr<ChildProcess> startKantorel(std::vector<std::string> arguments,
                                                std::vector<std::string> env = {}) {
        arguments.insert(arguments.begin(), KANTOREL_EXE);
        env.push_back(server.environment());
        env.push_back("XDG_CONFIG_HOME=" + folder / "config");
        return std::make_unique<ChildProcess>(arguments, env, folder / uniqueName("kantorel"));
    }

    TemporaryFolder folder;
    JackServer server{folder};
};

// The notes of the host tests' MIDI file (hostNotesFile) as scheduled JACK events.
const std::vector<ScheduledEvent> kNotes = {
    {300, {0x90, 60, 100}}, {5000, {0x90, 64, 90}}, {5100, {0x90, 67, 80}},
    {24000, {0x80, 64, 0}}, {36000, {0x80, 60, 0}}, {48000, {0x80, 67, 0}},
};

TEST_F(KantorelJack, PlaysTheSameSamplesAsKantorelRenderAndReportsItsLatency) {
    constexpr uint64_t kCaptureFrames = 96000;
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, hostNotesFile());
    std::string errors;
    const WavSamples wav =
        renderAsPlayed(KANTOREL_RENDER_EXE, midiPath, folder / "render.wav", errors);
    ASSERT_EQ(wav.channels, 2) << errors;
    const std::vector<float> expectedLeft = wav.channel(0), expectedRight = wav.channel(1);
    ASSERT_EQ(expectedLeft.size(), kCaptureFrames);

    // A period lost to an overloaded machine spoils a capture, not the program: try again with
    // a fresh Kantorel, up to five times.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto kantorel = startKantorel({"--no-gui", "--no-connect", "--state", folder / "state"});
        Rig rig(server, kNotes, kCaptureFrames);
        ASSERT_TRUE(rig.ok());
        ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
        ASSERT_TRUE(rig.connectTo("Kantorel"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        jack_latency_range_t range{};
        jack_port_get_latency_range(jack_port_by_name(rig.client(), "Kantorel:out_left"),
                                    JackCaptureLatency, &range);
        EXPECT_EQ(range.min, kLatencyFrames);
        EXPECT_EQ(range.max, kLatencyFrames);

        const int xrunsBefore = rig.xruns();
        ASSERT_TRUE(rig.capture(20.0));
        kantorel->signal(SIGTERM);
        EXPECT_EQ(kantorel->waitForExit(10.0), 0) << kantorel->standardError();
        ASSERT_TRUE(rig.startedAtZero());
        if (!captureSettled(rig, xrunsBefore, expectedLeft, expectedRight,
                            attempt + 1 == kAttempts))
            continue;
        // The comparison has sound to compare: the organ speaks after the look-ahead.
        EXPECT_EQ(
            *std::max_element(expectedLeft.begin(), expectedLeft.begin() + 300 + kLatencyFrames),
            0.0f);
        EXPECT_GT(*std::max_element(expectedLeft.begin(), expectedLeft.end()), 0.01f);
        return;
    }
}

TEST_F(KantorelJack, APeriodSizeChangeWhilePlayingKeepsTheSoundGoing) {
    constexpr uint64_t kCaptureFrames = 4 * 48000;
    auto kantorel = startKantorel({"--no-gui", "--no-connect", "--state", folder / "state"});
    Rig rig(server, {{0, {0x90, 60, 100}}}, kCaptureFrames);
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
    ASSERT_TRUE(rig.connectTo("Kantorel"));
    std::thread changes([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        jack_set_buffer_size(rig.client(), 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        jack_set_buffer_size(rig.client(), 64);
    });
    const bool full = rig.capture(30.0);
    changes.join();
    ASSERT_TRUE(full);
    EXPECT_TRUE(kantorel->running()) << kantorel->standardError();
    EXPECT_EQ(jack_get_buffer_size(rig.client()), 64u);

    // From the first sound on, no stretch of silence longer than the largest period.
    const std::vector<float>& left = rig.left();
    const auto firstSound =
        std::find_if(left.begin(), left.end(), [](float sample) { return sample != 0.0f; });
    ASSERT_NE(firstSound, left.end());
    size_t longestSilence = 0, silence = 0;
    for (auto sample = firstSound; sample != left.end(); ++sample) {
        silence = *sample == 0.0f ? silence + 1 : 0;
        longestSilence = std::max(longestSilence, silence);
    }
    EXPECT_LE(longestSilence, 1024u);
    // Still sounding at the end.
    EXPECT_GT(*std::max_element(left.end() - 4800, left.end()), 0.001f);
    kantorel->signal(SIGINT);
    EXPECT_EQ(kantorel->waitForExit(10.0), 0) << kantorel->standardError();
}

// The state saved at a clean end is loaded at the next start; a damaged one is kept aside.
TEST_F(KantorelJack, ADamagedStateGivesOneLineTheDefaultsAndIsKeptAside) {
    const std::string statePath = folder / "config/kantorel/state";
    std::filesystem::create_directories(folder / "config/kantorel");
    const std::string damaged = std::string("__dpf_parameters_begin__\0vol", 29);
    { std::ofstream(statePath, std::ios::binary) << damaged; }

    auto kantorel = startKantorel({"--no-gui", "--no-connect"});
    ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
    kantorel->signal(SIGTERM);
    ASSERT_EQ(kantorel->waitForExit(10.0), 0) << kantorel->standardError();
    const std::string errors = kantorel->standardError();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("is damaged"), std::string::npos) << errors;
    EXPECT_NE(errors.find("state.bad"), std::string::npos) << errors;
    EXPECT_EQ(readWholeFile(statePath + ".bad"), damaged);
    // The end saved the defaults in its place, a whole chunk.
    const std::string saved = readWholeFile(statePath);
    EXPECT_EQ(saved.rfind("__dpf_parameters_begin__", 0), 0u);
    EXPECT_NE(saved.find("__dpf_parameters_end__"), std::string::npos);
}

TEST_F(KantorelJack, AConfigurationFolderThatCannotBeWrittenGivesAClearLine) {
    // As root every folder is writable, so the folder's place is taken by a file there; as
    // another user the folder is read-only as well.
    std::filesystem::create_directories(folder / "config");
    { std::ofstream(folder / "config/kantorel") << "not a folder"; }
    auto kantorel = startKantorel({"--no-gui", "--no-connect"});
    ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
    kantorel->signal(SIGTERM);
    EXPECT_EQ(kantorel->waitForExit(10.0), 2);
    const std::string errors = kantorel->standardError();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("cannot save the settings"), std::string::npos) << errors;

    if (::geteuid() != 0) {
        std::filesystem::remove(folder / "config/kantorel");
        std::filesystem::create_directories(folder / "config/kantorel");
        ::chmod((folder / "config/kantorel").c_str(), 0555);
        auto again = startKantorel({"--no-gui", "--no-connect"});
        ASSERT_TRUE(again->waitForOutput("playing as")) << again->standardError();
        again->signal(SIGTERM);
        EXPECT_EQ(again->waitForExit(10.0), 2);
        EXPECT_NE(again->standardError().find("cannot save the settings"), std::string::npos);
    }
}

TEST_F(KantorelJack, ASecondKantorelIsRefusedItsNameAndAKilledServerEndsTheProgram) {
    auto kantorel = startKantorel({"--no-gui", "--no-connect", "--state", folder / "state"});
    ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();

    auto second = startKantorel({"--no-gui", "--no-connect", "--state", folder / "state2"});
    EXPECT_EQ(second->waitForExit(10.0), 2);
    EXPECT_NE(second->standardError().find("refused the client name 'Kantorel'"), std::string::npos)
        << second->standardError();

    server.kill();
    EXPECT_EQ(kantorel->waitForExit(10.0), 2);
    const std::string errors = kantorel->standardError();
    EXPECT_NE(errors.find("the JACK server went away"), std::string::npos) << errors;
    EXPECT_NE(errors.find("settings are saved"), std::string::npos) << errors;
    EXPECT_NE(readWholeFile(folder / "state").find("__dpf_parameters_end__"), std::string::npos);
}

TEST(KantorelWithoutServer, NamesTheProblemAndHowToStartOneAndExitsWithTwo) {
    TemporaryFolder folder;
    ChildProcess kantorel(
        {KANTOREL_EXE, "--no-gui", "--state", folder / "state"},
        {"JACK_DEFAULT_SERVER=" + uniqueName("kantorel-none"), "JACK_NO_START_SERVER=1"},
        folder / "kantorel");
    EXPECT_EQ(kantorel.waitForExit(10.0), 2);
    const std::string errors = kantorel.standardError();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("no JACK server is running"), std::string::npos) << errors;
    EXPECT_NE(errors.find("jackd -d"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "state"));
}

TEST(KantorelHelp, ListsEveryOption) {
    TemporaryFolder folder;
    ChildProcess help({KANTOREL_EXE, "--help"}, {}, folder / "help");
    ASSERT_EQ(help.waitForExit(10.0), 0);
    const std::string text = help.standardOutput();
    for (const char* option :
         {"--state", "--connect", "--no-connect", "--no-gui", "--scale", "--name", "a2jmidid"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    ChildProcess wrong({KANTOREL_EXE, "--sacle", "2"}, {}, folder / "wrong");
    EXPECT_EQ(wrong.waitForExit(10.0), 2);
    EXPECT_NE(wrong.standardError().find("--sacle"), std::string::npos);
}

}  // namespace
