// DejaVu Sans, built into the Windows module: its editor draws with a private copy of the font
// and never depends on the fonts installed on the user's system. The file is included byte for
// byte by the assembler (KANTOREL_FONT_FILE is set by the build).
#include "canvas_gdiplus.hpp"

#ifndef KANTOREL_FONT_FILE
#error "KANTOREL_FONT_FILE must name DejaVuSans.ttf"
#endif

extern "C" const unsigned char kantorel_font_data[];
extern "C" const unsigned char kantorel_font_data_end[];

__asm__(
    ".section .rdata,\"dr\"\n"
    ".p2align 4\n"
    "kantorel_font_data:\n"
    ".incbin \"" KANTOREL_FONT_FILE "\"\n"
    "kantorel_font_data_end:\n"
    ".byte 0\n"
    ".text\n");

namespace kit {

const unsigned char* builtInFontData() { return kantorel_font_data; }

unsigned long builtInFontSize() {
    return static_cast<unsigned long>(kantorel_font_data_end - kantorel_font_data);
}

}  // namespace kit
