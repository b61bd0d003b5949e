/*
 * Lays out and draws a start-up error as a small dialog, and runs that dialog until it is
 * dismissed. The StartErrorWindow constructor wraps the message once and fixes the window's size
 * from the line count. buttonTop and heightFor derive every vertical position from that same
 * count, so painting, hit-testing and sizing agree. onMouse turns a press and release on the
 * button into acknowledged_ and marks changed_, which takeRepaint hands to the loop in
 * showStartError. drawStartError renders the same picture into an image surface instead of a
 * window.
 */
#include "start_error_window.hpp"

#include <poll.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "text_wrap.hpp"
#include "x11_window.hpp"

namespace kit::jack {

namespace {

// The layout in units (a pixel each at scale 1).
constexpr double kWidthUnits = 460.0;
constexpr double kPadding = 24.0;
constexpr float kHeadingSize = 20.0f;
constexpr float kMessageSize = 15.0f;
constexpr double kLineStep = 21.0;
// The first message line starts 34 units below the top padding, which leaves room for the 20-unit
// heading: 24 + 34 = 58.
constexpr double kMessageTop = kPadding + 34.0;
constexpr double kButtonWidth = 96.0;
constexpr double kButtonHeight = 32.0;

// The editor's palette.
const Color kWoodLight = Color::fromRGB(92, 52, 26);
const Color kWoodDark = Color::fromRGB(52, 28, 14);
const Color kCream = Color::fromRGB(240, 222, 180);
const Color kBrass = Color::fromRGB(201, 160, 92);
const Color kBrassDark = Color::fromRGB(150, 112, 58);
const Color kInk = Color::fromRGB(40, 20, 8);

float f(double value) { return static_cast<float>(value); }

// Lines sit kLineStep apart, and the button starts 16 units below the last line's slot; with 3
// lines, 58 + 63 + 16 = 137.
double buttonTop(size_t lineCount) {
    return kMessageTop + kLineStep * static_cast<double>(lineCount) + 16.0;
}

// The total height adds the button and the bottom padding: 3 lines give 137 + 32 + 24 = 193 units,
// which is 386 pixels at scale 2.
double heightFor(size_t lineCount) { return buttonTop(lineCount) + kButtonHeight + kPadding; }

}  // namespace

// A NaN or infinite scale factor falls back to 1, and any other value is clamped to
// 1..kMaxScaleFactor, so 0.5 becomes 1.
StartErrorWindow::StartErrorWindow(const std::string& message, double scaleFactor)
    : UI(1, 1),
      scaleFactor_(std::isfinite(scaleFactor) ? std::clamp(scaleFactor, 1.0, kMaxScaleFactor)
                                              : 1.0) {
    loadSharedResources();
    // The message size is set before wrapping so that wrapText measures at the size the lines are
    // drawn; the wrap width is 460 - 48 = 412 units.
    fontSize(kMessageSize);
    lines_ = wrapText(*this, message, kWidthUnits - 2 * kPadding);
    heightUnits_ = heightFor(lines_.size());
    // The UI is created at 1x1 and gets its real size only here, once the line count is known;
    // units times scale is truncated to whole pixels.
    setSize(static_cast<uint32_t>(kWidthUnits * scaleFactor_),
            static_cast<uint32_t>(heightUnits_ * scaleFactor_));
}

// Uses the same unit geometry as onNanoDisplay, scaled to pixels so onButton can compare raw
// pointer positions; at scale 1 the button spans x 340..436.
void StartErrorWindow::buttonBounds(double bounds[4]) const {
    const double top = buttonTop(lines_.size());
    bounds[0] = (kWidthUnits - kPadding - kButtonWidth) * scaleFactor_;
    bounds[1] = top * scaleFactor_;
    bounds[2] = (kWidthUnits - kPadding) * scaleFactor_;
    bounds[3] = (top + kButtonHeight) * scaleFactor_;
}

// Reading and clearing the flag in one call means each change causes at most one paint; changed_
// starts true.
bool StartErrorWindow::takeRepaint() noexcept {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

bool StartErrorWindow::onButton(const Point& pixels) const {
    double bounds[4];
    buttonBounds(bounds);
    // The bounds are half-open, so a point exactly on the right or bottom edge is outside the
    // button.
    return pixels.x >= bounds[0] && pixels.x < bounds[2] && pixels.y >= bounds[1] &&
           pixels.y < bounds[3];
}

bool StartErrorWindow::onMouse(const MouseEvent& event) {
    // Only button 1 is handled; any other button returns false as not consumed.
    if (event.button != 1) return false;
    if (event.press) {
        pressed_ = onButton(event.pos);
    } else {
        // A click counts only when both the press and the release land on the button, so dragging
        // off before release cancels it.
        acknowledged_ = pressed_ && onButton(event.pos);
        pressed_ = false;
    }
    // Every handled press or release marks the picture changed, so the pressed shade appears and
    // clears.
    changed_ = true;
    return true;
}

void StartErrorWindow::onNanoDisplay() {
    // Everything below is drawn in units, and this scale maps them to pixels.
    scale(f(scaleFactor_), f(scaleFactor_));
    beginPath();
    rect(0, 0, f(kWidthUnits), f(heightUnits_));
    fillPaint(linearGradient(0, 0, 0, f(heightUnits_), kWoodLight, kWoodDark));
    fill();

    fillColor(kCream);
    textAlign(ALIGN_LEFT | ALIGN_TOP);
    fontSize(kHeadingSize);
    text(f(kPadding), f(kPadding), "Kantorel cannot start");
    fontSize(kMessageSize);
    // These lines use the same kMessageTop and kLineStep as buttonTop, so the button always sits
    // under the last line.
    for (size_t line = 0; line < lines_.size(); ++line)
        text(f(kPadding), f(kMessageTop + kLineStep * static_cast<double>(line)),
             lines_[line].c_str());

    const double top = buttonTop(lines_.size());
    const double left = kWidthUnits - kPadding - kButtonWidth;
    beginPath();
    roundedRect(f(left), f(top), f(kButtonWidth), f(kButtonHeight), 6);
    // The darker brass shows while a press that started on the button is still held.
    fillColor(pressed_ ? kBrassDark : kBrass);
    fill();
    fillColor(kInk);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    fontSize(kMessageSize);
    text(f(left + kButtonWidth / 2), f(top + kButtonHeight / 2), "OK");
}

bool showStartError(const std::string& message, double scaleFactor, int stopDescriptor,
                    std::string& error) {
    StartErrorWindow ui(message, scaleFactor);
    std::unique_ptr<X11EditorWindow> window =
        X11EditorWindow::openTopLevel("Kantorel", ui.getWidth(), ui.getHeight(), error);
    if (window == nullptr) return false;
    // The window is painted once before the loop, without waiting for an expose event.
    window->paint(ui);
    // The loop ends on OK, on a close request or when the window is gone; all three cases return
    // true.
    while (!ui.acknowledged() && !window->closeRequested() && window->isAlive()) {
        pollfd descriptors[2] = {{window->fileDescriptor(), POLLIN, 0},
                                 {stopDescriptor, POLLIN, 0}};
        ::poll(descriptors, 2, 100);
        // The stop descriptor is checked before dispatching, so a stop request wins over pending
        // window events.
        if ((descriptors[1].revents & POLLIN) != 0) break;
        const bool exposed = window->dispatchEvents(ui);
        // The window repaints on the UI's own change or on an expose reported by dispatchEvents.
        if (ui.takeRepaint() || exposed) window->paint(ui);
    }
    return true;
}

cairo_surface_t* drawStartError(const std::string& message, double scaleFactor) {
    StartErrorWindow ui(message, scaleFactor);
    // RGB24 has no alpha channel; the caller owns the returned surface and releases it with
    // cairo_surface_destroy.
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(ui.getWidth()), static_cast<int>(ui.getHeight()));
    cairo_t* context = cairo_create(surface);
    ui.display(context);
    cairo_destroy(context);
    // Flushing makes the drawn pixels visible to direct reads of the image data.
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace kit::jack
