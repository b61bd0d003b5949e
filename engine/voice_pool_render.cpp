// Rendering the whole voice pool for a chunk, with the same bits as renderVoice for each active
// voice in pool order.
//
// The words of this file and of the lane loops:
// - a pass: up to kPoolBlockFrames frames of the chunk, rendered for every sounding voice;
// - a lane: one voice in one element of a vector, run by the lane loops (voice_lane_loops.hpp);
// - a group: the pass's voices that share a lane loop (layer count, chiff, tremolo, saturation);
// - a batch: up to a vector width (4 with AVX2, 8 with AVX-512) of a group's voices, run together,
//   one per lane.
// A voice's stage in its life (steady, releasing, in the attack, with the chiff's decay ahead)
// orders it within its group; "phase" is only ever an oscillator's phase.
//
// Each voice's contribution goes to its own scratch row first, and the rows are then added into
// the buses in pool order, so every bus sample receives the voices' contributions in the same
// order, and with the same bits, as voice-by-voice rendering. Voices the lane loops do not take (a
// release ending within the pass) run through renderVoice into their rows. Without AVX2 the pool
// is rendered voice by voice.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vector_width.hpp"
#include "voice.hpp"
#include "voice_definition.hpp"
#include "voice_lanes.hpp"
#include "voice_steps.hpp"
#include "voice_timing.hpp"

namespace kantorel {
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

// Within a group the steady voices come first, then the releasing ones, then the others, and
// those with the chiff's decay still ahead last, so that voices in the same stage run side by
// side and a batch forms only the gains its lanes need. Each group is cut into batches of the
// vector width: a batch of steady voices only runs the steady loop, any other the general loop,
// which forms the steady loop's values for a steady voice (its gains are then constant). Only a
// group's last batch can have unused lanes. A bucket is one stage of one group.
constexpr int kGroups = 2 * kBatchKinds;  // the batch keys, without and with saturation
constexpr int kStages = 4;  // steady, releasing, in the attack, with the chiff's decay ahead
constexpr int kBuckets = kGroups * kStages;

// The bucket of a voice, or -1 for a voice rendered on its own.
int bucketOf(const Voice& voice, int n) {
    const PipeModel& model = *voice.model;
    if (voice.layerCount < 1 || voice.layerCount > kMaxLayers) return -1;
    const int group = batchKey(voice.layerCount, voice.chiffOn, model.tremoloDepth != 0.0f) +
                      (model.drive != 0.0f ? kBatchKinds : 0);
    if (isSteady(voice, model, voice.releasing, voice.time)) return group * kStages;
    if (voice.releasing) return releaseOutlasts(voice, n) ? group * kStages + 1 : -1;
    const bool decayAhead = voice.chiffOn && voice.time < chiffDecayEndSeconds(model);
    return group * kStages + (decayAhead ? 3 : 2);
}

// Floats from one voice's row of a bus to the next voice's row of it.
constexpr size_t kRowStride = 3 * kPoolBlockFrames;

// Passes of up to kPoolBlockFrames frames over the sounding voices: each voice's contribution
// is written to its scratch rows (row index = its place among the sounding voices). The batches
// of a pass are formed first and then run, on the calling thread or shared among lent threads:
// each batch writes only its own voices and rows, and a thread's spare lanes are its own.
class PoolPass {
public:
    // widest: the loops of the widest batch the processor runs. spares: one per thread.
    PoolPass(float* scratch, const LaneLoops& widest, RenderWorkers* workers, PoolSpares* spares)
        : scratch_(scratch),
          widest_(widest),
          lanes_(widest.lanes),
          workers_(workers),
          spares_(spares) {}

    float* row(int index, int bus) {
        return scratch_ + (static_cast<size_t>(index) * 3 + bus) * kPoolBlockFrames;
    }

    void render(Voice* const* sounding, int count, int frames) {
        frames_ = frames;
        sounding_ = sounding;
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
        int next[kBuckets];
        std::copy(start, start + kBuckets, next);
        for (int index = 0; index < count; ++index)
            if (bucket[index] >= 0) order_[next[bucket[index]]++] = index;

        batchCount_ = 0;
        for (int group = 0; group < kGroups; ++group) {
            const int steadyEnd = start[group * kStages + 1];
            const int end = start[(group + 1) * kStages];
            for (int i = start[group * kStages]; i < end; i += lanes_) {
                const int size = std::min(lanes_, end - i);
                batches_[batchCount_++] =
                    Batch{i, size, group % kBatchKinds, i + size <= steadyEnd};
            }
        }
        forEachTask(workers_, batchCount_, runBatch, this);
    }

private:
    struct Batch {
        int first;  // into order_
        int size;
        int key;
        bool steady;
    };

    static void runBatch(void* context, int index, int thread) {
        PoolPass& pass = *static_cast<PoolPass*>(context);
        const Batch& batch = pass.batches_[index];
        pass.run(pass.order_ + batch.first, batch.size, batch.key, batch.steady,
                 pass.spares_[thread]);
    }

    // A batch of up to four voices runs in the four-lane loops, a larger one in the eight-lane
    // loops. Unused lanes compute a copy of the first voice into a spare row.
    void run(const int* rows, int size, int key, bool steady, PoolSpares& spares) {
        const LaneLoops& loops = size > 4 ? widest_ : kAvx2LaneLoops;
        Voice* voices[kMaxLanes];
        LaneRows outputs;
        for (int lane = 0; lane < loops.lanes; ++lane) {
            float* buses[3];
            if (lane < size) {
                voices[lane] = sounding_[rows[lane]];
                for (int bus = 0; bus < 3; ++bus) buses[bus] = row(rows[lane], bus);
            } else {
                spares.voices[lane - 1] = *sounding_[rows[0]];
                voices[lane] = &spares.voices[lane - 1];
                for (int bus = 0; bus < 3; ++bus) buses[bus] = spares.rows[lane - 1][bus];
            }
            outputs.send[lane] = buses[0];
            outputs.left[lane] = buses[1];
            outputs.right[lane] = buses[2];
        }
        loops.loopFor(key, steady)(voices, outputs, frames_);
    }

    float* scratch_;
    const LaneLoops& widest_;
    int lanes_;
    RenderWorkers* workers_;
    PoolSpares* spares_;
    int frames_ = 0;
    Voice* const* sounding_ = nullptr;
    int order_[kVoiceCount];
    Batch batches_[kVoiceCount];
    int batchCount_ = 0;
};

static_assert(kPoolSpareLanes == kMaxLanes - 1, "a spare for every lane but the first");

// The rows' sums into the buses, cut into ranges of frames: each bus sample still receives every
// row in pool order, whichever thread sums it. A range is a whole number of the lane loops'
// groups of samples (64 floats at the widest).
constexpr int kSumFrames = 64;
constexpr int kSumRanges = kPoolBlockFrames / kSumFrames;
static_assert(kPoolBlockFrames % kSumFrames == 0, "whole ranges per pass");

struct RowSums {
    const LaneLoops& loops;
    PoolPass& pass;
    float* buses[3];  // send, left, right, at the pass's first frame
    int count;
    int frames;

    static void run(void* context, int index, int) {
        const RowSums& sums = *static_cast<const RowSums*>(context);
        const int bus = index / kSumRanges;
        const int first = (index % kSumRanges) * kSumFrames;
        const int frames = std::min(kSumFrames, sums.frames - first);
        if (frames <= 0) return;
        sums.loops.addRows(sums.buses[bus] + first, sums.pass.row(0, bus) + first, sums.count,
                           frames, kRowStride);
    }
};

}  // namespace

void renderVoicePool(Voice* voices, int voiceCount, float* left, float* right, float* send, int n,
                     float* scratch) {
    PoolSpares spares;
    renderVoicePool(voices, voiceCount, left, right, send, n, scratch, nullptr, &spares);
}

void renderVoicePool(Voice* voices, int voiceCount, float* left, float* right, float* send, int n,
                     float* scratch, RenderWorkers* workers, PoolSpares* spares) {
    const int lanes = vectorLanes();
    if (lanes < 4) {
        // Without AVX2 the lane loops cost more than they save: voice by voice, in pool order.
        for (int index = 0; index < voiceCount; ++index)
            if (voices[index].active) renderVoice(voices[index], left, right, send, n);
        return;
    }
    Voice* sounding[kVoiceCount];
    const LaneLoops& loops = lanes == 8 ? kAvx512LaneLoops : kAvx2LaneLoops;
    PoolPass pass(scratch, loops, workers, spares);
    for (int offset = 0; offset < n; offset += kPoolBlockFrames) {
        const int frames = std::min(kPoolBlockFrames, n - offset);
        int count = 0;
        for (int index = 0; index < voiceCount && count < kVoiceCount; ++index)
            if (voices[index].active) sounding[count++] = &voices[index];
        pass.render(sounding, count, frames);
        RowSums sums{loops, pass, {send + offset, left + offset, right + offset}, count, frames};
        forEachTask(workers, 3 * kSumRanges, RowSums::run, &sums);
    }
}

}  // namespace kantorel
