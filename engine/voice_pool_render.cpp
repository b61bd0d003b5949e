// Rendering the whole voice pool for a chunk. Where the processor has AVX2 (AVX-512), voices are
// grouped by layer count and features and run four (eight) at a time, one per vector lane; those
// the lane loops do not take (a release ending within the pass) run through renderVoice. Each
// voice's contribution goes to its own scratch row first, and the rows are then added into the
// buses in pool order, so every bus sample receives the voices' contributions in the same order,
// and with the same bits, as voice-by-voice rendering.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "vector_width.hpp"
#include "voice.hpp"
#include "voice_render_detail.hpp"
#include "voice_timing.hpp"

namespace kantorel {
namespace {

// Voices batch together when they share the layer count and the chiff and tremolo features: the
// loop is specialised for those. One number per combination, 0 .. kBatchKinds - 1.
constexpr int batchKey(int layers, bool chiff, bool tremolo) {
    return (layers - 1) * 4 + (chiff ? 2 : 0) + (tremolo ? 1 : 0);
}
constexpr int kBatchKinds =
    batchKey(kMaxLayers, true, true) + 1;  // 3 layer counts x chiff x tremolo

}  // namespace

// The lane loops, compiled once per vector width and chosen at run time.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide4 {
constexpr int kLanes = 4;
using Tile = float __attribute__((vector_size(16)));
// rows[v][j0 + i] = samples[i][v] for i, v < 4: a 4 x 4 transpose.
inline void storeTransposed(const Tile* samples, float* const* rows, int j0) {
    const Tile t0 = __builtin_shufflevector(samples[0], samples[1], 0, 4, 1, 5);
    const Tile t1 = __builtin_shufflevector(samples[0], samples[1], 2, 6, 3, 7);
    const Tile t2 = __builtin_shufflevector(samples[2], samples[3], 0, 4, 1, 5);
    const Tile t3 = __builtin_shufflevector(samples[2], samples[3], 2, 6, 3, 7);
    const Tile lanes[4] = {
        __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
        __builtin_shufflevector(t1, t3, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
    for (int v = 0; v < 4; ++v) __builtin_memcpy(rows[v] + j0, &lanes[v], sizeof(Tile));
}
#include "voice_pool_lanes.inc"
}  // namespace wide4
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
namespace wide8 {
constexpr int kLanes = 8;
using Tile = float __attribute__((vector_size(32)));
// rows[v][j0 + i] = samples[i][v] for i, v < 8: an 8 x 8 transpose, in registers.
inline void storeTransposed(const Tile* samples, float* const* rows, int j0) {
    Tile t[8], u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(samples[i], samples[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(samples[i], samples[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            u[i + 2 * k] =
                __builtin_shufflevector(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * k + 1] =
                __builtin_shufflevector(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        const Tile low = __builtin_shufflevector(u[v], u[v + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const Tile high = __builtin_shufflevector(u[v], u[v + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        __builtin_memcpy(rows[v] + j0, &low, sizeof(Tile));
        __builtin_memcpy(rows[v + 4] + j0, &high, sizeof(Tile));
    }
}
#include "voice_pool_lanes.inc"
}  // namespace wide8
#pragma GCC pop_options

namespace {

// Whether a releasing voice sounds through every sample of an n-sample call: its time after n - 1
// steps, summed as the voice sums it, is still before the release's end. The product form differs
// from the sum by a few dozen units in the last place of the time at most, so only a voice within
// a far wider margin of the end (10^-12 of its time, plus 10^-12 s) needs the steps summed.
bool releaseOutlasts(const Voice& voice, int n) {
    const double estimate =
        (voice.time + (n - 1) * voice.timeStep) - voice.releaseStartTime - kReleaseSeconds;
    const double margin = (std::fabs(voice.time) + 1.0) * 1e-12;
    if (estimate < -margin) return true;
    if (estimate > margin) return false;
    double t = voice.time;
    for (int j = 1; j < n; ++j) t = t + voice.timeStep;
    return t - voice.releaseStartTime < kReleaseSeconds;
}

// The voices the lane loops take are put in groups that share a loop (layer count, chiff,
// tremolo, saturation). Within a group the steady voices come first, then the releasing ones,
// then the others, and those with the chiff's decay still ahead last, so that voices in the same
// phase run side by side and a batch forms only the gains its lanes need. Each group is cut into
// batches of the vector width: a batch of steady voices only runs the steady loop, any other the
// general loop, which forms the steady loop's values for a steady voice (its gains are then
// constant). Only a group's last batch can have unused lanes.
constexpr int kGroups = 2 * kBatchKinds;  // the batch keys, without and with saturation
constexpr int kPhases = 4;  // steady, releasing, in the attack, with the chiff's decay ahead
constexpr int kBuckets = kGroups * kPhases;

// The bucket of a voice, or -1 for a voice rendered on its own.
int bucketOf(const Voice& voice, int n) {
    const PipeModel& model = *voice.model;
    if (voice.layerCount < 1 || voice.layerCount > kMaxLayers) return -1;
    const int group = batchKey(voice.layerCount, voice.chiffOn, model.tremoloDepth != 0.0f) +
                      (model.drive != 0.0f ? kBatchKinds : 0);
    if (detail::isSteady(voice, model, voice.releasing, voice.time)) return group * kPhases;
    if (voice.releasing) return releaseOutlasts(voice, n) ? group * kPhases + 1 : -1;
    const bool decayAhead =
        voice.chiffOn &&
        voice.time < (model.breathy ? kBreathyChiffDecayEndSeconds : kChiffDecayEndSeconds);
    return group * kPhases + (decayAhead ? 3 : 2);
}

constexpr int kMaxLanes = 8;
// Floats from one voice's row of a bus to the next voice's row of it.
constexpr size_t kRowStride = 3 * kPoolBlockFrames;

// Passes of up to kPoolBlockFrames frames over the sounding voices: each voice's contribution
// is written to its scratch rows (row index = its place among the sounding voices).
class PoolPass {
public:
    // lanes: the widest batch, 4 or 8.
    PoolPass(float* scratch, int lanes) : scratch_(scratch), lanes_(lanes) {}

    float* row(int index, int bus) {
        return scratch_ + (static_cast<size_t>(index) * 3 + bus) * kPoolBlockFrames;
    }

    void render(Voice* const* sounding, int count, int frames) {
        frames_ = frames;
        int bucket[kVoiceCount];
        int start[kBuckets + 1] = {};
        for (int index = 0; index < count; ++index) {
            Voice& voice = *sounding[index];
            bucket[index] = bucketOf(voice, frames_);
            if (bucket[index] < 0) {
                std::fill(row(index, 0), row(index, 0) + kRowStride, 0.0f);
                renderVoice(voice, row(index, 1), row(index, 2), row(index, 0), frames_);
            } else {
                ++start[bucket[index] + 1];
            }
        }
        for (int b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
        int order[kVoiceCount];
        int next[kBuckets];
        std::copy(start, start + kBuckets, next);
        for (int index = 0; index < count; ++index)
            if (bucket[index] >= 0) order[next[bucket[index]]++] = index;

        for (int group = 0; group < kGroups; ++group) {
            const int steadyEnd = start[group * kPhases + 1];
            const int end = start[(group + 1) * kPhases];
            for (int i = start[group * kPhases]; i < end; i += lanes_) {
                const int size = std::min(lanes_, end - i);
                run(sounding, order + i, size, group % kBatchKinds, i + size <= steadyEnd);
            }
        }
    }

private:
    // A batch of up to four voices runs in the four-lane loop, a larger one in the eight-lane loop.
    void run(Voice* const* sounding, const int* rows, int size, int key, bool steady) {
        if (size > 4)
            runLanes<wide8::LaneOutputs, 8>(sounding, rows, size, wide8::rendererFor(key, steady));
        else
            runLanes<wide4::LaneOutputs, 4>(sounding, rows, size, wide4::rendererFor(key, steady));
    }

    // Unused lanes compute a copy of the first voice into a spare row.
    template <typename Outputs, int Lanes>
    void runLanes(Voice* const* sounding, const int* rows, int size,
                  void (*render)(Voice* const*, const Outputs&, int)) {
        Voice* voices[Lanes];
        Outputs outputs;
        for (int lane = 0; lane < Lanes; ++lane) {
            float* buses[3];
            if (lane < size) {
                voices[lane] = sounding[rows[lane]];
                for (int bus = 0; bus < 3; ++bus) buses[bus] = row(rows[lane], bus);
            } else {
                spares_[lane - 1] = *sounding[rows[0]];
                voices[lane] = &spares_[lane - 1];
                for (int bus = 0; bus < 3; ++bus) buses[bus] = spareRows_[lane - 1][bus];
            }
            outputs.send[lane] = buses[0];
            outputs.left[lane] = buses[1];
            outputs.right[lane] = buses[2];
        }
        render(voices, outputs, frames_);
    }

    float* scratch_;
    int lanes_;
    int frames_ = 0;
    Voice spares_[kMaxLanes - 1];
    float spareRows_[kMaxLanes - 1][3][kPoolBlockFrames];
};

}  // namespace

void renderVoicePool(Voice* voices, int voiceCount, float* left, float* right, float* send, int n,
                     float* scratch) {
    const int lanes = vectorLanes();
    if (lanes < 4) {
        // Without AVX2 the lane loops cost more than they save: voice by voice, in pool order.
        for (int index = 0; index < voiceCount; ++index)
            if (voices[index].active) renderVoice(voices[index], left, right, send, n);
        return;
    }
    Voice* sounding[kVoiceCount];
    PoolPass pass(scratch, lanes);
    for (int offset = 0; offset < n; offset += kPoolBlockFrames) {
        const int frames = std::min(kPoolBlockFrames, n - offset);
        int count = 0;
        for (int index = 0; index < voiceCount && count < kVoiceCount; ++index)
            if (voices[index].active) sounding[count++] = &voices[index];
        pass.render(sounding, count, frames);
        float* sendOut = send + offset;
        float* leftOut = left + offset;
        float* rightOut = right + offset;
        const auto addRows = lanes == 8 ? wide8::addRows : wide4::addRows;
        addRows(sendOut, pass.row(0, 0), count, frames, kRowStride);
        addRows(leftOut, pass.row(0, 1), count, frames, kRowStride);
        addRows(rightOut, pass.row(0, 2), count, frames, kRowStride);
    }
}

}  // namespace kantorel
