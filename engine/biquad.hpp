// Second-order filter in direct form I, all in double.
#pragma once

namespace kantorel {

struct Biquad {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

// y = b0 x + b1 x1 + b2 x2 - (a1 y1 + a2 y2) for input x, then the history moves on. For a
// Biquad and a double, or for a record with the same fields holding vectors of doubles (one
// filter per lane, the pool renderer's) and a vector of doubles; the lanes then have the bits of
// a Biquad each. The output leaves through y, written last (a vector returned by value would
// change the ABI where the caller is not built for AVX).
template <typename Filter, typename Sample>
__attribute__((always_inline)) inline void processBiquad(Filter& filter, const Sample& x,
                                                         Sample& y) {
    const Sample output = filter.b0 * x + filter.b1 * filter.x1 + filter.b2 * filter.x2 -
                          (filter.a1 * filter.y1 + filter.a2 * filter.y2);
    filter.x2 = filter.x1;
    filter.x1 = x;
    filter.y2 = filter.y1;
    filter.y1 = output;
    y = output;
}

inline double processBiquad(Biquad& filter, double x) {
    double y;
    processBiquad(filter, x, y);
    return y;
}

}  // namespace kantorel
