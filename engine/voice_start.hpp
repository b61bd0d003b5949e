// Turning a (stop, key) pair into a sounding voice, and building its tables in advance.
#pragma once

#include <array>
#include <cstdint>

#include "stop_table.hpp"
#include "wavetable.hpp"

namespace kantorel {

struct Voice;

// What a voice start reads and advances of the engine it plays in. The engine hands it over in
// its own startVoice, so that this file needs nothing above it.
struct VoiceStartSetting {
    WavetableCache& tables;
    double sampleRate;
    const std::array<bool, kStopCount>& stopEngaged;  // for the chiff's share among the stops
    uint32_t& voiceSeed;                              // advanced once per started voice
};

// Pitch and ranks of a stop on a key, shared by voice start and table preparation.
struct StopPitch {
    bool sounds = false;  // false: above the stop's key limit
    int32_t soundingNote = 0;
    double ratioOfA4 = 0.0;  // v = 2^((n - 69) / 12)
    double frequency = 0.0;  // f = 440 v
    int32_t rankCount = 0;
    double rankRatio[3] = {};
    float rankGain[3] = {};
};

// Preconditions (asserted in debug builds): 0 <= stop < 16, 0 <= key < 128.
StopPitch stopPitch(int32_t stop, int32_t key);

// Resets the free slot `voice` and starts it for (stop, key); leaves it and voiceSeed untouched
// when the stop does not sound on the key. Allocates nothing once the tables exist.
// [audio thread]
void startVoice(const VoiceStartSetting& setting, Voice& voice, int32_t stop, int32_t key);

// Builds (through the cache) every table the pair can need at the rate. Touches no voice.
// [preparation]
void prepareTables(WavetableCache& tables, double sampleRate, int32_t stop, int32_t key);

// The stop's stereo offset, (h mod 9) * 0.01 from a hash of its symbol.
float panOffsetFor(int32_t stop);

}  // namespace kantorel
