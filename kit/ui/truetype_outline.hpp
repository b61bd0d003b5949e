// Glyph outlines and advances read straight from a TrueType font's tables (cmap, hmtx, loca,
// glyf), unhinted, as FreeType gives them with hinting off. The Windows canvas lays out its text
// from these, so that its glyphs and advances are the Linux canvas's, whatever the system's own
// text stack does with a private font.
//
// Reads untrusted bytes safely: every offset is checked against the font's size, composite
// glyphs nest at most eight deep, and a damaged table gives no outline rather than a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit::truetype {

// Receives one glyph's contours in font units, y up. Each contour starts with moveTo and ends
// with close.
class OutlineSink {
public:
    virtual ~OutlineSink() = default;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void quadTo(double controlX, double controlY, double x, double y) = 0;
    virtual void close() = 0;
};

class Font {
public:
    // Checks the tables the outlines need; false when the bytes are no usable TrueType font.
    // The bytes must outlive the Font.
    bool load(const unsigned char* data, size_t size);

    bool isLoaded() const noexcept { return data_ != nullptr; }
    int unitsPerEm() const noexcept { return unitsPerEm_; }
    int ascender() const noexcept { return ascender_; }    // horizontal header, font units
    int descender() const noexcept { return descender_; }  // negative below the baseline

    // The glyph of a Unicode code point; 0 (the missing glyph) when the font has none.
    uint16_t glyphIndex(uint32_t codePoint) const noexcept;
    // Advance width in font units.
    int advance(uint16_t glyph) const noexcept;
    // Sends the glyph's contours to the sink; false when its data is damaged (whatever was
    // sent before stays sent).
    bool outline(uint16_t glyph, OutlineSink& sink) const;

private:
    struct Transform {
        double xx = 1.0, xy = 0.0, yx = 0.0, yy = 1.0, dx = 0.0, dy = 0.0;
    };
    bool outline(uint16_t glyph, OutlineSink& sink, const Transform& transform, int depth) const;
    bool glyphRange(uint16_t glyph, size_t& offset, size_t& length) const;

    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    int unitsPerEm_ = 0;
    int ascender_ = 0;
    int descender_ = 0;
    int glyphCount_ = 0;
    int horizontalMetricCount_ = 0;
    bool longOffsets_ = false;
    size_t cmap4_ = 0;  // offset of the Unicode BMP subtable (format 4)
    size_t hmtx_ = 0, loca_ = 0, glyf_ = 0;
    size_t locaSize_ = 0, glyfSize_ = 0, hmtxSize_ = 0;
};

}  // namespace kit::truetype
