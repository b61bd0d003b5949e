// The pool renderer's lane loops built for AVX2: four voices per vector (voice_lane_loops.hpp).
//
// Every header the loops read is included above the target pragma, so that what it defines stays
// built for the baseline x86-64 the rest of the engine runs on; only the loops' templates and the
// voice's steps, included below it, are built for the wider instruction set. They run only where
// vectorLanes() found it.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "biquad.hpp"
#include "maths.hpp"
#include "random.hpp"
#include "voice.hpp"
#include "voice_lanes.hpp"
#include "voice_timing.hpp"
#include "wavetable.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "voice_lane_loops.hpp"

namespace kantorel {

const LaneLoops kAvx2LaneLoops = {4, loopFor<4>, addRows<4>};

}  // namespace kantorel
#pragma GCC pop_options
