// The NanoVG-style drawing context on cairo; text through cairo-ft with the built-in DejaVu Sans.
#include "canvas.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string_view>

#include "font_data.hpp"
#include "text_placement.hpp"
#include "utf8_text.hpp"

namespace kit {

namespace {

// Tags the FreeType library that a cairo font face was made from (only its address counts).
cairo_user_data_key_t libraryKey;

// The one font of the kit, read from the module's own bytes once per process (or module load)
// and shared by every context that draws text. Released when the module is unloaded (or the
// program ends): our reference to the cairo face is dropped there, and cairo frees the FreeType
// library, and the face in it, once its font caches let go of the face as well. That may be
// after this module is gone, so the release is FreeType's own function, not code of ours.
struct SharedFont {
    ~SharedFont() {
        if (cairoFace != nullptr) {
            cairo_font_face_destroy(cairoFace);  // the library goes with cairo's last reference
        } else if (library != nullptr) {
            FT_Done_FreeType(library);  // with the face, if one was made
        }
        if (options != nullptr) cairo_font_options_destroy(options);  // cairo keeps copies only
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    cairo_font_face_t* cairoFace = nullptr;
    cairo_font_options_t* options = nullptr;
    // Em size per unit of NanoVG font size (ascender-to-descender height), and the ascender and
    // descender as fractions of that height (descender negative).
    double emPerSize = 1.0;
    double ascender = 0.8;
    double descender = -0.2;
};

// FT_Done_FreeType as cairo's destroy callback. Its FT_Error result is dropped; passing a
// function of FreeType's (which cairo links) keeps the callback valid after we are unloaded.
cairo_destroy_func_t freeTypeLibraryRelease() {
    return reinterpret_cast<cairo_destroy_func_t>(reinterpret_cast<void (*)()>(&FT_Done_FreeType));
}

const SharedFont* sharedFont() {
    static SharedFont font;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        if (FT_Init_FreeType(&font.library) != 0) {
            font.library = nullptr;
            return;
        }
        if (FT_New_Memory_Face(font.library, builtInFontData(),
                               static_cast<FT_Long>(builtInFontSize()), 0, &font.face) != 0) {
            font.face = nullptr;
            return;
        }
        const double ascender = font.face->ascender;
        const double descender = font.face->descender;
        const double height = ascender - descender;
        if (height <= 0.0 || font.face->units_per_EM == 0) return;
        font.emPerSize = font.face->units_per_EM / height;
        font.ascender = ascender / height;
        font.descender = descender / height;
        cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(font.face, 0);
        if (cairo_font_face_status(cairoFace) != CAIRO_STATUS_SUCCESS ||
            cairo_font_face_set_user_data(cairoFace, &libraryKey, font.library,
                                          freeTypeLibraryRelease()) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(cairoFace);
            return;
        }
        font.cairoFace = cairoFace;
        // Unhinted outlines and metrics: text keeps its shape and width at every scale.
        font.options = cairo_font_options_create();
        cairo_font_options_set_hint_style(font.options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(font.options, CAIRO_HINT_METRICS_OFF);
        loaded = true;
    });
    return loaded ? &font : nullptr;
}

// 4/3 * (sqrt(2) - 1): the control-point distance of a quarter ellipse drawn as one Bezier.
constexpr double kKappa = 0.5522847493;

}  // namespace

void Canvas::beginFrame(cairo_t* context) {
    context_ = context;
    resetFrameState();
    record("beginFrame", {});
    if (context_ == nullptr) return;
    cairo_save(context_);
    cairo_identity_matrix(context_);
    cairo_new_path(context_);
    cairo_set_line_cap(context_, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(context_, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(context_, 10.0);
    cairo_set_fill_rule(context_, CAIRO_FILL_RULE_WINDING);
}

void Canvas::endFrame() {
    record("endFrame", {});
    if (context_ == nullptr) return;
    cairo_new_path(context_);
    cairo_restore(context_);
    context_ = nullptr;
}

bool Canvas::loadSharedResources() {
    fontLoaded_ = sharedFont() != nullptr;
    record("loadSharedResources", {});
    return fontLoaded_;
}

void Canvas::beginPath() {
    record("beginPath", {});
    if (context_ != nullptr) cairo_new_path(context_);
}

void Canvas::moveTo(float x, float y) {
    record("moveTo", {x, y});
    if (context_ != nullptr) cairo_move_to(context_, x, y);
}

void Canvas::lineTo(float x, float y) {
    record("lineTo", {x, y});
    if (context_ != nullptr) cairo_line_to(context_, x, y);
}

void Canvas::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    record("bezierTo", {c1x, c1y, c2x, c2y, x, y});
    if (context_ != nullptr) cairo_curve_to(context_, c1x, c1y, c2x, c2y, x, y);
}

void Canvas::rect(float x, float y, float width, float height) {
    record("rect", {x, y, width, height});
    if (context_ != nullptr) cairo_rectangle(context_, x, y, width, height);
}

void Canvas::roundedRect(float x, float y, float width, float height, float radius) {
    record("roundedRect", {x, y, width, height, radius});
    if (context_ == nullptr) return;
    // Corners are quarter ellipses whose radii are clamped to half the width and half the height
    // separately, so a narrow bar (a slider's fill near 0) shrinks smoothly to nothing.
    const double rx = std::min<double>(radius, std::fabs(width) * 0.5) * (width < 0 ? -1 : 1);
    const double ry = std::min<double>(radius, std::fabs(height) * 0.5) * (height < 0 ? -1 : 1);
    const double kx = rx * (1.0 - kKappa);
    const double ky = ry * (1.0 - kKappa);
    const double x0 = x, y0 = y, x1 = x0 + width, y1 = y0 + height;
    cairo_t* c = context_;
    cairo_new_sub_path(c);
    cairo_move_to(c, x0, y0 + ry);
    cairo_line_to(c, x0, y1 - ry);
    cairo_curve_to(c, x0, y1 - ky, x0 + kx, y1, x0 + rx, y1);
    cairo_line_to(c, x1 - rx, y1);
    cairo_curve_to(c, x1 - kx, y1, x1, y1 - ky, x1, y1 - ry);
    cairo_line_to(c, x1, y0 + ry);
    cairo_curve_to(c, x1, y0 + ky, x1 - kx, y0, x1 - rx, y0);
    cairo_line_to(c, x0 + rx, y0);
    cairo_curve_to(c, x0 + kx, y0, x0, y0 + ky, x0, y0 + ry);
    cairo_close_path(c);
}

void Canvas::circle(float cx, float cy, float radius) {
    record("circle", {cx, cy, radius});
    if (context_ == nullptr) return;
    cairo_new_sub_path(context_);
    cairo_arc(context_, cx, cy, radius, 0.0, 2.0 * std::numbers::pi);
    cairo_close_path(context_);
}

void Canvas::applyPaint(const Paint& paint) {
    const auto addStops = [this, &paint](cairo_pattern_t* pattern) {
        const Color& a = paint.innerColor;
        const Color& b = paint.outerColor;
        cairo_pattern_add_color_stop_rgba(pattern, 0.0, a.red, a.green, a.blue, a.alpha);
        cairo_pattern_add_color_stop_rgba(pattern, 1.0, b.red, b.green, b.blue, b.alpha);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(context_, pattern);
        cairo_pattern_destroy(pattern);
    };
    switch (paint.kind) {
    case Paint::Kind::solid: {
        const Color& a = paint.innerColor;
        cairo_set_source_rgba(context_, a.red, a.green, a.blue, a.alpha);
        break;
    }
    case Paint::Kind::linear:
        addStops(cairo_pattern_create_linear(paint.x0, paint.y0, paint.x1, paint.y1));
        break;
    case Paint::Kind::radial:
        addStops(cairo_pattern_create_radial(paint.x0, paint.y0, paint.r0, paint.x0, paint.y0,
                                             paint.r1));
        break;
    }
}

void Canvas::fill() {
    record("fill", {}, nullptr, &fillPaint_);
    if (context_ == nullptr) return;
    applyPaint(fillPaint_);
    cairo_fill_preserve(context_);
}

void Canvas::stroke() {
    record("stroke", {strokeWidth_}, nullptr, &strokePaint_);
    if (context_ == nullptr) return;
    applyPaint(strokePaint_);
    cairo_set_line_width(context_, strokeWidth_);
    cairo_stroke_preserve(context_);
}

namespace {

// Text as cairo takes it: NUL-terminated, and made drawable where cairo would refuse it (it then
// draws nothing more on the context). The editor's texts are short, so a stack copy does.
class CairoText {
public:
    CairoText(const char* string, const char* end) {
        const size_t length =
            end != nullptr ? static_cast<size_t>(end - string) : std::strlen(string);
        const std::string_view bytes(string, length);
        if (firstUndrawableByte(bytes) != std::string_view::npos) {
            long_ = drawableUtf8(bytes);
            text_ = long_.c_str();
        } else if (length < sizeof buffer_) {
            std::memcpy(buffer_, string, length);
            buffer_[length] = '\0';
        } else {
            long_.assign(string, length);
            text_ = long_.c_str();
        }
    }
    CairoText(const CairoText&) = delete;
    CairoText& operator=(const CairoText&) = delete;
    const char* get() const { return text_; }

private:
    char buffer_[256];
    std::string long_;
    const char* text_ = buffer_;
};

}  // namespace

float Canvas::text(float x, float y, const char* string, const char* end) {
    if (string == nullptr) return x;
    const CairoText text(string, end);
    const char* terminated = text.get();
    if (recording_ != nullptr) {
        CanvasCall call;
        call.op = "text";
        call.args = {x, y, fontSize_, static_cast<float>(textAlign_)};
        call.text = terminated;
        call.paint = fillPaint_;
        recording_->push_back(std::move(call));
    }
    const SharedFont* font = fontLoaded_ ? sharedFont() : nullptr;
    // A size that is not a number would be refused as a matrix cairo cannot invert.
    if (context_ == nullptr || font == nullptr || !std::isfinite(fontSize_)) return x;

    cairo_t* c = context_;
    // Text leaves the path being built alone, as in NanoVG.
    cairo_path_t* pendingPath = cairo_has_current_point(c) ? cairo_copy_path(c) : nullptr;
    cairo_save(c);
    cairo_set_font_face(c, font->cairoFace);
    cairo_set_font_options(c, font->options);
    cairo_set_font_size(c, fontSize_ * font->emPerSize);
    cairo_text_extents_t extents;
    cairo_text_extents(c, terminated, &extents);
    const double advance = extents.x_advance;
    const TextPlacement placement =
        placeText(textAlign_, fontSize_, font->ascender, font->descender, x, y, advance);
    const Color& color = fillPaint_.innerColor;
    cairo_set_source_rgba(c, color.red, color.green, color.blue, color.alpha);
    cairo_new_path(c);
    cairo_move_to(c, placement.left, placement.baseline);
    cairo_show_text(c, terminated);
    cairo_new_path(c);
    cairo_restore(c);
    if (pendingPath != nullptr) {
        cairo_append_path(c, pendingPath);
        cairo_path_destroy(pendingPath);
    }
    return static_cast<float>(placement.left + advance);
}

float Canvas::textBounds(float x, float y, const char* string, const char* end, float* bounds) {
    const SharedFont* font = fontLoaded_ ? sharedFont() : nullptr;
    double advance = 0.0;
    if (string != nullptr && font != nullptr && std::isfinite(fontSize_)) {
        // Metrics are unhinted, so the advance is the same in every context: no context needed.
        const CairoText text(string, end);
        cairo_matrix_t fontMatrix, identity;
        cairo_matrix_init_scale(&fontMatrix, fontSize_ * font->emPerSize,
                                fontSize_ * font->emPerSize);
        cairo_matrix_init_identity(&identity);
        cairo_scaled_font_t* scaled =
            cairo_scaled_font_create(font->cairoFace, &fontMatrix, &identity, font->options);
        cairo_text_extents_t extents{};
        cairo_scaled_font_text_extents(scaled, text.get(), &extents);
        if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) advance = extents.x_advance;
        cairo_scaled_font_destroy(scaled);
    }
    if (bounds != nullptr) {
        bounds[0] = bounds[2] = x;
        bounds[1] = bounds[3] = y;
        if (font == nullptr) return 0.0f;
        const TextPlacement placement =
            placeText(textAlign_, fontSize_, font->ascender, font->descender, x, y, advance);
        bounds[0] = static_cast<float>(placement.left);
        bounds[1] = static_cast<float>(placement.baseline - font->ascender * fontSize_);
        bounds[2] = static_cast<float>(placement.left + advance);
        bounds[3] = static_cast<float>(placement.baseline - font->descender * fontSize_);
    }
    return static_cast<float>(advance);
}

void Canvas::scale(float x, float y) {
    record("scale", {x, y});
    if (context_ != nullptr) cairo_scale(context_, x, y);
}

}  // namespace kit
