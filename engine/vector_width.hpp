// Which wide (AVX2, AVX-512) code paths the engine runs. They give the same bits as the baseline
// x86-64 ones; they are chosen at run time from what the processor has, and tests narrow them to
// exercise every path.
#pragma once

namespace kantorel {

// Voices per vector in the pool renderer's lane loops: 8 where the processor has AVX-512 (F, DQ
// and VL), 4 where it has AVX2, else 1. [any thread]
int vectorLanes();
// Caps vectorLanes() at 1, 4 or 8. [tests]
void limitVectorLanes(int lanes);

// vectorLanes() >= 4: the AVX2 paths run. [any thread]
inline bool useWideVectors() { return vectorLanes() >= 4; }

}  // namespace kantorel
