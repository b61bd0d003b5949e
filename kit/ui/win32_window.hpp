// The editor's Windows child window: a window of the class "Halvorn-Kantorel" inside the host's
// window, drawn through the GDI+ canvas, with the mouse and the 16 ms idle timer of the editor.
// [UI thread] for everything: the window belongs to the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui.hpp"

namespace kit {

// The embedding adapter's side of the window (the VST3 view): what the window's messages lead to.
class Win32WindowClient {
public:
    virtual ~Win32WindowClient() = default;
    // The 16 ms tick.
    virtual void idleTick() = 0;
    // A mouse message went to the editor; the client repaints when the editor asked for it.
    virtual void inputHandled() = 0;
};

class Win32EditorWindow {
public:
    // Creates a width x height child of the host's window `parent` (an HWND). Returns null, with
    // a reason, when the parent is not a window or GDI+ cannot start.
    static std::unique_ptr<Win32EditorWindow> open(void* parent, uint32_t width, uint32_t height,
                                                   UI& ui, Win32WindowClient& client,
                                                   std::string& error);
    ~Win32EditorWindow();
    Win32EditorWindow(const Win32EditorWindow&) = delete;
    Win32EditorWindow& operator=(const Win32EditorWindow&) = delete;

    void* handle() const noexcept { return window_; }
    void resize(uint32_t width, uint32_t height);
    // Asks Windows for a WM_PAINT; the picture is drawn there.
    void invalidate();
    // False once the window was destroyed with its parent.
    bool isAlive() const noexcept { return window_ != nullptr; }

    // The name the window class is registered under: brand, hyphen, plug-in name.
    static const wchar_t* className();
    // The scale factor of the screen the parent window is on (its DPI / 96), 1 when unknown.
    static double systemScaleFactor(void* parent);

private:
    Win32EditorWindow(UI& ui, Win32WindowClient& client) : ui_(ui), client_(client) {}
    struct Messages;  // the window procedure
    friend struct Messages;

    void paint();

    UI& ui_;
    Win32WindowClient& client_;
    void* window_ = nullptr;
    bool sessionHeld_ = false;
    bool classHeld_ = false;
    // The left button's press took the mouse capture, and its release is still to come.
    bool capturing_ = false;
    // Where the pointer was at the last mouse message: a lost capture releases there.
    Point lastPointer_;
    // The frame drawn at `samplesPerSide_` times the window's size, kept between paints.
    std::vector<uint32_t> samples_;
    int samplesPerSide_ = 1;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace kit
