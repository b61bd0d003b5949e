// Rendering the whole voice pool for a chunk. Where the processor has AVX2, voices in their steady
// state are grouped by layer count and features and run four at a time, one per vector lane; all
// others run through renderVoice. Each voice's contribution goes to its own scratch row first, and
// the rows are then added into the buses in pool order, so every bus sample receives the voices'
// contributions in the same order, and with the same bits, as voice-by-voice rendering.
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

// The steady-state voice loop for four voices at once, one voice per vector lane, compiled for
// AVX2 and chosen at run time. Every lane performs the per-voice operations in the per-voice
// order, so each lane's result has the bits of renderVoice for its voice. Contributions are
// written (not added) to each lane's rows.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Uint4 = uint32_t __attribute__((vector_size(16)));

struct LaneOutputs {
    float* send[4];
    float* left[4];
    float* right[4];
};

template <int Layers, bool Chiff, bool Tremolo>
void renderBatch(Voice* const* voices, const LaneOutputs& out, int n) {
    Double4 phase[Layers], step[Layers];
    Float4 gain[Layers];
    const float* table[Layers][4];
    Double4 b0, b1, b2, a1, a2, x1, x2, y1, y2, t, timeStep;
    Uint4 random;
    Float4 level, sustain, sendGain, directGain, panLeft, panRight, tremolo;
    uint32_t tick[4];
    for (int v = 0; v < 4; ++v) {
        const Voice& voice = *voices[v];
        for (int l = 0; l < Layers; ++l) {
            phase[l][v] = voice.layers[l].phase;
            step[l][v] = voice.layers[l].phaseStep;
            gain[l][v] = voice.layers[l].gain;
            table[l][v] = voice.layers[l].table->samples.data();
        }
        const Biquad& f = voice.chiffFilter;
        b0[v] = f.b0;
        b1[v] = f.b1;
        b2[v] = f.b2;
        a1[v] = f.a1;
        a2[v] = f.a2;
        x1[v] = f.x1;
        x2[v] = f.x2;
        y1[v] = f.y1;
        y2[v] = f.y2;
        t[v] = voice.time;
        timeStep[v] = voice.timeStep;
        random[v] = voice.randomState;
        level[v] = voice.level;
        sustain[v] = voice.chiffSustain;
        sendGain[v] = voice.sendGain;
        directGain[v] = voice.directGain;
        panLeft[v] = voice.panLeft;
        panRight[v] = voice.panRight;
        tremolo[v] = voice.tremoloGain;
        tick[v] = static_cast<uint32_t>(voice.tick);
    }
    const Double4 one = {1.0, 1.0, 1.0, 1.0};
    constexpr double kSize = kWavetableSize;
    const Double4 size = {kSize, kSize, kSize, kSize};

    for (int j = 0; j < n; ++j) {
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            if ((tick[v] & 15u) == 0u) [[unlikely]] {
                Voice& voice = *voices[v];
                detail::controlUpdate(voice, *voice.model, t[v]);
                for (int l = 0; l < Layers; ++l) step[l][v] = voice.layers[l].phaseStep;
                if (Tremolo) {
                    detail::tremoloUpdate(voice, *voice.model);
                    tremolo[v] = voice.tremoloGain;
                }
            }
            ++tick[v];
        }
        Float4 tone = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int l = 0; l < Layers; ++l) {
            const Double4 scaled = phase[l] * size;
            const Int4 index = __builtin_convertvector(scaled, Int4);
            const Float4 fraction =
                __builtin_convertvector(scaled - __builtin_convertvector(index, Double4), Float4);
            Float4 s0, s1;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                s0[v] = table[l][v][static_cast<uint32_t>(index[v]) & kWavetableMask];
                s1[v] = table[l][v][static_cast<uint32_t>(index[v] + 1) & kWavetableMask];
            }
            tone = tone + ((s1 - s0) * fraction + s0) * gain[l];
            const Double4 next = phase[l] + step[l];
            phase[l] = next >= one ? next - one : next;
        }
        if (Tremolo) tone = tone * tremolo;
        if (Chiff) {
            random = xorshift32(random);
            const Float4 noise =
                __builtin_convertvector(__builtin_convertvector(random >> 8, Int4), Float4) *
                    0x1p-23f -
                1.0f;
            const Double4 u = __builtin_convertvector(noise, Double4);
            const Double4 y = b0 * u + b1 * x1 + b2 * x2 - (a1 * y1 + a2 * y2);
            x2 = x1;
            x1 = u;
            y2 = y1;
            y1 = y;
            tone = tone + __builtin_convertvector(y, Float4) * sustain;
        }
        const Float4 o = level * tone;
        const Float4 toSend = o * sendGain;
        const Float4 direct = o * directGain;
        const Float4 toLeft = panLeft * direct;
        const Float4 toRight = direct * panRight;
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            out.send[v][j] = toSend[v];
            out.left[v][j] = toLeft[v];
            out.right[v][j] = toRight[v];
        }
        t = t + timeStep;
    }

    for (int v = 0; v < 4; ++v) {
        Voice& voice = *voices[v];
        for (int l = 0; l < Layers; ++l) voice.layers[l].phase = phase[l][v];
        Biquad& f = voice.chiffFilter;
        f.x1 = x1[v];
        f.x2 = x2[v];
        f.y1 = y1[v];
        f.y2 = y2[v];
        if (Chiff) voice.randomState = random[v];
        voice.tick = static_cast<int32_t>(tick[v]);
        voice.time = t[v];
        voice.envelopeLevel = voice.level;
    }
}

// Voices outside their steady state (attack, chiff, transient, release, saturation), four at a
// time. The gains that follow the voice's time (chiff, transient, envelope) and the saturation
// are formed per lane by the very functions the per-sample step calls; the tone, the noise
// generators and filters and the distribution run one voice per lane, in the per-sample step's
// order. No voice of the batch ends its release within the call.
using Long4 = int64_t __attribute__((vector_size(32)));

template <int Layers, bool Chiff, bool Tremolo>
void renderBatchGeneral(Voice* const* voices, const LaneOutputs& out, int n) {
    Double4 phase[Layers], step[Layers];
    Float4 gain[Layers];
    const float* table[Layers][4];
    Double4 b0, b1, b2, a1, a2, x1, x2, y1, y2, t, timeStep;
    Double4 tb0, tb1, tb2, ta1, ta2, tx1, tx2, ty1, ty2;
    Uint4 random;
    Float4 sendGain, directGain, panLeft, panRight, tremolo, envelope = {};
    uint32_t tick[4];
    maths::PowBase base[4];
    bool transientOn[4], releasing[4], drive[4];
    bool anyTransient = false, anyDrive = false;
    for (int v = 0; v < 4; ++v) {
        const Voice& voice = *voices[v];
        for (int l = 0; l < Layers; ++l) {
            phase[l][v] = voice.layers[l].phase;
            step[l][v] = voice.layers[l].phaseStep;
            gain[l][v] = voice.layers[l].gain;
            table[l][v] = voice.layers[l].table->samples.data();
        }
        const Biquad& f = voice.chiffFilter;
        b0[v] = f.b0;
        b1[v] = f.b1;
        b2[v] = f.b2;
        a1[v] = f.a1;
        a2[v] = f.a2;
        x1[v] = f.x1;
        x2[v] = f.x2;
        y1[v] = f.y1;
        y2[v] = f.y2;
        const Biquad& g = voice.transientFilter;
        tb0[v] = g.b0;
        tb1[v] = g.b1;
        tb2[v] = g.b2;
        ta1[v] = g.a1;
        ta2[v] = g.a2;
        tx1[v] = g.x1;
        tx2[v] = g.x2;
        ty1[v] = g.y1;
        ty2[v] = g.y2;
        t[v] = voice.time;
        timeStep[v] = voice.timeStep;
        random[v] = voice.randomState;
        sendGain[v] = voice.sendGain;
        directGain[v] = voice.directGain;
        panLeft[v] = voice.panLeft;
        panRight[v] = voice.panRight;
        tremolo[v] = voice.tremoloGain;
        tick[v] = static_cast<uint32_t>(voice.tick);
        const detail::CallFlags flags(voice);
        base[v] = flags.chiffBase;
        transientOn[v] = flags.transientOn;
        releasing[v] = flags.releasing;
        drive[v] = voice.model->drive != 0.0f;
        anyTransient = anyTransient || transientOn[v];
        anyDrive = anyDrive || drive[v];
    }
    const Double4 one = {1.0, 1.0, 1.0, 1.0};
    constexpr double kSize = kWavetableSize;
    const Double4 size = {kSize, kSize, kSize, kSize};

    for (int j = 0; j < n; ++j) {
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            if ((tick[v] & 15u) == 0u) {
                Voice& voice = *voices[v];
                detail::controlUpdate(voice, *voice.model, t[v]);
                for (int l = 0; l < Layers; ++l) step[l][v] = voice.layers[l].phaseStep;
                if (Tremolo) {
                    detail::tremoloUpdate(voice, *voice.model);
                    tremolo[v] = voice.tremoloGain;
                }
            }
            ++tick[v];
        }
        Float4 tone = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int l = 0; l < Layers; ++l) {
            const Double4 scaled = phase[l] * size;
            const Int4 index = __builtin_convertvector(scaled, Int4);
            const Float4 fraction =
                __builtin_convertvector(scaled - __builtin_convertvector(index, Double4), Float4);
            Float4 s0, s1;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                s0[v] = table[l][v][static_cast<uint32_t>(index[v]) & kWavetableMask];
                s1[v] = table[l][v][static_cast<uint32_t>(index[v] + 1) & kWavetableMask];
            }
            tone = tone + ((s1 - s0) * fraction + s0) * gain[l];
            const Double4 next = phase[l] + step[l];
            phase[l] = next >= one ? next - one : next;
        }
        if (Tremolo) tone = tone * tremolo;
        if (Chiff) {
            // The decays of all lanes run as one lane-wise pow.
            Float4 g = {};
            Double4 exponent = {};
            bool decay[4];
            int decays = 0;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                const Voice& voice = *voices[v];
                double laneExponent = 0.0;  // a vector element binds to no reference
                decay[v] = detail::chiffDecay(*voice.model, t[v], laneExponent);
                exponent[v] = laneExponent;
                if (decay[v])
                    ++decays;
                else
                    g[v] = detail::chiffRampOrSustain(voice, *voice.model, t[v]);
            }
            if (decays > 0) {
                Double4 power;
                maths::pow(base, exponent, power);
#pragma GCC unroll 4
                for (int v = 0; v < 4; ++v)
                    if (decay[v]) g[v] = static_cast<float>(power[v]) * voices[v]->chiffPeak;
            }
            random = xorshift32(random);
            const Float4 noise =
                __builtin_convertvector(__builtin_convertvector(random >> 8, Int4), Float4) *
                    0x1p-23f -
                1.0f;
            const Double4 u = __builtin_convertvector(noise, Double4);
            const Double4 y = b0 * u + b1 * x1 + b2 * x2 - (a1 * y1 + a2 * y2);
            x2 = x1;
            x1 = u;
            y2 = y1;
            y1 = y;
            tone = tone + __builtin_convertvector(y, Float4) * g;
        }
        if (anyTransient) {
            Float4 g = {};
            Int4 active = {};
            Long4 activeWide = {};
            bool any = false;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                if (transientOn[v] && t[v] < 0.05) {
                    g[v] = detail::transientGain(t[v]);
                    active[v] = -1;
                    activeWide[v] = -1;
                    any = true;
                }
            }
            if (any) {
                random = active != 0 ? xorshift32(random) : random;
                const Float4 noise =
                    __builtin_convertvector(__builtin_convertvector(random >> 8, Int4), Float4) *
                        0x1p-23f -
                    1.0f;
                const Double4 u = __builtin_convertvector(noise, Double4);
                const Double4 y = tb0 * u + tb1 * tx1 + tb2 * tx2 - (ta1 * ty1 + ta2 * ty2);
                tx2 = activeWide != 0 ? tx1 : tx2;
                tx1 = activeWide != 0 ? u : tx1;
                ty2 = activeWide != 0 ? ty1 : ty2;
                ty1 = activeWide != 0 ? y : ty1;
                tone = active != 0 ? tone + __builtin_convertvector(y, Float4) * g : tone;
            } else {
                anyTransient = false;  // time only grows: no lane's transient comes back
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
            envelope[v] = detail::envelope(*voices[v], *voices[v]->model, releasing[v], t[v]);
        Float4 o = envelope * tone;
        if (anyDrive) {
            for (int v = 0; v < 4; ++v)
                if (drive[v]) {
                    const Voice& voice = *voices[v];
                    o[v] = maths::tanh(std::min(std::max(o[v], -1.0f), 1.0f) * voice.drive) *
                           voice.driveNorm;
                }
        }
        const Float4 toSend = o * sendGain;
        const Float4 direct = o * directGain;
        const Float4 toLeft = panLeft * direct;
        const Float4 toRight = direct * panRight;
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            out.send[v][j] = toSend[v];
            out.left[v][j] = toLeft[v];
            out.right[v][j] = toRight[v];
        }
        t = t + timeStep;
    }

    for (int v = 0; v < 4; ++v) {
        Voice& voice = *voices[v];
        for (int l = 0; l < Layers; ++l) voice.layers[l].phase = phase[l][v];
        Biquad& f = voice.chiffFilter;
        f.x1 = x1[v];
        f.x2 = x2[v];
        f.y1 = y1[v];
        f.y2 = y2[v];
        Biquad& g = voice.transientFilter;
        g.x1 = tx1[v];
        g.x2 = tx2[v];
        g.y1 = ty1[v];
        g.y2 = ty2[v];
        voice.randomState = random[v];
        voice.tick = static_cast<int32_t>(tick[v]);
        voice.time = t[v];
        if (n > 0) voice.envelopeLevel = envelope[v];
    }
}

using BatchRenderer = void (*)(Voice* const*, const LaneOutputs&, int);

// The loop for a batch key.
BatchRenderer batchRendererFor(int key) {
    switch (key) {
    case batchKey(1, false, false): return renderBatch<1, false, false>;
    case batchKey(1, false, true): return renderBatch<1, false, true>;
    case batchKey(1, true, false): return renderBatch<1, true, false>;
    case batchKey(1, true, true): return renderBatch<1, true, true>;
    case batchKey(2, false, false): return renderBatch<2, false, false>;
    case batchKey(2, false, true): return renderBatch<2, false, true>;
    case batchKey(2, true, false): return renderBatch<2, true, false>;
    case batchKey(2, true, true): return renderBatch<2, true, true>;
    case batchKey(3, false, false): return renderBatch<3, false, false>;
    case batchKey(3, false, true): return renderBatch<3, false, true>;
    case batchKey(3, true, false): return renderBatch<3, true, false>;
    default: return renderBatch<3, true, true>;
    }
}

BatchRenderer generalRendererFor(int key) {
    switch (key) {
    case batchKey(1, false, false): return renderBatchGeneral<1, false, false>;
    case batchKey(1, false, true): return renderBatchGeneral<1, false, true>;
    case batchKey(1, true, false): return renderBatchGeneral<1, true, false>;
    case batchKey(1, true, true): return renderBatchGeneral<1, true, true>;
    case batchKey(2, false, false): return renderBatchGeneral<2, false, false>;
    case batchKey(2, false, true): return renderBatchGeneral<2, false, true>;
    case batchKey(2, true, false): return renderBatchGeneral<2, true, false>;
    case batchKey(2, true, true): return renderBatchGeneral<2, true, true>;
    case batchKey(3, false, false): return renderBatchGeneral<3, false, false>;
    case batchKey(3, false, true): return renderBatchGeneral<3, false, true>;
    case batchKey(3, true, false): return renderBatchGeneral<3, true, false>;
    default: return renderBatchGeneral<3, true, true>;
    }
}

}  // namespace wide
#pragma GCC pop_options

namespace {

// Whether a releasing voice sounds through every sample of an n-sample call: its time after n - 1
// steps, summed as the voice sums it, is still before the release's end.
bool releaseOutlasts(const Voice& voice, int n) {
    double t = voice.time;
    for (int j = 1; j < n; ++j) t = t + voice.timeStep;
    return t - voice.releaseStartTime < 0.07;
}

// Kinds 0 .. kBatchKinds - 1 are steady batches, the next kBatchKinds the general ones; -1 renders
// the voice on its own.
int batchKind(const Voice& voice, int n) {
    const PipeModel& model = *voice.model;
    if (voice.layerCount < 1 || voice.layerCount > kMaxLayers) return -1;
    const int key = batchKey(voice.layerCount, voice.chiffOn, model.tremoloDepth != 0.0f);
    if (detail::isSteady(voice, model, voice.releasing, voice.time))
        return model.drive != 0.0f ? -1 : key;  // the steady loop runs the saturation per voice
    if (voice.releasing && !releaseOutlasts(voice, n)) return -1;
    return kBatchKinds + key;
}

struct PendingBatch {
    Voice* voices[4];
    int rows[4];
    int count = 0;
};

class PoolBlock {
public:
    PoolBlock(float* scratch, int frames) : scratch_(scratch), frames_(frames) {}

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
        if (++batch.count == 4) run(kind);
    }

    void finish() {
        for (int kind = 0; kind < 2 * kBatchKinds; ++kind)
            if (pending_[kind].count > 0) run(kind);
    }

private:
    void run(int kind) {
        PendingBatch& batch = pending_[kind];
        // Unused lanes compute a copy of the first voice into a spare row.
        Voice spares[3];
        float spareRows[3][3][kPoolBlockFrames];
        Voice* voices[4];
        wide::LaneOutputs outputs;
        for (int lane = 0; lane < 4; ++lane) {
            if (lane < batch.count) {
                voices[lane] = batch.voices[lane];
                outputs.send[lane] = row(batch.rows[lane], 0);
                outputs.left[lane] = row(batch.rows[lane], 1);
                outputs.right[lane] = row(batch.rows[lane], 2);
            } else {
                spares[lane - 1] = *batch.voices[0];
                voices[lane] = &spares[lane - 1];
                outputs.send[lane] = spareRows[lane - 1][0];
                outputs.left[lane] = spareRows[lane - 1][1];
                outputs.right[lane] = spareRows[lane - 1][2];
            }
        }
        if (kind < kBatchKinds)
            wide::batchRendererFor(kind)(voices, outputs, frames_);
        else
            wide::generalRendererFor(kind - kBatchKinds)(voices, outputs, frames_);
        batch.count = 0;
    }

    float* scratch_;
    int frames_;
    PendingBatch pending_[2 * kBatchKinds];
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
    if (!useWideVectors()) {
        // Without AVX2 the four-lane loop costs more than it saves: voice by voice, in pool order.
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
        PoolBlock block(scratch, frames);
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
