// The editor as the gui extension sees it: KantorelOkno's kit::UI embedded in the host's window
// (X11 on Linux, Win32 on Windows) at a fixed size times the host's scale. It has no threads of
// its own: on Linux its window's events and its 16 ms tick come through the host's descriptor or
// timer support, on Windows through the window's own messages. [main-thread] throughout.
//
// Made through Editor::make, which the module's editor_window.cpp defines; a program without an
// editor (the fuzzer) defines it itself, returning none.
#pragma once

#include <cstdint>
#include <memory>

#include "abi/clap_extensions.hpp"

namespace kit::clap {

class Instance;

class Editor {
public:
    virtual ~Editor() = default;

    // A new editor for the instance, not yet showing anything; null when the build has none.
    static std::unique_ptr<Editor> make(Instance& instance);

    virtual bool isApiSupported(const char* api, bool isFloating) const = 0;
    virtual bool preferredApi(const char** api, bool* isFloating) const = 0;
    // Embedded only. Refuses when the host offers neither descriptor nor timer support (Linux).
    virtual bool create(const char* api, bool isFloating) = 0;
    virtual void destroy() = 0;
    virtual bool setScale(double scale) = 0;
    virtual bool size(uint32_t& width, uint32_t& height) const = 0;
    // The one size there is; false for any other.
    virtual bool setSize(uint32_t width, uint32_t height) = 0;
    virtual bool setParent(const Window& window) = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    // The host's run loop.
    virtual void onFd(int fd, uint32_t flags) = 0;
    virtual void onTimer(Id timerId) = 0;
    // Parameter values may have changed (a restored state, the host's callback): shown now.
    virtual void refresh() = 0;
};

}  // namespace kit::clap
