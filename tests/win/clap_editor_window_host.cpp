// clap-editor-window-host MODULE STOPFILE: a Windows host window with the CLAP module's editor in
// it, run under wine by the Linux editor test. It checks the gui extension's window api and the
// window class, shows the editor at the screen's top-left corner, changes three values from the
// host's side (volume 40 and the room off by a flush, three keys held by a processed block) and
// prints "shown W H" once the editor's ticks have brought them and it has painted, keeps the
// window up (serving its messages) until STOPFILE exists, then clicks a stop knob through the
// window's mouse messages and checks the gesture the host receives. Every check prints one line;
// the exit code is 0 only when all of them passed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clap/host/clap_test_host.hpp"

using namespace clap_test;

namespace {

int failures = 0;

bool check(bool passed, const char* what) {
    std::printf("%s %s\n", passed ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!passed) ++failures;
    return passed;
}

// Serves the thread's messages for a while (the editor's timer and painting come through here).
void pump(DWORD milliseconds, const char* stopFile = nullptr) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (stopFile != nullptr && GetFileAttributesA(stopFile) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(5);
    }
}

HWND hostWindow(int width, int height) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KantorelClapTestHostWindow";
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, L"KantorelClapTestHostWindow", L"Kantorel CLAP test host",
                           WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

void mouse(HWND window, UINT message, int x, int y) {
    SendMessageW(window, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: clap-editor-window-host MODULE STOPFILE\n");
        return 2;
    }
    Module module(argv[1]);
    check(module.ok(), "module loaded");
    if (!module.ok()) return 1;
    TestHost host;
    Instance instance(module, host);
    check(instance.ok(), "instance");
    if (!instance.ok()) return 1;
    const Plugin* plugin = instance.plugin;
    const auto* gui = instance.extension<PluginGui>(kExtGui);
    check(gui != nullptr, "gui extension");
    if (gui == nullptr) return 1;
    check(gui->isApiSupported(plugin, kWindowApiWin32, false), "win32 supported");
    check(!gui->isApiSupported(plugin, kWindowApiX11, false), "x11 refused on Windows");
    check(gui->create(plugin, kWindowApiWin32, false), "created");
    check(gui->setScale(plugin, 1.0), "scale 1");
    uint32_t width = 0, height = 0;
    gui->getSize(plugin, &width, &height);
    check(width == 720 && height == 340, "size 720 x 340");

    const HWND parent = hostWindow(static_cast<int>(width), static_cast<int>(height));
    kit::clap::Window window{kWindowApiWin32, {}};
    window.win32 = parent;
    check(gui->setParent(plugin, &window), "parented");
    check(gui->show(plugin), "shown");
    const HWND editor = FindWindowExW(parent, nullptr, L"Halvorn-Kantorel", nullptr);
    check(editor != nullptr, "child window of class Halvorn-Kantorel");
    if (editor == nullptr) return 1;
    RECT client{};
    GetClientRect(editor, &client);
    check(client.right == 720 && client.bottom == 340, "child window 720 x 340");

    // Values the host changes while the editor is open reach it at its 16 ms ticks: the picture
    // that the test reads shows them (volume 40, three keys held, the room off).
    pump(200);
    InputEventList changes;
    changes.paramValue(0, 16, 40.0);
    changes.paramValue(0, 19, 0.0);
    instance.params->flush(plugin, changes.list(), nullptr);
    check(instance.activate(48000.0, 256), "activated");
    InputEventList keys;
    for (const int16_t key : {60, 64, 67}) keys.noteOn(0, key);
    float left[256], right[256];
    instance.process(left, right, 256, &keys);
    pump(1500);
    UpdateWindow(editor);
    std::printf("shown %u %u\n", width, height);
    std::fflush(stdout);
    pump(60000, argv[2]);

    // A click on stop 0's knob: the stop goes on, and the host gets one complete gesture.
    mouse(editor, WM_LBUTTONDOWN, 60, 112);
    mouse(editor, WM_LBUTTONUP, 60, 112);
    check(instance.value(0) == 1.0, "click turns stop 0 on");
    OutputEventList out;
    instance.process(left, right, 256, nullptr, &out);
    check(out.describe() == std::vector<std::string>{"begin 0", "value 0 1", "end 0"},
          "the host gets the gesture");

    gui->destroy(plugin);
    check(FindWindowExW(parent, nullptr, L"Halvorn-Kantorel", nullptr) == nullptr,
          "window gone with the editor");
    DestroyWindow(parent);
    std::printf("%s\n", failures == 0 ? "all passed" : "some failed");
    return failures == 0 ? 0 : 1;
}
