// The Windows canvas's glyph reader against FreeType on the same DejaVu Sans file: glyph ids,
// advances and unhinted outlines in font units, composite glyphs (the Polish letters) included;
// and damaged font bytes that must give no outline rather than a fault.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "truetype_outline.hpp"

namespace {

const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A segment in font units, rounded to half units (FreeType halves implied points in integers).
using Segment = std::tuple<char, long, long, long, long>;

long half(double value) { return std::lround(value * 2.0); }

class Collector final : public kit::truetype::OutlineSink {
public:
    void moveTo(double x, double y) override { at(x, y); }
    void lineTo(double x, double y) override {
        segments.emplace_back('l', 0, 0, half(x), half(y));
        at(x, y);
    }
    void quadTo(double cx, double cy, double x, double y) override {
        segments.emplace_back('q', half(cx), half(cy), half(x), half(y));
        at(x, y);
    }
    void close() override {}
    std::vector<Segment> segments;

private:
    void at(double, double) {}
};

std::vector<Segment> freetypeSegments(FT_Face face, FT_UInt glyph) {
    EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    std::vector<Segment> segments;
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector*, void*) { return 0; };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<std::vector<Segment>*>(user)->emplace_back('l', 0, 0, 2 * to->x, 2 * to->y);
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) {
        static_cast<std::vector<Segment>*>(user)->emplace_back('q', 2 * control->x, 2 * control->y,
                                                               2 * to->x, 2 * to->y);
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; };
    EXPECT_EQ(FT_Outline_Decompose(&face->glyph->outline, &funcs, &segments), 0);
    return segments;
}

// Segments may differ by half a unit where an implied on-curve point is halved.
bool closeEnough(std::vector<Segment> a, std::vector<Segment> b) {
    if (a.size() != b.size()) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    for (size_t index = 0; index < a.size(); ++index) {
        const auto& [kindA, cxA, cyA, xA, yA] = a[index];
        const auto& [kindB, cxB, cyB, xB, yB] = b[index];
        if (kindA != kindB || std::labs(cxA - cxB) > 1 || std::labs(cyA - cyB) > 1 ||
            std::labs(xA - xB) > 1 || std::labs(yA - yB) > 1)
            return false;
    }
    return true;
}

class TrueTypeOutline : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream file(kFontFile, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, kFontFile, 0, &face), 0);
    }
    void TearDown() override {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
    std::vector<unsigned char> bytes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

}  // namespace

TEST_F(TrueTypeOutline, MetricsGlyphsAndOutlinesMatchFreeType) {
    kit::truetype::Font font;
    ASSERT_TRUE(font.load(bytes.data(), bytes.size()));
    EXPECT_EQ(font.unitsPerEm(), face->units_per_EM);
    EXPECT_EQ(font.ascender(), face->ascender);
    EXPECT_EQ(font.descender(), face->descender);
    // Every letter the editor draws, the Polish ones and the fractions of the footages
    // included, and a code point the font lacks (and one beyond the BMP).
    const std::u32string text =
        U"Kantorel grają nuty: cisza 0123456789 % Głośność Pogłos kaplica katedra "
        U"BourdonPryncypałGedaktSalicjonałOktawaFletKwintaSuperoktawaMixturaTrąbka"
        U"ObójSubbasTraversoTrompetaSesquialtera 2⅔' 1⅗ ĄĘŁŃÓŚŹŻąęłńóśźż\uE000\U0001F3B9";
    for (const char32_t codePoint : text) {
        SCOPED_TRACE(static_cast<uint32_t>(codePoint));
        const FT_UInt expected = FT_Get_Char_Index(face, codePoint);
        const uint16_t glyph = font.glyphIndex(codePoint);
        ASSERT_EQ(glyph, expected);
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
        EXPECT_EQ(font.advance(glyph), face->glyph->metrics.horiAdvance);
        Collector ours;
        ASSERT_TRUE(font.outline(glyph, ours));
        EXPECT_TRUE(closeEnough(ours.segments, freetypeSegments(face, glyph)));
    }
}

TEST_F(TrueTypeOutline, DamagedFontsGiveNoOutlineAndNoFault) {
    kit::truetype::Font font;
    EXPECT_FALSE(font.load(nullptr, 0));
    for (const size_t size : {size_t{0}, size_t{11}, size_t{200}, bytes.size() / 2})
        EXPECT_FALSE(font.load(bytes.data(), size)) << size;
    std::vector<unsigned char> notTrueType = bytes;
    notTrueType[0] = 'O';  // an OpenType font with CFF outlines starts "OTTO"
    EXPECT_FALSE(font.load(notTrueType.data(), notTrueType.size()));

    // Seeded damage anywhere in the tables: loading and outlining either work or refuse.
    std::mt19937 random(7);
    const std::u32string text = U"Bourdon Trąbka Głośność 2⅔";
    for (int round = 0; round < 100; ++round) {
        std::vector<unsigned char> damaged = bytes;
        for (int flip = 0; flip < 2000; ++flip)
            damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        kit::truetype::Font broken;
        if (!broken.load(damaged.data(), damaged.size())) continue;
        for (const char32_t codePoint : text) {
            Collector sink;
            broken.outline(broken.glyphIndex(codePoint), sink);
            (void)broken.advance(broken.glyphIndex(codePoint));
        }
    }
}
