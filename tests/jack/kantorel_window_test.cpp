// The standalone program's editor window under Xvfb: its picture equals kantorel-snapshot's to
// the pixel, a click edits the plug-in, and the edit survives a restart through the saved state.
// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "jack/jack_test_support.hpp"
#include "x11_pointer.hpp"
#include "kantorel_snapshot.hpp"
#include "start_error_window.hpp"

namespace {

using namespace kantorel::testing;

// The top-level window titled "Kantorel", once it is mapped; 0 when none appears in time.
Window findWindow(Display* display, double seconds = 20.0) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        Window found = 0;
        for (unsigned index = 0; index < count && found == 0; ++index) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display, children[index], &name) != 0 && name != nullptr) {
                if (std::strcmp(name, "Kantorel") == 0 &&
                    XGetWindowAttributes(display, children[index], &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    found = children[index];
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        if (found != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Pixels of the window that differ at all from a picture of the same size; waits up to a few
// seconds for the window to show it.
long pixelsUnlike(Display* display, Window window, cairo_surface_t* reference) {
    const int width = cairo_image_surface_get_width(reference);
    const int height = cairo_image_surface_get_height(reference);
    const unsigned char* data = cairo_image_surface_get_data(reference);
    const int stride = cairo_image_surface_get_stride(reference);
    long count = -1;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (count != 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint32_t expected;
                std::memcpy(&expected, data + y * stride + x * 4, 4);
                count += (XGetPixel(image, x, y) & 0xFFFFFF) != (expected & 0xFFFFFF);
            }
        }
        XDestroyImage(image);
    }
    return count;
}

// What a window manager sends when the user presses a window's close button.
void askToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class KantorelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start";
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }

    std::unique_ptr<ChildProcess> startKantorel() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{KANTOREL_EXE, "--no-connect", "--state", folder / "state"},
            std::vector<std::string>{server.environment()}, folder / uniqueName("kantorel"));
    }

    Window findEditorWindow(double seconds = 20.0) { return findWindow(display, seconds); }

    // Pixels of the window that differ at all from the snapshot of the same values.
    long differingPixels(Window window, const std::vector<std::pair<uint32_t, float>>& values) {
        cairo_surface_t* reference = kantorel::snapshot::drawEditor(1.0, values);
        const long count = pixelsUnlike(display, window, reference);
        cairo_surface_destroy(reference);
        return count;
    }

    void click(Window window, int x, int y) { clickWithXTest(display, window, x, y); }

    void askToClose(Window window) { ::askToClose(display, window); }

    Display* display = nullptr;
    TemporaryFolder folder;
    JackServer server{folder};
};

TEST_F(KantorelWindow, MatchesTheSnapshotAndKeepsAClickedStopAcrossARestart) {
    auto kantorel = startKantorel();
    Window window = findEditorWindow();
    ASSERT_NE(window, 0u) << kantorel->standardError();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, 720);
    EXPECT_EQ(attributes.height, 340);
    EXPECT_EQ(differingPixels(window, {}), 0);

    click(window, 60, 112);  // the first stop's knob: drawn
    EXPECT_EQ(differingPixels(window, {{0, 1.0f}}), 0);
    kantorel->signal(SIGTERM);
    ASSERT_EQ(kantorel->waitForExit(10.0), 0) << kantorel->standardError();

    auto again = startKantorel();
    window = findEditorWindow();
    ASSERT_NE(window, 0u) << again->standardError();
    EXPECT_EQ(differingPixels(window, {{0, 1.0f}}), 0);
    click(window, 60, 112);  // retired again
    EXPECT_EQ(differingPixels(window, {}), 0);
    askToClose(window);
    EXPECT_EQ(again->waitForExit(10.0), 0) << again->standardError();
    EXPECT_EQ(again->standardError(), "");

    // Closing the window saved the retired stop.
    auto third = startKantorel();
    window = findEditorWindow();
    ASSERT_NE(window, 0u) << third->standardError();
    EXPECT_EQ(differingPixels(window, {}), 0);
    third->signal(SIGINT);
    EXPECT_EQ(third->waitForExit(10.0), 0) << third->standardError();
}

// An X server of the test's own, which it may end: Xvfb on a display number it picks itself
// (-displayfd), so parallel runs never meet.
class OwnXServer {
public:
    explicit OwnXServer(const TemporaryFolder& folder)
        : process_(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                            "-screen", "0", "1024x768x24"},
                   {}, folder / uniqueName("xvfb")) {}
    // ":N" once the server is up; empty when it did not come up.
    std::string waitForDisplay(double seconds = 20.0) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until && process_.running()) {
            const std::string number = process_.standardOutput();
            if (!number.empty() && number.back() == '\n')
                return ":" + number.substr(0, number.size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    void stop() {
        process_.signal(SIGTERM);
        process_.waitForExit(10.0);
    }

private:
    ChildProcess process_;
};

// Losing the X connection (the server ending, a logout, a window manager's forced kill) ends the
// program as a vanished JACK server does: the settings saved, one line, status 2.
TEST(KantorelDisplay, ALostXConnectionSavesTheSettingsAndEndsWithTwo) {
    for (const bool serverEnds : {true, false}) {
        SCOPED_TRACE(serverEnds ? "the X server ends" : "the client is killed");
        TemporaryFolder folder;
        JackServer jack{folder};
        ASSERT_TRUE(jack.waitUntilReady()) << "jackd did not start";
        OwnXServer xServer(folder);
        const std::string displayName = xServer.waitForDisplay();
        ASSERT_FALSE(displayName.empty()) << "Xvfb did not start";
        Display* display = XOpenDisplay(displayName.c_str());
        ASSERT_NE(display, nullptr);
        ChildProcess kantorel({KANTOREL_EXE, "--no-connect", "--state", folder / "state"},
                              {jack.environment(), "DISPLAY=" + displayName}, folder / "kantorel");
        const Window window = findWindow(display);
        ASSERT_NE(window, 0u) << kantorel.standardError();
        ASSERT_TRUE(kantorel.waitForOutput("playing as")) << kantorel.standardError();
        if (serverEnds) {
            XCloseDisplay(display);
            xServer.stop();
        } else {
            XKillClient(display, window);
            XSync(display, False);
        }
        EXPECT_EQ(kantorel.waitForExit(10.0), 2);
        const std::string errors = kantorel.standardError();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find("the connection to the X display was lost; the settings are saved"),
                  std::string::npos)
            << errors;
        EXPECT_NE(readWholeFile(folder / "state").find("__dpf_parameters_end__"),
                  std::string::npos);
        if (!serverEnds) XCloseDisplay(display);
    }
}

// An error that stops the start reaches a user who started the program from the desktop menu,
// where nobody reads stderr: a small window shows it until OK is pressed or it is closed, and the
// program then ends with status 2.
TEST(KantorelStartError, IsShownInAWindowUntilTheUserIsDone) {
    TemporaryFolder folder;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
    for (const bool pressOk : {true, false}) {
        SCOPED_TRACE(pressOk ? "OK pressed" : "the window closed");
        ChildProcess kantorel(
            {KANTOREL_EXE, "--state", folder / "state"},
            {"JACK_DEFAULT_SERVER=" + uniqueName("kantorel-none"), "JACK_NO_START_SERVER=1"},
            folder / uniqueName("kantorel"));
        const Window window = findWindow(display);
        ASSERT_NE(window, 0u) << kantorel.standardError();
        // The message is the line on stderr, and the window draws it as the kit draws it.
        const std::string line = kantorel.standardError();
        ASSERT_EQ(line.rfind("kantorel: no JACK server is running", 0), 0u) << line;
        const std::string message = line.substr(10, line.size() - 11);
        cairo_surface_t* expected = kit::jack::drawStartError(message, 1.0);
        EXPECT_EQ(pixelsUnlike(display, window, expected), 0);
        // And that picture holds the message: cream text on the dark wood above the button.
        double button[4];
        kit::jack::StartErrorWindow(message, 1.0).buttonBounds(button);
        const unsigned char* data = cairo_image_surface_get_data(expected);
        const int stride = cairo_image_surface_get_stride(expected);
        int textPixels = 0;
        for (int y = 0; y < static_cast<int>(button[1]); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(expected); ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, data + y * stride + x * 4, 4);
                textPixels += ((pixel >> 16) & 0xFF) > 200 && ((pixel >> 8) & 0xFF) > 180;
            }
        EXPECT_GT(textPixels, 1000);
        cairo_surface_destroy(expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(kantorel.running()) << "it waits for the user";
        if (pressOk) {
            clickWithXTest(display, window, static_cast<int>((button[0] + button[2]) / 2),
                           static_cast<int>((button[1] + button[3]) / 2));
        } else {
            askToClose(display, window);
        }
        EXPECT_EQ(kantorel.waitForExit(10.0), 2);
        EXPECT_EQ(kantorel.standardError(), line);
    }
    XCloseDisplay(display);
}

}  // namespace
