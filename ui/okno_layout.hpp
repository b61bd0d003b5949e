// Where everything sits on the editor's panel, in its logical space of 720 x 340 units: one
// constexpr record that the drawing and the mouse's hit tests both read, so that a knob is hit
// exactly where it is drawn. Colours and the wood's texture belong to the drawing, not here.
//
// The float constants are the ones the editor has always used and are kept as written: the
// slider factors 0.5555556 and 0.5882353 are 1/1.8 and 1/1.7 rounded from their decimal forms
// (the second is one ulp above 1.0f / 1.7f), and the drawn and hit geometry must not move by a
// bit.
#pragma once

#include "parameters.hpp"

#include <algorithm>
#include <cstdint>

namespace kantorel {

struct LogicalPoint {
    float x;
    float y;
};

struct LogicalRect {
    float x;
    float y;
    float width;
    float height;
    float radius;  // of the rounded corners
};

// A radial light on a round face: its centre offset from the face's centre, and its radii.
struct Highlight {
    float offsetX;
    float offsetY;
    float innerRadius;
    float outerRadius;
};

// The sixteen stop knobs: eight columns, stops 0..7 in the upper row and 8..15 in the lower,
// in stop-table order.
struct KnobGrid {
    int32_t firstCentreX;
    int32_t columnSpacing;
    int32_t columns;
    float upperRowY;
    float lowerRowY;
    float rimRadius;  // also the hit radius, its boundary included
    float faceRadius;
    Highlight faceLight;
    float nameOffsetY;     // the stop's name, centred above the centre
    float footageOffsetY;  // its footage, centred below

    constexpr float centreX(int stop) const noexcept {
        return static_cast<float>(firstCentreX + columnSpacing * (stop % columns));
    }
    constexpr float centreY(int stop) const noexcept {
        return stop < columns ? upperRowY : lowerRowY;
    }
    constexpr bool hits(int stop, LogicalPoint at) const noexcept {
        const float dx = at.x - centreX(stop);
        const float dy = at.y - centreY(stop);
        return dx * dx + dy * dy <= rimRadius * rimRadius;
    }
};

// A horizontal slider over one parameter: a rounded track, a fill from its left end and a
// round knob at the fill's end. The value runs over the parameter's range from the table, 0 at
// the track's left end and 100 at its right end.
struct Slider {
    uint32_t parameter;
    LogicalRect track;
    float fillPerValue;  // track units per unit of value: the track's width / 100
    float valuePerUnit;  // its inverse, as written
    float knobRadius;
    Highlight knobLight;
    float hitMargin;  // the press region reaches this far past either end of the track

    constexpr float right() const noexcept { return track.x + track.width; }
    constexpr float centreY() const noexcept { return track.y + track.height * 0.5f; }
    // The value under the pointer, held to the parameter's range (minimum with its maximum
    // first, then maximum with its minimum).
    constexpr float valueAt(float x) const noexcept {
        const ParameterSpec& range = kParameterTable[parameter];
        return std::max(std::min((x - track.x) * valuePerUnit, range.maximum), range.minimum);
    }
    constexpr float fillWidth(float value) const noexcept { return value * fillPerValue; }
    // Horizontal only: the strip decides the vertical extent for all its controls.
    constexpr bool hits(float x) const noexcept {
        return x > track.x - hitMargin && x < right() + hitMargin;
    }
};

// The room's switch: a check box, and a label that answers the mouse as the box does.
struct Switch {
    uint32_t parameter;
    LogicalRect box;
    LogicalPoint checkMark[3];  // the tick, as one polyline
    LogicalPoint label;         // left + middle
    float hitLeft;              // the box with its label, both ends excluded
    float hitRight;

    constexpr bool hits(float x) const noexcept { return x > hitLeft && x < hitRight; }
};

// The band across the panel's foot that holds the two sliders and the switch.
struct SliderStrip {
    float top;  // both bounds excluded
    float bottom;

    constexpr bool contains(float y) const noexcept { return y > top && y < bottom; }
};

struct OknoLayout {
    float width;
    float height;
    float scalePerPixel;  // 1/720 in single precision: the drawing scale is the width times it

    LogicalRect headerPlate;
    LogicalPoint title;  // left + middle
    LogicalPoint lamp;
    float lampRadius;
    LogicalPoint status;  // left + middle

    KnobGrid knobs;

    SliderStrip strip;
    Slider volume;
    LogicalPoint volumeLabel;  // right + middle
    LogicalPoint volumeValue;  // left + middle
    Switch reverbSwitch;
    Slider reverbSize;
    float scaleLabelY;  // "kaplica" under the track's left end, "katedra" under its right end
};

inline constexpr OknoLayout kOknoLayout = {
    .width = 720.0f,
    .height = 340.0f,
    .scalePerPixel = 0.0013888889f,

    .headerPlate = {14.0f, 12.0f, 692.0f, 44.0f, 6.0f},
    .title = {30.0f, 34.0f},
    .lamp = {570.0f, 34.0f},
    .lampRadius = 8.0f,
    .status = {584.0f, 34.0f},

    .knobs = {.firstCentreX = 60,
              .columnSpacing = 85,
              .columns = 8,
              .upperRowY = 112.0f,
              .lowerRowY = 222.0f,
              .rimRadius = 35.0f,
              .faceRadius = 30.0f,
              .faceLight = {-8.0f, -10.0f, 4.0f, 36.0f},
              .nameOffsetY = -6.0f,
              .footageOffsetY = 9.0f},

    .strip = {288.0f, 316.0f},
    .volume = {.parameter = kParameterVolume,
               .track = {110.0f, 298.0f, 180.0f, 8.0f, 4.0f},
               .fillPerValue = 1.8f,
               .valuePerUnit = 0.5555556f,
               .knobRadius = 10.0f,
               .knobLight = {-3.0f, -3.0f, 1.0f, 12.0f},
               .hitMargin = 12.0f},
    .volumeLabel = {98.0f, 302.0f},
    .volumeValue = {304.0f, 302.0f},
    .reverbSwitch = {.parameter = kParameterReverbOn,
                     .box = {388.0f, 293.0f, 18.0f, 18.0f, 3.0f},
                     .checkMark = {{392.0f, 302.0f}, {396.0f, 307.0f}, {403.0f, 297.0f}},
                     .label = {414.0f, 302.0f},
                     .hitLeft = 384.0f,
                     .hitRight = 478.0f},
    .reverbSize = {.parameter = kParameterReverbSize,
                   .track = {492.0f, 298.0f, 170.0f, 8.0f, 4.0f},
                   .fillPerValue = 1.7f,
                   .valuePerUnit = 0.5882353f,
                   .knobRadius = 10.0f,
                   .knobLight = {-3.0f, -3.0f, 1.0f, 12.0f},
                   .hitMargin = 12.0f},
    .scaleLabelY = 315.0f,
};

// The record agrees with itself: full sliders end at their tracks' right ends, the value under
// either end of a track is its range's end, the controls sit inside the strip and the panel,
// and neither the switch's region nor the knobs' rims reach a slider's region.
static_assert(kOknoLayout.volume.fillWidth(100.0f) == kOknoLayout.volume.track.width);
static_assert(kOknoLayout.reverbSize.fillWidth(100.0f) == kOknoLayout.reverbSize.track.width);
static_assert(kOknoLayout.volume.valueAt(kOknoLayout.volume.track.x) == 0.0f);
static_assert(kOknoLayout.volume.valueAt(kOknoLayout.volume.right()) == 100.0f);
static_assert(kOknoLayout.reverbSize.valueAt(kOknoLayout.reverbSize.track.x) == 0.0f);
static_assert(kOknoLayout.reverbSize.valueAt(kOknoLayout.reverbSize.right()) == 100.0f);
static_assert(kOknoLayout.volume.centreY() == 302.0f && kOknoLayout.reverbSize.centreY() == 302.0f);
static_assert(kOknoLayout.volume.right() + kOknoLayout.volume.hitMargin <=
                  kOknoLayout.reverbSwitch.hitLeft &&
              kOknoLayout.reverbSwitch.hitRight <=
                  kOknoLayout.reverbSize.track.x - kOknoLayout.reverbSize.hitMargin);
static_assert(kOknoLayout.knobs.lowerRowY + kOknoLayout.knobs.rimRadius <= kOknoLayout.strip.top);
static_assert(kOknoLayout.strip.bottom <= kOknoLayout.height);
static_assert(kOknoLayout.knobs.centreX(kStopCount - 1) + kOknoLayout.knobs.rimRadius <=
              kOknoLayout.width);

}  // namespace kantorel
