// Small helpers shared by the engine suites.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "organ_engine.hpp"

namespace kantorel::testing_support {

// The settings a new plug-in hands its engine: the Pryncypał 8' alone, volume 70 %, the room at
// size 33.
inline void applyNewPluginSettings(OrganEngine& engine, bool roomOn) {
    engine.stopEngaged = {};
    engine.stopEngaged[1] = true;
    engine.volume = 0.7f;
    engine.reverb.enabled = roomOn;
    engine.reverb.size = 33.0f;
}

// The engine is large: always on the heap. It starts as a new plug-in's does, with the room off
// unless asked for, which keeps preparation quick where a test is about voices.
inline std::unique_ptr<OrganEngine> preparedEngine(double sampleRate = 48000.0,
                                                   bool roomOn = false) {
    auto engine = std::make_unique<OrganEngine>();
    applyNewPluginSettings(*engine, roomOn);
    prepare(*engine, sampleRate);
    return engine;
}

// The voices' generator written out independently: xorshift32 (13, 17, 5).
inline uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

inline uint32_t xorshiftTimes(uint32_t x, int64_t count) {
    for (int64_t i = 0; i < count; ++i) x = xorshift(x);
    return x;
}

// Top 24 bits mapped to [-1, 1) and [0, 1), exact in single precision.
inline float toBipolar(uint32_t x) { return static_cast<float>(x >> 8) / 8388608.0f - 1.0f; }
inline float toUnipolar(uint32_t x) { return static_cast<float>(x >> 8) / 16777216.0f; }

// FNV-1a (64 bit) over the bit patterns of a float sequence: a whole table or response checked
// bit for bit against a golden computed elsewhere.
template <typename Floats>
uint64_t bitsHash(const Floats& values) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash ^= bits;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace kantorel::testing_support
