// The editor base: size, scale factor and the host calls. [UI thread]
#include "ui.hpp"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// createUI takes no arguments, so createUIWith leaves the host and scale factor here for the
// base's constructor, which runs inside it on the same thread.
struct PendingUI {
    UIHost* host = nullptr;
    double scaleFactor = 1.0;
};
thread_local PendingUI pendingUI;

}  // namespace

UI::UI(uint32_t width, uint32_t height, bool automaticScale)
    : host_(pendingUI.host), scaleFactor_(pendingUI.scaleFactor), width_(width), height_(height) {
    pendingUI = PendingUI{};
    if (automaticScale && scaleFactor_ != 1.0) {
        width_ = static_cast<uint32_t>(width * scaleFactor_);
        height_ = static_cast<uint32_t>(height * scaleFactor_);
    }
}

UI::~UI() = default;

void UI::setSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    if (host_ != nullptr) host_->sizeChanged(width, height);
}

void UI::editParameter(uint32_t index, bool started) {
    if (host_ != nullptr) host_->editParameter(index, started);
}

void UI::setParameterValue(uint32_t index, float value) {
    if (host_ != nullptr) host_->setParameterValue(index, value);
}

void UI::repaint() {
    if (host_ != nullptr) host_->repaint();
}

void UI::display(DrawingContext* context) {
    beginFrame(context);
    onNanoDisplay();
    endFrame();
}

bool UI::onMouse(const MouseEvent&) { return false; }

bool UI::onMotion(const MotionEvent&) { return false; }

std::unique_ptr<UI> createUIWith(UIHost* host, double scaleFactor) {
    pendingUI.host = host;
    // Beyond 16 a window size would no longer fit its pixel counts; no screen asks for that.
    pendingUI.scaleFactor = std::isfinite(scaleFactor) && scaleFactor > 0.0
                                ? std::min(scaleFactor, kMaxScaleFactor)
                                : 1.0;
    std::unique_ptr<UI> ui(createUI());
    pendingUI = PendingUI{};
    return ui;
}

}  // namespace kit
