// Timbre recipes of the nine pipe families, looked up by model letter.
#pragma once

#include <cstdint>
#include <vector>

namespace kantorel {

struct Rank {
    float ratio = 1.0f;  // frequency ratio to the note
    float gain = 1.0f;   // relative gain
};

// A float field documented with a "zero means" default takes that default when it is exactly 0.
struct PipeModel {
    std::vector<float> harmonics;  // amplitudes of harmonics 1, 2, ...; empty for formant models
    std::vector<Rank> ranks;       // empty: one rank of ratio 1 and gain 1
    bool formant = false;
    float formantCenter = 0.0f;    // Hz
    float formantWidth = 0.0f;     // Hz
    int32_t formantHarmonics = 0;  // harmonics 1 .. formantHarmonics - 1 are generated
    float oddBoost = 0.0f;         // 0: no odd/even shaping
    float attack = 0.05f;          // s
    float chiff = 0.0f;
    float noiseLevel = 0.0f;  // 0: 0.25 * chiff
    float chiffPitch = 0.0f;  // 0: 3
    float chiffQ = 0.0f;      // 0: 2.5
    bool breathy = false;
    float vibratoDepth = 0.0f;   // cents; 0: no vibrato
    float vibratoRate = 0.0f;    // Hz; 0: 4.5 Hz
    float tremoloDepth = 0.0f;   // percent; 0: no tremolo
    float overshoot = 0.0f;      // 0: 1.12
    float overshootTime = 0.0f;  // s; 0: 0.09
    float onsetBend = 0.0f;      // cents; > 0 also turns the reed attack transient on
    float drive = 0.0f;          // 0: no saturation
    float directness = 0.0f;
};

// The recipe for a model letter ('A'..'H', 'J'). The map is built once, on first use, under the
// language's thread-safe static initialisation; entries never move. Any other letter is a
// programming error and throws std::out_of_range.
const PipeModel& modelFor(int32_t letter);

}  // namespace kantorel
