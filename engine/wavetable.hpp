// Band-limited single-cycle wavetables built by additive synthesis, and their cache.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>

namespace kantorel {

inline constexpr int kWavetableSize = 4096;
// Table positions wrap modulo the size, a power of two: the index masked to its low 12 bits.
inline constexpr uint32_t kWavetableMask = kWavetableSize - 1;

// One period: sample i is the waveform at phase i / 4096. Built once, never changed.
// `guard` repeats sample 0 right after the last sample, so that a sample and the one after it
// (table[i], table[(i + 1) & mask]) can be read as one 8-byte pair at any index i.
struct Wavetable {
    std::array<float, kWavetableSize> samples{};
    float guard = 0.0f;
};
static_assert(offsetof(Wavetable, guard) == sizeof(float) * kWavetableSize);

struct WavetableKey {
    int32_t modelLetter = 0;
    int32_t roundedFrequency = 0;  // formant models: note frequency rounded; others 0
    int32_t harmonicLimit = 1;     // harmonics in the table
    auto operator<=>(const WavetableKey&) const = default;
};

// Tables keep their addresses from insertion until clear(); voices hold plain pointers.
// Allocates only when a table is missing, which after engine preparation never happens.
struct WavetableCache {
    std::map<WavetableKey, Wavetable> tables;
};

// Returns the table for a model, note and rank, building it when the cache lacks it.
const Wavetable* tableFor(WavetableCache& cache, int32_t modelLetter, double noteFrequency,
                          double layerFrequency, double sampleRate);

// Frees every table. Voices must not keep pointers into the cache across this.
void clear(WavetableCache& cache);

// The number of harmonics kept for a rank: the largest k <= available with
// 0.5 * sampleRate > k * layerFrequency, and at least 1.
int32_t harmonicLimitFor(int32_t available, double layerFrequency, double sampleRate);

// The straightforward build of one table (every sine evaluated in place), kept as the reference
// that the fast build is tested against.
void buildWavetableReference(const float* amplitudes, int32_t amplitudeCount, int32_t harmonicLimit,
                             Wavetable& table);

// The fast build: same bits as the reference.
void buildWavetable(const float* amplitudes, int32_t amplitudeCount, int32_t harmonicLimit,
                    Wavetable& table);

}  // namespace kantorel
