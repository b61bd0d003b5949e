// Additive synthesis of single-cycle tables, limited to the harmonics below Nyquist and
// normalised by the peak of the full spectrum.
#include "wavetable.hpp"

#include <cmath>
#include <vector>

#include "maths.hpp"
#include "pipe_model.hpp"

namespace kantorel {
namespace {

constexpr double kTableAngleStep = 0.0015339807878856412;  // 2 pi / 4096

// The harmonic-k sine at table position i, formed exactly as the plain sum forms it.
inline double tableSine(int32_t k, int32_t i) {
    return maths::sin(static_cast<double>(k) * (static_cast<double>(i) * kTableAngleStep));
}

// Every table sums the same angles k * (i * step); they are evaluated once and shared. Rows
// cover more harmonics than any recipe generates; a longer spectrum falls back to the plain sum.
constexpr int32_t kSineRows = 40;

struct SineRows {
    std::vector<double> values;  // row k - 1 holds harmonic k at positions 0..4095
    SineRows() : values(static_cast<size_t>(kSineRows) * kWavetableSize) {
        for (int32_t k = 1; k <= kSineRows; ++k)
            for (int32_t i = 0; i < kWavetableSize; ++i)
                values[static_cast<size_t>(k - 1) * kWavetableSize + i] = tableSine(k, i);
    }
    const double* row(int32_t k) const {
        return &values[static_cast<size_t>(k - 1) * kWavetableSize];
    }
};

const SineRows& sineRows() {
    static const SineRows rows;
    return rows;
}

float peakOf(const float* samples) {
    float peak = 0.0f;
    for (int32_t i = 0; i < kWavetableSize; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

// Scales the table to a peak of 1 and sets its guard.
void normalise(Wavetable& table, float peak) {
    if (peak > 0.0f) {
        const float scale = 1.0f / peak;
        for (float& sample : table.samples) sample *= scale;
    }
    table.guard = table.samples[0];
}

// Amplitudes of a formant model for one note: a Gaussian peak on a floor, tilted by i^-0.35.
void formantSpectrum(const PipeModel& model, double noteFrequency, std::vector<float>& amplitudes) {
    amplitudes.clear();
    for (int32_t i = 1; i < model.formantHarmonics; ++i) {
        const double c = (i * noteFrequency - model.formantCenter) / model.formantWidth;
        double a = (maths::exp(-c * c) + 0.25) * maths::pow(static_cast<double>(i), -0.35);
        if (model.oddBoost != 0.0f) a *= (i % 2 == 1) ? static_cast<double>(model.oddBoost) : 0.8;
        amplitudes.push_back(static_cast<float>(a));
    }
}

}  // namespace

int32_t harmonicLimitFor(int32_t available, double layerFrequency, double sampleRate) {
    int32_t limit = 1;
    for (int32_t k = 1; k <= available; ++k)
        if (0.5 * sampleRate > k * layerFrequency) limit = k;
    return limit;
}

void buildWavetableReference(const float* amplitudes, int32_t amplitudeCount, int32_t harmonicLimit,
                             Wavetable& table) {
    std::vector<float> full(kWavetableSize);
    for (int32_t i = 0; i < kWavetableSize; ++i) {
        double sum = 0.0;
        for (int32_t k = 1; k <= amplitudeCount; ++k) sum += amplitudes[k - 1] * tableSine(k, i);
        full[i] = static_cast<float>(sum);
    }
    const float peak = peakOf(full.data());
    for (int32_t i = 0; i < kWavetableSize; ++i) {
        double sum = 0.0;
        for (int32_t k = 1; k <= harmonicLimit; ++k) sum += amplitudes[k - 1] * tableSine(k, i);
        table.samples[i] = static_cast<float>(sum);
    }
    normalise(table, peak);
}

// Same sums, same order per sample: the band-limited sum is the first harmonicLimit terms of the
// full sum, so one pass over the harmonics yields both, reading the shared sine rows.
void buildWavetable(const float* amplitudes, int32_t amplitudeCount, int32_t harmonicLimit,
                    Wavetable& table) {
    if (amplitudeCount > kSineRows) {
        buildWavetableReference(amplitudes, amplitudeCount, harmonicLimit, table);
        return;
    }
    const SineRows& rows = sineRows();
    alignas(64) double sums[kWavetableSize] = {};
    float full[kWavetableSize];
    for (int32_t k = 1; k <= amplitudeCount; ++k) {
        const double amplitude = amplitudes[k - 1];
        const double* sines = rows.row(k);
        for (int32_t i = 0; i < kWavetableSize; ++i) sums[i] += amplitude * sines[i];
        if (k == harmonicLimit)
            for (int32_t i = 0; i < kWavetableSize; ++i)
                table.samples[i] = static_cast<float>(sums[i]);
    }
    for (int32_t i = 0; i < kWavetableSize; ++i) full[i] = static_cast<float>(sums[i]);
    normalise(table, peakOf(full));
}

// Voice start calls this on the audio thread: the lookup computes only the key; the spectrum is
// formed (and memory taken) only when a table must be built.
const Wavetable* tableFor(WavetableCache& cache, int32_t modelLetter, double noteFrequency,
                          double layerFrequency, double sampleRate) {
    const PipeModel& model = modelFor(modelLetter);
    const int32_t count =
        model.formant ? model.formantHarmonics - 1 : static_cast<int32_t>(model.harmonics.size());
    WavetableKey key;
    key.modelLetter = modelLetter;
    key.roundedFrequency = model.formant ? static_cast<int32_t>(std::lround(noteFrequency)) : 0;
    key.harmonicLimit = harmonicLimitFor(count, layerFrequency, sampleRate);
    auto found = cache.tables.find(key);
    if (found != cache.tables.end()) return &found->second;

    std::vector<float> formantAmplitudes;
    const float* amplitudes = model.harmonics.data();
    if (model.formant) {
        formantSpectrum(model, noteFrequency, formantAmplitudes);
        amplitudes = formantAmplitudes.data();
    }
    Wavetable& table = cache.tables[key];
    buildWavetable(amplitudes, count, key.harmonicLimit, table);
    return &table;
}

void clear(WavetableCache& cache) { cache.tables.clear(); }

}  // namespace kantorel
