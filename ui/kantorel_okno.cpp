// The editor: a dark wooden panel in a logical space of 720 x 340 units, scaled to the window's
// width. Drawing reads the mirror only; the mouse changes the mirror first, then tells the host
// in complete edit gestures. Where things sit is kOknoLayout's; what they look like is here.
#include "kantorel_okno.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace kantorel {

namespace {

using kit::Canvas;
using kit::Color;

constexpr const OknoLayout& kLayout = kOknoLayout;

Color rgb(int red, int green, int blue) { return Color::fromRGB(red, green, blue); }

Color rgba(int red, int green, int blue, int alpha) {
    return Color::fromRGBA(red, green, blue, alpha);
}

constexpr int kAlignLeftMiddle = Canvas::ALIGN_LEFT | Canvas::ALIGN_MIDDLE;

// Both formatted texts of a paint share one buffer on the stack.
using TextBuffer = std::array<char, 48>;

void drawText(Canvas& canvas, LogicalPoint at, std::string_view text) {
    canvas.text(at.x, at.y, text.data(), text.data() + text.size());
}

// Values from the host are shown as given inside the parameter's range; a NaN keeps what is
// shown, and values outside the range (a hand-edited saved state) are shown at the nearer end
// instead of drawing the knob over its neighbours.
float valueForDisplay(float value, float previous, const ParameterSpec& row) {
    if (std::isnan(value)) return previous;
    return std::clamp(value, row.minimum, row.maximum);
}

// The wooden background and fourteen faint grain curves, their control points at 0.3 and 0.6
// of the width.
void drawWood(Canvas& canvas) {
    canvas.beginPath();
    canvas.rect(0, 0, kLayout.width, kLayout.height);
    canvas.fillPaint(
        canvas.linearGradient(0, 0, 0, kLayout.height, rgb(92, 52, 26), rgb(52, 28, 14)));
    canvas.fill();

    for (int i = 0; i < 14; ++i) {
        const float h = static_cast<float>(24 * i);
        canvas.beginPath();
        canvas.moveTo(0, h + 12);
        canvas.bezierTo(216, h + 4 + static_cast<float>(6 * (i % 3)), 432,
                        h + 20 - static_cast<float>(8 * (i % 2)), kLayout.width, h + 10);
        canvas.strokeColor(rgba(0, 0, 0, 28));
        canvas.strokeWidth(2);
        canvas.stroke();
    }
}

// The header plate: the title, the lamp lit while keys are held, and the count of held keys.
void drawHeader(Canvas& canvas, int32_t heldNotes, TextBuffer& buffer) {
    const LogicalRect& plate = kLayout.headerPlate;
    canvas.beginPath();
    canvas.roundedRect(plate.x, plate.y, plate.width, plate.height, plate.radius);
    canvas.fillPaint(canvas.linearGradient(0, plate.y, 0, plate.y + plate.height, rgb(120, 74, 38),
                                           rgb(78, 44, 20)));
    canvas.fill();
    canvas.strokeColor(rgba(201, 160, 92, 160));
    canvas.strokeWidth(1.5f);
    canvas.stroke();

    canvas.fontSize(26);
    canvas.fillColor(rgb(240, 222, 180));
    canvas.textAlign(kAlignLeftMiddle);
    drawText(canvas, kLayout.title, "Kantorel");

    canvas.beginPath();
    canvas.circle(kLayout.lamp.x, kLayout.lamp.y, kLayout.lampRadius);
    canvas.fillColor(heldNotes >= 1 ? rgb(120, 255, 120) : rgb(40, 70, 40));
    canvas.fill();
    canvas.strokeColor(rgba(0, 0, 0, 120));
    canvas.strokeWidth(1);
    canvas.stroke();

    canvas.fontSize(15);
    canvas.fillColor(rgb(230, 210, 170));
    canvas.textAlign(kAlignLeftMiddle);
    if (heldNotes > 0) {
        std::snprintf(buffer.data(), buffer.size(), "grają nuty: %d", heldNotes);
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%s", "cisza");
    }
    drawText(canvas, kLayout.status, buffer.data());
}

// One stop's knob: rim, lit or dark face, and the stop's name and footage.
void drawStopKnob(Canvas& canvas, int stop, bool on) {
    const KnobGrid& knobs = kLayout.knobs;
    const float cx = knobs.centreX(stop);
    const float cy = knobs.centreY(stop);
    const ParameterSpec& row = kParameterTable[static_cast<size_t>(stop)];

    canvas.beginPath();
    canvas.circle(cx, cy, knobs.rimRadius);
    canvas.fillColor(rgb(28, 14, 6));
    canvas.fill();

    const Highlight& light = knobs.faceLight;
    const float lightX = cx + light.offsetX;
    const float lightY = cy + light.offsetY;
    canvas.beginPath();
    canvas.circle(cx, cy, knobs.faceRadius);
    canvas.fillPaint(
        on ? canvas.radialGradient(lightX, lightY, light.innerRadius, light.outerRadius,
                                   rgb(255, 250, 232), rgb(214, 196, 150))
           : canvas.radialGradient(lightX, lightY, light.innerRadius, light.outerRadius,
                                   rgb(110, 92, 70), rgb(58, 44, 30)));
    canvas.fill();
    canvas.strokeColor(on ? rgb(250, 220, 140) : rgb(20, 10, 4));
    canvas.strokeWidth(on ? 2.5f : 1.5f);
    canvas.stroke();

    canvas.textAlign(Canvas::ALIGN_CENTER | Canvas::ALIGN_MIDDLE);
    canvas.fillColor(on ? rgb(60, 30, 10) : rgb(200, 180, 150));
    // Bytes, not letters: "Salicjonał" is 11 bytes and gets the smaller size.
    canvas.fontSize(row.name.size() > 10 ? 9.5f : 11.5f);
    drawText(canvas, {cx, cy + knobs.nameOffsetY}, row.name);
    canvas.fontSize(12);
    drawText(canvas, {cx, cy + knobs.footageOffsetY}, row.footage);
}

struct SliderColours {
    Color fill;
    Color knobInner;
    Color knobOuter;
};

// A slider's track, its fill up to the value, and the knob at the fill's end. The knob's
// gradient stays the fill paint afterwards (the volume's number is drawn in its inner colour).
void drawSlider(Canvas& canvas, const Slider& slider, float value, const SliderColours& colours) {
    const LogicalRect& track = slider.track;
    canvas.beginPath();
    canvas.roundedRect(track.x, track.y, track.width, track.height, track.radius);
    canvas.fillColor(rgb(25, 12, 5));
    canvas.fill();
    const float width = slider.fillWidth(value);
    canvas.beginPath();
    canvas.roundedRect(track.x, track.y, width, track.height, track.radius);
    canvas.fillColor(colours.fill);
    canvas.fill();

    const Highlight& light = slider.knobLight;
    canvas.beginPath();
    canvas.circle(track.x + width, slider.centreY(), slider.knobRadius);
    canvas.fillPaint(canvas.radialGradient(
        (track.x + light.offsetX) + width, slider.centreY() + light.offsetY, light.innerRadius,
        light.outerRadius, colours.knobInner, colours.knobOuter));
    canvas.fill();
    canvas.strokeColor(rgb(40, 20, 8));
    canvas.strokeWidth(1.5f);
    canvas.stroke();
}

// The volume's label, slider and number. The number has no fill colour of its own: it shows in
// the knob gradient's inner colour.
void drawVolume(Canvas& canvas, float volume, TextBuffer& buffer) {
    canvas.fontSize(15);
    canvas.fillColor(rgb(240, 222, 180));
    canvas.textAlign(Canvas::ALIGN_RIGHT | Canvas::ALIGN_MIDDLE);
    drawText(canvas, kLayout.volumeLabel, kParameterTable[kParameterVolume].name);

    drawSlider(canvas, kLayout.volume, volume,
               {rgb(201, 160, 92), rgb(255, 248, 225), rgb(190, 170, 125)});

    canvas.textAlign(kAlignLeftMiddle);
    std::snprintf(buffer.data(), buffer.size(), "%d %%", static_cast<int>(volume + 0.5f));
    drawText(canvas, kLayout.volumeValue, buffer.data());
}

// The room's check box, its tick while the room is on, and its label (in the font size the
// volume's label set).
void drawReverbSwitch(Canvas& canvas, bool reverbOn) {
    const Switch& roomSwitch = kLayout.reverbSwitch;
    const LogicalRect& box = roomSwitch.box;
    canvas.beginPath();
    canvas.roundedRect(box.x, box.y, box.width, box.height, box.radius);
    canvas.fillColor(rgb(25, 12, 5));
    canvas.fill();
    canvas.strokeColor(rgb(201, 160, 92));
    canvas.strokeWidth(1.5f);
    canvas.stroke();

    if (reverbOn) {
        const LogicalPoint* tick = roomSwitch.checkMark;
        canvas.beginPath();
        canvas.moveTo(tick[0].x, tick[0].y);
        canvas.lineTo(tick[1].x, tick[1].y);
        canvas.lineTo(tick[2].x, tick[2].y);
        canvas.strokeColor(rgb(240, 222, 180));
        canvas.strokeWidth(2.5f);
        canvas.stroke();
    }

    canvas.fillColor(rgb(240, 222, 180));
    canvas.textAlign(kAlignLeftMiddle);
    drawText(canvas, roomSwitch.label, kParameterTable[kParameterReverbSize].name);
}

// The reverb slider, dimmed (not hidden) while the room is off, and its scale from "kaplica" to
// "katedra". No number is drawn for the size.
void drawReverbSize(Canvas& canvas, float reverbSize, bool reverbOn) {
    const Slider& slider = kLayout.reverbSize;
    drawSlider(canvas, slider, reverbSize,
               reverbOn ? SliderColours{rgb(201, 160, 92), rgb(255, 248, 225), rgb(190, 170, 125)}
                        : SliderColours{rgb(90, 75, 55), rgb(150, 140, 120), rgb(100, 90, 75)});

    canvas.fontSize(11);
    canvas.fillColor(rgb(200, 180, 150));
    canvas.textAlign(Canvas::ALIGN_LEFT | Canvas::ALIGN_TOP);
    drawText(canvas, {slider.track.x, kLayout.scaleLabelY}, "kaplica");
    canvas.textAlign(Canvas::ALIGN_RIGHT | Canvas::ALIGN_TOP);
    drawText(canvas, {slider.right(), kLayout.scaleLabelY}, "katedra");
}

}  // namespace

KantorelOkno::KantorelOkno() : kit::UI(kWidth, kHeight, false) {
    for (uint32_t stop = 0; stop < stopOn_.size(); ++stop)
        stopOn_[stop] = kParameterTable[kParameterFirstStop + stop].defaultValue > 0.5f;

    loadSharedResources();

    const double scaleFactor = getScaleFactor();
    if (scaleFactor > 1.0) {
        setSize(static_cast<uint32_t>(kWidth * scaleFactor),
                static_cast<uint32_t>(kHeight * scaleFactor));
    }
}

KantorelOkno::~KantorelOkno() = default;

LogicalPoint KantorelOkno::toLogical(const kit::Point& pixels) const noexcept {
    const double logicalWidth = kLayout.width;
    const double width = getWidth() != 0 ? getWidth() : logicalWidth;
    return LogicalPoint{static_cast<float>(pixels.x * logicalWidth / width),
                        static_cast<float>(pixels.y * logicalWidth / width)};
}

void KantorelOkno::parameterChanged(uint32_t index, float value) {
    if (index < stopOn_.size()) {
        stopOn_[index] = value > 0.5f;
    } else if (index == kParameterVolume) {
        volume_ = valueForDisplay(value, volume_, kParameterTable[index]);
    } else if (index == kParameterHeldNotes) {
        // The output counts held keys; anything outside its range is shown at the nearer end.
        const ParameterSpec& row = kParameterTable[index];
        const float bounded =
            std::isnan(value) ? 0.0f : std::clamp(value, row.minimum, row.maximum);
        const auto count = static_cast<int32_t>(bounded);
        if (count == heldNotes_) return;
        heldNotes_ = count;
    } else if (index == kParameterReverbSize) {
        // While the reverb slider is dragged the pointer owns the value.
        if (dragMode_ != DragMode::reverb) {
            reverbSize_ = valueForDisplay(value, reverbSize_, kParameterTable[index]);
        }
    } else if (index == kParameterReverbOn) {
        reverbOn_ = value > 0.5f;
    }
    repaint();
}

void KantorelOkno::sendSwitch(uint32_t index, bool on) {
    editParameter(index, true);
    setParameterValue(index, on ? 1.0f : 0.0f);
    editParameter(index, false);
}

bool KantorelOkno::onMouse(const kit::MouseEvent& event) {
    if (event.button != 1) return false;

    if (!event.press) {
        const DragMode previous = dragMode_;
        if (previous == DragMode::volume) {
            editParameter(kParameterVolume, false);
        } else if (previous == DragMode::reverb) {
            setParameterValue(kParameterReverbSize, reverbSize_);
            editParameter(kParameterReverbSize, false);
        }
        dragMode_ = DragMode::none;
        return previous != DragMode::none;
    }

    const LogicalPoint at = toLogical(event.pos);

    for (int stop = 0; stop < kStopCount; ++stop) {
        if (kLayout.knobs.hits(stop, at)) {
            const auto index = static_cast<uint32_t>(stop);
            stopOn_[index] = !stopOn_[index];
            sendSwitch(index, stopOn_[index]);
            repaint();
            return true;
        }
    }

    if (!kLayout.strip.contains(at.y)) return false;

    if (kLayout.volume.hits(at.x)) {
        dragMode_ = DragMode::volume;
        editParameter(kParameterVolume, true);
        volume_ = kLayout.volume.valueAt(at.x);
        setParameterValue(kParameterVolume, volume_);
        repaint();
        return true;
    }
    if (kLayout.reverbSize.hits(at.x)) {
        // The dimmed slider of a switched-off room does not respond.
        if (!reverbOn_) return false;
        dragMode_ = DragMode::reverb;
        editParameter(kParameterReverbSize, true);
        reverbSize_ = kLayout.reverbSize.valueAt(at.x);
        repaint();
        return true;
    }
    if (kLayout.reverbSwitch.hits(at.x)) {
        reverbOn_ = !reverbOn_;
        sendSwitch(kParameterReverbOn, reverbOn_);
        repaint();
        return true;
    }
    return false;
}

bool KantorelOkno::onMotion(const kit::MotionEvent& event) {
    if (dragMode_ == DragMode::none) return false;
    const LogicalPoint at = toLogical(event.pos);
    if (dragMode_ == DragMode::volume) {
        volume_ = kLayout.volume.valueAt(at.x);
        setParameterValue(kParameterVolume, volume_);
    } else {
        // The room is rebuilt on each size change, so the size goes out once, at release.
        reverbSize_ = kLayout.reverbSize.valueAt(at.x);
    }
    repaint();
    return true;
}

// Drawn back to front: later steps paint over earlier ones. Font size, fill
// and alignment carry from one step to the next until a step sets them.
void KantorelOkno::onNanoDisplay() {
    const float k = static_cast<float>(getWidth()) * kLayout.scalePerPixel;
    scale(k, k);

    TextBuffer buffer;
    drawWood(*this);
    drawHeader(*this, heldNotes_, buffer);
    for (int stop = 0; stop < kStopCount; ++stop) {
        drawStopKnob(*this, stop, stopOn_[static_cast<size_t>(stop)]);
    }
    drawVolume(*this, volume_, buffer);
    drawReverbSwitch(*this, reverbOn_);
    drawReverbSize(*this, reverbSize_, reverbOn_);
}

}  // namespace kantorel

kit::UI* kit::createUI() { return new kantorel::KantorelOkno(); }
