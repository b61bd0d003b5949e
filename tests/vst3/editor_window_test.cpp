// The editor view in a real X11 window (run under Xvfb): our small host embeds the view in its
// own window, drives it through a run loop, clicks with XTest and compares screenshots with the
// snapshot tool's image.
#include "kantorel_snapshot.hpp"
#include "view_interfaces.hpp"
#include "vst3/host/vst3_test_host.hpp"

// GoogleTest before Xlib: Xlib's macros (None, Bool) would otherwise rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "x11_display.hpp"  // after gtest: Xlib defines None and Bool
#include "x11_pointer.hpp"

namespace {

using namespace kit::vst3;
using Clock = std::chrono::steady_clock;

// The built module, loaded by the small test host as a host loads it: the controller made by
// the factory makes the view, and the host's component handler records the edits.
struct ModuleHost {
    // application and handler are created here and released in the destructor. The instance is
    // made only when the module loaded, so ok() and module.error() report a bad load.
    ModuleHost()
        : module(KANTOREL_VST3_BINARY),
          application(new vst3_test::HostApplication()),
          handler(new vst3_test::ComponentHandler()) {
        if (module.ok())
            instance = std::make_unique<vst3_test::Instance>(module, application, handler);
    }
    ~ModuleHost() {
        // The instance goes first, while the handler and application it was given still exist.
        instance.reset();
        handler->release();
        application->release();
    }
    bool ok() const { return instance != nullptr && instance->ok(); }
    // Call only after ok() is true, since instance stays null when the module failed to load.
    IPlugView* createView() { return instance->controller->createView("editor"); }
    // The handler's calls as lines: "begin 3", "perform 3 1", "end 3".
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        for (const auto& call : handler->calls) {
            char line[64];
            // 'p' lines carry the value with %g, so a normalised 1.0 prints as 1; 'b' and 'e'
            // become begin and end, and any other kind prints as restart.
            if (call.kind == 'p') {
                std::snprintf(line, sizeof line, "perform %u %g", call.id, call.value);
            } else {
                std::snprintf(line, sizeof line, "%s %u",
                              call.kind == 'b'   ? "begin"
                              : call.kind == 'e' ? "end"
                                                 : "restart",
                              call.id);
            }
            lines.push_back(line);
        }
        return lines;
    }
    vst3_test::Module module;
    vst3_test::HostApplication* application;
    vst3_test::ComponentHandler* handler;
    std::unique_ptr<vst3_test::Instance> instance;
};

// The host's frame with a Linux run loop: handlers and timers are called from pump().
struct TestFrame : IPlugFrame, linux_ui::IRunLoop {
    // offerRunLoop decides whether queryInterface hands out the IRunLoop, so one frame type serves
    // hosts with and without a run loop.
    explicit TestFrame(bool offerRunLoop) : offerRunLoop(offerRunLoop) {}

    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
        *object = nullptr;
        if (sameId(iid, IPlugFrame::iid) || sameId(iid, FUnknown::iid)) {
            *object = static_cast<IPlugFrame*>(this);
        } else if (offerRunLoop && sameId(iid, linux_ui::IRunLoop::iid)) {
            *object = static_cast<linux_ui::IRunLoop*>(this);
        } else {
            return kNoInterface;
        }
        ++references;
        return kResultOk;
    }
    uint32 KIT_VST3_API addRef() override { return ++references; }
    // references only counts: the frame lives on the test's stack and is never deleted, and the
    // tests check that it returns to 0 once the view has let go.
    uint32 KIT_VST3_API release() override { return --references; }
    tresult KIT_VST3_API resizeView(IPlugView* view, ViewRect* size) override {
        // Records the requested size, then has the view apply it through onSize and returns the
        // view's answer.
        resizes.push_back({size->getWidth(), size->getHeight()});
        return view->onSize(size);
    }
    tresult KIT_VST3_API registerEventHandler(linux_ui::IEventHandler* handler,
                                              linux_ui::FileDescriptor fd) override {
        // The frame holds a reference to each registered handler and timer and gives it back when
        // it is unregistered; an unknown handler gives kInvalidArgument.
        handler->addRef();
        handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult KIT_VST3_API unregisterEventHandler(linux_ui::IEventHandler* handler) override {
        for (auto it = handlers.begin(); it != handlers.end(); ++it) {
            if (it->handler == handler) {
                handlers.erase(it);
                handler->release();
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }
    tresult KIT_VST3_API registerTimer(linux_ui::ITimerHandler* handler,
                                       linux_ui::TimerInterval milliseconds) override {
        handler->addRef();
        timers.push_back({handler, milliseconds, Clock::now()});
        return kResultOk;
    }
    tresult KIT_VST3_API unregisterTimer(linux_ui::ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->handler == handler) {
                timers.erase(it);
                handler->release();
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }

    // Runs the loop for a while: ready file descriptors and due timers call their handlers.
    void pump(int milliseconds) {
        // Each round polls the registered descriptors for up to 4 ms, calls onFDIsSet for the
        // readable ones, then fires every timer whose interval has passed since it last fired.
        const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (Clock::now() < end) {
            // The pollfd list is rebuilt each round, so handlers a callback registers or removes
            // take part from the next round.
            std::vector<pollfd> fds;
            for (const auto& h : handlers) fds.push_back({h.fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 4);
            // fds[i] matches handlers[i] by position; the bound on handlers.size() stops the loop
            // if a callback shrank the list.
            for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i) {
                if ((fds[i].revents & POLLIN) != 0) handlers[i].handler->onFDIsSet(fds[i].fd);
            }
            for (size_t i = 0; i < timers.size(); ++i) {
                auto& timer = timers[i];
                if (Clock::now() - timer.last >= std::chrono::milliseconds(timer.interval)) {
                    // last is reset before onTimer, so the next interval counts from this firing.
                    timer.last = Clock::now();
                    timer.handler->onTimer();
                }
            }
        }
    }

    struct Handler {
        linux_ui::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        linux_ui::ITimerHandler* handler;
        // The interval as registered, in milliseconds.
        uint64_t interval;
        Clock::time_point last;
    };
    bool offerRunLoop;
    int references = 0;
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
    // The width and height of each resizeView request, in order.
    std::vector<std::pair<int, int>> resizes;
};

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // XOpenDisplay(nullptr) uses the DISPLAY environment variable; a fatal failure in SetUp
        // keeps the test body from running.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        parent = createParent(720, 340);
    }
    void TearDown() override {
        // TearDown still runs when SetUp failed, and display is then null.
        if (display == nullptr) return;
        if (parent != 0) XDestroyWindow(display, parent);
        XCloseDisplay(display);
    }
    Window createParent(unsigned width, unsigned height) {
        // The window is mapped and synced so the server has made it before a view embeds into it.
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }
    unsigned childCount(Window window) {
        Window root = 0, parentOfWindow = 0, *children = nullptr;
        unsigned count = 0;
        // XSync first, so the view's pending create or destroy requests reach the server before
        // the tree is queried.
        XSync(display, False);
        XQueryTree(display, window, &root, &parentOfWindow, &children, &count);
        if (children != nullptr) XFree(children);
        return count;
    }
    void click(Window window, int x, int y) { clickWithXTest(display, window, x, y); }
    // Fraction of pixels of `window` that differ by more than 2 in a channel from `reference`,
    // and the largest difference.
    void compare(Window window, cairo_surface_t* reference, double& differing, int& largest) {
        // The reference image's size sets the compared area, read from the window's top-left
        // corner.
        const int width = cairo_image_surface_get_width(reference);
        const int height = cairo_image_surface_get_height(reference);
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        // A fatal assert here only returns from compare and leaves differing and largest as the
        // caller set them; callers start them at 1 and 255, so a failed capture never reads as a
        // match.
        ASSERT_NE(image, nullptr);
        const unsigned char* data = cairo_image_surface_get_data(reference);
        const int stride = cairo_image_surface_get_stride(reference);
        long count = 0;
        largest = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint32_t expected;
                std::memcpy(&expected, data + y * stride + x * 4, 4);
                // Both pixels are split with the same shifts, 16, 8 and 0 for red, green and blue;
                // alpha isn't compared.
                const unsigned long actual = XGetPixel(image, x, y);
                int worst = 0;
                for (int shift : {16, 8, 0}) {
                    const int a = static_cast<int>((actual >> shift) & 0xFF);
                    const int e = static_cast<int>((expected >> shift) & 0xFF);
                    worst = std::max(worst, std::abs(a - e));
                }
                largest = std::max(largest, worst);
                // A pixel counts as differing when its worst channel is off by more than 2;
                // differing is that count over width * height.
                count += worst > 2;
            }
        }
        XDestroyImage(image);
        differing = static_cast<double>(count) / (static_cast<double>(width) * height);
    }

    Display* display = nullptr;
    Window parent = 0;
};

TEST_F(EditorWindow, ClickOnStopZeroEditsIdThreeAndTheWindowMatchesTheSnapshot) {
    ModuleHost host;
    // error() is read only on failure, to say why the module didn't load.
    ASSERT_TRUE(host.ok()) << host.module.error();
    TestFrame frame(true);
    IPlugView* view = host.createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    // Only X11 embedding is offered, and the size is fixed: 720 by 340 at the default scale.
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 720);
    EXPECT_EQ(size.getHeight(), 340);
    // The refused HWND attach must leave nothing registered, since after the X11 attach exactly
    // one handler and one timer are expected.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(parent), "HWND"), kResultFalse);

    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kResultOk);
    // Attaching registers one descriptor handler and one 16 ms timer with the frame and creates
    // one child window in the parent.
    ASSERT_EQ(frame.handlers.size(), 1u);
    ASSERT_EQ(frame.timers.size(), 1u);
    EXPECT_EQ(frame.timers[0].interval, 16u);
    EXPECT_EQ(childCount(parent), 1u);
    // The pump gives the view time to handle its events and draw before the screenshot.
    frame.pump(150);

    double differing = 1;
    int largest = 255;
    cairo_surface_t* before = kantorel::snapshot::drawEditor(1.0, {});
    compare(parent, before, differing, largest);
    cairo_surface_destroy(before);
    // No pixel of the window may differ from the snapshot by more than 2.
    EXPECT_EQ(differing, 0.0) << "largest difference " << largest;

    // This is stop 0's centre at factor 1; the host receives it as parameter id 3, so stop indices
    // and host ids differ.
    click(parent, 60, 112);
    frame.pump(150);
    const std::vector<std::string> expected = {"begin 3", "perform 3 1", "end 3"};
    EXPECT_EQ(host.calls(), expected);

    // The held-notes output (id 20, normalised over 0..128) reaches the editor at the next tick.
    host.instance->controller->setParamNormalized(20, 2.0 / 128.0);
    // After this pump the window must match the snapshot with stop 0 on and 2 held notes.
    frame.pump(100);
    cairo_surface_t* after = kantorel::snapshot::drawEditor(1.0, {{0, 1}, {17, 2}});
    compare(parent, after, differing, largest);
    cairo_surface_destroy(after);
    EXPECT_EQ(differing, 0.0) << "largest difference " << largest;
    std::printf("window vs snapshot: %.5f of the pixels differ by more than 2, at most by %d\n",
                differing, largest);
    // The comparison does see a change: the window no longer matches the first picture.
    cairo_surface_t* stale = kantorel::snapshot::drawEditor(1.0, {});
    // The pre-click picture must now differ in more than 1% of the pixels.
    compare(parent, stale, differing, largest);
    cairo_surface_destroy(stale);
    EXPECT_GT(differing, 0.01);

    // removed() must unregister the handler and timer and destroy the child window; the last
    // release returns 0, and the frame's count returns to 0.
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(frame.handlers.empty());
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_EQ(childCount(parent), 0u);
    EXPECT_EQ(view->release(), 0u);
    EXPECT_EQ(frame.references, 0) << "the view gave back its frame";
}

TEST_F(EditorWindow, ContentScaleSizesTheViewAndItsWindow) {
    ModuleHost host;
    ASSERT_TRUE(host.ok());
    TestFrame frame(true);
    IPlugView* view = host.createView();
    view->setFrame(&frame);
    void* found = nullptr;
    // The content-scale interface comes from queryInterface with a reference of its own, released
    // once the factor is set.
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &found), kResultOk);
    auto* scaling = static_cast<IPlugViewContentScaleSupport*>(found);
    ASSERT_EQ(scaling->setContentScaleFactor(2.0f), kResultOk);
    scaling->release();
    ViewRect size;
    view->getSize(&size);
    // Factor 2 doubles the reported size before any window exists.
    EXPECT_EQ(size.getWidth(), 1440);
    EXPECT_EQ(size.getHeight(), 680);

    // A new parent of the doubled size, destroyed at the end of the test.
    const Window big = createParent(1440, 680);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(big), "X11EmbedWindowID"), kResultOk);
    frame.pump(100);
    click(big, 120, 224);  // stop 0's centre at k = 2
    frame.pump(100);
    const std::vector<std::string> expected = {"begin 3", "perform 3 1", "end 3"};
    EXPECT_EQ(host.calls(), expected);
    XWindowAttributes attributes{};
    Window root = 0, parentOfChild = 0, *children = nullptr;
    unsigned count = 0;
    // The view's one child window must itself be 1440 by 680, not the logical 720 by 340.
    XQueryTree(display, big, &root, &parentOfChild, &children, &count);
    ASSERT_EQ(count, 1u);
    XGetWindowAttributes(display, children[0], &attributes);
    XFree(children);
    EXPECT_EQ(attributes.width, 1440);
    EXPECT_EQ(attributes.height, 680);
    view->removed();
    view->release();
    XDestroyWindow(display, big);
}

TEST_F(EditorWindow, GoneParentsAndMissingRunLoopsLeaveNothingBehind) {
    // A host without a run loop: the editor opens with its first picture and closes cleanly.
    {
        ModuleHost host;
        ASSERT_TRUE(host.ok());
        // Without IRunLoop the view still attaches and creates its child, and removed() destroys
        // it.
        TestFrame frame(false);
        IPlugView* view = host.createView();
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kResultOk);
        EXPECT_EQ(childCount(parent), 1u);
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(childCount(parent), 0u);
        view->release();
    }
    // A parent that is not a window: refused, nothing registered.
    {
        ModuleHost host;
        ASSERT_TRUE(host.ok());
        TestFrame frame(true);
        IPlugView* view = host.createView();
        view->setFrame(&frame);
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x7FFFFFF0ul), "X11EmbedWindowID"),
                  kResultFalse);
        // A refused attach registers nothing with the frame.
        EXPECT_TRUE(frame.handlers.empty());
        EXPECT_TRUE(frame.timers.empty());
        view->release();
    }
    // The host destroys its window first, then removes and releases the view; the view is
    // released while still attached in the second round.
    for (const bool removeFirst : {true, false}) {
        ModuleHost host;
        ASSERT_TRUE(host.ok());
        TestFrame frame(true);
        const Window doomed = createParent(720, 340);
        IPlugView* view = host.createView();
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(doomed), "X11EmbedWindowID"), kResultOk);
        // The view runs for 50 ms, its parent is destroyed and synced, and another 50 ms pump lets
        // the view handle the events that follow before it is detached.
        frame.pump(50);
        XDestroyWindow(display, doomed);
        XSync(display, False);
        frame.pump(50);
        // With removeFirst the view is removed after its parent is gone; otherwise it goes
        // straight to setFrame(nullptr) while still attached.
        if (removeFirst) {
            EXPECT_EQ(view->removed(), kResultOk);
        }
        // In both rounds, clearing the frame must leave no handler, timer or frame reference
        // behind.
        view->setFrame(nullptr);
        EXPECT_TRUE(frame.handlers.empty());
        EXPECT_TRUE(frame.timers.empty());
        view->release();
        EXPECT_EQ(frame.references, 0);
    }
}

}  // namespace
