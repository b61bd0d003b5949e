// The editor: a dark wooden panel in a logical space of 720 x 340 units, scaled to the window's
// width. Drawing reads the mirror only; the mouse changes the mirror first, then tells the host
// in complete edit gestures.
#include "kantorel_okno.hpp"

#include "stop_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kantorel {

namespace {

using kit::Color;

Color rgb(int red, int green, int blue) {
    return Color::fromRGB(red, green, blue);
}

Color rgba(int red, int green, int blue, int alpha) {
    return Color::fromRGBA(red, green, blue, alpha);
}

constexpr int kAlignLeftMiddle = kit::Canvas::ALIGN_LEFT | kit::Canvas::ALIGN_MIDDLE;

// Knob centres: eight columns 85 units apart, rows at y 112 (stops 0..7) and 222 (8..15).
float knobCentreX(int stop) {
    return static_cast<float>(60 + 85 * (stop % 8));
}

float knobCentreY(int stop) {
    return stop < 8 ? 112.0f : 222.0f;
}

constexpr float kKnobHitRadiusSquared = 1225.0f;  // the rim, radius 35, boundary included

// Slider values under the pointer: 0 at the left end of the track, 100 at the right end.
float volumeAt(float logicalX) {
    return std::max(std::min((logicalX - 110.0f) * 0.5555556f, 100.0f), 0.0f);
}

float reverbSizeAt(float logicalX) {
    return std::max(std::min((logicalX - 492.0f) * 0.5882353f, 100.0f), 0.0f);
}

bool inSliderStrip(float logicalY) {
    return logicalY > 288.0f && logicalY < 316.0f;
}

// Values from the host are shown as given inside 0..100; a NaN keeps what is shown, and values
// outside the range (a hand-edited saved state) are shown at the nearer end instead of drawing
// the knob over its neighbours.
float percentForDisplay(float value, float previous) {
    if (std::isnan(value)) return previous;
    return std::clamp(value, 0.0f, 100.0f);
}

}  // namespace

KantorelOkno::KantorelOkno() : kit::UI(kWidth, kHeight, false) {
    stopOn.fill(false);
    stopOn[1] = true;
    volume = 70.0f;
    reverbSize = 33.0f;
    reverbOn = true;
    heldNotes = 0;
    dragMode = kDragNone;

    loadSharedResources();

    const double scaleFactor = getScaleFactor();
    if (scaleFactor > 1.0) {
        setSize(static_cast<uint32_t>(kWidth * scaleFactor),
                static_cast<uint32_t>(kHeight * scaleFactor));
    }
}

KantorelOkno::~KantorelOkno() = default;

KantorelOkno::LogicalPoint KantorelOkno::toLogical(const kit::Point& pixels) const noexcept {
    const double width = getWidth() != 0 ? getWidth() : 720.0;
    return LogicalPoint{static_cast<float>(pixels.x * 720.0 / width),
                        static_cast<float>(pixels.y * 720.0 / width)};
}

void KantorelOkno::parameterChanged(uint32_t index, float value) {
    if (index < stopOn.size()) {
        stopOn[index] = value > 0.5f;
    } else if (index == kVolumeIndex) {
        volume = percentForDisplay(value, volume);
    } else if (index == kHeldNotesIndex) {
        // The output counts 0..128 held keys; anything else is shown at the nearer end.
        const float bounded = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 128.0f);
        const auto count = static_cast<int32_t>(bounded);
        if (count == heldNotes) return;
        heldNotes = count;
    } else if (index == kReverbSizeIndex) {
        // While the reverb slider is dragged the pointer owns the value.
        if (dragMode != kDragReverb) reverbSize = percentForDisplay(value, reverbSize);
    } else if (index == kReverbOnIndex) {
        reverbOn = value > 0.5f;
    }
    repaint();
}

bool KantorelOkno::onMouse(const kit::MouseEvent& event) {
    if (event.button != 1) return false;

    if (!event.press) {
        const int32_t previous = dragMode;
        if (previous == kDragVolume) {
            editParameter(kVolumeIndex, false);
        } else if (previous == kDragReverb) {
            setParameterValue(kReverbSizeIndex, reverbSize);
            editParameter(kReverbSizeIndex, false);
        }
        dragMode = kDragNone;
        return previous != kDragNone;
    }

    const LogicalPoint at = toLogical(event.pos);

    for (int stop = 0; stop < kStopCount; ++stop) {
        const float dx = at.x - knobCentreX(stop);
        const float dy = at.y - knobCentreY(stop);
        if (dx * dx + dy * dy <= kKnobHitRadiusSquared) {
            const auto index = static_cast<uint32_t>(stop);
            stopOn[index] = !stopOn[index];
            editParameter(index, true);
            setParameterValue(index, stopOn[index] ? 1.0f : 0.0f);
            editParameter(index, false);
            repaint();
            return true;
        }
    }

    if (!inSliderStrip(at.y)) return false;

    if (at.x > 98.0f && at.x < 302.0f) {
        dragMode = kDragVolume;
        editParameter(kVolumeIndex, true);
        volume = volumeAt(at.x);
        setParameterValue(kVolumeIndex, volume);
        repaint();
        return true;
    }
    if (at.x > 480.0f && at.x < 674.0f) {
        // The dimmed slider of a switched-off room does not respond.
        if (!reverbOn) return false;
        dragMode = kDragReverb;
        editParameter(kReverbSizeIndex, true);
        reverbSize = reverbSizeAt(at.x);
        repaint();
        return true;
    }
    if (at.x > 384.0f && at.x < 478.0f) {
        reverbOn = !reverbOn;
        editParameter(kReverbOnIndex, true);
        setParameterValue(kReverbOnIndex, reverbOn ? 1.0f : 0.0f);
        editParameter(kReverbOnIndex, false);
        repaint();
        return true;
    }
    return false;
}

bool KantorelOkno::onMotion(const kit::MotionEvent& event) {
    if (dragMode == kDragNone) return false;
    const LogicalPoint at = toLogical(event.pos);
    if (dragMode == kDragVolume) {
        volume = volumeAt(at.x);
        setParameterValue(kVolumeIndex, volume);
    } else {
        // The room is rebuilt on each size change, so the size goes out once, at release.
        reverbSize = reverbSizeAt(at.x);
    }
    repaint();
    return true;
}

void KantorelOkno::onNanoDisplay() {
    const float k = static_cast<float>(getWidth()) * 0.0013888889f;
    scale(k, k);

    // 1. Background.
    beginPath();
    rect(0, 0, 720, 340);
    fillPaint(linearGradient(0, 0, 0, 340, rgb(92, 52, 26), rgb(52, 28, 14)));
    fill();

    // 2. Grain: fourteen faint curves, control points at 0.3 and 0.6 of the width.
    for (int i = 0; i < 14; ++i) {
        const float h = static_cast<float>(24 * i);
        beginPath();
        moveTo(0, h + 12);
        bezierTo(216, h + 4 + static_cast<float>(6 * (i % 3)), 432,
                 h + 20 - static_cast<float>(8 * (i % 2)), 720, h + 10);
        strokeColor(rgba(0, 0, 0, 28));
        strokeWidth(2);
        stroke();
    }

    // 3. Header plate.
    beginPath();
    roundedRect(14, 12, 692, 44, 6);
    fillPaint(linearGradient(0, 12, 0, 56, rgb(120, 74, 38), rgb(78, 44, 20)));
    fill();
    strokeColor(rgba(201, 160, 92, 160));
    strokeWidth(1.5f);
    stroke();

    // 4. Title.
    fontSize(26);
    fillColor(rgb(240, 222, 180));
    textAlign(kAlignLeftMiddle);
    text(30, 34, "Kantorel");

    // 5. Status lamp.
    beginPath();
    circle(570, 34, 8);
    fillColor(heldNotes >= 1 ? rgb(120, 255, 120) : rgb(40, 70, 40));
    fill();
    strokeColor(rgba(0, 0, 0, 120));
    strokeWidth(1);
    stroke();

    // 6. Status text.
    char buffer[48];
    fontSize(15);
    fillColor(rgb(230, 210, 170));
    textAlign(kAlignLeftMiddle);
    if (heldNotes > 0) {
        std::snprintf(buffer, sizeof buffer, "grają nuty: %d", heldNotes);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", "cisza");
    }
    text(584, 34, buffer);

    // 7. Stop knobs.
    for (int stop = 0; stop < kStopCount; ++stop) {
        const float cx = knobCentreX(stop);
        const float cy = knobCentreY(stop);
        const bool on = stopOn[static_cast<size_t>(stop)];
        const StopSpec& stopRow = kStopTable[static_cast<size_t>(stop)];

        beginPath();
        circle(cx, cy, 35);
        fillColor(rgb(28, 14, 6));
        fill();

        beginPath();
        circle(cx, cy, 30);
        fillPaint(on ? radialGradient(cx - 8, cy - 10, 4, 36, rgb(255, 250, 232),
                                      rgb(214, 196, 150))
                     : radialGradient(cx - 8, cy - 10, 4, 36, rgb(110, 92, 70),
                                      rgb(58, 44, 30)));
        fill();
        strokeColor(on ? rgb(250, 220, 140) : rgb(20, 10, 4));
        strokeWidth(on ? 2.5f : 1.5f);
        stroke();

        textAlign(kit::Canvas::ALIGN_CENTER | kit::Canvas::ALIGN_MIDDLE);
        fillColor(on ? rgb(60, 30, 10) : rgb(200, 180, 150));
        // Bytes, not letters: "Salicjonał" is 11 bytes and gets the smaller size.
        fontSize(std::strlen(stopRow.name) > 10 ? 9.5f : 11.5f);
        text(cx, cy - 6, stopRow.name);
        fontSize(12);
        text(cx, cy + 9, stopRow.footage);
    }

    // 8. Volume label.
    fontSize(15);
    fillColor(rgb(240, 222, 180));
    textAlign(kit::Canvas::ALIGN_RIGHT | kit::Canvas::ALIGN_MIDDLE);
    text(98, 302, "Głośność");

    // 9. Volume track and fill.
    beginPath();
    roundedRect(110, 298, 180, 8, 4);
    fillColor(rgb(25, 12, 5));
    fill();
    const float volumeWidth = volume * 1.8f;
    beginPath();
    roundedRect(110, 298, volumeWidth, 8, 4);
    fillColor(rgb(201, 160, 92));
    fill();

    // 10. Volume knob.
    beginPath();
    circle(110 + volumeWidth, 302, 10);
    fillPaint(radialGradient(107 + volumeWidth, 299, 1, 12, rgb(255, 248, 225),
                             rgb(190, 170, 125)));
    fill();
    strokeColor(rgb(40, 20, 8));
    strokeWidth(1.5f);
    stroke();

    // 11. Volume value, in the knob gradient's inner colour (no fill colour of its own).
    textAlign(kAlignLeftMiddle);
    std::snprintf(buffer, sizeof buffer, "%d %%", static_cast<int>(volume + 0.5f));
    text(304, 302, buffer);

    // 12. Reverb switch box.
    beginPath();
    roundedRect(388, 293, 18, 18, 3);
    fillColor(rgb(25, 12, 5));
    fill();
    strokeColor(rgb(201, 160, 92));
    strokeWidth(1.5f);
    stroke();

    // 13. Check mark.
    if (reverbOn) {
        beginPath();
        moveTo(392, 302);
        lineTo(396, 307);
        lineTo(403, 297);
        strokeColor(rgb(240, 222, 180));
        strokeWidth(2.5f);
        stroke();
    }

    // 14. Reverb label.
    fillColor(rgb(240, 222, 180));
    textAlign(kAlignLeftMiddle);
    text(414, 302, "Pogłos");

    // 15. Reverb track and fill, dimmed while the room is off.
    beginPath();
    roundedRect(492, 298, 170, 8, 4);
    fillColor(rgb(25, 12, 5));
    fill();
    const float reverbWidth = reverbSize * 1.7f;
    beginPath();
    roundedRect(492, 298, reverbWidth, 8, 4);
    fillColor(reverbOn ? rgb(201, 160, 92) : rgb(90, 75, 55));
    fill();

    // 16. Reverb knob.
    beginPath();
    circle(492 + reverbWidth, 302, 10);
    fillPaint(reverbOn ? radialGradient(489 + reverbWidth, 299, 1, 12, rgb(255, 248, 225),
                                        rgb(190, 170, 125))
                       : radialGradient(489 + reverbWidth, 299, 1, 12, rgb(150, 140, 120),
                                        rgb(100, 90, 75)));
    fill();
    strokeColor(rgb(40, 20, 8));
    strokeWidth(1.5f);
    stroke();

    // 17. Scale labels.
    fontSize(11);
    fillColor(rgb(200, 180, 150));
    textAlign(kit::Canvas::ALIGN_LEFT | kit::Canvas::ALIGN_TOP);
    text(492, 315, "kaplica");
    textAlign(kit::Canvas::ALIGN_RIGHT | kit::Canvas::ALIGN_TOP);
    text(662, 315, "katedra");
}

}  // namespace kantorel

kit::UI* kit::createUI() {
    return new kantorel::KantorelOkno();
}
