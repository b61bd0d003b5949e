// The Windows canvas backend: what a frame is drawn on, and the process's GDI+ session with the
// built-in DejaVu Sans. [UI thread]
//
// GDI+ lives while at least one editor window is open: the window acquires the session before
// it draws and releases it when it closes, so that nothing of GDI+ outlives the module.
//
// Text is drawn from the built-in font's own outlines (truetype_outline.hpp), not through the
// system's text stack: the glyphs and advances are then the Linux canvas's, and no font is
// registered with the system at all.
#pragma once

#include <windows.h>
#include <gdiplus.h>

namespace kit {

// One frame's target: the Graphics to draw on and the path being built (both owned by the
// window that draws). A path kept from frame to frame spares an allocation per frame.
struct GdiplusFrame {
    Gdiplus::Graphics* graphics = nullptr;
    Gdiplus::GraphicsPath* path = nullptr;
    Gdiplus::GraphicsPath* textPath = nullptr;
    // Device pixels per window pixel: a frame drawn larger and averaged down afterwards. Every
    // frame starts from this scale, as NanoVG's frames start from the identity.
    float deviceScale = 1.0f;
    // The path's current point: GDI+ figures have no move-to of their own, so a move starts a
    // new figure and later segments continue from here.
    struct PenPosition {
        float x = 0.0f;
        float y = 0.0f;
        bool valid = false;
    } pen;
};

// Starts GDI+ on the first call; counted. False when GDI+
// cannot start (then nothing is counted).
bool acquireGdiplusSession();
// Ends GDI+ after the last acquire is matched.
void releaseGdiplusSession();

}  // namespace kit
