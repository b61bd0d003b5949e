// The standalone program's editor: the plug-in's editor in a top-level X11 window, linked
// directly to the host-side instance, with no plug-in format in between. [UI thread] for all.
//
//   edits    the editor's setParameterValue goes straight to the instance's parameter cell
//            (atomic, read by the audio thread at its next period); gestures need no host.
//   values   at open, the editor receives every parameter's value; then, at each idle tick
//            (every 16 ms from the program's loop), each value that differs from the one it last
//            received: restored state, the held-notes output the audio thread publishes, and the
//            editor's own edits echoed once, as a VST3 host echoes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin.hpp"
#include "ui.hpp"

namespace kit {
class X11EditorWindow;
}

namespace kit::jack {

// The interval of the idle tick, in milliseconds.
inline constexpr int kEditorIdleIntervalMs = 16;

class StandaloneEditor final : private UIHost {
public:
    // Creates the editor at the scale factor (createUIWith's rules) and its window titled
    // `title`. Returns null, with a reason, when the window cannot be opened.
    static std::unique_ptr<StandaloneEditor> open(PluginInstance& instance, double scaleFactor,
                                                  const std::string& title, std::string& error);
    ~StandaloneEditor() override;
    StandaloneEditor(const StandaloneEditor&) = delete;
    StandaloneEditor& operator=(const StandaloneEditor&) = delete;

    // The X connection's descriptor, readable when events are waiting.
    int fileDescriptor() const noexcept;
    // Handles the waiting X events and paints when needed.
    void handleEvents();
    // The 16 ms tick: forwards changed values, then handles events.
    void idle();
    // True once the user closed the window (or the server destroyed it).
    bool closed() const noexcept;
    // True once the connection to the X server was lost (the server ended, a logout, a window
    // manager's forced kill); closed() is then true as well.
    bool connectionLost() const noexcept;

    uint32_t width() const noexcept { return ui_->getWidth(); }
    uint32_t height() const noexcept { return ui_->getHeight(); }

private:
    explicit StandaloneEditor(PluginInstance& instance);

    void forwardChangedValues(bool all);

    // UIHost
    void editParameter(uint32_t, bool) override {}
    void setParameterValue(uint32_t index, float value) override;
    void repaint() override { needsPaint_ = true; }
    void sizeChanged(uint32_t width, uint32_t height) override;

    PluginInstance& instance_;
    std::vector<float> sentValues_;  // what the editor last received, per parameter
    std::unique_ptr<UI> ui_;
    std::unique_ptr<X11EditorWindow> window_;
    bool needsPaint_ = false;
};

}  // namespace kit::jack
