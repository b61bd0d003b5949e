// Where a canvas backend puts text: NanoVG's alignment bits against an anchor point. Shared by
// the cairo and GDI+ canvases, so that text sits in the same place on both.
#pragma once

#include "canvas.hpp"

namespace kit {

struct TextPlacement {
    double left;
    double baseline;
};

// For text `advance` wide at fontSize, with the font's ascender and descender lines as
// fractions of its size (the descender negative).
inline TextPlacement placeText(int align, double fontSize, double ascender, double descender,
                               double x, double y, double advance) {
    TextPlacement placement{x, y};
    if ((align & Canvas::ALIGN_CENTER) != 0) {
        placement.left = x - advance * 0.5;
    } else if ((align & Canvas::ALIGN_RIGHT) != 0) {
        placement.left = x - advance;
    }
    if ((align & Canvas::ALIGN_TOP) != 0) {
        placement.baseline = y + ascender * fontSize;
    } else if ((align & Canvas::ALIGN_MIDDLE) != 0) {
        placement.baseline = y + (ascender + descender) * 0.5 * fontSize;
    } else if ((align & Canvas::ALIGN_BOTTOM) != 0) {
        placement.baseline = y + descender * fontSize;
    }
    return placement;
}

}  // namespace kit
