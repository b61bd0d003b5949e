// The editor's X11 window: its own connection to the X server, a window embedded in the host's
// (or, for the standalone program, a top-level window of its own), a cairo surface on it, and
// the translation of X events into the UI's mouse events. [UI thread] for everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui.hpp"

namespace kit {

class X11EditorWindow {
public:
    // Opens a connection and creates a width x height child of the host's window `parent`
    // (an X window id). Returns null, with a reason, when the display cannot be opened or the
    // parent is not a window.
    static std::unique_ptr<X11EditorWindow> open(unsigned long parent, uint32_t width,
                                                 uint32_t height, std::string& error);
    // Opens a connection and creates a top-level window of a fixed width x height, titled
    // `title` (UTF-8), whose close button is reported by closeRequested(). Returns null, with a
    // reason, when the display cannot be opened. For a program of its own (the standalone): the
    // loss of the connection (the X server ending, a logout, a window manager's forced kill) is
    // reported by connectionLost() instead of ending the process in Xlib, and Xlib's own
    // message about it, which its process-wide handler prints, is kept quiet.
    static std::unique_ptr<X11EditorWindow> openTopLevel(const std::string& title, uint32_t width,
                                                         uint32_t height, std::string& error);
    ~X11EditorWindow();
    X11EditorWindow(const X11EditorWindow&) = delete;
    X11EditorWindow& operator=(const X11EditorWindow&) = delete;

    // The connection's file descriptor, for the host's run loop.
    int fileDescriptor() const noexcept;
    // The X window's id, which an LV2 host takes as the editor's widget.
    unsigned long windowId() const noexcept { return window_; }

    void resize(uint32_t width, uint32_t height);

    // Handles every event that has arrived: mouse events go to the UI, exposure and a destroyed
    // window are remembered. Returns true when the window needs painting.
    bool dispatchEvents(UI& ui);

    // Draws one frame of the UI, double-buffered, and sends it to the server.
    void paint(UI& ui);

    // False once the server destroyed the window (its parent went away).
    bool isAlive() const noexcept { return alive_; }
    // True once the window manager asked a top-level window to close (its close button).
    bool closeRequested() const noexcept { return closeRequested_; }
    // True once the connection to the X server of a top-level window was lost. Nothing is sent
    // on it any more, and its resources are left to the end of the process.
    bool connectionLost() const noexcept { return connectionLost_; }

private:
    X11EditorWindow() = default;
    // The two steps both kinds of window share: a window object with its own connection to the
    // display, and, once the X window exists, the cairo surfaces on it. Null, with a reason, on
    // failure.
    static std::unique_ptr<X11EditorWindow> connect(std::string& error);
    bool attachSurfaces(void* visual, uint32_t width, uint32_t height, std::string& error);

    struct Connection;
    std::unique_ptr<Connection> connection_;
    unsigned long window_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool alive_ = false;
    bool closeRequested_ = false;
    bool connectionLost_ = false;
    unsigned long deleteAtom_ = 0;  // WM_DELETE_WINDOW, for a top-level window
};

}  // namespace kit
