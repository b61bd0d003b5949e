// DejaVu Sans, built into the module as the kit's one font (font_data.cpp): the editor draws
// with this private copy on every platform and never depends on the fonts a system has.
#pragma once

namespace kit {

// The bytes of the font file, valid for as long as the module is loaded.
const unsigned char* builtInFontData();
unsigned long builtInFontSize();

}  // namespace kit
