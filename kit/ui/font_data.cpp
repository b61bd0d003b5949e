// DejaVu Sans, built into the module (see font_data.hpp). The file is included byte for byte by
// the assembler (KANTOREL_FONT_FILE is set by the build), into the read-only data of the
// platform's object format.
#include "font_data.hpp"

#ifndef KANTOREL_FONT_FILE
#error "KANTOREL_FONT_FILE must name DejaVuSans.ttf"
#endif

#ifdef _WIN32
#define KANTOREL_FONT_SECTION ".section .rdata,\"dr\"\n"
#else
#define KANTOREL_FONT_SECTION ".section .rodata\n"
#endif

// Labels local to this object: nothing outside it can see or clash with them.
extern "C" const unsigned char kantorel_font_data[];
extern "C" const unsigned char kantorel_font_data_end[];

// clang-format off
__asm__(KANTOREL_FONT_SECTION
        ".p2align 4\n"
        "kantorel_font_data:\n"
        ".incbin \"" KANTOREL_FONT_FILE "\"\n"
        "kantorel_font_data_end:\n"
        ".byte 0\n"
        ".text\n");
// clang-format on

namespace kit {

const unsigned char* builtInFontData() { return kantorel_font_data; }

unsigned long builtInFontSize() {
    return static_cast<unsigned long>(kantorel_font_data_end - kantorel_font_data);
}

}  // namespace kit
