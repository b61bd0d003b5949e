// The engine's noise generator: xorshift32 with shifts (13, 17, 5), and its conversions of the top
// 24 bits to single precision (exact: every value is a multiple of 2^-23 or 2^-24 in range).
// The voices draw their random drift and noise from it, the room its impulse-response noise.
#pragma once

#include <cstdint>

namespace kantorel {

// One step on a 32-bit word, or on each lane of a vector of 32-bit words (the pool renderer runs
// several voices' generators at once); overflow is discarded. The vector lanes pass by reference,
// so that no vector crosses a call by value.
template <typename Word>
inline void stepRandom(Word& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
}

template <typename Word>
inline Word xorshift32(Word x) {
    stepRandom(x);
    return x;
}

// Advances the state and returns the new value.
inline uint32_t nextRandom(uint32_t& state) {
    state = xorshift32(state);
    return state;
}

// [-1, 1) and [0, 1).
inline float bipolar(uint32_t x) { return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f; }
inline float unipolar(uint32_t x) { return static_cast<float>(x >> 8) * 0x1p-24f; }

}  // namespace kantorel
