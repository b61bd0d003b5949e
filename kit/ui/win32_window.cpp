// The editor's Windows child window (see win32_window.hpp).
//
// Painting draws the whole picture into a 32-bit DIB section through the GDI+ canvas and copies
// it to the window in one BitBlt: no flicker, and the same pixels whatever the screen.
// The window class is registered while a window of this module exists and unregistered with
// the last one, so that no class outlives the module with a window procedure that is gone.
#include "win32_window.hpp"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "canvas_gdiplus.hpp"
#include "plugin_identity.hpp"

namespace kit {

namespace {

constexpr UINT_PTR kIdleTimer = 1;
constexpr UINT kIdleIntervalMs = 16;

int classUsers = 0;

// The module's own instance: the class's window procedure lives here.
HINSTANCE moduleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&moduleInstance), &module);
    return module;
}

// UTF-8 to the wide text of Windows' calls, cut at 127 characters.
struct WideText {
    explicit WideText(const std::string& narrow) {
        MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, text, 127);
    }
    wchar_t text[128] = {};
};

// The window class "<brand>-<name>" and the window's title "<name>", from the plug-in's
// identity, widened once.
const wchar_t* classNameText() {
    const PluginIdentity& identity = pluginIdentity();
    static const WideText name(std::string(identity.brand) + "-" + identity.name);
    return name.text;
}

const wchar_t* windowTitle() {
    static const WideText title(pluginIdentity().name);
    return title.text;
}

}  // namespace

struct Win32EditorWindow::Messages {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32EditorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
        case WM_PAINT: self->paint(); return 0;
        case WM_ERASEBKGND: return 1;  // the picture covers every pixel
        case WM_TIMER:
            if (wParam == kIdleTimer) {
                self->client_.idleTick();
                return 0;
            }
            break;
        // With CS_DBLCLKS, Windows turns the second press of a quick pair into a double-click
        // message in place of the press. The editor has no double-click: each one is a press.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
        case WM_MBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_RBUTTONUP: {
            MouseEvent mouse;
            mouse.button = (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ||
                            message == WM_LBUTTONUP)
                               ? 1
                           : (message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK ||
                              message == WM_MBUTTONUP)
                               ? 2
                               : 3;
            mouse.press =
                message != WM_LBUTTONUP && message != WM_MBUTTONUP && message != WM_RBUTTONUP;
            mouse.pos = {static_cast<double>(GET_X_LPARAM(lParam)),
                         static_cast<double>(GET_Y_LPARAM(lParam))};
            self->lastPointer_ = mouse.pos;
            // A drag that leaves the window keeps its pointer until the button is let go.
            if (mouse.button == 1 && mouse.press) {
                SetCapture(window);
                self->capturing_ = true;
            }
            self->ui_.onMouse(mouse);
            if (mouse.button == 1 && !mouse.press && self->capturing_) {
                self->capturing_ = false;
                ReleaseCapture();
            }
            self->client_.inputHandled();
            return 0;
        }
        case WM_MOUSEMOVE: {
            MotionEvent motion;
            motion.pos = {static_cast<double>(GET_X_LPARAM(lParam)),
                          static_cast<double>(GET_Y_LPARAM(lParam))};
            self->lastPointer_ = motion.pos;
            self->ui_.onMotion(motion);
            self->client_.inputHandled();
            return 0;
        }
        case WM_CAPTURECHANGED:
            // The capture taken at a left press went elsewhere (another window took it, the
            // host released it, a menu or a focus change): the button's release will not reach
            // us, so it is given now, at the last position we saw. A drag ends as on a release,
            // host gesture included. Our own ReleaseCapture clears capturing_ before it
            // arrives, so a normal release is not given twice.
            if (self->capturing_ && reinterpret_cast<HWND>(lParam) != window) {
                self->capturing_ = false;
                MouseEvent release;
                release.button = 1;
                release.press = false;
                release.pos = self->lastPointer_;
                self->ui_.onMouse(release);
                self->client_.inputHandled();
            }
            return 0;
        case WM_DESTROY: KillTimer(window, kIdleTimer); return 0;
        case WM_NCDESTROY:
            // Destroyed with the host's window: the object stays until the view drops it.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->window_ = nullptr;
            break;
        default: break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

const wchar_t* Win32EditorWindow::className() { return classNameText(); }

double Win32EditorWindow::systemScaleFactor(void* parent) {
    // GetDpiForWindow exists from Windows 10 on; older systems report through the screen DC.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    UINT dpi = 0;
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        const auto getDpi = reinterpret_cast<GetDpiForWindowFunction>(
            reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        if (getDpi != nullptr && parent != nullptr) dpi = getDpi(static_cast<HWND>(parent));
    }
    if (dpi == 0) {
        if (HDC screen = GetDC(nullptr)) {
            dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
            ReleaseDC(nullptr, screen);
        }
    }
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::unique_ptr<Win32EditorWindow> Win32EditorWindow::open(void* parent, uint32_t width,
                                                           uint32_t height, UI& ui,
                                                           Win32WindowClient& client,
                                                           std::string& error) {
    const auto parentWindow = static_cast<HWND>(parent);
    if (parentWindow == nullptr || !IsWindow(parentWindow)) {
        error = "the host's parent is not a window";
        return nullptr;
    }
    if (width == 0 || height == 0) {
        error = "the editor has no size";
        return nullptr;
    }
    std::unique_ptr<Win32EditorWindow> window(new Win32EditorWindow(ui, client));
    if (!acquireGdiplusSession()) {
        error = "GDI+ cannot start";
        return nullptr;
    }
    window->sessionHeld_ = true;

    const HINSTANCE instance = moduleInstance();
    if (classUsers == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = &Messages::procedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.lpszClassName = className();
        if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = "cannot register the editor's window class";
            return nullptr;
        }
    }
    ++classUsers;
    window->classHeld_ = true;

    window->width_ = width;
    window->height_ = height;
    const HWND handle = CreateWindowExW(0, className(), windowTitle(),
                                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                        0, 0, static_cast<int>(width), static_cast<int>(height),
                                        parentWindow, nullptr, instance, window.get());
    if (handle == nullptr) {
        error = "cannot create the editor window in the host's window";
        return nullptr;
    }
    window->window_ = handle;
    SetTimer(handle, kIdleTimer, kIdleIntervalMs, nullptr);
    return window;
}

Win32EditorWindow::~Win32EditorWindow() {
    if (window_ != nullptr) {
        const auto handle = static_cast<HWND>(window_);
        SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        KillTimer(handle, kIdleTimer);
        if (capturing_) ReleaseCapture();
        DestroyWindow(handle);
        window_ = nullptr;
    }
    if (classHeld_ && --classUsers == 0) UnregisterClassW(className(), moduleInstance());
    if (sessionHeld_) releaseGdiplusSession();
}

void Win32EditorWindow::resize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    if (window_ == nullptr) return;
    SetWindowPos(static_cast<HWND>(window_), nullptr, 0, 0, static_cast<int>(width),
                 static_cast<int>(height), SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    invalidate();
}

void Win32EditorWindow::invalidate() {
    if (window_ != nullptr) InvalidateRect(static_cast<HWND>(window_), nullptr, FALSE);
}

void Win32EditorWindow::paint() {
    const auto handle = static_cast<HWND>(window_);
    PAINTSTRUCT paintInfo;
    const HDC target = BeginPaint(handle, &paintInfo);
    if (target == nullptr) return;
    const int width = static_cast<int>(width_), height = static_cast<int>(height_);
    // GDI+ implementations differ in how they smooth edges (wine's fills have none), so the
    // frame is drawn at up to 4 x 4 samples per pixel and averaged: the same smooth edges
    // everywhere, within about four million samples.
    const double pixels = static_cast<double>(width) * height;
    samplesPerSide_ = std::clamp(static_cast<int>(std::sqrt(4.2e6 / std::max(1.0, pixels))), 1, 4);
    const int sampleWidth = width * samplesPerSide_, sampleHeight = height * samplesPerSide_;
    samples_.resize(static_cast<size_t>(sampleWidth) * sampleHeight);

    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* pixelsOut = nullptr;
    const HDC memory = CreateCompatibleDC(target);
    const HBITMAP image = CreateDIBSection(target, &format, DIB_RGB_COLORS, &pixelsOut, nullptr, 0);
    if (memory != nullptr && image != nullptr) {
        {
            Gdiplus::Bitmap back(sampleWidth, sampleHeight, sampleWidth * 4, PixelFormat32bppRGB,
                                 reinterpret_cast<BYTE*>(samples_.data()));
            Gdiplus::Graphics graphics(&back);
            Gdiplus::GraphicsPath path;
            Gdiplus::GraphicsPath textPath;
            GdiplusFrame frame;
            frame.graphics = &graphics;
            frame.path = &path;
            frame.textPath = &textPath;
            frame.deviceScale = static_cast<float>(samplesPerSide_);
            graphics.Clear(Gdiplus::Color(255, 0, 0, 0));
            ui_.display(&frame);
        }
        // Box filter: each window pixel is the mean of its samples, per channel, rounded.
        auto* out = static_cast<uint32_t*>(pixelsOut);
        const int side = samplesPerSide_, count = side * side;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t red = 0, green = 0, blue = 0;
                for (int sy = 0; sy < side; ++sy) {
                    const uint32_t* row = samples_.data() +
                                          static_cast<size_t>(y * side + sy) * sampleWidth +
                                          x * side;
                    for (int sx = 0; sx < side; ++sx) {
                        red += (row[sx] >> 16) & 0xFF;
                        green += (row[sx] >> 8) & 0xFF;
                        blue += row[sx] & 0xFF;
                    }
                }
                const uint32_t half = static_cast<uint32_t>(count / 2);
                out[static_cast<size_t>(y) * width + x] = (((red + half) / count) << 16) |
                                                          (((green + half) / count) << 8) |
                                                          ((blue + half) / count);
            }
        const HGDIOBJ previous = SelectObject(memory, image);
        BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
    }
    if (image != nullptr) DeleteObject(image);
    if (memory != nullptr) DeleteDC(memory);
    EndPaint(handle, &paintInfo);
}

}  // namespace kit
