// editor-window-host MODULE STOPFILE: a Windows host window with the module's editor view in it,
// run under wine by the Linux editor test. It checks the view's "HWND" platform type and window
// class, shows the editor at the screen's top-left corner, changes three values from the host's
// side and prints "shown W H" once the idle ticks have brought them and the editor has painted,
// keeps the window up (serving its messages) until STOPFILE exists, then clicks a stop knob and
// drags the volume slider through the window's mouse messages and through real input (quick
// double clicks, a capture taken away), checks the host's edit calls, and checks the content
// scale. Every check prints one line; the exit code is 0 only when all of them passed. With
// --system-scale it checks the screen's own scale instead.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "view_interfaces.hpp"
#include "vst3/host/vst3_test_host.hpp"

using namespace vst3_test;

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
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KantorelTestHostWindow";
        RegisterClassExW(&windowClass);
        registered = true;
    }
    return CreateWindowExW(0, L"KantorelTestHostWindow", L"Kantorel test host",
                           WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

void mouse(HWND window, UINT message, int x, int y) {
    SendMessageW(window, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
}

// Real input through the system's queue, as a mouse makes it: the pointer moves to screen pixel
// (x, y), then the left button acts as `buttons` says ('d' down, 'u' up), all at once. Windows
// itself then turns the second press of a quick pair into a double-click message.
void sendInput(int x, int y, const char* buttons) {
    std::vector<INPUT> inputs;
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN));
    move.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN));
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs.push_back(move);
    for (const char* button = buttons; *button != 0; ++button) {
        INPUT press{};
        press.type = INPUT_MOUSE;
        press.mi.dwFlags = *button == 'd' ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        inputs.push_back(press);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    pump(150);
}

// The host's edit calls in one line ("b3 p3=1 e3"), shown when a check of them fails.
void showCalls(const ComponentHandler& handler) {
    std::printf("  calls:");
    for (const auto& call : handler.calls) {
        if (call.kind == 'p') {
            std::printf(" p%u=%.4f", call.id, call.value);
        } else {
            std::printf(" %c%u", call.kind, call.id);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

bool closeTo(double value, double expected) {
    return value > expected - 0.01 && value < expected + 0.01;
}

// The host's frame: records the sizes the view asks for.
class Frame final : public IPlugFrame {
public:
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (sameId(iid, IPlugFrame::iid) || sameId(iid, FUnknown::iid)) {
            *object = static_cast<IPlugFrame*>(this);
            addRef();
            return kResultOk;
        }
        return kNoInterface;
    }
    tresult KIT_VST3_API resizeView(IPlugView*, ViewRect* newSize) override {
        if (newSize != nullptr) sizes.push_back(*newSize);
        return kResultOk;
    }
    std::vector<ViewRect> sizes;
    VST3_TEST_REFCOUNT;
};

// --system-scale: a DPI-aware host on a screen of 144 dpi (set in the prefix by the test) that
// gives the view no content scale: the editor takes the screen's 1.5 and tells the frame.
int systemScale(const char* modulePath) {
    SetProcessDPIAware();
    Module module(modulePath);
    check(module.ok(), "module loaded");
    if (!module.ok()) return 1;
    HostApplication* host = new HostApplication();
    Frame* frame = new Frame();
    {
        Instance instance(module, host, nullptr);
        IPlugView* view = instance.ok() ? instance.controller->createView("editor") : nullptr;
        check(view != nullptr, "view created");
        if (view == nullptr) return 1;
        view->setFrame(frame);
        ViewRect size{};
        view->getSize(&size);
        check(size.getWidth() == 720 && size.getHeight() == 340, "720 x 340 before attaching");
        const HWND parent = hostWindow(1200, 600);
        check(view->attached(parent, "HWND") == kResultOk, "attached");
        const HWND editor = FindWindowExW(parent, nullptr, L"Halvorn-Kantorel", nullptr);
        RECT client{};
        if (editor != nullptr) GetClientRect(editor, &client);
        check(client.right == 1080 && client.bottom == 510, "window 1080 x 510 at 144 dpi");
        view->getSize(&size);
        check(size.getWidth() == 1080 && size.getHeight() == 510, "view reports 1080 x 510");
        check(frame->sizes.size() == 1 && frame->sizes[0].getWidth() == 1080 &&
                  frame->sizes[0].getHeight() == 510,
              "frame asked for 1080 x 510");
        pump(100);
        check(view->removed() == kResultOk, "removed");
        view->setFrame(nullptr);
        view->release();
        DestroyWindow(parent);
    }
    frame->release();
    host->release();
    std::printf("%s\n", failures == 0 ? "all passed" : "some failed");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[2], "--system-scale") == 0) return systemScale(argv[1]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor-window-host MODULE STOPFILE | MODULE --system-scale\n");
        return 2;
    }
    Module module(argv[1]);
    check(module.ok(), "module loaded");
    if (!module.ok()) return 1;
    HostApplication* host = new HostApplication();
    ComponentHandler* handler = new ComponentHandler();
    {
        Instance instance(module, host, handler);
        check(instance.ok(), "instance");
        if (!instance.ok()) return 1;

        IPlugView* view = instance.controller->createView("editor");
        check(view != nullptr, "view created");
        if (view == nullptr) return 1;
        check(view->isPlatformTypeSupported("HWND") == kResultTrue, "HWND supported");
        check(view->isPlatformTypeSupported("X11EmbedWindowID") == kResultFalse,
              "X11 refused on Windows");
        ViewRect size{};
        view->getSize(&size);
        check(size.getWidth() == 720 && size.getHeight() == 340, "size 720 x 340");

        const HWND parent = hostWindow(size.getWidth(), size.getHeight());
        check(view->attached(nullptr, "HWND") != kResultOk, "null parent refused");
        check(view->attached(parent, "X11EmbedWindowID") != kResultOk, "foreign type refused");
        check(view->attached(parent, "HWND") == kResultOk, "attached");
        const HWND editor = FindWindowExW(parent, nullptr, L"Halvorn-Kantorel", nullptr);
        check(editor != nullptr, "child window of class Halvorn-Kantorel");
        if (editor == nullptr) return 1;
        RECT client{};
        GetClientRect(editor, &client);
        check(client.right == 720 && client.bottom == 340, "child window 720 x 340");

        // Values the host changes while the editor is open reach it only at its 16 ms idle
        // ticks: the picture that the test reads shows them (volume 40, three keys held, the
        // room off).
        pump(200);
        instance.controller->setParamNormalized(19, 0.4);
        instance.controller->setParamNormalized(20, 3.0 / 128.0);
        instance.controller->setParamNormalized(22, 0.0);
        pump(1500);
        UpdateWindow(editor);
        std::printf("shown %d %d\n", size.getWidth(), size.getHeight());
        std::fflush(stdout);
        pump(60000, argv[2]);

        // A click on stop 0's knob: one complete gesture on host id 3.
        handler->calls.clear();
        mouse(editor, WM_LBUTTONDOWN, 60, 112);
        mouse(editor, WM_LBUTTONUP, 60, 112);
        using Call = ComponentHandler::Call;
        check(handler->calls == std::vector<Call>{{'b', 3, 0.0}, {'p', 3, 1.0}, {'e', 3, 0.0}},
              "click toggles stop 0");
        // A volume drag that ends beyond the window: values while dragging, one end.
        handler->calls.clear();
        mouse(editor, WM_LBUTTONDOWN, 200, 302);
        mouse(editor, WM_MOUSEMOVE, 290, 302);
        mouse(editor, WM_MOUSEMOVE, 900, 500);
        mouse(editor, WM_LBUTTONUP, 900, 500);
        check(handler->calls.size() == 5 && handler->calls[0] == Call{'b', 19, 0.0} &&
                  handler->calls[1].kind == 'p' && handler->calls[1].id == 19 &&
                  handler->calls[1].value > 0.49 && handler->calls[1].value < 0.51 &&
                  handler->calls[2] == Call{'p', 19, 1.0} &&
                  handler->calls[3] == Call{'p', 19, 1.0} &&
                  handler->calls[4] == Call{'e', 19, 0.0},
              "volume drag");
        pump(100);

        // Down, up, down, up on stop 0 within the double-click time: two presses, two toggles
        // (off, then on again), two complete gestures.
        handler->calls.clear();
        sendInput(60, 112, "dudu");
        if (!check(handler->calls == std::vector<Call>{{'b', 3, 0.0},
                                                       {'p', 3, 0.0},
                                                       {'e', 3, 0.0},
                                                       {'b', 3, 0.0},
                                                       {'p', 3, 1.0},
                                                       {'e', 3, 0.0}},
                   "quick double click toggles stop 0 twice"))
            showCalls(*handler);
        // A quick re-press on the volume slider starts a drag of its own: the move that follows
        // sets the volume, and the release ends the second gesture.
        handler->calls.clear();
        sendInput(150, 302, "dud");
        sendInput(250, 302, "");
        sendInput(250, 302, "u");
        const double atPress = (150 - 110) / 180.0, atMove = (250 - 110) / 180.0;
        const auto& calls = handler->calls;
        // Moves may come as more than one message (the X server echoes the pointer's moves,
        // the press's position included): between the press and the release only values of
        // the volume, the last one where the pointer went.
        bool movedOnly = calls.size() >= 7 && calls[calls.size() - 2].kind == 'p' &&
                         closeTo(calls[calls.size() - 2].value, atMove);
        for (size_t index = 5; movedOnly && index + 1 < calls.size(); ++index)
            movedOnly =
                calls[index].kind == 'p' && calls[index].id == 19 &&
                (closeTo(calls[index].value, atPress) || closeTo(calls[index].value, atMove));
        if (!check(movedOnly && calls[0] == Call{'b', 19, 0.0} && calls[1].kind == 'p' &&
                       closeTo(calls[1].value, atPress) && calls[2] == Call{'e', 19, 0.0} &&
                       calls[3] == Call{'b', 19, 0.0} && calls[4].kind == 'p' &&
                       closeTo(calls[4].value, atPress) && calls.back() == Call{'e', 19, 0.0},
                   "quick re-press on the volume slider drags"))
            showCalls(*handler);

        // A volume drag whose capture the host takes away: the drag and the host's gesture end
        // there, and moves with the button up change nothing.
        handler->calls.clear();
        mouse(editor, WM_LBUTTONDOWN, 150, 302);
        SetCapture(parent);
        ReleaseCapture();
        mouse(editor, WM_MOUSEMOVE, 250, 302);
        if (!check(handler->calls.size() == 3 && handler->calls[0] == Call{'b', 19, 0.0} &&
                       handler->calls[1].kind == 'p' && closeTo(handler->calls[1].value, atPress) &&
                       handler->calls[2] == Call{'e', 19, 0.0},
                   "lost capture ends the volume drag and its gesture"))
            showCalls(*handler);
        mouse(editor, WM_LBUTTONUP, 250, 302);
        check(handler->calls.size() == 3, "release after a lost capture sends nothing");
        pump(100);

        check(view->removed() == kResultOk, "removed");
        check(!IsWindow(editor), "child window destroyed");
        view->release();

        // The host's content scale: 1.5 opens the editor at 1080 x 510.
        view = instance.controller->createView("editor");
        const auto* scaleSupport = static_cast<IPlugViewContentScaleSupport*>(nullptr);
        void* found = nullptr;
        if (view != nullptr &&
            view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &found) == kResultOk) {
            auto* scaling = static_cast<IPlugViewContentScaleSupport*>(found);
            scaleSupport = scaling;
            scaling->setContentScaleFactor(1.5f);
            scaling->release();
        }
        check(scaleSupport != nullptr, "content scale supported");
        if (view != nullptr) {
            view->getSize(&size);
            check(size.getWidth() == 1080 && size.getHeight() == 510, "scaled size 1080 x 510");
            check(view->attached(parent, "HWND") == kResultOk, "attached at scale 1.5");
            const HWND scaled = FindWindowExW(parent, nullptr, L"Halvorn-Kantorel", nullptr);
            RECT scaledClient{};
            if (scaled != nullptr) GetClientRect(scaled, &scaledClient);
            check(scaledClient.right == 1080 && scaledClient.bottom == 510,
                  "scaled window 1080 x 510");
            pump(100);
            // The host's window goes first: the view is removed from a window that is gone.
            DestroyWindow(parent);
            check(view->removed() == kResultOk, "removed after the host's window");
            view->release();
        }
        // With its last window gone, the module's window class is gone too: no class may
        // outlive the module with a window procedure that is unloaded with it.
        WNDCLASSEXW leftOver{};
        leftOver.cbSize = sizeof leftOver;
        check(!GetClassInfoExW(GetModuleHandleW(L"Kantorel.vst3"), L"Halvorn-Kantorel", &leftOver),
              "window class unregistered with the last window");
    }
    handler->release();
    host->release();
    std::printf("%s\n", failures == 0 ? "all passed" : "some failed");
    return failures == 0 ? 0 : 1;
}
