// The drawing context's backend-independent part: colours, paints, drawing state and the call
// recording that tests read. The cairo and GDI+ backends supply the drawing itself.
#include <utility>

#include "canvas.hpp"

namespace kit {

// Holds the drawing context's state that every backend shares and, when a recording vector is
// attached, logs the state-setting calls for tests to read. Colours come from 0–255 components,
// and paints are either solid (inner and outer colour equal) or gradients built by linearGradient
// and radialGradient. resetFrameState restores fixed defaults at a frame's start, and each setter
// stores its state before calling record, which does nothing while recording_ is null.
Color Color::fromRGB(int red, int green, int blue) noexcept {
    return fromRGBA(red, green, blue, 255);
}

// Each component is divided by 255 without clamping: 128 becomes about 0.502 and 255 becomes
// exactly 1.
Color Color::fromRGBA(int red, int green, int blue, int alpha) noexcept {
    return Color{red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
}

// Defaults are opaque white fill, opaque black stroke, width 1, size 16 and left/baseline
// alignment; nothing is recorded here.
void Canvas::resetFrameState() {
    fillPaint_ = Paint{};
    fillPaint_.innerColor = fillPaint_.outerColor = Color{1.0f, 1.0f, 1.0f, 1.0f};
    strokePaint_ = Paint{};
    strokePaint_.innerColor = strokePaint_.outerColor = Color{0.0f, 0.0f, 0.0f, 1.0f};
    strokeWidth_ = 1.0f;
    fontSize_ = 16.0f;
    textAlign_ = ALIGN_LEFT | ALIGN_BASELINE;
}

// Text and paint are copied into the call only when given.
void Canvas::record(const char* op, std::initializer_list<float> args, const char* text,
                    const Paint* paint) {
    if (recording_ == nullptr) return;
    CanvasCall call;
    call.op = op;
    call.args.assign(args.begin(), args.end());
    if (text != nullptr) call.text = text;
    if (paint != nullptr) call.paint = *paint;
    recording_->push_back(std::move(call));
}

void Canvas::fillColor(const Color& color) {
    fillPaint_ = Paint{};
    fillPaint_.innerColor = fillPaint_.outerColor = color;
    record("fillColor", {color.red, color.green, color.blue, color.alpha});
}

void Canvas::fillPaint(const Paint& paint) {
    fillPaint_ = paint;
    record("fillPaint", {}, nullptr, &paint);
}

void Canvas::strokeColor(const Color& color) {
    strokePaint_ = Paint{};
    strokePaint_.innerColor = strokePaint_.outerColor = color;
    record("strokeColor", {color.red, color.green, color.blue, color.alpha});
}

void Canvas::strokeWidth(float width) {
    strokeWidth_ = width;
    record("strokeWidth", {width});
}

Paint Canvas::linearGradient(float sx, float sy, float ex, float ey, const Color& inner,
                             const Color& outer) const noexcept {
    Paint paint;
    paint.kind = Paint::Kind::linear;
    paint.innerColor = inner;
    paint.outerColor = outer;
    paint.x0 = sx;
    paint.y0 = sy;
    paint.x1 = ex;
    paint.y1 = ey;
    return paint;
}

Paint Canvas::radialGradient(float cx, float cy, float innerRadius, float outerRadius,
                             const Color& inner, const Color& outer) const noexcept {
    Paint paint;
    paint.kind = Paint::Kind::radial;
    paint.innerColor = inner;
    paint.outerColor = outer;
    paint.x0 = cx;
    paint.y0 = cy;
    paint.r0 = innerRadius;
    paint.r1 = outerRadius;
    return paint;
}

void Canvas::fontSize(float size) {
    fontSize_ = size;
    record("fontSize", {size});
}

void Canvas::textAlign(int align) {
    textAlign_ = align;
    record("textAlign", {static_cast<float>(align)});
}

}  // namespace kit
