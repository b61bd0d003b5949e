// The pool renderer's lane loops as the pool renderer calls them: one set per vector width, each
// built for its own instruction set (voice_lanes_avx2.cpp, voice_lanes_avx512.cpp, from the
// templates of voice_lane_loops.hpp) and chosen at run time (vector_width.hpp).
#pragma once

#include <cstddef>

#include "voice.hpp"

namespace kantorel {

// Voices share a lane loop when they share the layer count and the chiff and tremolo features:
// the loop is specialised for those. One number per combination, 0 .. kBatchKinds - 1.
constexpr int batchKey(int layers, bool chiff, bool tremolo) {
    return (layers - 1) * 4 + (chiff ? 2 : 0) + (tremolo ? 1 : 0);
}
inline constexpr int kBatchKinds =
    batchKey(kMaxLayers, true, true) + 1;  // 3 layer counts x chiff x tremolo

inline constexpr int kMaxLanes = 8;

// Where a batch writes: each lane's row of the pass for the send, left and right bus (the unused
// entries of a narrower batch are not read).
struct LaneRows {
    float* send[kMaxLanes];
    float* left[kMaxLanes];
    float* right[kMaxLanes];
};

// Renders `frames` samples (at most kPoolBlockFrames) of the lanes' voices, one voice per lane,
// and writes (not adds) each lane's contribution to its rows. Leaves each voice as renderVoice
// would. [audio thread]
using BatchLoop = void (*)(Voice* const* voices, const LaneRows& rows, int frames);

struct LaneLoops {
    int lanes;  // voices per vector
    // The loop for a batch key: the steady loop where every voice of the batch is steady, else
    // the general one (which also takes steady voices).
    BatchLoop (*loopFor)(int key, bool steady);
    // bus[j] = bus[j] + rows[i * stride + j] for i = 0 .. count - 1 in order: the voices'
    // contributions summed in pool order. Each row holds kPoolBlockFrames floats; frames is at
    // most that.
    void (*addRows)(float* bus, const float* rows, int count, int frames, size_t stride);
};

extern const LaneLoops kAvx2LaneLoops;    // four voices per vector; needs AVX2
extern const LaneLoops kAvx512LaneLoops;  // eight; needs AVX-512 F, DQ and VL

}  // namespace kantorel
