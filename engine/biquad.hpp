// Second-order filter in direct form I, all in double.
#pragma once

namespace kantorel {

struct Biquad {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

inline double processBiquad(Biquad& filter, double x) {
    const double y = filter.b0 * x + filter.b1 * filter.x1 + filter.b2 * filter.x2 -
                     (filter.a1 * filter.y1 + filter.a2 * filter.y2);
    filter.x2 = filter.x1;
    filter.x1 = x;
    filter.y2 = filter.y1;
    filter.y1 = y;
    return y;
}

}  // namespace kantorel
