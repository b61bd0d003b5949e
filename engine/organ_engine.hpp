// The sound engine: the voice pool and everything it plays through.
//
// Lifecycle: prepare(rate) [activation; never during render] sizes and clears everything, then
// render(...) [audio thread] produces spans. The only allocations after prepare are a room
// rebuild's and the transform work arrays at their first use.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "convolution_reverb.hpp"
#include "key_map.hpp"
#include "output_dynamics.hpp"
#include "render_workers.hpp"
#include "stop_table.hpp"
#include "voice.hpp"
#include "voice_start.hpp"
#include "wavetable.hpp"

namespace kantorel {

inline constexpr int kChunkFrames = 1024;
inline constexpr uint32_t kInitialVoiceSeed = 2024;

// The registration, volume and room settings start empty, at unity and off: the plug-in hands the
// engine its own (its parameters' defaults) when it is made.
struct OrganEngine {
    std::array<bool, kStopCount> stopEngaged{};
    float volume = 1.0f;
    uint32_t voiceSeed = kInitialVoiceSeed;
    // The chunk's mix bus: the dry pair and the send. The dry pair is the engine's own, not the
    // host's output buffers, so that those only ever hold finished samples: a host (a JACK
    // server with a late client) may read or play them while a block is still being rendered.
    std::array<float, kChunkFrames> dryLeft{};
    std::array<float, kChunkFrames> dryRight{};
    std::array<float, kChunkFrames> sendBuffer{};
    ConvolutionReverb reverb;
    double sampleRate = 48000.0;
    std::array<Voice, kVoiceCount> voices{};
    KeyMap keyMap;
    WavetableCache wavetableCache;
    OutputDynamics dynamics;
    // Work rows of the voice-pool renderer (not state: rewritten on every pass).
    std::array<float, kPoolScratchFloats> poolScratch{};
    // Threads lent for offline rendering (lendWorkers), and a set of spare lanes for each; none
    // in real-time processing.
    RenderWorkers* workers = nullptr;
    std::vector<PoolSpares> poolSpares;
    std::vector<float> poolCosts;  // the pool renderer's estimates of its voices' costs

    // A partition step still running on a lent thread is waited for.
    ~OrganEngine() { finishPartitionStep(reverb); }
};

// Puts the engine into a silent, known state for a rate: tables rebuilt, voices freed, keys
// released, dynamics configured, room rebuilt. [activation; never during render]
void prepare(OrganEngine& engine, double sampleRate);

// What prepare does at the engine's rate, its tables (the costly part, the same for the same
// rate) kept: voices freed, keys released, dynamics configured, room restarted from its enabled
// and size (restartRoom: a response already built for them is kept, its history cleared).
// prepare runs it too. [activation; never during render]
void restart(OrganEngine& engine);

// Overwrites left[0..frames) and right[0..frames) with the finished output, each sample written
// once, after the second dynamics stage. [audio thread]
void render(OrganEngine& engine, float* left, float* right, uint32_t frames);

// The same as render, calling afterVoices(context) after each chunk's voices have been summed
// into the bus and before its output pass: lets a test look at the output buffers mid-chunk.
// [tests]
void renderObserved(OrganEngine& engine, float* left, float* right, uint32_t frames,
                    void (*afterVoices)(void* context), void* context);

// The same output computed voice by voice with the plain voice loop; the reference that render
// is tested against. [tests]
void renderReference(OrganEngine& engine, float* left, float* right, uint32_t frames);

// Lends the engine threads for its renders (nullptr takes them back); the output keeps its bits.
// Only for offline rendering: with workers, render waits for them. Allocates. [activation; never
// during render]
void lendWorkers(OrganEngine& engine, RenderWorkers* workers);

// Frames of delay the output carries after prepare: the two look-ahead lengths.
uint32_t latencyFrames(const OrganEngine& engine);

// The first free voice slot from index 0 upward, or nullptr when all are in use.
Voice* firstFreeVoice(OrganEngine& engine);

// Starts the free slot `voice` for (stop, key) in this engine (see voice_start.hpp). [audio thread]
inline void startVoice(OrganEngine& engine, Voice& voice, int32_t stop, int32_t key) {
    startVoice(VoiceStartSetting{engine.wavetableCache, engine.sampleRate, engine.stopEngaged,
                                 engine.voiceSeed},
               voice, stop, key);
}

// Builds every table the pair can need at the engine's rate. [preparation]
inline void prepareTables(OrganEngine& engine, int32_t stop, int32_t key) {
    prepareTables(engine.wavetableCache, engine.sampleRate, stop, key);
}

}  // namespace kantorel
