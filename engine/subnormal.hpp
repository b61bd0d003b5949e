// Flushing of float values below the smallest normal float to zero. [any thread]
//
// The room's tail and a very low volume can carry samples down through the subnormal range
// before they reach exact zero. Subnormal floats are slow on the audio thread, and a host that
// receives them pays for them too, so the engine stops them where it narrows the room's output
// and where it writes the finished output. Only values of magnitude below 2^-126 change.
#pragma once

#include <cmath>
#include <limits>

namespace kantorel {

inline float flushSubnormal(float value) noexcept {
    return std::fabs(value) < std::numeric_limits<float>::min() ? 0.0f : value;
}

}  // namespace kantorel
