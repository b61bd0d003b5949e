// Text broken into lines that fit a width, measured with the canvas at its current font size.
#pragma once

#include <string>
#include <vector>

#include "canvas.hpp"

namespace kit {

// Lines no wider than lineWidth: broken between words, and inside a word that is wider than a
// line on its own (a long file name or path) between two UTF-8 characters. Blanks at the end of
// a line are dropped. Always at least one line.
std::vector<std::string> wrapText(Canvas& canvas, const std::string& text, double lineWidth);

}  // namespace kit
