// The canvas keeps NanoVG's conventions; checked on pixels of real cairo images.
#include "canvas.hpp"
#include "utf8_text.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An opaque white image with a canvas frame open on it.
class CanvasImage {
public:
    CanvasImage(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          context_(cairo_create(surface_)) {
        cairo_set_source_rgb(context_, 1, 1, 1);
        cairo_paint(context_);
        EXPECT_TRUE(canvas.loadSharedResources());
        canvas.beginFrame(context_);
    }
    void restartFrame() {
        canvas.endFrame();
        canvas.beginFrame(context_);
    }
    ~CanvasImage() {
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
    }
    // Ends the frame (once) and reads one pixel as (r, g, b) 0..255.
    std::array<int, 3> pixel(int x, int y) {
        if (open_) {
            canvas.endFrame();
            open_ = false;
            cairo_surface_flush(surface_);
        }
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        uint32_t argb;
        std::memcpy(&argb, data + y * stride + x * 4, 4);
        return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                static_cast<int>(argb & 0xFF)};
    }
    kit::Canvas canvas;

private:
    cairo_surface_t* surface_;
    cairo_t* context_;
    bool open_ = true;
};

using Rgb = std::array<int, 3>;
constexpr Rgb kWhite{255, 255, 255};

void expectNear(const Rgb& actual, const Rgb& expected, int tolerance, const char* what) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
    }
}

TEST(Canvas, FontSizeIsAscenderToDescenderHeight) {
    // DejaVu Sans: ascender 1901, descender -483, cap height 1493 of 2048 units. At size 100 the
    // capital's top is 100 * 1493 / 2384 = 62.6 above the baseline; with size taken as the em it
    // would be 72.9 above.
    CanvasImage image(200, 220);
    image.canvas.fontSize(100);
    image.canvas.fillColor(kit::Color::fromRGB(0, 0, 0));
    image.canvas.text(20, 200, "I");
    // Stem of the I, around x 20 + its left bearing.
    int stemX = -1;
    for (int x = 20; x < 60 && stemX < 0; ++x) {
        if (image.pixel(x, 190)[0] < 50) stemX = x + 3;
    }
    ASSERT_GE(stemX, 0) << "no glyph drawn";
    expectNear(image.pixel(stemX, 140), {0, 0, 0}, 10, "inside the capital");
    expectNear(image.pixel(stemX, 132), kWhite, 10, "above the capital's top");
}

TEST(Canvas, TextUsesTheFillPaintsInnerColourAndItsAlignment) {
    CanvasImage image(200, 200);
    image.canvas.fontSize(120);
    const kit::Canvas& c = image.canvas;
    image.canvas.fillPaint(c.radialGradient(0, 0, 1, 2, kit::Color::fromRGB(200, 30, 40),
                                            kit::Color::fromRGB(0, 0, 255)));
    // A right + middle aligned I ends at x 180 and is centred vertically around y 100.
    image.canvas.textAlign(kit::Canvas::ALIGN_RIGHT | kit::Canvas::ALIGN_MIDDLE);
    image.canvas.text(180, 100, "I");
    int stemX = -1;
    for (int x = 179; x > 100 && stemX < 0; --x) {
        if (image.pixel(x, 100)[2] < 100) stemX = x - 4;
    }
    ASSERT_GE(stemX, 0) << "no glyph drawn left of the anchor";
    EXPECT_GT(stemX, 150);
    expectNear(image.pixel(stemX, 100), {200, 30, 40}, 3, "text colour");
    // Middle alignment puts the baseline (ascender + descender) / 2 of the size below y:
    // 100 + 0.297 * 120 = 135.7, and the capital (75 px) spans 60.6..135.7.
    expectNear(image.pixel(stemX, 64), {200, 30, 40}, 3, "upper stem");
    expectNear(image.pixel(stemX, 132), {200, 30, 40}, 3, "lower stem");
    expectNear(image.pixel(stemX, 57), kWhite, 3, "above the capital");
    expectNear(image.pixel(stemX, 139), kWhite, 3, "below the baseline");
}

TEST(Canvas, RadialGradientRampsBetweenTheRadii) {
    CanvasImage image(100, 100);
    kit::Canvas& c = image.canvas;
    c.beginPath();
    c.rect(0, 0, 100, 100);
    c.fillPaint(c.radialGradient(50, 50, 10, 40, kit::Color::fromRGB(0, 0, 0),
                                 kit::Color::fromRGB(200, 200, 200)));
    c.fill();
    expectNear(image.pixel(55, 50), {0, 0, 0}, 2, "inside the inner radius");
    expectNear(image.pixel(75, 50), {100, 100, 100}, 8, "half way between the radii");
    expectNear(image.pixel(95, 50), {200, 200, 200}, 2, "beyond the outer radius");
}

TEST(Canvas, StrokesHaveButtCapsAndScaleStartsAfreshEachFrame) {
    CanvasImage image(100, 100);
    kit::Canvas& c = image.canvas;
    c.scale(2, 2);
    image.restartFrame();  // the next frame starts from the reset state again
    c.scale(2, 2);
    c.beginPath();
    c.moveTo(10, 20);
    c.lineTo(30, 20);
    c.strokeColor(kit::Color::fromRGB(0, 0, 0));
    c.strokeWidth(4);
    c.stroke();
    expectNear(image.pixel(40, 40), {0, 0, 0}, 2, "on the line, scaled by 2");
    expectNear(image.pixel(17, 40), kWhite, 2, "before the start: a butt cap adds nothing");
    expectNear(image.pixel(40, 45), kWhite, 2, "outside the scaled width");
    expectNear(image.pixel(40, 80), kWhite, 2, "where an accumulated scale of 4 would draw");
}

TEST(Canvas, RoundedRectOfZeroWidthDrawsNothing) {
    CanvasImage image(40, 40);
    kit::Canvas& c = image.canvas;
    c.beginPath();
    c.roundedRect(10, 10, 0, 8, 4);
    c.fillColor(kit::Color::fromRGB(0, 0, 0));
    c.fill();
    for (int x = 8; x < 13; ++x) expectNear(image.pixel(x, 14), kWhite, 0, "zero width");
}

}  // namespace

// Text cairo would refuse must not end the frame's drawing: what follows is still drawn, and
// bytes that are not UTF-8 show as U+FFFD.
TEST(Canvas, TextThatCannotBeDrawnAsGivenLeavesTheRestOfTheFrame) {
    struct Case {
        const char* what;
        std::string text;
        float size;
        bool glyphs;  // whether anything is drawn for the text
    };
    const Case cases[] = {
        {"a byte that is no UTF-8", "\xFF", 60, true},
        {"a truncated sequence", "\xC5", 60, true},
        {"an overlong slash", "\xC0\xAF", 60, true},
        {"a surrogate", "\xED\xA0\x80", 60, true},
        {"a noncharacter", "\xEF\xBF\xBE", 60, true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 60, true},
        {"a size that is no number", "I", std::nanf(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasImage image(100, 100);
        std::vector<kit::CanvasCall> calls;
        image.canvas.setRecording(&calls);
        image.canvas.fontSize(c.size);
        image.canvas.fillColor(kit::Color::fromRGB(0, 0, 0));
        image.canvas.textAlign(kit::Canvas::ALIGN_LEFT | kit::Canvas::ALIGN_MIDDLE);
        image.canvas.text(5, 30, c.text.data(), c.text.data() + c.text.size());
        image.canvas.beginPath();
        image.canvas.rect(0, 80, 100, 20);
        image.canvas.fillColor(kit::Color::fromRGB(0, 0, 200));
        image.canvas.fill();
        if (c.glyphs) {
            const auto text =
                std::find_if(calls.begin(), calls.end(),
                             [](const kit::CanvasCall& call) { return call.op == "text"; });
            ASSERT_NE(text, calls.end());
            // One U+FFFD for each byte that cannot begin or continue a character here.
            std::string replaced;
            while (replaced.size() < text->text.size()) replaced += "\xEF\xBF\xBD";
            EXPECT_FALSE(text->text.empty());
            EXPECT_EQ(text->text, replaced);
        }
        int dark = 0;
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < 70; ++y) dark += image.pixel(x, y)[0] < 128;
        EXPECT_EQ(dark > 50, c.glyphs) << dark << " dark pixels";
        expectNear(image.pixel(50, 90), {0, 0, 200}, 2, "drawn after the text");
    }
}

TEST(Canvas, DrawableUtf8KeepsValidTextAndReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string text;
        std::string drawable;
    };
    const Case cases[] = {
        {"Pryncypał 2⅔' 𝄞", "Pryncypał 2⅔' 𝄞"},
        {"a\xFF\xFE"
         "b",
         "a\uFFFD\uFFFDb"},
        {"\xE2\x85", "\uFFFD"},                    // a three-byte character cut after two
        {"\xE2\x85x", "\uFFFDx"},                  // and followed by a letter, which stays
        {"\xF0\x9D\x84", "\uFFFD"},                // a four-byte one cut after three
        {"\xEF\xB7\x90", "\uFFFD"},                // U+FDD0, a noncharacter
        {"\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},  // U+10FFFD, the last drawable one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kit::drawableUtf8(c.text), c.drawable) << c.text;
        EXPECT_EQ(kit::firstUndrawableByte(c.text) == std::string_view::npos, c.text == c.drawable)
            << c.text;
    }
}
