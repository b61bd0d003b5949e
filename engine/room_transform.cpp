// The room's radix-2 transform and its tables.
#include "room_transform.hpp"

#include <cmath>
#include <utility>

#include <immintrin.h>

#include "maths.hpp"

namespace kantorel {
namespace {

constexpr int kTwiddleCount = kRoomFftSize / 2;             // e^(-2 pi i k / 1024), k = 0 .. 511
constexpr double kTwiddleAngleStep = 0.006135923151542565;  // 2 pi / 1024 in double
constexpr int kIndexBits = 10;                              // log2 of the transform size
static_assert(1 << kIndexBits == kRoomFftSize);

// The butterflies of transformReference, two per register from the second stage on, the twiddles
// read from the per-stage arrays; every value is formed by the same operations.
template <bool Inverse>
void transformFast(const ConvolutionReverb& room, double* re, double* im) {
    const int32_t* reverse = room.bitReverse.data();
    for (int j = 0; j < kRoomFftSize; ++j) {
        const int r = reverse[j];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    {  // len = 2: the one twiddle is (cosTable[0], +-sinTable[0])
        const double wr = room.cosTable[0];
        const double wi = Inverse ? -room.sinTable[0] : room.sinTable[0];
        for (int g = 0; g < kRoomFftSize; g += 2) {
            const double br = re[g + 1], bi = im[g + 1];
            const double tr = wr * br - wi * bi;
            const double ti = wi * br + wr * bi;
            re[g + 1] = re[g] - tr;
            im[g + 1] = im[g] - ti;
            re[g] = re[g] + tr;
            im[g] = im[g] + ti;
        }
    }
    const __m128d negate = _mm_set1_pd(-0.0);
    for (int len = 4; len <= kRoomFftSize; len *= 2) {
        const int half = len / 2;
        const double* stageCos = room.stageCos.data() + (half - 1);
        const double* stageSin = room.stageSin.data() + (half - 1);
        for (int g = 0; g < kRoomFftSize; g += len) {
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
                const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, xr), _mm_mul_pd(wi, xi));
                const __m128d ti = _mm_add_pd(_mm_mul_pd(wi, xr), _mm_mul_pd(wr, xi));
                const __m128d yr = _mm_loadu_pd(ar + k);
                const __m128d yi = _mm_loadu_pd(ai + k);
                _mm_storeu_pd(br + k, _mm_sub_pd(yr, tr));
                _mm_storeu_pd(bi + k, _mm_sub_pd(yi, ti));
                _mm_storeu_pd(ar + k, _mm_add_pd(yr, tr));
                _mm_storeu_pd(ai + k, _mm_add_pd(yi, ti));
            }
        }
    }
}

}  // namespace

void buildTransformTables(ConvolutionReverb& room) {
    room.fftSize = kRoomFftSize;
    room.cosTable.assign(kTwiddleCount, 0.0);
    room.sinTable.assign(kTwiddleCount, 0.0);
    room.bitReverse.assign(kRoomFftSize, 0);
    room.cosTable[0] = 1.0;
    room.sinTable[0] = -0.0;
    for (int k = 1; k < kTwiddleCount; ++k) {
        const double theta = k * kTwiddleAngleStep;
        room.cosTable[k] = maths::cos(theta);
        room.sinTable[k] = -maths::sin(theta);
    }
    room.stageCos.assign(kRoomFftSize - 1, 0.0);
    room.stageSin.assign(kRoomFftSize - 1, 0.0);
    for (int len = 2; len <= kRoomFftSize; len *= 2) {
        const int half = len / 2;
        for (int k = 0; k < half; ++k) {
            room.stageCos[static_cast<size_t>(half - 1 + k)] =
                room.cosTable[static_cast<size_t>(k * (kRoomFftSize / len))];
            room.stageSin[static_cast<size_t>(half - 1 + k)] =
                room.sinTable[static_cast<size_t>(k * (kRoomFftSize / len))];
        }
    }
    for (int j = 0; j < kRoomFftSize; ++j) {
        int reversed = 0;
        for (int bit = 0; bit < kIndexBits; ++bit)
            if (j & (1 << bit)) reversed |= 1 << (kIndexBits - 1 - bit);
        room.bitReverse[j] = reversed;
    }
}

void transformReference(const ConvolutionReverb& room, double* re, double* im, bool inverse) {
    for (int j = 0; j < kRoomFftSize; ++j) {
        const int r = room.bitReverse[j];
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    for (int len = 2; len <= kRoomFftSize; len *= 2) {
        const int step = kRoomFftSize / len;
        const int half = len / 2;
        for (int g = 0; g < kRoomFftSize; g += len) {
            for (int k = 0; k < half; ++k) {
                const double wr = room.cosTable[k * step];
                const double wi = inverse ? -room.sinTable[k * step] : room.sinTable[k * step];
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

void transform(const ConvolutionReverb& room, double* re, double* im, bool inverse) {
    if (inverse)
        transformFast<true>(room, re, im);
    else
        transformFast<false>(room, re, im);
}

}  // namespace kantorel
