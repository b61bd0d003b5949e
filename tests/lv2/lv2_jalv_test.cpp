// jalv, the LV2 reference host, with the bundle in a private jackd (dummy backend): the console
// host plays a MIDI file through it as kantorel-render renders the file, sample for sample once
// the latency is accounted for; the GTK host shows the editor as kantorel-snapshot draws it.
// Run under xvfb-run (the GTK host needs a display).
#include "kantorel_render.hpp"
#include "kantorel_snapshot.hpp"

// GoogleTest before Xlib: Xlib's macros (None, Bool) would otherwise rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "jack/jack_rig.hpp"
#include "jack/jack_test_support.hpp"
#include "kantorel_identity.hpp"
#include "tools/render_smf_fixture.hpp"
#include "wav_samples.hpp"
#include "x11_pixels.hpp"  // after gtest: Xlib defines None and Bool

namespace {

using namespace kantorel::testing;

constexpr uint32_t kLatencyFrames = 576;  // the look-ahead at 48 kHz
const std::string kPluginUri = kantorel::kIdentity.lv2Uri;

class Jalv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start";
        // The host finds the bundle as a user's installed one, in a folder of LV2 bundles.
        std::filesystem::create_directories(folder / "lv2");
        std::filesystem::create_directory_symlink(KANTOREL_LV2_BUNDLE, folder / "lv2/Kantorel.lv2");
    }

    std::unique_ptr<ChildProcess> startJalv(const std::string& program, const std::string& name,
                                            std::vector<std::string> arguments = {}) {
        std::vector<std::string> command{program, "-x", "-n", name};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(kPluginUri);
        return std::make_unique<ChildProcess>(
            command,
            std::vector<std::string>{server.environment(), "LV2_PATH=" + folder / "lv2",
                                     "HOME=" + folder.path(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"},
            folder / uniqueName("jalv"), true);
    }

    TemporaryFolder folder;
    JackServer server{folder};
};

// The host tests' notes in a MIDI file that jalv hears through JACK, at the file's frames, and
// that kantorel-render renders.
TEST_F(Jalv, PlaysAMidiFileAsKantorelRenderRendersIt) {
    constexpr uint64_t kCaptureFrames = 96000;
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, hostNotesFile());
    std::string errors;
    const WavSamples wav =
        renderAsPlayed(KANTOREL_RENDER_EXE, midiPath, folder / "render.wav", errors);
    ASSERT_EQ(wav.channels, 2) << errors;
    const std::vector<float> expectedLeft = wav.channel(0), expectedRight = wav.channel(1);
    ASSERT_EQ(expectedLeft.size(), kCaptureFrames);

    // The feeder plays the file as the renderer reads it.
    const kantorel::render::MidiReadResult file = kantorel::render::readMidiFile(midiPath);
    ASSERT_TRUE(file.error.empty()) << file.error;
    std::vector<ScheduledEvent> events;
    for (const kantorel::render::TimedEvent& event : file.events) {
        ScheduledEvent scheduled{kantorel::render::eventFrame(event.seconds, 48000.0), {}};
        std::copy_n(event.bytes.begin(), 3, scheduled.bytes);
        events.push_back(scheduled);
    }
    ASSERT_EQ(events.size(), 6u);
    ASSERT_EQ(events[0].frame, 300u);

    // A period lost to an overloaded machine spoils a capture, not the host: try again with a
    // fresh jalv, up to five times.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = uniqueName("kantorel-lv2");
        auto jalv = startJalv("/usr/bin/jalv", name);
        Rig rig(server, events, kCaptureFrames);
        ASSERT_TRUE(rig.ok());
        ASSERT_TRUE(waitForPort(rig.client(), name + ":out_left"))
            << jalv->standardOutput() << jalv->standardError();
        ASSERT_TRUE(connectOnceActive([&] { return rig.connectTo(name); }))
            << jalv->standardOutput() << jalv->standardError();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // jalv reports the plug-in's latency port on its outputs (as their playback latency).
        jack_latency_range_t range{};
        jack_port_get_latency_range(jack_port_by_name(rig.client(), (name + ":out_left").c_str()),
                                    JackPlaybackLatency, &range);
        EXPECT_EQ(range.max, kLatencyFrames);

        const int xrunsBefore = rig.xruns();
        ASSERT_TRUE(rig.capture(20.0));
        ASSERT_TRUE(rig.startedAtZero());
        EXPECT_TRUE(jalv->running()) << jalv->standardError();
        if (!captureSettled(rig, xrunsBefore, expectedLeft, expectedRight,
                            attempt + 1 == kAttempts))
            continue;
        // The organ speaks after the look-ahead, and the comparison had sound to compare.
        EXPECT_EQ(
            *std::max_element(expectedLeft.begin(), expectedLeft.begin() + 300 + kLatencyFrames),
            0.0f);
        EXPECT_GT(*std::max_element(expectedLeft.begin(), expectedLeft.end()), 0.01f);
        return;
    }
}

// The viewable window of this size under `window`, or 0.
Window findWindow(Display* display, Window window, int width, int height) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.width == width &&
        attributes.height == height && window != DefaultRootWindow(display))
        return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned index = 0; index < count && found == 0; ++index)
        found = findWindow(display, children[index], width, height);
    if (children != nullptr) XFree(children);
    return found;
}

// jalv.gtk3 embeds the X11 editor in its window (through suil) and hands it the port values;
// the editor's pixels become the snapshot tool's for the same values.
TEST_F(Jalv, TheGtkHostShowsTheEditorAsTheSnapshotDrawsIt) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
    auto jalv = startJalv("/usr/bin/jalv.gtk3", uniqueName("kantorel-lv2"),
                          {"-c", "glosnosc=40", "-c", "trabka=1"});
    cairo_surface_t* expected = kantorel::snapshot::drawEditor(1.0, {{9, 1.0f}, {16, 40.0f}});
    long differing = -1;
    Window editor = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!jalv->running()) break;
        if (editor == 0) editor = findWindow(display, DefaultRootWindow(display), 720, 340);
        if (editor != 0 && (differing = differingPixels(display, editor, expected)) == 0) break;
    }
    cairo_surface_destroy(expected);
    EXPECT_NE(editor, 0u) << jalv->standardOutput() << jalv->standardError();
    EXPECT_EQ(differing, 0) << "pixels that differ from kantorel-snapshot's";
    EXPECT_TRUE(jalv->running()) << jalv->standardError();
    XCloseDisplay(display);
}

}  // namespace
