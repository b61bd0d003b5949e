// The room's radix-2 transform and its tables.
#include "room_transform.hpp"

#include <cmath>
#include <utility>

#include <immintrin.h>

#include "maths.hpp"

namespace kantorel {
namespace {

// 2 pi / 1024 in double. The angle step of a size is this times 1024 / size, a power of two, so
// the product is exact: 2 pi / size rounded once.
constexpr double kTwoPiOver1024 = 0.006135923151542565;

// The butterflies of transformReference, two per register from the second stage on, the twiddles
// read from the per-stage arrays; every value is formed by the same operations.
template <bool Inverse>
void transformFast(const RoomTransform& tables, double* re, double* im) {
    // The bit-reverse permutation swaps only when j < r, so each pair is exchanged once and fixed
    // points stay put.
    const int size = tables.size;
    const int32_t* reverse = tables.bitReverse.data();
    for (int j = 0; j < size; ++j) {
        const int r = reverse[j];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    {  // len = 2: the one twiddle is (cosTable[0], +-sinTable[0])
        // The first stage has a half of 1, too narrow for a two-lane register, so it runs scalar.
        // It still multiplies by the unit twiddle so that every value is formed as in
        // transformReference.
        const double wr = tables.cosTable[0];
        const double wi = Inverse ? -tables.sinTable[0] : tables.sinTable[0];
        for (int g = 0; g < size; g += 2) {
            const double br = re[g + 1], bi = im[g + 1];
            const double tr = wr * br - wi * bi;
            const double ti = wi * br + wr * bi;
            re[g + 1] = re[g] - tr;
            im[g + 1] = im[g] - ti;
            re[g] = re[g] + tr;
            im[g] = im[g] + ti;
        }
    }
    // XOR with -0.0 flips only the sign bit, which matches the reference's negation even for zero
    // sines.
    const __m128d negate = _mm_set1_pd(-0.0);
    for (int len = 4; len <= size; len *= 2) {
        const int half = len / 2;
        // The stage tables are packed one stage after another: len 2 at index 0, len 4 at 1 and 2,
        // len 8 at 3 to 6, so a stage's twiddles start at half - 1. From len 4 on, half is even,
        // so k steps in whole pairs.
        const double* stageCos = tables.stageCos.data() + (half - 1);
        const double* stageSin = tables.stageSin.data() + (half - 1);
        for (int g = 0; g < size; g += len) {
            double* ar = re + g;
            double* ai = im + g;
            double* br = re + g + half;
            double* bi = im + g + half;
            for (int k = 0; k < half; k += 2) {
                const __m128d wr = _mm_loadu_pd(stageCos + k);
                __m128d wi = _mm_loadu_pd(stageSin + k);
                if (Inverse) wi = _mm_xor_pd(wi, negate);
                const __m128d xr = _mm_loadu_pd(br + k);
                const __m128d xi = _mm_loadu_pd(bi + k);
                // Separate multiplies and subtracts, with no fused form, keep the rounding of the
                // reference's scalar expressions.
                const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, xr), _mm_mul_pd(wi, xi));
                const __m128d ti = _mm_add_pd(_mm_mul_pd(wi, xr), _mm_mul_pd(wr, xi));
                const __m128d yr = _mm_loadu_pd(ar + k);
                const __m128d yi = _mm_loadu_pd(ai + k);
                // Both outputs are computed from the loaded a and b values, so the order of the
                // stores does not matter.
                _mm_storeu_pd(br + k, _mm_sub_pd(yr, tr));
                _mm_storeu_pd(bi + k, _mm_sub_pd(yi, ti));
                _mm_storeu_pd(ar + k, _mm_add_pd(yr, tr));
                _mm_storeu_pd(ai + k, _mm_add_pd(yi, ti));
            }
        }
    }
}

}  // namespace

// The size must be a power of two, because the bit count and the stage loop assume it; for size 8,
// indexBits is 3 and the step is 2 pi / 8.
void buildTransformTables(RoomTransform& tables, int32_t size) {
    const int twiddleCount = size / 2;  // e^(-2 pi i k / size), k = 0 .. size / 2 - 1
    int indexBits = 0;                  // log2 of the size
    while ((1 << indexBits) < size) ++indexBits;
    const double angleStep = kTwoPiOver1024 * (1024.0 / static_cast<double>(size));
    tables.size = size;
    tables.cosTable.assign(static_cast<size_t>(twiddleCount), 0.0);
    tables.sinTable.assign(static_cast<size_t>(twiddleCount), 0.0);
    tables.bitReverse.assign(static_cast<size_t>(size), 0);
    tables.cosTable[0] = 1.0;
    // Negating sin(0) would give -0.0, and storing that directly keeps the first entry identical
    // to what the loop would produce.
    tables.sinTable[0] = -0.0;
    for (int k = 1; k < twiddleCount; ++k) {
        const double theta = k * angleStep;
        tables.cosTable[static_cast<size_t>(k)] = maths::cos(theta);
        // Sines are stored negated for the forward kernel e^(-i theta); the inverse flips them
        // back at use. Neither direction scales by 1 / size.
        tables.sinTable[static_cast<size_t>(k)] = -maths::sin(theta);
    }
    tables.stageCos.assign(static_cast<size_t>(size - 1), 0.0);
    tables.stageSin.assign(static_cast<size_t>(size - 1), 0.0);
    // Entry k of stage len is twiddle k * (size / len). For size 8 and len 4 that is cosTable[0]
    // and cosTable[2], placed at indices 1 and 2.
    for (int len = 2; len <= size; len *= 2) {
        const int half = len / 2;
        for (int k = 0; k < half; ++k) {
            tables.stageCos[static_cast<size_t>(half - 1 + k)] =
                tables.cosTable[static_cast<size_t>(k * (size / len))];
            tables.stageSin[static_cast<size_t>(half - 1 + k)] =
                tables.sinTable[static_cast<size_t>(k * (size / len))];
        }
    }
    // The loop mirrors the low indexBits bits of j: for size 8, 1 (001) maps to 4 (100) and 3
    // (011) maps to 6 (110).
    for (int j = 0; j < size; ++j) {
        int reversed = 0;
        for (int bit = 0; bit < indexBits; ++bit)
            if (j & (1 << bit)) reversed |= 1 << (indexBits - 1 - bit);
        tables.bitReverse[static_cast<size_t>(j)] = reversed;
    }
}

void transformReference(const RoomTransform& tables, double* re, double* im, bool inverse) {
    const int size = tables.size;
    for (int j = 0; j < size; ++j) {
        const int r = tables.bitReverse[static_cast<size_t>(j)];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    for (int len = 2; len <= size; len *= 2) {
        // The stride through the full twiddle table: a stage of length len uses every (size /
        // len)-th entry.
        const int step = size / len;
        const int half = len / 2;
        for (int g = 0; g < size; g += len) {
            for (int k = 0; k < half; ++k) {
                const double wr = tables.cosTable[static_cast<size_t>(k * step)];
                const double sine = tables.sinTable[static_cast<size_t>(k * step)];
                const double wi = inverse ? -sine : sine;
                const double br = re[g + k + half];
                const double bi = im[g + k + half];
                const double tr = wr * br - wi * bi;
                const double ti = wi * br + wr * bi;
                re[g + k + half] = re[g + k] - tr;
                im[g + k + half] = im[g + k] - ti;
                re[g + k] = re[g + k] + tr;
                im[g + k] = im[g + k] + ti;
            }
        }
    }
}

// The public entry always takes the vectorised path.
void transform(const RoomTransform& tables, double* re, double* im, bool inverse) {
    if (inverse)
        transformFast<true>(tables, re, im);
    else
        transformFast<false>(tables, re, im);
}

}  // namespace kantorel
