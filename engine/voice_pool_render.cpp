// Rendering the whole voice pool for a chunk. Where the processor has AVX2 (AVX-512), voices are
// grouped by layer count and features and run four (eight) at a time, one per vector lane; those
// the lane loops do not take (a release ending within the pass) run through renderVoice. Each
// voice's contribution goes to its own scratch row first, and the rows are then added into the
// buses in pool order, so every bus sample receives the voices' contributions in the same order,
// and with the same bits, as voice-by-voice rendering.
#include <algorithm>

#include <xmmintrin.h>

#include "vector_width.hpp"
#include "voice.hpp"
#include "voice_render_detail.hpp"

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
#include "voice_pool_lanes.inc"
}  // namespace wide4
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
namespace wide8 {
constexpr int kLanes = 8;
#include "voice_pool_lanes.inc"
}  // namespace wide8
#pragma GCC pop_options

namespace {

// Whether a releasing voice sounds through every sample of an n-sample call: its time after n - 1
// steps, summed as the voice sums it, is still before the release's end.
bool releaseOutlasts(const Voice& voice, int n) {
    double t = voice.time;
    for (int j = 1; j < n; ++j) t = t + voice.timeStep;
    return t - voice.releaseStartTime < 0.07;
}

// Kinds 0 .. kBatchKinds - 1 are steady batches, the next kBatchKinds the general ones, and the
// same again for voices with saturation, so that only their batches pay for it; -1 renders the
// voice on its own.
constexpr int kKinds = 4 * kBatchKinds;

int batchKind(const Voice& voice, int n) {
    const PipeModel& model = *voice.model;
    if (voice.layerCount < 1 || voice.layerCount > kMaxLayers) return -1;
    const int key = batchKey(voice.layerCount, voice.chiffOn, model.tremoloDepth != 0.0f) +
                    (model.drive != 0.0f ? 2 * kBatchKinds : 0);
    if (detail::isSteady(voice, model, voice.releasing, voice.time)) return key;
    if (voice.releasing && !releaseOutlasts(voice, n)) return -1;
    return kBatchKinds + key;
}

constexpr int kMaxLanes = 8;

struct PendingBatch {
    Voice* voices[kMaxLanes];
    int rows[kMaxLanes];
    int count = 0;
};

class PoolBlock {
public:
    // lanes: the widest batch, 4 or 8.
    PoolBlock(float* scratch, int frames, int lanes)
        : scratch_(scratch), frames_(frames), lanes_(lanes) {}

    float* row(int index, int bus) {
        return scratch_ + (static_cast<size_t>(index) * 3 + bus) * kPoolBlockFrames;
    }

    void add(Voice& voice, int rowIndex) {
        const int kind = batchKind(voice, frames_);
        if (kind < 0) {
            std::fill(row(rowIndex, 0), row(rowIndex, 0) + 3 * kPoolBlockFrames, 0.0f);
            renderVoice(voice, row(rowIndex, 1), row(rowIndex, 2), row(rowIndex, 0), frames_);
            return;
        }
        PendingBatch& batch = pending_[kind];
        batch.voices[batch.count] = &voice;
        batch.rows[batch.count] = rowIndex;
        if (++batch.count == lanes_) run(kind);
    }

    void finish() {
        for (int kind = 0; kind < kKinds; ++kind)
            if (pending_[kind].count > 0) run(kind);
    }

private:
    // A batch of up to four voices runs in the four-lane loop, a larger one in the eight-lane loop.
    void run(int kind) {
        PendingBatch& batch = pending_[kind];
        const int loop = kind % (2 * kBatchKinds);
        const bool steady = loop < kBatchKinds;
        const int key = steady ? loop : loop - kBatchKinds;
        if (batch.count > 4)
            runLanes<wide8::LaneOutputs, 8>(
                batch, steady ? wide8::batchRendererFor(key) : wide8::generalRendererFor(key));
        else
            runLanes<wide4::LaneOutputs, 4>(
                batch, steady ? wide4::batchRendererFor(key) : wide4::generalRendererFor(key));
        batch.count = 0;
    }

    // Unused lanes compute a copy of the first voice into a spare row.
    template <typename Outputs, int Lanes>
    void runLanes(const PendingBatch& batch, void (*render)(Voice* const*, const Outputs&, int)) {
        Voice* voices[Lanes];
        Outputs outputs;
        for (int lane = 0; lane < Lanes; ++lane) {
            float* rows[3];
            if (lane < batch.count) {
                voices[lane] = batch.voices[lane];
                for (int bus = 0; bus < 3; ++bus) rows[bus] = row(batch.rows[lane], bus);
            } else {
                spares_[lane - 1] = *batch.voices[0];
                voices[lane] = &spares_[lane - 1];
                for (int bus = 0; bus < 3; ++bus) rows[bus] = spareRows_[lane - 1][bus];
            }
            outputs.send[lane] = rows[0];
            outputs.left[lane] = rows[1];
            outputs.right[lane] = rows[2];
        }
        render(voices, outputs, frames_);
    }

    float* scratch_;
    int frames_;
    int lanes_;
    PendingBatch pending_[kKinds];
    Voice spares_[kMaxLanes - 1];
    float spareRows_[kMaxLanes - 1][3][kPoolBlockFrames];
};

// bus[j] = bus[j] + row[j], four samples per instruction.
void addRow(float* bus, const float* row, int frames) {
    int j = 0;
    for (; j + 4 <= frames; j += 4)
        _mm_storeu_ps(bus + j, _mm_add_ps(_mm_loadu_ps(bus + j), _mm_loadu_ps(row + j)));
    for (; j < frames; ++j) bus[j] = bus[j] + row[j];
}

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
    for (int offset = 0; offset < n; offset += kPoolBlockFrames) {
        const int frames = std::min(kPoolBlockFrames, n - offset);
        int count = 0;
        for (int index = 0; index < voiceCount && count < kVoiceCount; ++index)
            if (voices[index].active) sounding[count++] = &voices[index];
        PoolBlock block(scratch, frames, lanes);
        for (int index = 0; index < count; ++index) block.add(*sounding[index], index);
        block.finish();
        float* sendOut = send + offset;
        float* leftOut = left + offset;
        float* rightOut = right + offset;
        for (int index = 0; index < count; ++index) {
            addRow(sendOut, block.row(index, 0), frames);
            addRow(leftOut, block.row(index, 1), frames);
            addRow(rightOut, block.row(index, 2), frames);
        }
    }
}

}  // namespace kantorel
