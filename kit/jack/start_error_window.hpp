// A start error shown on the desktop: a program started from a menu has no terminal, so an error
// that ends it before its editor opens ("no JACK server is running") would reach nobody. A small
// window, drawn with the kit's canvas, shows the message and an OK button. [UI thread]
#pragma once

#include <string>
#include <vector>

#include "ui.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace kit::jack {

// The window's picture: a heading, the message wrapped to the window's width, and the OK button
// at the bottom right. Sized in pixels at a scale factor (1 to kMaxScaleFactor).
class StartErrorWindow final : public UI {
public:
    StartErrorWindow(const std::string& message, double scaleFactor);

    // The OK button, in window pixels: left, top, right, bottom.
    void buttonBounds(double bounds[4]) const;
    // True once OK was pressed and released on it.
    bool acknowledged() const noexcept { return acknowledged_; }
    // True when the picture changed since it was last painted.
    bool takeRepaint() noexcept;

    void onNanoDisplay() override;
    void parameterChanged(uint32_t, float) override {}
    bool onMouse(const MouseEvent& event) override;

private:
    bool onButton(const Point& pixels) const;

    double scaleFactor_;
    std::vector<std::string> lines_;
    double heightUnits_ = 0.0;
    bool pressed_ = false;
    bool acknowledged_ = false;
    bool changed_ = true;
};

// Shows the message in a top-level window titled "Kantorel" and waits until the user presses OK
// or closes the window, or until stopDescriptor (when not -1) becomes readable. False, with a
// reason, when no window can be opened (no display): the message then stays on stderr alone.
bool showStartError(const std::string& message, double scaleFactor, int stopDescriptor,
                    std::string& error);

// The window's picture drawn into a new image, as the window shows it (for tests).
cairo_surface_t* drawStartError(const std::string& message, double scaleFactor);

}  // namespace kit::jack
