// The room's transform: an in-place 1024-point radix-2 decimation-in-time FFT on split real and
// imaginary arrays, and its tables (twiddles, per-stage twiddles, bit reversal), which live in
// the room record.
//
// Allocation: buildTransformTables only. transform and transformReference allocate nothing.
#pragma once

#include "convolution_reverb.hpp"

namespace kantorel {

// 1 / 1024: the inverse transform is unscaled; its caller applies this when reading the output.
inline constexpr double kInverseTransformScale = 0.0009765625;

// Sizes the tables and fills them; sets fftSize, after which hasTransformTables holds.
void buildTransformTables(ConvolutionReverb& room);

// Forward: X[m] = sum of x[n] e^(-2 pi i mn / 1024). The inverse uses e^(+2 pi i mn / 1024) and is
// unscaled. Same operations per value as transformReference, vectorised two butterflies at a
// time. Precondition: hasTransformTables(room). [audio thread]
void transform(const ConvolutionReverb& room, double* re, double* im, bool inverse);

// The transform written as plainly as possible, the reference the fast one is tested against.
void transformReference(const ConvolutionReverb& room, double* re, double* im, bool inverse);

}  // namespace kantorel
