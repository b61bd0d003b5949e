// The CLAP editor in a real X11 window (run under Xvfb): our small CLAP host embeds it in its own
// window and runs it through the timer and descriptor support it offers, clicks with XTest, and
// compares screenshots with the snapshot tool's image.
#include "clap/host/clap_test_host.hpp"
#include "kantorel_snapshot.hpp"

// GoogleTest before Xlib: Xlib's macros (None, Bool) would otherwise rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "x11_display.hpp"
#include "x11_pixels.hpp"
#include "x11_pointer.hpp"  // after gtest: Xlib defines None and Bool

namespace {

using namespace clap_test;
using Clock = std::chrono::steady_clock;

// Runs the host's side of the editor's services for a while: a readable descriptor calls onFd,
// a due timer onTimer, a requested callback onMainThread.
void pump(TestHost& host, const Plugin* plugin, int milliseconds) {
    const auto* fd =
        static_cast<const PluginPosixFdSupport*>(plugin->getExtension(plugin, kExtPosixFdSupport));
    const auto* timer =
        static_cast<const PluginTimerSupport*>(plugin->getExtension(plugin, kExtTimerSupport));
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto lastTick = Clock::now();
    while (Clock::now() < end) {
        std::vector<pollfd> fds;
        for (const int descriptor : host.descriptors) fds.push_back({descriptor, POLLIN, 0});
        poll(fds.data(), fds.size(), 4);
        for (const pollfd& ready : fds)
            if ((ready.revents & POLLIN) != 0) fd->onFd(plugin, ready.fd, posix_fd::kRead);
        if (Clock::now() - lastTick >= std::chrono::milliseconds(16)) {
            lastTick = Clock::now();
            for (const TestHost::Timer& each : std::vector<TestHost::Timer>(host.timers))
                timer->onTimer(plugin, each.id);
        }
        const auto callback = std::find(host.calls.begin(), host.calls.end(), "request callback");
        if (callback != host.calls.end()) {
            host.calls.erase(callback);
            plugin->onMainThread(plugin);
        }
    }
}

class ClapEditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
    }
    void TearDown() override {
        if (display == nullptr) return;
        for (const ::Window window : parents) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    ::Window createParent(unsigned width, unsigned height) {
        const ::Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        parents.push_back(window);
        return window;
    }
    // The children of a window and the size of the first.
    unsigned children(::Window window, unsigned* width = nullptr, unsigned* height = nullptr) {
        ::Window root = 0, parentOfWindow = 0, *list = nullptr;
        unsigned count = 0;
        XSync(display, False);
        XQueryTree(display, window, &root, &parentOfWindow, &list, &count);
        if (count > 0 && width != nullptr) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, list[0], &attributes);
            *width = static_cast<unsigned>(attributes.width);
            *height = static_cast<unsigned>(attributes.height);
        }
        if (list != nullptr) XFree(list);
        return count;
    }
    // Fraction of the window's pixels that differ by more than 2 in a channel from `reference`.
    double differing(::Window window, const std::vector<std::pair<uint32_t, float>>& values) {
        cairo_surface_t* reference = kantorel::snapshot::drawEditor(1.0, values);
        const int width = cairo_image_surface_get_width(reference);
        const int height = cairo_image_surface_get_height(reference);
        const long count = differingPixels(display, window, reference);
        cairo_surface_destroy(reference);
        return static_cast<double>(count) / (static_cast<double>(width) * height);
    }

    Module module{KANTOREL_CLAP_BINARY};
    Display* display = nullptr;
    std::vector<::Window> parents;
};

}  // namespace

// With timers and descriptors offered: the window matches the snapshot, a click on stop 0 sets
// the parameter and reaches the host as a gesture at its next flush, and the held-notes count
// reaches the editor at its next tick.
TEST_F(ClapEditorWindow, EmbeddedEditorMatchesTheSnapshotAndEditsReachTheHost) {
    TestHost host;
    Instance instance(module, host);
    ASSERT_TRUE(instance.ok());
    const Plugin* plugin = instance.plugin;
    auto* gui = instance.extension<PluginGui>(kExtGui);
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->isApiSupported(plugin, kWindowApiX11, false));
    EXPECT_FALSE(gui->isApiSupported(plugin, kWindowApiX11, true));
    EXPECT_FALSE(gui->isApiSupported(plugin, kWindowApiWin32, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(plugin, &api, &floating));
    EXPECT_STREQ(api, kWindowApiX11);
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(plugin, kWindowApiX11, true));
    ASSERT_TRUE(gui->create(plugin, kWindowApiX11, false));
    EXPECT_FALSE(gui->canResize(plugin));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->getSize(plugin, &width, &height));
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 340u);
    EXPECT_FALSE(gui->setSize(plugin, 800, 400));
    uint32_t proposedWidth = 800, proposedHeight = 400;
    ASSERT_TRUE(gui->adjustSize(plugin, &proposedWidth, &proposedHeight));
    EXPECT_EQ(proposedWidth, 720u);

    const ::Window parent = createParent(720, 340);
    kit::clap::Window window{kWindowApiX11, {}};
    window.x11 = parent;
    ASSERT_TRUE(gui->setParent(plugin, &window));
    ASSERT_TRUE(gui->show(plugin));
    EXPECT_EQ(host.descriptors.size(), 1u);
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].periodMs, 16u);
    EXPECT_EQ(children(parent), 1u);
    pump(host, plugin, 150);
    EXPECT_EQ(differing(parent, {}), 0.0);

    clickWithXTest(display, parent, 60, 112);
    pump(host, plugin, 150);
    EXPECT_EQ(instance.value(0), 1.0);
    EXPECT_EQ(host.count("request flush"), 3);  // not processing: each edit asks for a flush
    OutputEventList out;
    instance.params->flush(plugin, nullptr, out.list());
    EXPECT_EQ(out.describe(), (std::vector<std::string>{"begin 0", "value 0 1", "end 0"}));

    ASSERT_TRUE(instance.activate());
    InputEventList note;
    note.noteOn(0, 60);
    float left[256], right[256];
    instance.process(left, right, 256, &note);
    pump(host, plugin, 100);
    EXPECT_EQ(differing(parent, {{0, 1}, {17, 1}}), 0.0);
    EXPECT_GT(differing(parent, {}), 0.01);  // the comparison does see a change

    gui->destroy(plugin);
    EXPECT_TRUE(host.descriptors.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(children(parent), 0u);
}

// Whichever run-loop service the host offers carries the editor; with neither, create refuses
// and nothing is made.
TEST_F(ClapEditorWindow, EitherServiceCarriesTheEditorAndNeitherIsRefused) {
    struct Case {
        const char* name;
        bool timers, descriptors;
    };
    for (const Case& each :
         {Case{"timers only", true, false}, Case{"descriptors only", false, true},
          Case{"neither", false, false}}) {
        SCOPED_TRACE(each.name);
        TestHost host;
        host.offerTimers = each.timers;
        host.offerDescriptors = each.descriptors;
        Instance instance(module, host);
        auto* gui = instance.extension<PluginGui>(kExtGui);
        if (!each.timers && !each.descriptors) {
            EXPECT_FALSE(gui->create(instance.plugin, kWindowApiX11, false));
            continue;
        }
        ASSERT_TRUE(gui->create(instance.plugin, kWindowApiX11, false));
        const ::Window parent = createParent(720, 340);
        kit::clap::Window window{kWindowApiX11, {}};
        window.x11 = parent;
        ASSERT_TRUE(gui->setParent(instance.plugin, &window));
        EXPECT_EQ(host.timers.size(), each.timers ? 1u : 0u);
        EXPECT_EQ(host.descriptors.size(), each.descriptors ? 1u : 0u);
        pump(host, instance.plugin, 100);
        clickWithXTest(display, parent, 60, 112);
        pump(host, instance.plugin, 150);
        EXPECT_EQ(instance.value(0), 1.0);
        // The held-notes count reaches the editor: at a tick, or at the host's callback.
        ASSERT_TRUE(instance.activate());
        InputEventList note;
        note.noteOn(0, 60);
        float left[256], right[256];
        instance.process(left, right, 256, &note);
        pump(host, instance.plugin, 100);
        EXPECT_EQ(differing(parent, {{0, 1}, {17, 1}}), 0.0);
        gui->destroy(instance.plugin);
    }
}

// The host's scale sizes the editor and its window; a new scale while open rebuilds it and asks
// the host for the new size.
TEST_F(ClapEditorWindow, HostScaleSizesTheEditor) {
    TestHost host;
    Instance instance(module, host);
    auto* gui = instance.extension<PluginGui>(kExtGui);
    ASSERT_TRUE(gui->create(instance.plugin, kWindowApiX11, false));
    EXPECT_FALSE(gui->setScale(instance.plugin, 0.0));
    ASSERT_TRUE(gui->setScale(instance.plugin, 2.0));
    uint32_t width = 0, height = 0;
    gui->getSize(instance.plugin, &width, &height);
    EXPECT_EQ(width, 1440u);
    EXPECT_EQ(height, 680u);
    const ::Window parent = createParent(1440, 680);
    kit::clap::Window window{kWindowApiX11, {}};
    window.x11 = parent;
    ASSERT_TRUE(gui->setParent(instance.plugin, &window));
    unsigned childWidth = 0, childHeight = 0;
    ASSERT_EQ(children(parent, &childWidth, &childHeight), 1u);
    EXPECT_EQ(childWidth, 1440u);
    EXPECT_EQ(childHeight, 680u);
    pump(host, instance.plugin, 100);
    clickWithXTest(display, parent, 120, 224);  // stop 0's centre at scale 2
    pump(host, instance.plugin, 150);
    EXPECT_EQ(instance.value(0), 1.0);

    ASSERT_TRUE(gui->setScale(instance.plugin, 1.5));
    EXPECT_EQ(host.count("request resize 1080x510"), 1);
    ASSERT_EQ(children(parent, &childWidth, &childHeight), 1u);
    EXPECT_EQ(childWidth, 1080u);
    gui->destroy(instance.plugin);
}
