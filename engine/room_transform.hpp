// The room's transform: an in-place radix-2 decimation-in-time FFT on split real and imaginary
// arrays, of any power-of-two size from 2 points up, and its tables (twiddles, per-stage
// twiddles, bit reversal) in a record of their own. The room holds one of 1024 points;
// kantorel-render's spectrum one of its own size.
//
// Allocation: buildTransformTables only. transform and transformReference allocate nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace kantorel {

struct RoomTransform {
    int32_t size = 0;                 // points; 0 until the tables exist
    std::vector<double> cosTable;     // cos(2 pi k / size), k < size / 2
    std::vector<double> sinTable;     // -sin(2 pi k / size)
    std::vector<int32_t> bitReverse;  // the index with its log2(size) bits reversed
    // Derived from cosTable / sinTable: the twiddles of each butterfly stage laid out
    // contiguously (stage with half-length h at offset h - 1), for the fast transform.
    std::vector<double> stageCos;
    std::vector<double> stageSin;
};

inline bool hasTransformTables(const RoomTransform& tables) { return tables.size != 0; }

// Sizes the tables for `size` points (a power of two, at least 2) and fills them; afterwards
// hasTransformTables holds.
void buildTransformTables(RoomTransform& tables, int32_t size);

// Forward: X[m] = sum of x[n] e^(-2 pi i mn / size). The inverse uses e^(+2 pi i mn / size) and
// is unscaled. Same operations per value as transformReference, vectorised two butterflies at a
// time. Precondition: hasTransformTables(tables). [audio thread]
void transform(const RoomTransform& tables, double* re, double* im, bool inverse);

// The transform written as plainly as possible, the reference the fast one is tested against.
void transformReference(const RoomTransform& tables, double* re, double* im, bool inverse);

}  // namespace kantorel
