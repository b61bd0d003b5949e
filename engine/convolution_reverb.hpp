// The room: a synthetic two-channel impulse response played by a zero-latency partitioned
// convolution (a 512-tap direct head, then uniform 512-sample partitions by overlap-save with a
// 1024-point radix-2 transform and a frequency-domain delay line).
//
// Allocation: the transform tables at the first switch-on, the response and partition spectra at
// every rebuild, the transform work arrays at their first use. processSample / processPartition
// allocate nothing once those exist.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "render_workers.hpp"
#include "room_transform.hpp"

namespace kantorel {

inline constexpr int kRoomFftSize = 1024;
// 1 / 1024: the inverse transform is unscaled; the partition step applies this when reading its
// output.
inline constexpr double kInverseTransformScale = 0.0009765625;
inline constexpr int kRoomBlock = 512;  // head length and partition length
inline constexpr int kRoomNyquistBin = kRoomFftSize / 2;
inline constexpr int kRoomBins = kRoomNyquistBin + 1;   // bins 0 (DC) .. 512 (Nyquist)
inline constexpr int kSpectrumDoubles = 2 * kRoomBins;  // interleaved re, im

// The switch and size start off and at 0: the owner hands the room its settings (the plug-in, its
// parameters' defaults) before the first rebuild.
struct ConvolutionReverb {
    bool enabled = false;
    float size = 0.0f;
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    std::vector<float> headTaps[2];
    std::vector<float> headHistory;
    int32_t headIndex = 0;
    bool headActive = false;
    double sampleRate = 48000.0;
    RoomTransform transform;  // kRoomFftSize points once the room was first switched on
    std::vector<double> partitionSpectra[2];
    std::vector<double> spectrumHistory;
    std::vector<double> inputBuffer;
    std::vector<float> wetOut[2];
    int32_t partitionCount = 0;  // 0: nothing loaded
    int32_t historyPos = 0;
    int32_t blockPos = 0;
    // The partition step skips the products of input spectra that are all zero: with every
    // partition value finite such a product is a zero, and adding a zero leaves a sum that
    // started at +0 exactly as it was. silentBlocks counts the newest slots of spectrumHistory
    // known to be zero (the delay line's first terms); spectraFinite says whether the partitions
    // allow the skip.
    int32_t silentBlocks = 0;
    bool spectraFinite = false;
    // The size and rate the loaded response was synthesised for (NaN until a rebuild loads one):
    // a restart at the same ones keeps it and only clears the history (restartRoom).
    float builtSize = std::numeric_limits<float>::quiet_NaN();
    double builtSampleRate = std::numeric_limits<double>::quiet_NaN();
    // The transforms' work arrays: two of kRoomFftSize each, one per channel when the channels
    // are transformed back on threads of their own.
    std::vector<double> workRe;
    std::vector<double> workIm;
    // 513 complex bins per channel, left then right, each from a cache line's start.
    std::vector<double> accumulator;
    // Offline only: the threads running the partition step that ended the last chunk, until it
    // is waited for (finishPartitionStep); nullptr when none runs.
    RenderWorkers* stepInBackground = nullptr;
};

struct WetPair {
    float left = 0.0f;
    float right = 0.0f;
};

inline bool hasImpulseResponse(const ConvolutionReverb& room) { return room.partitionCount != 0; }

// A size from a damaged saved state may be out of range or not a number; the room is built from
// the size brought into 0..100 (not a number counts as 0), so that the response never exceeds
// 6.5 s and the dry gain never goes negative.
inline float roomSizeInRange(float size) {
    if (!(size >= 0.0f)) return 0.0f;
    if (size > 100.0f) return 100.0f;
    return size;
}

// Length in samples of the response for a size and rate: floor((s * 5.3 + 1.2) * rate).
int64_t impulseResponseLength(float size, double sampleRate);

// The work arrays of a synthesis, for a caller that builds many rooms (the room builder's worker):
// kept from one build to the next, they take their largest size once, and later builds allocate
// and free nothing of that size. Scratch: every synthesis overwrites them.
struct ResponseScratch {
    std::vector<double> envelope;
    std::vector<double> coefficient;
    std::vector<uint8_t> audible;
    std::vector<float> left;
    std::vector<float> right;
};

// Synthesises the two channels of the response for a size and rate (size as stored by the room).
void synthesizeImpulseResponse(float size, double sampleRate, std::vector<float>& left,
                               std::vector<float>& right);
// The same into scratch.left and scratch.right.
void synthesizeImpulseResponse(float size, double sampleRate, ResponseScratch& scratch);

// Applies the switch and size and rebuilds: off sets the gains only; on synthesises and loads a
// fresh response and clears all convolution state. Allocates.
void rebuildRoom(ConvolutionReverb& room, bool enabled, float size, double sampleRate);
// The same with the synthesis's work arrays kept by the caller.
void rebuildRoom(ConvolutionReverb& room, bool enabled, float size, double sampleRate,
                 ResponseScratch& scratch);

// What rebuildRoom does with the room's own enabled and size at this rate, except that a response
// already synthesised for that size and rate is kept and only the history is cleared: the same
// state, bit for bit, without the synthesis. [activation; never during render]
void restartRoom(ConvolutionReverb& room, double sampleRate);

// Replaces the response (two channels of length samples) and clears all convolution state.
void loadImpulseResponse(ConvolutionReverb& room, const float* const channels[2], int64_t length,
                         float gain);

// One send sample in (before wetGain), the wet pair out. Only while enabled and loaded. workers:
// threads lent to the partition step (offline rendering), or nullptr. inBackground: a partition
// step this sample ends runs on one of the workers (startInBackground) while the caller goes on;
// nothing of the room's may be read until finishPartitionStep. The room's other functions call it
// first (but processPartition, which the step itself runs); processSample does not, as it runs
// for every sample: its caller waits before the next one. So for a chunk's last sample only.
WetPair processSample(ConvolutionReverb& room, float send, RenderWorkers* workers = nullptr,
                      bool inBackground = false);

// Waits for a partition step running in the background, if one does. [the rendering thread]
void finishPartitionStep(ConvolutionReverb& room);

// Gives the transform work arrays and the accumulator their fixed lengths now, so that the first
// partition step allocates nothing. Their contents are scratch: every step overwrites them
// before reading. [activation]
void prepareWorkArrays(ConvolutionReverb& room);

// Runs after every 512th sample: transforms the block, multiplies the delay line of spectra with
// the partitions, and fills wetOut for the next block. While the send has been silent, the
// silent blocks are not multiplied, so an instance that plays nothing costs next to nothing. Two
// bins per register where AVX2 is present (see vector_width.hpp), one otherwise; the same bits
// either way, and with threads lent (workers, else nullptr), where each channel's half of the
// step runs as a task of its own.
void processPartition(ConvolutionReverb& room, RenderWorkers* workers = nullptr);

}  // namespace kantorel
