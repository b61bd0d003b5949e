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
// Each voice's output goes to its own scratch row first, and the rows are then added into the
// buses in pool order, each through its voice's gains as the voice shares its output, so every
// bus sample receives the voices' contributions in the same order, and with the same bits, as
// voice-by-voice rendering. (One row per voice, not three: the pass's rows are a third of the
// memory to write and read back.) Voices the lane loops do not take (a release ending within the
// pass) run through renderVoice into three rows of their own. Without AVX2 the pool is rendered
// voice by voice.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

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
// is written to its scratch rows (row index = its place among the sounding voices).
class PoolPass {
public:
    // widest: the loops of the widest batch the processor runs. spares: the calling thread's.
    PoolPass(float* scratch, const LaneLoops& widest, PoolSpares& spares)
        : scratch_(scratch), widest_(widest), lanes_(widest.lanes), spares_(spares) {}

    float* row(int index, int bus) {
        return scratch_ + (static_cast<size_t>(index) * 3 + bus) * kPoolBlockFrames;
    }

    // How each row of the last pass reaches the buses (addRows).
    const RowGains* gains() const { return gains_; }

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
                gains_[index] = RowGains{0.0f, 0.0f, 0.0f, 0.0f, true};
            } else {
                gains_[index] = RowGains{voice.sendGain, voice.directGain, voice.panLeft,
                                         voice.panRight, false};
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
            const int steadyEnd = start[group * kStages + 1];
            const int end = start[(group + 1) * kStages];
            for (int i = start[group * kStages]; i < end; i += lanes_) {
                const int size = std::min(lanes_, end - i);
                run(sounding, order + i, size, group % kBatchKinds, i + size <= steadyEnd);
            }
        }
    }

private:
    // A batch of up to four voices runs in the four-lane loops, a larger one in the eight-lane
    // loops. Unused lanes compute a copy of the first voice into a spare row.
    void run(Voice* const* sounding, const int* rows, int size, int key, bool steady) {
        const LaneLoops& loops = size > 4 ? widest_ : kAvx2LaneLoops;
        Voice* voices[kMaxLanes];
        LaneRows outputs;
        for (int lane = 0; lane < loops.lanes; ++lane) {
            if (lane < size) {
                voices[lane] = sounding[rows[lane]];
                outputs.output[lane] = row(rows[lane], 0);
            } else {
                spares_.voices[lane - 1] = *sounding[rows[0]];
                voices[lane] = &spares_.voices[lane - 1];
                outputs.output[lane] = spares_.rows[lane - 1];
            }
        }
        loops.loopFor(key, steady)(voices, outputs, frames_);
    }

    float* scratch_;
    const LaneLoops& widest_;
    int lanes_;
    PoolSpares& spares_;
    int frames_ = 0;
    RowGains gains_[kVoiceCount];
};

static_assert(kPoolSpareLanes == kMaxLanes - 1, "a spare for every lane but the first");

// Where a share of the pool stands: the passes it has added into the buses.
struct alignas(64) ShareProgress {
    std::atomic<int> passes{0};
};

// Waits until a share has added `passes` passes. The wait is usually short (the shares run side
// by side, each about as long per pass), so it polls first, then sleeps: on a busy machine, or
// with more threads than cores, the share it waits for may be waiting for a core.
void waitForShare(const ShareProgress& share, int passes) {
    int seen = share.passes.load(std::memory_order_acquire);
    for (int round = 0; seen < passes && round < 2048; ++round) {
        _mm_pause();
        seen = share.passes.load(std::memory_order_acquire);
    }
    while (seen < passes) {
        share.passes.wait(seen, std::memory_order_acquire);
        seen = share.passes.load(std::memory_order_acquire);
    }
}

// Voices first .. end - 1 of the pool, every pass of the chunk: each pass's rows go to the scratch
// from row `first` on, and are added into the buses in pool order. A share after the first adds
// its rows once the share before it has added the same pass (after: that share's progress, or
// nullptr), so that every bus sample receives the voices in pool order.
// renderSeconds, unless nullptr, receives the time the passes took, waits left out.
void renderShare(Voice* voices, int first, int end, float* const buses[3], int n, float* scratch,
                 const LaneLoops& loops, PoolSpares& spares, const ShareProgress* after,
                 ShareProgress* progress, double* renderSeconds = nullptr) {
    using Clock = std::chrono::steady_clock;
    Clock::duration rendering{};
    Voice* sounding[kVoiceCount];
    float* rows = scratch + static_cast<size_t>(first) * kRowStride;
    PoolPass pass(rows, loops, spares);
    int passes = 0;
    for (int offset = 0; offset < n; offset += kPoolBlockFrames) {
        const int frames = std::min(kPoolBlockFrames, n - offset);
        int count = 0;
        for (int index = first; index < end; ++index)
            if (voices[index].active) sounding[count++] = &voices[index];
        const Clock::time_point start =
            renderSeconds != nullptr ? Clock::now() : Clock::time_point{};
        pass.render(sounding, count, frames);
        if (renderSeconds != nullptr) rendering += Clock::now() - start;
        ++passes;
        if (after != nullptr) waitForShare(*after, passes);
        float* const at[3] = {buses[0] + offset, buses[1] + offset, buses[2] + offset};
        loops.addRows(at, rows, pass.gains(), count, frames, kRowStride);
        if (progress != nullptr) {
            progress->passes.store(passes, std::memory_order_release);
            progress->passes.notify_all();
        }
    }
    if (renderSeconds != nullptr) *renderSeconds = std::chrono::duration<double>(rendering).count();
}

// With threads lent, the pool is cut into shares of consecutive voices, one task each, of about
// equal time by what the voices cost in the chunks before (pipes differ: their layers, their
// saturation, their stage; without an estimate yet, a voice counts as the average).
// A thread keeps to its voices for the whole chunk, so a voice's state stays in one core's
// caches, and the threads meet once a chunk: within it, each waits only for the pass of the share
// before it, to add its own rows after that share's. Where the cuts fall changes no bit.
constexpr int kMaxShares = 16;
constexpr int kVoicesPerShare = 24;  // fewer sounding voices per thread gain less than they cost

struct PoolShares {
    Voice* voices;
    float* buses[3];  // send, left, right
    int n;
    float* scratch;
    const LaneLoops& loops;
    PoolSpares* spares;
    int bounds[kMaxShares + 1];
    int sounding[kMaxShares];  // at the chunk's start
    double seconds[kMaxShares];
    ShareProgress progress[kMaxShares];

    static void run(void* context, int share, int thread) {
        PoolShares& shares = *static_cast<PoolShares*>(context);
        renderShare(shares.voices, shares.bounds[share], shares.bounds[share + 1], shares.buses,
                    shares.n, shares.scratch, shares.loops, shares.spares[thread],
                    share > 0 ? &shares.progress[share - 1] : nullptr, &shares.progress[share],
                    &shares.seconds[share]);
    }
};

// Cuts voices 0 .. count - 1 into shareCount shares of about equal estimated cost, and counts
// each share's sounding voices.
void cutShares(const Voice* voices, int count, const float* costs, int shareCount,
               PoolShares& shares) {
    double known = 0.0;
    int knownCount = 0, sounding = 0;
    for (int index = 0; index < count; ++index) {
        if (!voices[index].active) continue;
        ++sounding;
        if (costs[index] > 0.0f) {
            known += costs[index];
            ++knownCount;
        }
    }
    const double average = knownCount > 0 ? known / knownCount : 1.0;
    auto costOf = [&](int index) { return costs[index] > 0.0f ? costs[index] : average; };
    const double total = known + (sounding - knownCount) * average;
    int* bounds = shares.bounds;
    bounds[0] = 0;
    int share = 1;
    double sum = 0.0;
    for (int index = 0; index < count && share < shareCount; ++index) {
        if (!voices[index].active) continue;
        sum += costOf(index);
        while (share < shareCount && sum >= total * share / shareCount) bounds[share++] = index + 1;
    }
    while (share < shareCount) bounds[share++] = count;
    bounds[shareCount] = count;
    for (share = 0; share < shareCount; ++share) {
        shares.sounding[share] = 0;
        for (int index = bounds[share]; index < bounds[share + 1]; ++index)
            shares.sounding[share] += voices[index].active ? 1 : 0;
    }
}

// Each share's time per voice-frame this chunk, folded into the estimates of its voices that
// still sound.
void learnCosts(const Voice* voices, const PoolShares& shares, int shareCount, int n,
                float* costs) {
    for (int share = 0; share < shareCount; ++share) {
        const int sounding = shares.sounding[share];
        if (sounding == 0) continue;
        const auto cost = static_cast<float>(shares.seconds[share] / (sounding * n));
        for (int index = shares.bounds[share]; index < shares.bounds[share + 1]; ++index)
            if (voices[index].active)
                costs[index] = costs[index] > 0.0f ? 0.75f * costs[index] + 0.25f * cost : cost;
    }
}

}  // namespace

void renderVoicePool(Voice* voices, int voiceCount, float* left, float* right, float* send, int n,
                     float* scratch) {
    PoolSpares spares;
    renderVoicePool(voices, voiceCount, left, right, send, n, scratch, nullptr, &spares, nullptr);
}

void renderVoicePool(Voice* voices, int voiceCount, float* left, float* right, float* send, int n,
                     float* scratch, RenderWorkers* workers, PoolSpares* spares, float* costs) {
    const int lanes = vectorLanes();
    if (lanes < 4) {
        // Without AVX2 the lane loops cost more than they save: voice by voice, in pool order.
        for (int index = 0; index < voiceCount; ++index)
            if (voices[index].active) renderVoice(voices[index], left, right, send, n);
        return;
    }
    voiceCount = std::min(voiceCount, kVoiceCount);
    const LaneLoops& loops = lanes == 8 ? kAvx512LaneLoops : kAvx2LaneLoops;
    float* const buses[3] = {send, left, right};
    int shareCount = 1;
    if (workers != nullptr && costs != nullptr) {  // never so on the audio thread
        int sounding = 0;
        for (int index = 0; index < voiceCount; ++index) sounding += voices[index].active ? 1 : 0;
        shareCount = std::min({workers->threadCount(), kMaxShares, sounding / kVoicesPerShare});
    }
    if (shareCount < 2) {
        renderShare(voices, 0, voiceCount, buses, n, scratch, loops, spares[0], nullptr, nullptr);
        return;
    }
    PoolShares shares{voices, {send, left, right}, n, scratch, loops, spares, {}, {}, {}, {}};
    // Counted before the chunk: a voice that ends within it has taken its part of the time.
    cutShares(voices, voiceCount, costs, shareCount, shares);
    forEachTask(workers, shareCount, PoolShares::run, &shares);
    learnCosts(voices, shares, shareCount, n, costs);
}

}  // namespace kantorel
