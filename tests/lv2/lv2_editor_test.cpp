// The LV2 editor binary in a real X11 window (run under Xvfb), loaded as a host loads an X11 UI:
// lv2ui_descriptor, a parent window of ours, the host's features (resize, touch, options with a
// scale factor), port events in, the write function out, and idle ticks. Its pixels are the
// snapshot tool's.
#include "kantorel_snapshot.hpp"

// GoogleTest before Xlib: Xlib's macros (None, Bool) would otherwise rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kantorel_identity.hpp"
#include "lv2/host/lv2_test_host.hpp"
#include "x11_display.hpp"  // after gtest: Xlib defines None and Bool
#include "x11_pixels.hpp"
#include "x11_pointer.hpp"  // after gtest: Xlib defines None and Bool

namespace {

constexpr uint32_t kFirstParameterPort = 5;
const std::string kPluginUri = kantorel::kIdentity.lv2Uri;

// The host's side of one editor: what the editor wrote, touched and asked to be sized, as lines
// ("write 5 1", "touch 5 on", "resize 720 340").
struct EditorHost {
    std::vector<std::string> calls;
    lv2_test::UridMap urids;
    float scaleFactor = 1.0f;

    static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                      const void* buffer) {
        char line[64];
        float value = 0.0f;
        if (size == sizeof value && protocol == 0) std::memcpy(&value, buffer, sizeof value);
        std::snprintf(line, sizeof line, "write %u %g", port, value);
        static_cast<EditorHost*>(controller)->calls.push_back(line);
    }
    static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
        static_cast<EditorHost*>(handle)->calls.push_back("touch " + std::to_string(port) +
                                                          (grabbed ? " on" : " off"));
    }
    static int resize(LV2UI_Feature_Handle handle, int width, int height) {
        static_cast<EditorHost*>(handle)->calls.push_back("resize " + std::to_string(width) + " " +
                                                          std::to_string(height));
        return 0;
    }
};

class Lv2Editor : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        library = dlopen(KANTOREL_LV2_BUNDLE "/Kantorel_ui.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const auto descriptorOf = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
            dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(descriptorOf, nullptr);
        descriptor = descriptorOf(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptorOf(1), nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*>(
            descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) descriptor->cleanup(handle);
        for (Window window : parents) XDestroyWindow(display, window);
        if (display != nullptr) XCloseDisplay(display);
        if (library != nullptr) dlclose(library);
    }

    Window createParent(unsigned width, unsigned height) {
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        parents.push_back(window);
        return window;
    }

    // Instantiates the editor in `parent` with the host's features (no parent when 0).
    LV2UI_Handle open(Window parent, const std::string& pluginUri = kPluginUri) {
        touch = {&host, EditorHost::touch};
        resize = {&host, EditorHost::resize};
        options = {{LV2_OPTIONS_INSTANCE, 0, host.urids.map(LV2_UI__scaleFactor), sizeof(float),
                    host.urids.map(LV2_ATOM__Float), &host.scaleFactor},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        featureStore = {{LV2_UI__touch, &touch},
                        {LV2_UI__resize, &resize},
                        {LV2_URID__map, host.urids.mapFeature()},
                        {LV2_OPTIONS__options, options.data()}};
        if (parent != 0) featureStore.push_back({LV2_UI__parent, reinterpret_cast<void*>(parent)});
        features.clear();
        for (const LV2_Feature& feature : featureStore) features.push_back(&feature);
        features.push_back(nullptr);
        widget = nullptr;
        return descriptor->instantiate(descriptor, pluginUri.c_str(), KANTOREL_LV2_BUNDLE "/",
                                       EditorHost::write, &host, &widget, features.data());
    }

    // Idle ticks every 16 ms for a while, as a host's timer calls them.
    int tick(int milliseconds) {
        int result = 0;
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 16) {
            result = idle->idle(handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return result;
    }

    void portEvent(uint32_t port, float value) {
        descriptor->port_event(handle, port, sizeof value, 0, &value);
    }

    Display* display = nullptr;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    EditorHost host;
    LV2UI_Touch touch{};
    LV2UI_Resize resize{};
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = nullptr;
    std::vector<Window> parents;
};

// Values arrive as port events and show; a click on a stop writes its port inside a touch, and
// the window's pixels are the snapshot tool's for the same values.
TEST_F(Lv2Editor, PortEventsShowAndAClickWritesThePortInsideATouch) {
    EXPECT_EQ(std::string(descriptor->URI), kPluginUri + "#editor");
    const Window parent = createParent(720, 340);
    handle = open(parent);
    ASSERT_NE(handle, nullptr);
    Window root = 0, parentOfChild = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, parent, &root, &parentOfChild, &children, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reinterpret_cast<Window>(widget), children[0]);  // the widget is our window
    XFree(children);
    EXPECT_EQ(host.calls, std::vector<std::string>{"resize 720 340"});
    host.calls.clear();

    // The host's values at opening: defaults, the volume at 40, two keys held.
    portEvent(kFirstParameterPort + 16, 40.0f);
    portEvent(kFirstParameterPort + 17, 2.0f);
    portEvent(3, 576.0f);  // the latency port: not the editor's
    EXPECT_EQ(tick(150), 0);
    cairo_surface_t* expected = kantorel::snapshot::drawEditor(1.0, {{16, 40.0f}, {17, 2.0f}});
    EXPECT_EQ(differingPixels(display, parent, expected), 0);
    cairo_surface_destroy(expected);

    clickWithXTest(display, parent, 60, 112);  // stop 0's knob
    tick(150);
    const std::vector<std::string> calls = {"touch 5 on", "write 5 1", "touch 5 off"};
    EXPECT_EQ(host.calls, calls);

    // The host destroys its window: the next tick says the editor is gone.
    XDestroyWindow(display, parent);
    parents.clear();
    XSync(display, False);
    EXPECT_EQ(tick(100), 1);
}

// The host's scale factor sizes the editor and its window, and the host hears the size.
TEST_F(Lv2Editor, TheHostsScaleFactorSizesTheEditor) {
    host.scaleFactor = 2.0f;
    const Window parent = createParent(1440, 680);
    handle = open(parent);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(host.calls, std::vector<std::string>{"resize 1440 680"});
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, reinterpret_cast<Window>(widget), &attributes);
    EXPECT_EQ(attributes.width, 1440);
    EXPECT_EQ(attributes.height, 680);
    tick(100);
    cairo_surface_t* expected = kantorel::snapshot::drawEditor(2.0, {});
    EXPECT_EQ(differingPixels(display, parent, expected), 0);
    cairo_surface_destroy(expected);
}

// Without a parent window, or for another plug-in, there is no editor (and no crash).
TEST_F(Lv2Editor, NoParentOrAnotherPluginGivesNoEditor) {
    EXPECT_EQ(open(0), nullptr);
    EXPECT_EQ(open(createParent(720, 340), "urn:another:plugin"), nullptr);
    EXPECT_EQ(open(0xFFFFF0), nullptr);  // not a window of this display
}

}  // namespace
