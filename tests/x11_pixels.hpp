// A window's pixels against a picture drawn without a window (the snapshot tool's), for the tests
// that show the editor in a real X11 window.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// How many pixels of `window` differ by more than 2 in a channel from `reference` (an image
// surface of the size compared); all of them when the window cannot be read.
inline long differingPixels(Display* display, Window window, cairo_surface_t* reference) {
    const int width = cairo_image_surface_get_width(reference);
    const int height = cairo_image_surface_get_height(reference);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return static_cast<long>(width) * height;
    const unsigned char* data = cairo_image_surface_get_data(reference);
    const int stride = cairo_image_surface_get_stride(reference);
    long count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t expected;
            std::memcpy(&expected, data + y * stride + x * 4, 4);
            const unsigned long actual = XGetPixel(image, x, y);
            for (int shift : {16, 8, 0})
                if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                             static_cast<int>((expected >> shift) & 0xFF)) > 2) {
                    ++count;
                    break;
                }
        }
    XDestroyImage(image);
    return count;
}
