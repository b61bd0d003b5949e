// Whether the engine's wide (AVX2) code paths run. They give the same bits as the baseline
// x86-64 ones; they are chosen at run time where the processor has AVX2, and tests switch them
// off to exercise the baseline paths.
#pragma once

namespace kantorel {

bool useWideVectors();                // [any thread]
void allowWideVectors(bool allowed);  // [tests]

}  // namespace kantorel
