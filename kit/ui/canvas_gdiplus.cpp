// The NanoVG-style drawing context on GDI+ (Windows), with the same conventions as the cairo
// backend (canvas.hpp): font size from ascender to descender line, text in the fill paint's
// inner colour, radial gradients from the inner to the outer radius and padded beyond both,
// linear gradients padded beyond their ends, butt caps, miter joins (limit 10).
//
// GDI+ has neither padded linear gradients nor radial gradients with an inner radius, so both
// are built from the bounds of the path being painted: a linear brush stretched over those
// bounds with its colours held flat outside the original ends, and a path-gradient brush on a
// circle that encloses them, ramping only between the two radii. Text is laid out as glyph
// outlines (unhinted, like the cairo backend) and filled as a path.
#include "canvas.hpp"
#include "canvas_gdiplus.hpp"
#include "font_data.hpp"
#include "text_placement.hpp"
#include "truetype_outline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kit {

namespace {

// 4/3 * (sqrt(2) - 1): the control-point distance of a quarter ellipse drawn as one Bezier.
constexpr double kKappa = 0.5522847493;

struct GdiplusSession {
    int users = 0;
    ULONG_PTR token = 0;
};

GdiplusSession& session() {
    static GdiplusSession state;
    return state;
}

// The built-in font, read once from the module's own bytes.
const truetype::Font& builtInFont() {
    static const truetype::Font font = [] {
        truetype::Font loaded;
        loaded.load(builtInFontData(), builtInFontSize());
        return loaded;
    }();
    return font;
}

// Glyph contours into a GDI+ path: font units (y up) to canvas units (y down) at a pen position.
class PathSink final : public truetype::OutlineSink {
public:
    PathSink(Gdiplus::GraphicsPath& path, double scale, double originX, double baseline)
        : path_(path), scale_(scale), originX_(originX), baseline_(baseline) {}
    void setOrigin(double originX) { originX_ = originX; }
    void moveTo(double x, double y) override {
        path_.StartFigure();
        current_ = place(x, y);
    }
    void lineTo(double x, double y) override {
        const Gdiplus::PointF to = place(x, y);
        path_.AddLine(current_, to);
        current_ = to;
    }
    void quadTo(double controlX, double controlY, double x, double y) override {
        // A quadratic segment as the cubic with the same curve: controls 2/3 of the way from
        // each end towards the quadratic's control point.
        const Gdiplus::PointF control = place(controlX, controlY), to = place(x, y);
        const Gdiplus::PointF first(current_.X + (control.X - current_.X) * (2.0f / 3.0f),
                                    current_.Y + (control.Y - current_.Y) * (2.0f / 3.0f));
        const Gdiplus::PointF second(to.X + (control.X - to.X) * (2.0f / 3.0f),
                                     to.Y + (control.Y - to.Y) * (2.0f / 3.0f));
        path_.AddBezier(current_, first, second, to);
        current_ = to;
    }
    void close() override { path_.CloseFigure(); }

private:
    Gdiplus::PointF place(double x, double y) const {
        return Gdiplus::PointF(static_cast<float>(originX_ + x * scale_),
                               static_cast<float>(baseline_ - y * scale_));
    }
    Gdiplus::GraphicsPath& path_;
    double scale_;
    double originX_;
    double baseline_;
    Gdiplus::PointF current_;
};

Gdiplus::Color toColor(const Color& color) {
    const auto channel = [](float value) {
        return static_cast<BYTE>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    };
    return Gdiplus::Color(channel(color.alpha), channel(color.red), channel(color.green),
                          channel(color.blue));
}

// The path's bounds in world units (the transform is applied to brushes and paths alike).
Gdiplus::RectF worldBounds(const Gdiplus::GraphicsPath& path, const Gdiplus::Pen* pen) {
    Gdiplus::RectF bounds;
    path.GetBounds(&bounds, nullptr, pen);
    // A little more than the antialiased edge.
    bounds.Inflate(2.0f, 2.0f);
    return bounds;
}

}  // namespace

bool acquireGdiplusSession() {
    GdiplusSession& state = session();
    if (state.users > 0) {
        ++state.users;
        return true;
    }
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&state.token, &input, nullptr) != Gdiplus::Ok) return false;
    state.users = 1;
    return true;
}

void releaseGdiplusSession() {
    GdiplusSession& state = session();
    if (state.users <= 0 || --state.users > 0) return;
    Gdiplus::GdiplusShutdown(state.token);
    state.token = 0;
}

void Canvas::beginFrame(DrawingContext* context) {
    context_ = context;
    resetFrameState();
    record("beginFrame", {});
    if (context_ == nullptr) return;
    Gdiplus::Graphics& graphics = *context_->graphics;
    graphics.ResetTransform();
    if (context_->deviceScale != 1.0f)
        graphics.ScaleTransform(context_->deviceScale, context_->deviceScale);
    // Pixel centres at half coordinates, as in cairo: a pixel covers [i, i + 1].
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    // Blending in the colours' own (sRGB) values, as cairo and NanoVG blend: GDI+'s high
    // quality setting would blend in linear light and lighten every translucent stroke.
    graphics.SetCompositingQuality(Gdiplus::CompositingQualityAssumeLinear);
    context_->path->Reset();
    context_->path->SetFillMode(Gdiplus::FillModeWinding);
    context_->pen = GdiplusFrame::PenPosition{};
}

void Canvas::endFrame() {
    record("endFrame", {});
    if (context_ == nullptr) return;
    context_->path->Reset();
    context_->graphics->ResetTransform();
    context_ = nullptr;
}

bool Canvas::loadSharedResources() {
    fontLoaded_ = builtInFont().isLoaded();
    record("loadSharedResources", {});
    return fontLoaded_;
}

void Canvas::beginPath() {
    record("beginPath", {});
    if (context_ == nullptr) return;
    context_->path->Reset();
    context_->pen.valid = false;
}

void Canvas::moveTo(float x, float y) {
    record("moveTo", {x, y});
    if (context_ == nullptr) return;
    context_->path->StartFigure();
    context_->pen = {x, y, true};
}

void Canvas::lineTo(float x, float y) {
    record("lineTo", {x, y});
    if (context_ == nullptr) return;
    if (context_->pen.valid) context_->path->AddLine(context_->pen.x, context_->pen.y, x, y);
    context_->pen = {x, y, true};
}

void Canvas::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    record("bezierTo", {c1x, c1y, c2x, c2y, x, y});
    if (context_ == nullptr) return;
    if (context_->pen.valid)
        context_->path->AddBezier(context_->pen.x, context_->pen.y, c1x, c1y, c2x, c2y, x, y);
    context_->pen = {x, y, true};
}

void Canvas::rect(float x, float y, float width, float height) {
    record("rect", {x, y, width, height});
    if (context_ == nullptr) return;
    context_->pen = {x, y, true};
    Gdiplus::GraphicsPath& path = *context_->path;
    const Gdiplus::PointF corners[4] = {
        {x, y}, {x, y + height}, {x + width, y + height}, {x + width, y}};
    path.StartFigure();
    path.AddLines(corners, 4);
    path.CloseFigure();
}

void Canvas::roundedRect(float x, float y, float width, float height, float radius) {
    record("roundedRect", {x, y, width, height, radius});
    if (context_ == nullptr) return;
    context_->pen = {x, y, true};
    // The same outline as the cairo backend: quarter ellipses whose radii are clamped to half
    // the width and half the height separately.
    const double rx = std::min<double>(radius, std::fabs(width) * 0.5) * (width < 0 ? -1 : 1);
    const double ry = std::min<double>(radius, std::fabs(height) * 0.5) * (height < 0 ? -1 : 1);
    const auto kx = static_cast<float>(rx * (1.0 - kKappa));
    const auto ky = static_cast<float>(ry * (1.0 - kKappa));
    const auto frx = static_cast<float>(rx);
    const auto fry = static_cast<float>(ry);
    const float x0 = x, y0 = y, x1 = x + width, y1 = y + height;
    Gdiplus::GraphicsPath& path = *context_->path;
    path.StartFigure();
    path.AddLine(x0, y0 + fry, x0, y1 - fry);
    path.AddBezier(x0, y1 - fry, x0, y1 - ky, x0 + kx, y1, x0 + frx, y1);
    path.AddLine(x0 + frx, y1, x1 - frx, y1);
    path.AddBezier(x1 - frx, y1, x1 - kx, y1, x1, y1 - ky, x1, y1 - fry);
    path.AddLine(x1, y1 - fry, x1, y0 + fry);
    path.AddBezier(x1, y0 + fry, x1, y0 + ky, x1 - kx, y0, x1 - frx, y0);
    path.AddLine(x1 - frx, y0, x0 + frx, y0);
    path.AddBezier(x0 + frx, y0, x0 + kx, y0, x0, y0 + ky, x0, y0 + fry);
    path.CloseFigure();
}

void Canvas::circle(float cx, float cy, float radius) {
    record("circle", {cx, cy, radius});
    if (context_ == nullptr) return;
    context_->pen = {cx + radius, cy, true};
    context_->path->StartFigure();
    context_->path->AddEllipse(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    context_->path->CloseFigure();
}

namespace {

// Paints the path with a paint: a solid brush, or a gradient built over the path's bounds.
template <typename Draw>
void withBrush(const Paint& paint, const Gdiplus::RectF& bounds, Draw draw) {
    const Gdiplus::Color inner = toColor(paint.innerColor);
    const Gdiplus::Color outer = toColor(paint.outerColor);
    switch (paint.kind) {
    case Paint::Kind::solid: {
        Gdiplus::SolidBrush brush(inner);
        draw(brush);
        return;
    }
    case Paint::Kind::linear: {
        const double dx = paint.x1 - paint.x0, dy = paint.y1 - paint.y0;
        const double length2 = dx * dx + dy * dy;
        if (length2 <= 0.0) {
            Gdiplus::SolidBrush brush(outer);
            draw(brush);
            return;
        }
        // Where the corners of the bounds fall along the gradient (0 at its start, 1 at its
        // end); the brush is stretched over [lowest, highest] and held flat outside [0, 1].
        double lowest = 0.0, highest = 1.0;
        const double xs[2] = {bounds.X, bounds.X + bounds.Width};
        const double ys[2] = {bounds.Y, bounds.Y + bounds.Height};
        for (double cornerX : xs)
            for (double cornerY : ys) {
                const double t = ((cornerX - paint.x0) * dx + (cornerY - paint.y0) * dy) / length2;
                lowest = std::min(lowest, t);
                highest = std::max(highest, t);
            }
        lowest -= 0.01;
        highest += 0.01;
        const Gdiplus::PointF from(static_cast<float>(paint.x0 + lowest * dx),
                                   static_cast<float>(paint.y0 + lowest * dy));
        const Gdiplus::PointF to(static_cast<float>(paint.x0 + highest * dx),
                                 static_cast<float>(paint.y0 + highest * dy));
        Gdiplus::LinearGradientBrush brush(from, to, inner, outer);
        const double span = highest - lowest;
        const Gdiplus::Color colors[4] = {inner, inner, outer, outer};
        const Gdiplus::REAL positions[4] = {0.0f, static_cast<float>(-lowest / span),
                                            static_cast<float>((1.0 - lowest) / span), 1.0f};
        brush.SetInterpolationColors(colors, positions, 4);
        draw(brush);
        return;
    }
    case Paint::Kind::radial: {
        // A circle around the centre that encloses the bounds and the outer radius.
        double reach = std::max<double>(paint.r1, paint.r0);
        const double xs[2] = {bounds.X, bounds.X + bounds.Width};
        const double ys[2] = {bounds.Y, bounds.Y + bounds.Height};
        for (double cornerX : xs)
            for (double cornerY : ys)
                reach = std::max(reach, std::hypot(cornerX - paint.x0, cornerY - paint.y0));
        reach += 1.0;
        Gdiplus::GraphicsPath disc;
        disc.AddEllipse(static_cast<float>(paint.x0 - reach), static_cast<float>(paint.y0 - reach),
                        static_cast<float>(2.0 * reach), static_cast<float>(2.0 * reach));
        Gdiplus::PathGradientBrush brush(&disc);
        brush.SetCenterPoint(Gdiplus::PointF(paint.x0, paint.y0));
        brush.SetCenterColor(inner);
        INT count = 1;
        brush.SetSurroundColors(&outer, &count);
        // Interpolation positions run from the rim (0) to the centre (1).
        const double innerRadius = std::clamp<double>(std::min(paint.r0, paint.r1), 0.0, reach);
        const double outerRadius = std::clamp<double>(std::max(paint.r0, paint.r1), 0.0, reach);
        const bool swapped = paint.r0 > paint.r1;
        Gdiplus::Color colors[4];
        Gdiplus::REAL positions[4];
        int stops = 0;
        const auto addStop = [&](double position, const Gdiplus::Color& color) {
            if (stops > 0 && position <= positions[stops - 1]) return;
            positions[stops] = static_cast<float>(position);
            colors[stops++] = color;
        };
        addStop(0.0, swapped ? inner : outer);
        addStop(1.0 - outerRadius / reach, swapped ? inner : outer);
        addStop(1.0 - innerRadius / reach, swapped ? outer : inner);
        if (positions[stops - 1] < 1.0f) addStop(1.0, swapped ? outer : inner);
        positions[stops - 1] = 1.0f;
        brush.SetInterpolationColors(colors, positions, stops);
        draw(brush);
        return;
    }
    }
}

}  // namespace

namespace {

// A radial gradient fill: the path in the outer colour, then, inside the path, discs from the
// outer radius down to the inner one in their colours, the last in the inner colour. Steps of
// half a pixel or less keep each step below the smallest visible change; solid fills are what
// every GDI+ draws the same way.
void fillRadial(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path, const Paint& paint) {
    Gdiplus::SolidBrush outer(toColor(paint.outerColor));
    graphics.FillPath(&outer, &path);
    const double innerRadius = std::max(0.0f, std::min(paint.r0, paint.r1));
    const double outerRadius = std::max(0.0f, std::max(paint.r0, paint.r1));
    const bool swapped = paint.r0 > paint.r1;
    Gdiplus::Matrix transform;
    graphics.GetTransform(&transform);
    Gdiplus::REAL elements[6];
    transform.GetElements(elements);
    const double pixelsPerUnit =
        std::max(std::hypot(elements[0], elements[1]), std::hypot(elements[2], elements[3]));
    const int steps = std::clamp(
        static_cast<int>(std::ceil((outerRadius - innerRadius) * pixelsPerUnit * 2.0)), 1, 512);
    const Gdiplus::GraphicsState state = graphics.Save();
    graphics.SetClip(&path, Gdiplus::CombineModeIntersect);
    const Color& from = swapped ? paint.innerColor : paint.outerColor;  // at the outer radius
    const Color& to = swapped ? paint.outerColor : paint.innerColor;    // at the inner radius
    for (int step = 0; step <= steps; ++step) {
        // Disc `step` covers distances up to its radius; it takes the colour at the middle of
        // the band it leaves visible, and the last one (the inner radius) the inner colour.
        const double radius = outerRadius - (outerRadius - innerRadius) * step / steps;
        const double t = step == steps ? 1.0 : (step + 0.5) / steps;
        const Color color{static_cast<float>(from.red + (to.red - from.red) * t),
                          static_cast<float>(from.green + (to.green - from.green) * t),
                          static_cast<float>(from.blue + (to.blue - from.blue) * t),
                          static_cast<float>(from.alpha + (to.alpha - from.alpha) * t)};
        if (radius <= 0.0) break;
        Gdiplus::SolidBrush brush(toColor(color));
        graphics.FillEllipse(&brush, static_cast<float>(paint.x0 - radius),
                             static_cast<float>(paint.y0 - radius),
                             static_cast<float>(2.0 * radius), static_cast<float>(2.0 * radius));
    }
    graphics.Restore(state);
}

}  // namespace

void Canvas::fill() {
    record("fill", {}, nullptr, &fillPaint_);
    if (context_ == nullptr) return;
    Gdiplus::GraphicsPath& path = *context_->path;
    Gdiplus::Graphics& graphics = *context_->graphics;
    if (fillPaint_.kind == Paint::Kind::radial) {
        fillRadial(graphics, path, fillPaint_);
        return;
    }
    withBrush(fillPaint_, worldBounds(path, nullptr),
              [&](const Gdiplus::Brush& brush) { graphics.FillPath(&brush, &path); });
}

void Canvas::stroke() {
    record("stroke", {strokeWidth_}, nullptr, &strokePaint_);
    if (context_ == nullptr) return;
    Gdiplus::GraphicsPath& path = *context_->path;
    Gdiplus::Graphics& graphics = *context_->graphics;
    Gdiplus::Pen bounder(Gdiplus::Color(), strokeWidth_);
    withBrush(strokePaint_, worldBounds(path, &bounder), [&](const Gdiplus::Brush& brush) {
        Gdiplus::Pen pen(&brush, strokeWidth_);
        pen.SetLineCap(Gdiplus::LineCapFlat, Gdiplus::LineCapFlat, Gdiplus::DashCapFlat);
        pen.SetLineJoin(Gdiplus::LineJoinMiter);
        pen.SetMiterLimit(10.0f);
        graphics.DrawPath(&pen, &path);
    });
}

namespace {

// UTF-8 to glyphs; the editor's texts are short, so a fixed array does. A broken sequence shows
// as the missing glyph.
struct GlyphRun {
    uint16_t glyphs[256];
    size_t count = 0;
    double advance = 0.0;  // in canvas units
};

void makeGlyphRun(const truetype::Font& font, const char* string, size_t length,
                  double unitsToCanvas, GlyphRun& run) {
    for (size_t at = 0; at < length && run.count < 256;) {
        const auto lead = static_cast<unsigned char>(string[at]);
        const size_t extra = lead < 0x80           ? 0
                             : (lead >> 5) == 0x6  ? 1
                             : (lead >> 4) == 0xE  ? 2
                             : (lead >> 3) == 0x1E ? 3
                                                   : 0;
        uint32_t codePoint = extra == 0 ? (lead < 0x80 ? lead : 0xFFFD) : lead & (0x3F >> extra);
        size_t used = 1;
        for (; used <= extra && at + used < length; ++used) {
            const auto next = static_cast<unsigned char>(string[at + used]);
            if ((next & 0xC0) != 0x80) break;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (used != extra + 1) codePoint = 0xFFFD;
        run.glyphs[run.count++] = font.glyphIndex(codePoint);
        at += used;
    }
    for (size_t glyph = 0; glyph < run.count; ++glyph)
        run.advance += font.advance(run.glyphs[glyph]);
    run.advance *= unitsToCanvas;
}

}  // namespace

float Canvas::text(float x, float y, const char* string, const char* end) {
    if (string == nullptr) return x;
    const size_t length = end != nullptr ? static_cast<size_t>(end - string) : std::strlen(string);
    if (recording_ != nullptr) {
        CanvasCall call;
        call.op = "text";
        call.args = {x, y, fontSize_, static_cast<float>(textAlign_)};
        call.text.assign(string, length);
        call.paint = fillPaint_;
        recording_->push_back(std::move(call));
    }
    const truetype::Font& font = builtInFont();
    if (context_ == nullptr || !fontLoaded_ || length == 0) return x;

    // NanoVG's size is the ascender-to-descender height; the em follows from the font's lines.
    const double unitsToCanvas = fontSize_ / (font.ascender() - font.descender());
    GlyphRun run;
    makeGlyphRun(font, string, length, unitsToCanvas, run);
    const double lineHeight = font.ascender() - font.descender();
    const TextPlacement placement = placeText(textAlign_, fontSize_, font.ascender() / lineHeight,
                                              font.descender() / lineHeight, x, y, run.advance);

    Gdiplus::GraphicsPath& outlines = *context_->textPath;
    outlines.Reset();
    outlines.SetFillMode(Gdiplus::FillModeWinding);
    PathSink sink(outlines, unitsToCanvas, placement.left, placement.baseline);
    double pen = placement.left;
    for (size_t glyph = 0; glyph < run.count; ++glyph) {
        sink.setOrigin(pen);
        font.outline(run.glyphs[glyph], sink);
        pen += font.advance(run.glyphs[glyph]) * unitsToCanvas;
    }
    Gdiplus::SolidBrush brush(toColor(fillPaint_.innerColor));
    context_->graphics->FillPath(&brush, &outlines);
    return static_cast<float>(placement.left + run.advance);
}

float Canvas::textBounds(float x, float y, const char* string, const char* end, float* bounds) {
    const truetype::Font& font = builtInFont();
    const bool measurable = string != nullptr && fontLoaded_;
    double advance = 0.0;
    if (measurable) {
        const size_t length =
            end != nullptr ? static_cast<size_t>(end - string) : std::strlen(string);
        GlyphRun run;
        makeGlyphRun(font, string, length, fontSize_ / (font.ascender() - font.descender()), run);
        advance = run.advance;
    }
    if (bounds != nullptr) {
        bounds[0] = bounds[2] = x;
        bounds[1] = bounds[3] = y;
        if (!fontLoaded_) return 0.0f;
        const double lineHeight = font.ascender() - font.descender();
        const TextPlacement placement =
            placeText(textAlign_, fontSize_, font.ascender() / lineHeight,
                      font.descender() / lineHeight, x, y, advance);
        bounds[0] = static_cast<float>(placement.left);
        bounds[1] =
            static_cast<float>(placement.baseline - font.ascender() / lineHeight * fontSize_);
        bounds[2] = static_cast<float>(placement.left + advance);
        bounds[3] =
            static_cast<float>(placement.baseline - font.descender() / lineHeight * fontSize_);
    }
    return static_cast<float>(advance);
}

void Canvas::scale(float x, float y) {
    record("scale", {x, y});
    if (context_ != nullptr) context_->graphics->ScaleTransform(x, y);
}

}  // namespace kit
