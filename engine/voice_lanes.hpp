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

// Where a batch writes: each lane's output row of the pass, the voice's output before its gains
// (the unused entries of a narrower batch are not read).
struct LaneRows {
    float* output[kMaxLanes];
};

// How a row of the pass reaches the buses: an output row through its voice's gains, as
// distribute() forms the voice's shares, or, for a voice rendered on its own (threeRows), its
// send, left and right rows, one after the other.
struct RowGains {
    float sendGain, directGain, panLeft, panRight;
    bool threeRows;
};

// Renders `frames` samples (at most kPoolBlockFrames) of the lanes' voices, one voice per lane,
// and writes (not adds) each lane's output to its row. Leaves each voice as renderVoice would.
// [audio thread]
using BatchLoop = void (*)(Voice* const* voices, const LaneRows& rows, int frames);

struct LaneLoops {
    int lanes;  // voices per vector
    // The loop for a batch key: the steady loop where every voice of the batch is steady, else
    // the general one (which also takes steady voices).
    BatchLoop (*loopFor)(int key, bool steady);
    // buses[b][j] = buses[b][j] + (row i's share of bus b)[j] for i = 0 .. count - 1 in order, for
    // the send, left and right bus (b = 0, 1, 2): the voices' contributions summed in pool order.
    // Row i starts at rows + i * stride and is read as gains[i] says; each row holds
    // kPoolBlockFrames floats; frames is at most that.
    void (*addRows)(float* const buses[3], const float* rows, const RowGains* gains, int count,
                    int frames, size_t stride);
};

extern const LaneLoops kAvx2LaneLoops;    // four voices per vector; needs AVX2
extern const LaneLoops kAvx512LaneLoops;  // eight; needs AVX-512 F, DQ and VL

}  // namespace kantorel
