// The editor base of our kit: a top-level widget with a NanoVG-style canvas, its size and scale
// factor, parameter edits towards the host, repaint requests and mouse events. [UI thread]
//
// A UI talks to whatever shows it (the VST3 view, the snapshot tool, a test) through UIHost.
// The shower creates the editor with createUIWith, which hands the host and the scale factor to
// the base's constructor, and paints it with display.
#pragma once

#include "canvas.hpp"

#include <cstdint>
#include <memory>

namespace kit {

// What a UI asks of the program that shows it. All calls arrive on the UI thread.
class UIHost {
public:
    virtual ~UIHost() = default;
    // Begins (started true) or ends (false) a host edit gesture on a parameter index.
    virtual void editParameter(uint32_t index, bool started) = 0;
    // A new value of a parameter, in its own range, inside a gesture.
    virtual void setParameterValue(uint32_t index, float value) = 0;
    // The UI wants to be painted again soon.
    virtual void repaint() = 0;
    // The UI changed its size in pixels (setSize).
    virtual void sizeChanged(uint32_t width, uint32_t height) = 0;
};

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct MouseEvent {
    uint32_t button = 0;  // 1 left, 2 middle, 3 right
    bool press = false;   // true on press, false on release
    Point pos;            // window pixels
};

struct MotionEvent {
    Point pos;  // window pixels
};

class UI : public Canvas {
public:
    // width x height in pixels. With automaticScale set the base multiplies the size by the
    // scale factor itself (truncated); without it the editor sizes itself (setSize).
    UI(uint32_t width, uint32_t height, bool automaticScale = false);
    ~UI() override;

    uint32_t getWidth() const noexcept { return width_; }
    uint32_t getHeight() const noexcept { return height_; }
    // The host's or the system's scale factor, 1 when nobody gave one.
    double getScaleFactor() const noexcept { return scaleFactor_; }
    // Changes the size in pixels; the host hears of it. Zero sizes are refused.
    void setSize(uint32_t width, uint32_t height);

    void editParameter(uint32_t index, bool started);
    void setParameterValue(uint32_t index, float value);
    void repaint();

    // Paints one frame on a cairo context (or, with null, only into the recording):
    // beginFrame, onNanoDisplay, endFrame.
    void display(DrawingContext* context);

    // Events, called by the host.
    virtual bool onMouse(const MouseEvent& event);
    virtual bool onMotion(const MotionEvent& event);
    virtual void onNanoDisplay() = 0;
    virtual void parameterChanged(uint32_t index, float value) = 0;

    // The host may change or drop itself later (the view detaches before it deletes the UI).
    void setHost(UIHost* host) noexcept { host_ = host; }

private:
    UIHost* host_;
    double scaleFactor_;
    uint32_t width_;
    uint32_t height_;
};

// Defined by the editor: a new instance of it, built for the host named by createUIWith.
UI* createUI();

inline constexpr double kMaxScaleFactor = 16.0;

// Creates the editor through createUI for a host and a scale factor (values that are not
// finite or not positive count as 1; larger than kMaxScaleFactor count as that).
std::unique_ptr<UI> createUIWith(UIHost* host, double scaleFactor);

}  // namespace kit
