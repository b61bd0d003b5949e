// The pointer as a user moves it, for the tests that drive a real X11 window.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Clicks the left button at a point of `window` through XTest.
inline void clickWithXTest(Display* display, Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}
