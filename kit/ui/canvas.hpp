// A vector drawing context with NanoVG-style calls, drawn with cairo. [UI thread]
//
// Conventions kept from NanoVG, because the editor's drawing is written against them:
// - a font size is the height from the font's ascender line to its descender line, not the em;
// - text is drawn in the inner colour of the current fill paint (a gradient's start colour);
// - a radial gradient ramps from its inner radius to its outer radius, padded beyond both;
// - strokes use butt caps and miter joins (miter limit 10);
// - every frame starts from the reset state: identity transform, white fill, black stroke,
//   width 1, font size 16, left + baseline alignment. A `scale` never carries over.
//
// Optionally every call is also appended to a recording (tests read the drawing from it); the
// recording allocates, plain drawing does not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
namespace kit {
struct GdiplusFrame;
}
#else
typedef struct _cairo cairo_t;
#endif

namespace kit {

// What a frame is drawn on: a cairo context; on Windows the GDI+ target of canvas_gdiplus.hpp.
#if defined(_WIN32)
using DrawingContext = GdiplusFrame;
#else
using DrawingContext = cairo_t;
#endif

struct Color {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;

    // Components 0..255, each divided by 255.
    static Color fromRGB(int red, int green, int blue) noexcept;
    static Color fromRGBA(int red, int green, int blue, int alpha) noexcept;
    bool operator==(const Color&) const = default;
};

struct Paint {
    enum class Kind { solid, linear, radial };
    Kind kind = Kind::solid;
    Color innerColor;
    Color outerColor;
    // linear: start (x0, y0) -> end (x1, y1); radial: centre (x0, y0), radii r0 -> r1.
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    float r0 = 0.0f, r1 = 0.0f;
    bool operator==(const Paint&) const = default;
};

// One recorded call: its name, numeric arguments, text and, for paint calls, the paint.
struct CanvasCall {
    std::string op;
    std::vector<float> args;
    std::string text;
    Paint paint;
};

class Canvas {
public:
    // NanoVG's alignment bits.
    enum Align : int {
        ALIGN_LEFT = 1 << 0,
        ALIGN_CENTER = 1 << 1,
        ALIGN_RIGHT = 1 << 2,
        ALIGN_TOP = 1 << 3,
        ALIGN_MIDDLE = 1 << 4,
        ALIGN_BOTTOM = 1 << 5,
        ALIGN_BASELINE = 1 << 6,
    };

    Canvas() = default;
    virtual ~Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Starts a frame on a cairo context (may be null: then only the recording sees the calls).
    // The context's state is saved here and restored by endFrame.
    void beginFrame(DrawingContext* context);
    void endFrame();

    // Registers the built-in sans-serif font (DejaVu Sans, font_data.hpp) for this context.
    // Returns false when FreeType cannot read it; text then draws nothing.
    bool loadSharedResources();

    void beginPath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void rect(float x, float y, float width, float height);
    void roundedRect(float x, float y, float width, float height, float radius);
    void circle(float cx, float cy, float radius);
    void fill();
    void stroke();

    void fillColor(const Color& color);
    void fillPaint(const Paint& paint);
    void strokeColor(const Color& color);
    void strokeWidth(float width);

    Paint linearGradient(float sx, float sy, float ex, float ey, const Color& inner,
                         const Color& outer) const noexcept;
    Paint radialGradient(float cx, float cy, float innerRadius, float outerRadius,
                         const Color& inner, const Color& outer) const noexcept;

    void fontSize(float size);
    void textAlign(int align);
    // Draws the bytes [string, end) (end null: up to the NUL); returns the x after the text.
    // Bytes that are no UTF-8 character draw as U+FFFD (utf8_text.hpp); a size that is not a
    // number draws nothing. Either way the rest of the frame is drawn.
    float text(float x, float y, const char* string, const char* end = nullptr);
    // Measures the text without drawing it: returns its advance at the current font size and,
    // when bounds is not null, fills it with the box text() would draw it in at (x, y) with the
    // current alignment, [left, top, right, bottom], from the ascender line to the descender
    // line. Needs loadSharedResources(), not a context; recorded nowhere.
    float textBounds(float x, float y, const char* string, const char* end = nullptr,
                     float* bounds = nullptr);

    void scale(float x, float y);

    // Recording for tests; null stops it.
    void setRecording(std::vector<CanvasCall>* calls) noexcept { recording_ = calls; }

private:
    // The drawing state every frame starts from: white fill, black 1-unit stroke, 16-unit font,
    // left/baseline alignment.
    void resetFrameState();
    void record(const char* op, std::initializer_list<float> args, const char* text = nullptr,
                const Paint* paint = nullptr);
    void applyPaint(const Paint& paint);

    DrawingContext* context_ = nullptr;
    std::vector<CanvasCall>* recording_ = nullptr;
    bool fontLoaded_ = false;
    Paint fillPaint_;
    Paint strokePaint_;
    float strokeWidth_ = 1.0f;
    float fontSize_ = 16.0f;
    int textAlign_ = ALIGN_LEFT | ALIGN_BASELINE;
};

}  // namespace kit
