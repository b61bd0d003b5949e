// The standalone program against a real jackd (dummy backend): the same samples as
// kantorel-render, a period-size change while playing, the saved state, and its errors.
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "jack/jack_test_support.hpp"
#include "tools/render_smf_fixture.hpp"

namespace {

using namespace kantorel::testing;

constexpr uint32_t kLatencyFrames = 576;  // the look-ahead at 48 kHz

struct ScheduledEvent {
    uint64_t frame;  // from the start of the capture
    uint8_t bytes[3];
};

// Two clients of ours around Kantorel: a feeder whose MIDI output plays scheduled events at
// exact frames, and a recorder of Kantorel's two outputs. Both place everything by the cycle's
// frame time, so they agree on frame 0 of the capture whatever the graph's order.
class Rig {
public:
    Rig(JackServer& server, std::vector<ScheduledEvent> events, uint64_t captureFrames)
        : events_(std::move(events)), left_(captureFrames, 0.0f), right_(captureFrames, 0.0f) {
        feeder_ = server.open("feeder");
        recorder_ = server.open("recorder");
        if (feeder_ == nullptr || recorder_ == nullptr) return;
        midiOut_ =
            jack_port_register(feeder_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        inputs_[0] =
            jack_port_register(recorder_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs_[1] =
            jack_port_register(recorder_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(feeder_, feed, this);
        jack_set_process_callback(recorder_, record, this);
        jack_set_xrun_callback(recorder_, countXrun, this);
        ok_ = jack_activate(feeder_) == 0 && jack_activate(recorder_) == 0;
    }
    ~Rig() {
        for (jack_client_t* client : {feeder_, recorder_})
            if (client != nullptr) jack_client_close(client);
    }
    bool ok() const { return ok_; }
    jack_client_t* client() { return recorder_; }

    bool connectTo(const std::string& kantorel) {
        return jack_connect(feeder_, jack_port_name(midiOut_), (kantorel + ":midi_in").c_str()) ==
                   0 &&
               jack_connect(recorder_, (kantorel + ":out_left").c_str(),
                            jack_port_name(inputs_[0])) == 0 &&
               jack_connect(recorder_, (kantorel + ":out_right").c_str(),
                            jack_port_name(inputs_[1])) == 0;
    }

    // Starts the capture at the next cycle and waits until it is full.
    bool capture(double seconds) {
        armed_.store(true);
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (!full_.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return full_.load();
    }

    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    int xruns() const { return xruns_.load(); }
    bool startedAtZero() const { return firstOffset_.load() == 0; }

private:
    static int feed(jack_nframes_t frames, void* self) {
        auto* rig = static_cast<Rig*>(self);
        void* buffer = jack_port_get_buffer(rig->midiOut_, frames);
        jack_midi_clear_buffer(buffer);
        const uint64_t cycleStart = jack_last_frame_time(rig->feeder_);
        if (rig->armed_.load() && rig->startFrame_.load() == kUnset)
            rig->startFrame_.store(cycleStart);
        const uint64_t start = rig->startFrame_.load();
        if (start == kUnset) return 0;
        for (const ScheduledEvent& event : rig->events_) {
            const uint64_t at = start + event.frame;
            if (at >= cycleStart && at < cycleStart + frames)
                jack_midi_event_write(buffer, static_cast<jack_nframes_t>(at - cycleStart),
                                      event.bytes, 3);
        }
        return 0;
    }
    static int record(jack_nframes_t frames, void* self) {
        auto* rig = static_cast<Rig*>(self);
        const uint64_t start = rig->startFrame_.load();
        const uint64_t cycleStart = jack_last_frame_time(rig->recorder_);
        if (start == kUnset || cycleStart < start || rig->full_.load()) return 0;
        const uint64_t offset = cycleStart - start;
        if (rig->firstOffset_.load() == kUnset) rig->firstOffset_.store(offset);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(rig->inputs_[0], frames));
        const auto* right =
            static_cast<const float*>(jack_port_get_buffer(rig->inputs_[1], frames));
        const uint64_t size = rig->left_.size();
        for (uint32_t frame = 0; frame < frames && offset + frame < size; ++frame) {
            rig->left_[offset + frame] = left[frame];
            rig->right_[offset + frame] = right[frame];
        }
        if (offset + frames >= size) rig->full_.store(true);
        return 0;
    }
    static int countXrun(void* self) {
        static_cast<Rig*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    static constexpr uint64_t kUnset = ~0ull;
    std::vector<ScheduledEvent> events_;
    std::vector<float> left_, right_;
    jack_client_t* feeder_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* inputs_[2] = {nullptr, nullptr};
    std::atomic<bool> armed_{false};
    std::atomic<bool> full_{false};
    std::atomic<uint64_t> startFrame_{kUnset};
    std::atomic<uint64_t> firstOffset_{kUnset};
    std::atomic<int> xruns_{0};
    bool ok_ = false;
};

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

// Notes at frames 12 ticks apart (25 frames per tick at 960 ticks per quarter and 120 bpm), two
// of them inside one 256-frame period, as MIDI file events and as scheduled JACK events.
const std::vector<ScheduledEvent> kNotes = {
    {300, {0x90, 60, 100}}, {5000, {0x90, 64, 90}}, {5100, {0x90, 67, 80}},
    {24000, {0x80, 64, 0}}, {36000, {0x80, 60, 0}}, {48000, {0x80, 67, 0}},
};

Bytes notesAsMidiFile() {
    Bytes body;
    uint64_t previous = 0;
    for (const ScheduledEvent& event : kNotes) {
        const Bytes delta = variableLength(static_cast<uint32_t>((event.frame - previous) / 25));
        body.insert(body.end(), delta.begin(), delta.end());
        body.insert(body.end(), event.bytes, event.bytes + 3);
        previous = event.frame;
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes chunk{'M',
                'T',
                'r',
                'k',
                0,
                0,
                static_cast<uint8_t>(body.size() >> 8),
                static_cast<uint8_t>(body.size())};
    chunk.insert(chunk.end(), body.begin(), body.end());
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0};  // format 0, 960 ppq
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

std::vector<float> readWav(const std::string& path, int channel) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    for (size_t frame = 0; frame < samples.size(); ++frame)
        samples[frame] = interleaved[frame * info.channels + channel];
    return samples;
}

TEST_F(KantorelJack, PlaysTheSameSamplesAsKantorelRenderAndReportsItsLatency) {
    constexpr uint64_t kCaptureFrames = 96000;
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, notesAsMidiFile());
    const std::string wavPath = folder / "render.wav";
    ChildProcess render({KANTOREL_RENDER_EXE, midiPath, "-o", wavPath, "--rate", "48000", "--block",
                         "256", "--tail", "1", "--keep-latency", "--format", "float"},
                        {}, folder / "render");
    ASSERT_EQ(render.waitForExit(120.0), 0) << render.standardError();
    const std::vector<float> expectedLeft = readWav(wavPath, 0);
    const std::vector<float> expectedRight = readWav(wavPath, 1);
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
        size_t firstDifference = kCaptureFrames;
        for (size_t frame = 0; frame < kCaptureFrames; ++frame) {
            if (rig.left()[frame] != expectedLeft[frame] ||
                rig.right()[frame] != expectedRight[frame]) {
                firstDifference = frame;
                break;
            }
        }
        const int xruns = rig.xruns() - xrunsBefore;
        if (firstDifference != kCaptureFrames && xruns != 0 && attempt + 1 < kAttempts) {
            std::printf("attempt %d: %d xruns spoilt the capture at frame %zu, again\n", attempt,
                        xruns, firstDifference);
            continue;
        }
        EXPECT_EQ(firstDifference, kCaptureFrames)
            << "first difference at frame " << firstDifference << " (" << xruns
            << " xruns): " << rig.left()[firstDifference] << " vs "
            << expectedLeft[firstDifference];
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
    writeFile(midiPath, notesAsMidiFile());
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
