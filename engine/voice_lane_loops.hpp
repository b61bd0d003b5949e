// The pool renderer's lane loops: L voices at once (4 or 8), one voice per vector lane, built
// from the voice's steps (voice_steps.hpp) on vectors. Every lane performs its voice's operations
// in its voice's order, so each lane's result has the bits of renderVoice for its voice; the
// fast-path tests hold every batch size and width to voice-by-voice rendering.
//
// Templates over the lane count, built once per instruction set by voice_lanes_avx2.cpp (L = 4)
// and voice_lanes_avx512.cpp (L = 8). Each includes this header after its target pragma, and
// every header this one and voice_steps.hpp read before it, so that only these templates and the
// steps are built for the wider instruction set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "biquad.hpp"
#include "voice.hpp"
#include "voice_lanes.hpp"
#include "voice_steps.hpp"
#include "voice_timing.hpp"
#include "wavetable.hpp"

namespace kantorel {

template <int L>
using PairLanes = typename LaneNumbers<L>::Pairs;

// The 8 bytes at each lane's address. (Plain loads: on the processors measured they beat an
// AVX-512 gather.)
template <int L>
inline PairLanes<L> loadPairs(const PairLanes<L>& at) {
    PairLanes<L> pairs;
    for (int v = 0; v < L; ++v) {
        uint64_t pair;  // a vector element has no address under clang
        __builtin_memcpy(&pair, reinterpret_cast<const void*>(at[v]), sizeof pair);
        pairs[v] = pair;
    }
    return pairs;
}

// rows[v][j0 + i] = samples[i][v] for i, v < L: an L x L transpose, in registers.
template <int L>
inline void storeTransposed(const FloatLanes<L>* samples, float* const* rows, int j0) {
    using Tile = FloatLanes<L>;
    if constexpr (L == 4) {
        const Tile t0 = __builtin_shufflevector(samples[0], samples[1], 0, 4, 1, 5);
        const Tile t1 = __builtin_shufflevector(samples[0], samples[1], 2, 6, 3, 7);
        const Tile t2 = __builtin_shufflevector(samples[2], samples[3], 0, 4, 1, 5);
        const Tile t3 = __builtin_shufflevector(samples[2], samples[3], 2, 6, 3, 7);
        const Tile lanes[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5),
                               __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                               __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                               __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
        for (int v = 0; v < 4; ++v) __builtin_memcpy(rows[v] + j0, &lanes[v], sizeof(Tile));
    } else {
        static_assert(L == 8, "4 or 8 lanes");
        Tile t[8], u[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 2) {
            t[i] = __builtin_shufflevector(samples[i], samples[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[i + 1] =
                __builtin_shufflevector(samples[i], samples[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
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
}

// Samples per pass hold at most this many control updates of one voice.
inline constexpr int kMaxUpdates = kPoolBlockFrames / kControlInterval;
static_assert(kPoolBlockFrames % kControlInterval == 0, "a pass holds whole control intervals");

// Every layer's table lookup and phase step, one voice per lane; the phase steps are set by the
// control updates. The sample of each lane is the plain step's layerSample, summed over the
// layers; the two table samples of a lane are read as one 8-byte pair.
template <int L, int Layers>
struct LaneTone {
    DoubleLanes<L> phase[Layers], step[Layers];
    FloatLanes<L> gain[Layers];
    PairLanes<L> address[Layers];  // each lane's table, as an address

    explicit LaneTone(Voice* const* voices) {
        for (int v = 0; v < L; ++v)
            for (int l = 0; l < Layers; ++l) {
                const VoiceLayer& layer = voices[v]->layers[l];
                phase[l][v] = layer.phase;
                step[l][v] = layer.phaseStep;
                gain[l][v] = layer.gain;
                address[l][v] = reinterpret_cast<uintptr_t>(layer.table->samples.data());
            }
    }

    // The sum of the layers' interpolated samples; advances the phases.
    FloatLanes<L> next() {
        FloatLanes<L> tone = {};
        for (int l = 0; l < Layers; ++l) {
            IntLanes<L> index;
            FloatLanes<L> fraction;
            tablePosition(phase[l], index, fraction);
            // Both samples of every lane as one 8-byte pair: the table's guard holds
            // table[(4095 + 1) & mask] after its last sample.
            const PairLanes<L> pairs = loadPairs<L>(
                address[l] + (convertLanes<PairLanes<L>>((UintLanes<L>)index &
                                                         static_cast<uint32_t>(kWavetableMask))
                              << 2));
            const FloatLanes<L> s0 = (FloatLanes<L>)__builtin_convertvector(pairs, UintLanes<L>);
            const FloatLanes<L> s1 =
                (FloatLanes<L>)__builtin_convertvector(pairs >> 32, UintLanes<L>);
            tone = tone + interpolate(s0, s1, fraction, gain[l]);
            phase[l] = advancePhase(phase[l], step[l]);
        }
        return tone;
    }

    void store(Voice* const* voices) const {
        for (int v = 0; v < L; ++v)
            for (int l = 0; l < Layers; ++l) voices[v]->layers[l].phase = phase[l][v];
    }
};

// A VoiceLayer's modulation fields, one voice per lane, under the same names, so that
// updateLayerPitch reads either.
template <int L>
struct LaneLayer {
    FloatLanes<L> detuneStart, detuneEnd;
    DoubleLanes<L> frequency, wobbleRate, wobblePhase, vibratoPhase, phaseStep;
};

// The control updates of one pass (every layer's pitch modulation, the tremolo gain), formed
// ahead of the samples for all lanes at once. They depend only on the voice's time at the update
// and on their own phases, never on the sound, so the k-th update of every lane is formed in one
// round by updateLayerPitch and updateTremolo on lanes, with the per-voice update's bits.
// Lane v updates at samples first[v], first[v] + kControlInterval, ... of the pass.
template <int L, int Layers, bool Tremolo>
struct LaneControl {
    DoubleLanes<L> stepAt[kMaxUpdates][Layers];
    FloatLanes<L> tremoloAt[kMaxUpdates];
    int first[L];
    DoubleMask<L> updates;               // per lane, its updates in the pass
    uint8_t due[kPoolBlockFrames] = {};  // per sample, the lanes (bits) updating there
    // The phases after the pass's updates.
    LaneLayer<L> layers[Layers];
    DoubleLanes<L> tremoloPhase;

    // times[j]: the lanes' times at sample j of the pass.
    LaneControl(Voice* const* voices, const DoubleLanes<L>* times, int n) {
        Modulation<L> modulation;
        DoubleLanes<L> when[kMaxUpdates];
        int rounds = 0;
        for (int v = 0; v < L; ++v) {
            const Voice& voice = *voices[v];
            modulation.load(v, voice);
            for (int l = 0; l < Layers; ++l) {
                const VoiceLayer& layer = voice.layers[l];
                LaneLayer<L>& lanes = layers[l];
                lanes.detuneStart[v] = layer.detuneStart;
                lanes.detuneEnd[v] = layer.detuneEnd;
                lanes.frequency[v] = layer.frequency;
                lanes.wobbleRate[v] = layer.wobbleRate;
                lanes.wobblePhase[v] = layer.wobblePhase;
                lanes.vibratoPhase[v] = layer.vibratoPhase;
            }
            tremoloPhase[v] = voice.tremoloPhase;
            first[v] = (kControlInterval - samplesSinceUpdate(static_cast<uint32_t>(voice.tick))) %
                       kControlInterval;
            const int count =
                first[v] < n ? (n - first[v] + kControlInterval - 1) / kControlInterval : 0;
            updates[v] = count;
            rounds = std::max(rounds, count);
            for (int k = 0; k < count; ++k)
                due[first[v] + kControlInterval * k] |= uint8_t(1u << v);
        }
        // A lane with fewer updates than the pass has rounds forms the rest too; they are never
        // applied, and its phases stay where its last update left them.
        for (int k = 0; k < rounds; ++k)
            for (int v = 0; v < L; ++v) {
                const int j = first[v] + kControlInterval * k;
                when[k][v] = times[j < n ? j : 0][v];
            }

        for (int k = 0; k < rounds; ++k) {
            const DoubleMask<L> applied = updates > k;
            for (int l = 0; l < Layers; ++l) {
                LaneLayer<L>& layer = layers[l];
                const DoubleLanes<L> wobblePhase = layer.wobblePhase;
                const DoubleLanes<L> vibratoPhase = layer.vibratoPhase;
                updateLayerPitch(layer, modulation, when[k]);
                stepAt[k][l] = layer.phaseStep;
                layer.wobblePhase = select(applied, layer.wobblePhase, wobblePhase);
                layer.vibratoPhase = select(applied, layer.vibratoPhase, vibratoPhase);
            }
            if (Tremolo) {
                DoubleLanes<L> phase = tremoloPhase;
                updateTremolo(phase, tremoloAt[k], modulation);
                tremoloPhase = select(applied, phase, tremoloPhase);
            }
        }
    }

    // Leaves each voice as its last update of the pass left it: phases, steps, tremolo gain.
    void store(Voice* const* voices) const {
        for (int v = 0; v < L; ++v) {
            Voice& voice = *voices[v];
            const int last = static_cast<int>(updates[v]) - 1;
            for (int l = 0; l < Layers; ++l) {
                VoiceLayer& layer = voice.layers[l];
                layer.wobblePhase = layers[l].wobblePhase[v];
                layer.vibratoPhase = layers[l].vibratoPhase[v];
                if (last >= 0) layer.phaseStep = stepAt[last][l][v];
            }
            if (Tremolo) {
                voice.tremoloPhase = tremoloPhase[v];
                if (last >= 0) voice.tremoloGain = tremoloAt[last][v];
            }
        }
    }

    // At sample j: the lanes whose update falls there take its steps and tremolo gain.
    void apply(int j, LaneTone<L, Layers>& tone, FloatLanes<L>& tremolo) const {
        for (unsigned lanes = due[j]; lanes != 0; lanes &= lanes - 1) [[unlikely]] {
                const int v = __builtin_ctz(lanes);
                const int k = (j - first[v]) / kControlInterval;
                for (int l = 0; l < Layers; ++l) tone.step[l][v] = stepAt[k][l][v];
                if (Tremolo) tremolo[v] = tremoloAt[k][v];
            }
    }
};

// A Biquad per lane, under the same field names, so that processBiquad runs it.
template <int L>
struct LaneBiquad {
    DoubleLanes<L> b0, b1, b2, a1, a2, x1, x2, y1, y2;

    void load(int v, const Biquad& f) {
        b0[v] = f.b0;
        b1[v] = f.b1;
        b2[v] = f.b2;
        a1[v] = f.a1;
        a2[v] = f.a2;
        x1[v] = f.x1;
        x2[v] = f.x2;
        y1[v] = f.y1;
        y2[v] = f.y2;
    }

    void store(int v, Biquad& f) const {
        f.x1 = x1[v];
        f.x2 = x2[v];
        f.y1 = y1[v];
        f.y2 = y2[v];
    }
};

// The saturation of the lanes whose model has it.
template <int L>
struct LaneDrive {
    FloatLanes<L> drive, norm;
    FloatMask<L> on;
    bool any = false;

    void load(int v, const Voice& voice) {
        setLaneFlag(on, v, voice.model->drive != 0.0f);
        drive[v] = voice.drive;
        norm[v] = voice.driveNorm;
        any = any || voice.model->drive != 0.0f;
    }

    __attribute__((always_inline)) FloatLanes<L> apply(const FloatLanes<L>& o) const {
        return select(on, saturate(o, drive, norm), o);
    }
};

// The pass's outputs, one vector of lanes per sample, until flush() turns them into rows; the
// gains that share them among the buses are applied as the rows are summed (addRows).
template <int L>
struct LaneBus {
    FloatLanes<L> samples[kPoolBlockFrames];

    void write(int j, const FloatLanes<L>& o) { samples[j] = o; }

    // Writes each lane's samples 0 .. n - 1 to its row, L x L at a time. A last partial block is
    // padded with zeros: the rows hold kPoolBlockFrames samples, and what lies past n is never
    // summed into a bus.
    void flush(const LaneRows& out, int n) const {
        static_assert(kPoolBlockFrames % L == 0, "a row holds whole blocks");
        int j = 0;
        for (; j + L <= n; j += L) storeTransposed<L>(&samples[j], out.output, j);
        if (j < n) {
            FloatLanes<L> last[L] = {};
            std::copy(&samples[j], &samples[n], last);
            storeTransposed<L>(last, out.output, j);
        }
    }
};

// What both loops hold for a pass: the lanes' times at every sample (summed as each voice sums
// its time), the control updates, the tone, the chiff's filter and the noise generator, the
// tremolo gain, the saturation and the distribution; finish() leaves the voices as the per-voice
// loop would.
template <int L, int Layers, bool Tremolo>
struct LaneVoices {
    DoubleLanes<L> times[kPoolBlockFrames], end;
    LaneControl<L, Layers, Tremolo> control;
    LaneTone<L, Layers> tone;
    LaneBiquad<L> chiff;
    LaneBus<L> bus;
    LaneDrive<L> drive;
    UintLanes<L> random;
    FloatLanes<L> tremolo;

    LaneVoices(Voice* const* voices, int n)
        : control(voices, laneTimes(voices, n, times, end), n), tone(voices) {
        for (int v = 0; v < L; ++v) {
            const Voice& voice = *voices[v];
            chiff.load(v, voice.chiffFilter);
            drive.load(v, voice);
            random[v] = voice.randomState;
            tremolo[v] = voice.tremoloGain;
        }
    }

    // The tone of sample j, after its control updates and with the tremolo.
    FloatLanes<L> nextTone(int j) {
        control.apply(j, tone, tremolo);
        const FloatLanes<L> sum = tone.next();
        return Tremolo ? sum * tremolo : sum;
    }

    // Adds the next sample of the chiff's filtered noise at `gain`.
    void addChiffNoise(FloatLanes<L>& sum, const FloatLanes<L>& gain) {
        sum = sum + filteredNoise(random, chiff) * gain;
    }

    // The sample's output o to the rows' buffer; finish() saturates it where a lane has the
    // saturation.
    void write(int j, const FloatLanes<L>& o) { bus.write(j, o); }

    void finish(Voice* const* voices, const LaneRows& out, int n) {
        // The saturation is the last step of a sample's output and feeds nothing back, so it
        // runs over the pass's outputs in one loop of its own.
        if (drive.any)
            for (int j = 0; j < n; ++j) bus.samples[j] = drive.apply(bus.samples[j]);
        bus.flush(out, n);
        tone.store(voices);
        control.store(voices);
        for (int v = 0; v < L; ++v) {
            Voice& voice = *voices[v];
            chiff.store(v, voice.chiffFilter);
            voice.randomState = random[v];
            voice.tick =
                static_cast<int32_t>(static_cast<uint32_t>(voice.tick) + static_cast<uint32_t>(n));
            voice.time = end[v];
        }
    }

private:
    // Fills times[0 .. n - 1] and end; returns times.
    static const DoubleLanes<L>* laneTimes(Voice* const* voices, int n, DoubleLanes<L>* times,
                                           DoubleLanes<L>& end) {
        DoubleLanes<L> t, timeStep;
        for (int v = 0; v < L; ++v) {
            t[v] = voices[v]->time;
            timeStep[v] = voices[v]->timeStep;
        }
        for (int j = 0; j < n; ++j) {
            times[j] = t;
            t = t + timeStep;
        }
        end = t;
        return times;
    }
};

// The steady-state loop, for batches whose voices are all steady: the chiff's gain is the sustain
// level and the envelope the level (what chiffGain and envelopeAt give in the steady state), and
// no transient sounds.
template <int L, int Layers, bool Chiff, bool Tremolo>
void renderSteadyBatch(Voice* const* voices, const LaneRows& out, int n) {
    LaneVoices<L, Layers, Tremolo> lanes(voices, n);
    FloatLanes<L> level, sustain;
    for (int v = 0; v < L; ++v) {
        level[v] = voices[v]->level;
        sustain[v] = voices[v]->chiffSustain;
    }
    for (int j = 0; j < n; ++j) {
        FloatLanes<L> sum = lanes.nextTone(j);
        if (Chiff) lanes.addChiffNoise(sum, sustain);
        lanes.write(j, level * sum);
    }
    lanes.finish(voices, out, n);
    for (int v = 0; v < L; ++v) voices[v]->envelopeLevel = voices[v]->level;
}

// The general loop: voices outside their steady state (attack, chiff, transient, release), and
// steady ones batched with them, with the gains of chiffGain, transientGain and envelopeAt. No
// voice of the batch ends its release within the call.
template <int L, int Layers, bool Chiff, bool Tremolo>
void renderBatch(Voice* const* voices, const LaneRows& out, int n) {
    LaneVoices<L, Layers, Tremolo> lanes(voices, n);
    ChiffCurve<L> chiff;
    EnvelopeCurve<L> envelope;
    DoubleMask<L> transientOn;
    bool anyTransient = false;  // a lane's reed transient sounds at the pass's first sample
    for (int v = 0; v < L; ++v) {
        const Voice& voice = *voices[v];
        chiff.load(v, voice);
        envelope.load(v, voice);
        setLaneFlag(transientOn, v, voice.transientOn);
        anyTransient = anyTransient || (voice.transientOn && voice.time < kTransientEndSeconds);
    }
    // Past its end a transient never sounds again, and its filter stays as it is.
    LaneBiquad<L> transient;
    const bool transientLoaded = anyTransient;
    if (transientLoaded)
        for (int v = 0; v < L; ++v) transient.load(v, voices[v]->transientFilter);

    FloatLanes<L> level = {};
    for (int j = 0; j < n; ++j) {
        const DoubleLanes<L> t = lanes.times[j];
        FloatLanes<L> sum = lanes.nextTone(j);
        if (Chiff) lanes.addChiffNoise(sum, chiffGain(chiff, t));
        if (anyTransient) {
            const DoubleMask<L> active = transientOn & (t < kTransientEndSeconds);
            if (any(active)) {
                // Only the sounding lanes draw from their generators and move their filters.
                const FloatLanes<L> gain = transientGain(t);
                const FloatMask<L> sounding = narrowMask(active);
                UintLanes<L> random = lanes.random;
                LaneBiquad<L> filter = transient;
                const FloatLanes<L> noise = filteredNoise(random, filter);
                lanes.random = select(sounding, random, lanes.random);
                transient.x1 = select(active, filter.x1, transient.x1);
                transient.x2 = select(active, filter.x2, transient.x2);
                transient.y1 = select(active, filter.y1, transient.y1);
                transient.y2 = select(active, filter.y2, transient.y2);
                sum = select(sounding, sum + noise * gain, sum);
            } else {
                anyTransient = false;  // time only grows: no lane's transient comes back
            }
        }
        level = envelopeAt(envelope, t);
        lanes.write(j, level * sum);
    }

    lanes.finish(voices, out, n);
    for (int v = 0; v < L; ++v) {
        if (transientLoaded) transient.store(v, voices[v]->transientFilter);
        if (n > 0) voices[v]->envelopeLevel = level[v];
    }
}

template <int L, int Layers, bool Chiff, bool Tremolo>
BatchLoop loopOf(bool steady) {
    return steady ? renderSteadyBatch<L, Layers, Chiff, Tremolo>
                  : renderBatch<L, Layers, Chiff, Tremolo>;
}

// The loop for a batch key: the steady loop, or the general one.
template <int L>
BatchLoop loopFor(int key, bool steady) {
    switch (key) {
    case batchKey(1, false, false): return loopOf<L, 1, false, false>(steady);
    case batchKey(1, false, true): return loopOf<L, 1, false, true>(steady);
    case batchKey(1, true, false): return loopOf<L, 1, true, false>(steady);
    case batchKey(1, true, true): return loopOf<L, 1, true, true>(steady);
    case batchKey(2, false, false): return loopOf<L, 2, false, false>(steady);
    case batchKey(2, false, true): return loopOf<L, 2, false, true>(steady);
    case batchKey(2, true, false): return loopOf<L, 2, true, false>(steady);
    case batchKey(2, true, true): return loopOf<L, 2, true, true>(steady);
    case batchKey(3, false, false): return loopOf<L, 3, false, false>(steady);
    case batchKey(3, false, true): return loopOf<L, 3, false, true>(steady);
    case batchKey(3, true, false): return loopOf<L, 3, true, false>(steady);
    default: return loopOf<L, 3, true, true>(steady);
    }
}

// Bus sums: 2 L floats per vector, BusChains<L> vectors side by side for each of the three buses
// (as many as the registers hold with the gains beside them).
template <int L>
using BusSamples = typename LaneNumbers<L>::WideFloats;
template <int L>
inline constexpr int kBusChains = L == 8 ? 4 : 2;

// A row's gains, each in every element of a vector, under the Voice's names for distribute().
template <int L>
struct BusGains {
    BusSamples<L> sendGain, directGain, panLeft, panRight;

    explicit BusGains(const RowGains& gains)
        : sendGain(BusSamples<L>{} + gains.sendGain),
          directGain(BusSamples<L>{} + gains.directGain),
          panLeft(BusSamples<L>{} + gains.panLeft),
          panRight(BusSamples<L>{} + gains.panRight) {}
};

// sums[b][c] = sums[b][c] + (row i's share of bus b) for i = 0 .. count - 1 in order, for
// kBusChains vectors of samples side by side, so that the additions of one row do not wait for
// each other. Always inlined: GCC 12 with the sanitizers otherwise mistakes the bounds of
// addRows's padded copy in an out-of-line copy of this loop.
template <int L>
__attribute__((always_inline)) inline void addRowVectors(float* const sums[3], const float* rows,
                                                         const RowGains* gains, int count,
                                                         size_t stride) {
    constexpr int kWidth = 2 * L;  // floats per vector
    constexpr int kChains = kBusChains<L>;
    BusSamples<L> sum[3][kChains];
#pragma GCC unroll 4
    for (int c = 0; c < kChains; ++c)
        for (int b = 0; b < 3; ++b)
            __builtin_memcpy(&sum[b][c], sums[b] + c * kWidth, sizeof sum[b][c]);
    for (int i = 0; i < count; ++i) {
        const float* row = rows + static_cast<size_t>(i) * stride;
        if (gains[i].threeRows) {
#pragma GCC unroll 4
            for (int c = 0; c < kChains; ++c)
                for (int b = 0; b < 3; ++b) {
                    BusSamples<L> samples;
                    __builtin_memcpy(&samples, row + b * kPoolBlockFrames + c * kWidth,
                                     sizeof samples);
                    sum[b][c] = sum[b][c] + samples;
                }
            continue;
        }
        const BusGains<L> gain(gains[i]);
#pragma GCC unroll 4
        for (int c = 0; c < kChains; ++c) {
            BusSamples<L> o, send, left, right;
            __builtin_memcpy(&o, row + c * kWidth, sizeof o);
            distribute(gain, o, send, left, right);
            sum[0][c] = sum[0][c] + send;
            sum[1][c] = sum[1][c] + left;
            sum[2][c] = sum[2][c] + right;
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < kChains; ++c)
        for (int b = 0; b < 3; ++b)
            __builtin_memcpy(sums[b] + c * kWidth, &sum[b][c], sizeof sum[b][c]);
}

// LaneLoops::addRows, 2 L samples per instruction. The frames after the last whole group of
// kBusChains vectors are summed as a whole group in padded copies of the buses: the rows are read
// to the end of the group, and the sums of the padding are dropped. (The chains are independent,
// so the padding costs next to nothing: a row's additions wait for the one before.)
template <int L>
void addRows(float* const buses[3], const float* rows, const RowGains* gains, int count, int frames,
             size_t stride) {
    constexpr int kGroup = kBusChains<L> * 2 * L;
    static_assert(kPoolBlockFrames % kGroup == 0, "a row holds whole groups");
    int j = 0;
    for (; j + kGroup <= frames; j += kGroup) {
        float* const at[3] = {buses[0] + j, buses[1] + j, buses[2] + j};
        addRowVectors<L>(at, rows + j, gains, count, stride);
    }
    const int rest = frames - j;
    if (rest == 0) return;
    alignas(64) float tail[3][kGroup] = {};
    for (int b = 0; b < 3; ++b) std::copy(buses[b] + j, buses[b] + frames, tail[b]);
    float* const at[3] = {tail[0], tail[1], tail[2]};
    addRowVectors<L>(at, rows + j, gains, count, stride);
    for (int b = 0; b < 3; ++b) std::copy(tail[b], tail[b] + rest, buses[b] + j);
}

}  // namespace kantorel
