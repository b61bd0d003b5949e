// The standalone program against a real jackd (dummy backend): the same samples as
// kantorel-render, a period-size change while playing, the saved state, and its errors.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <functional>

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

// Settings that cannot be kept are said at the start, with the reason, while the user can still
// do something about it; the save at the end then fails as well.
TEST_F(KantorelJack, SettingsThatCannotBeKeptAreSaidAtTheStart) {
    // As root every folder is writable, so the folder's place is taken by a file there; as
    // another user the folder is read-only as well.
    std::filesystem::create_directories(folder / "config");
    { std::ofstream(folder / "config/kantorel") << "not a folder"; }
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* reason;
    };
    std::vector<Case> cases = {{"a file where the folder goes", [] {}, "Not a directory"}};
    if (::geteuid() != 0)
        cases.push_back({"a read-only folder",
                         [&] {
                             std::filesystem::remove(folder / "config/kantorel");
                             std::filesystem::create_directories(folder / "config/kantorel");
                             ::chmod((folder / "config/kantorel").c_str(), 0555);
                         },
                         "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        auto kantorel = startKantorel({"--no-gui", "--no-connect"});
        ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
        const std::string atTheStart = kantorel->standardError();
        EXPECT_NE(atTheStart.find("the settings will not be kept"), std::string::npos)
            << atTheStart;
        EXPECT_NE(atTheStart.find(c.reason), std::string::npos) << atTheStart;
        EXPECT_NE(atTheStart.find(folder / "config/kantorel"), std::string::npos) << atTheStart;
        kantorel->signal(SIGTERM);
        EXPECT_EQ(kantorel->waitForExit(10.0), 2);
        const std::string errors = kantorel->standardError();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
        EXPECT_NE(errors.find("cannot save the settings"), std::string::npos) << errors;
    }

    // Without HOME and XDG_CONFIG_HOME there is no place for them at all.
    ChildProcess homeless({KANTOREL_EXE, "--no-gui", "--no-connect"},
                          {server.environment(), "HOME", "XDG_CONFIG_HOME"}, folder / "homeless");
    ASSERT_TRUE(homeless.waitForOutput("playing as")) << homeless.standardError();
    EXPECT_NE(homeless.standardError().find("neither HOME nor XDG_CONFIG_HOME is set"),
              std::string::npos)
        << homeless.standardError();
    homeless.signal(SIGTERM);
    EXPECT_EQ(homeless.waitForExit(10.0), 0);
}

// The state file is a regular file or not there yet; anything else is refused before it is
// touched (a folder used to be renamed to FOLDER.bad and replaced by a file).
TEST_F(KantorelJack, AStateThatIsNotAFileIsRefusedAndLeftAlone) {
    std::filesystem::create_directories(folder / "settings/inside");
    ASSERT_EQ(::symlink((folder / "settings").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(folder / "config/kantorel/state");
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"--state", folder / "settings"}, "it is a directory"},
        {{"--state", folder / "link"}, "it is a directory"},
        {{"--state", folder / "fifo"}, "it is not a regular file"},
        {{}, "it is a directory"},  // the default place, config/kantorel/state
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--no-gui", "--no-connect"});
        auto kantorel = startKantorel(arguments);
        EXPECT_EQ(kantorel->waitForExit(10.0), 2);
        const std::string errors = kantorel->standardError();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings/inside"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "config/kantorel/state"));
    for (const char* aside : {"settings.bad", "link.bad", "fifo.bad", "config/kantorel/state.bad"})
        EXPECT_FALSE(std::filesystem::exists(folder / aside)) << aside;
}

// Two instances under different client names keep their own settings in the default place.
TEST_F(KantorelJack, EachClientNameKeepsItsOwnSettings) {
    // The default instance's settings: a state made by the renderer, which each session loads
    // and saves again byte for byte.
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, hostNotesFile());
    std::filesystem::create_directories(folder / "config/kantorel");
    const std::string defaultState = folder / "config/kantorel/state";
    ChildProcess render({KANTOREL_RENDER_EXE, midiPath, "-o", folder / "x.wav", "--tail", "0",
                         "--volume", "12", "--stops", "trabka", "--save-state", defaultState},
                        {}, folder / "render");
    ASSERT_EQ(render.waitForExit(60.0), 0) << render.standardError();
    const std::string mine = readWholeFile(defaultState);

    auto first = startKantorel({"--no-gui", "--no-connect"});
    auto second = startKantorel({"--no-gui", "--no-connect", "--name", "Drugi/2%"});
    ASSERT_TRUE(first->waitForOutput("playing as")) << first->standardError();
    ASSERT_TRUE(second->waitForOutput("playing as")) << second->standardError();
    second->signal(SIGTERM);
    EXPECT_EQ(second->waitForExit(10.0), 0) << second->standardError();
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(10.0), 0) << first->standardError();

    EXPECT_EQ(readWholeFile(defaultState), mine);
    const std::string theirs = readWholeFile(folder / "config/kantorel/state-Drugi%2F2%25");
    EXPECT_NE(theirs.find("__dpf_parameters_end__"), std::string::npos);
    EXPECT_NE(theirs, mine) << "the second instance started from the first one's settings";
}

// JACK takes names up to a length of its own (63 bytes for jackd); a longer one is named as
// the problem, not reported as a missing server.
TEST_F(KantorelJack, ANameLongerThanJackTakesIsTheProblemNamed) {
    auto tooLong = startKantorel(
        {"--no-gui", "--no-connect", "--state", folder / "state", "--name", std::string(64, 'k')});
    EXPECT_EQ(tooLong->waitForExit(10.0), 2);
    const std::string errors = tooLong->standardError();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("64 bytes long; JACK takes at most 63"), std::string::npos) << errors;

    auto longest = startKantorel(
        {"--no-gui", "--no-connect", "--state", folder / "state", "--name", std::string(63, 'k')});
    ASSERT_TRUE(longest->waitForOutput("playing as")) << longest->standardError();
    longest->signal(SIGINT);
    EXPECT_EQ(longest->waitForExit(10.0), 0) << longest->standardError();
}

// SIGHUP (a closed terminal, a logout) is not the user's own end: the settings are saved, one
// line says so, and the status is 2, as when the server goes away.
TEST_F(KantorelJack, SighupSavesTheSettingsAndEndsWithTwo) {
    auto kantorel = startKantorel({"--no-gui", "--no-connect", "--state", folder / "state"});
    ASSERT_TRUE(kantorel->waitForOutput("playing as")) << kantorel->standardError();
    kantorel->signal(SIGHUP);
    EXPECT_EQ(kantorel->waitForExit(10.0), 2);
    const std::string errors = kantorel->standardError();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("SIGHUP ended the session; the settings are saved"), std::string::npos)
        << errors;
    EXPECT_NE(readWholeFile(folder / "state").find("__dpf_parameters_end__"), std::string::npos);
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
    // The help's range is the one kept: a factor below 1 would be ignored by the editor.
    EXPECT_NE(text.find("--scale FACTOR    the editor's scale factor, 1..16"), std::string::npos);
    ChildProcess small({KANTOREL_EXE, "--scale", "0.5"}, {}, folder / "small");
    EXPECT_EQ(small.waitForExit(10.0), 2);
    EXPECT_NE(small.standardError().find("from 1 to 16, not '0.5'"), std::string::npos)
        << small.standardError();
}

}  // namespace
