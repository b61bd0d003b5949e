// Which of the engine's vector paths run. The wide paths give the same bits as the baseline
// x86-64 ones; each is chosen at run time where the processor has its instructions, and tests
// cap the width to exercise the narrower paths.
#pragma once

namespace kantorel {

enum class VectorLevel {
    Baseline,  // SSE2, every x86-64 processor
    Avx2,
    Avx512,  // AVX-512 F, DQ, BW and VL
};

// The widest level that is both present and allowed. [any thread]
VectorLevel vectorLevel();
// Whether the processor has a level's instructions, whatever the cap. [any thread]
bool hasVectorLevel(VectorLevel level);
// Caps the levels used at `widest` (VectorLevel::Avx512 lifts the cap). [tests]
void limitVectorLevel(VectorLevel widest);

// AVX2 or wider.
bool useWideVectors();                // [any thread]
void allowWideVectors(bool allowed);  // [tests] limitVectorLevel(allowed ? Avx512 : Baseline)

}  // namespace kantorel
