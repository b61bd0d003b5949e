// The whole-organ workloads the engine's figures are taken on, shared by bench_engine and the
// side-by-side comparison of two builds (voices_ab/).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "organ_engine.hpp"
#include "parameters.hpp"

namespace kantorel::bench {

// An engine with the volume and room a new plug-in hands it (the parameter table's defaults);
// each figure then draws its stops and sets its room size.
inline std::unique_ptr<OrganEngine> engineAsThePlugInMakesIt() {
    auto engine = std::make_unique<OrganEngine>();
    engine->volume = kParameterTable[kParameterVolume].defaultValue * 0.01f;
    engine->reverb.enabled = kParameterTable[kParameterReverbOn].defaultValue > 0.5f;
    engine->reverb.size = kParameterTable[kParameterReverbSize].defaultValue;
    return engine;
}

// The two workloads a whole organ is judged by, in host-sized blocks at a rate, all 16 stops
// drawn, room size 100 unless given (roomSize 0: the room off, for the voices alone):
// - held: 32 keys held from C2 up (499 voices);
// - moving: 40 keys from C2 up, each struck again every 125 ms, one key after another at even
//   spacing (a key every 3.125 ms), so that the pool stays full at 512 voices and most voices
//   are in their attack, chiff or release. A strike releases the key's voices and starts the
//   stops on free slots, as the plug-in does: no voice is stolen.
struct Workload {
    std::unique_ptr<OrganEngine> engine = engineAsThePlugInMakesIt();
    double rate = 48000.0;
    int64_t sample = 0;     // samples rendered so far
    int64_t nextEvent = 0;  // index of the next strike (moving)
    bool moving = false;

    static constexpr int32_t kFirstKey = 36;
    static constexpr int32_t kMovingKeys = 40;
    static constexpr double kRestrikeSeconds = 0.125;

    void strike(int32_t key) {
        OrganEngine& organ = *engine;
        if (organ.keyMap.held[static_cast<size_t>(key)]) {
            for (Voice& voice : organ.voices)
                if (voice.active && !voice.releasing && voice.key == key) releaseVoice(voice);
        }
        organ.keyMap.held[static_cast<size_t>(key)] = 1;
        for (int32_t stop = 0; stop < kStopCount; ++stop) {
            if (!organ.stopEngaged[static_cast<size_t>(stop)]) continue;
            if (Voice* voice = firstFreeVoice(organ)) startVoice(organ, *voice, stop, key);
        }
    }

    int64_t eventSample(int64_t event) const {
        return static_cast<int64_t>(static_cast<double>(event) * kRestrikeSeconds * rate /
                                    kMovingKeys);
    }

    Workload(bool isMoving, double sampleRate, bool roomOn = true, float roomSize = 100.0f)
        : rate(sampleRate), moving(isMoving) {
        engine->stopEngaged.fill(true);
        engine->reverb.size = roomSize;
        engine->reverb.enabled = roomOn;
        prepare(*engine, rate);
        if (!moving)
            for (int32_t k = 0; k < 32; ++k) strike(kFirstKey + k);
    }

    // One host block: rendered in pieces split at the strikes that fall inside it.
    void block(float* left, float* right, uint32_t frames) {
        uint32_t position = 0;
        if (moving) {
            for (int64_t at = eventSample(nextEvent); at < sample + frames;
                 at = eventSample(++nextEvent)) {
                const uint32_t target = static_cast<uint32_t>(std::max<int64_t>(at - sample, 0));
                if (position < target) {
                    render(*engine, left + position, right + position, target - position);
                    position = target;
                }
                strike(kFirstKey + static_cast<int32_t>(nextEvent % kMovingKeys));
            }
        }
        if (position < frames)
            render(*engine, left + position, right + position, frames - position);
        sample += frames;
    }
};

}  // namespace kantorel::bench
