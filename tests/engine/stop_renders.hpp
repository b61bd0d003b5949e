// The renders that compare the engine's own maths with the standard library's: each stop alone
// (room on), three keys struck, held through attack and sustain, then released. Shared by the test
// and by the program that renders the same with the engine built on the standard library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine_test_support.hpp"
#include "organ_engine.hpp"

namespace kantorel::testing_support {

inline constexpr int kStopRenderHeldFrames = 48000;     // 1 s: attack, chiff, sustain
inline constexpr int kStopRenderReleaseFrames = 12000;  // release and the room's tail start
inline constexpr int kStopRenderFrames = kStopRenderHeldFrames + kStopRenderReleaseFrames;
inline constexpr int kStopRenderBlock = 500;  // divides both lengths

// Left then right, kStopRenderFrames each, for one stop at 48 kHz.
inline std::vector<float> renderStop(int stop) {
    auto engine = std::make_unique<OrganEngine>();
    applyNewPluginSettings(*engine, true);
    engine->stopEngaged = {};
    engine->stopEngaged[static_cast<size_t>(stop)] = true;
    prepare(*engine, 48000.0);
    for (int key : {24, 60, 91})
        if (Voice* voice = firstFreeVoice(*engine)) startVoice(*engine, *voice, stop, key);
    std::vector<float> out(2 * kStopRenderFrames);
    float* left = out.data();
    float* right = out.data() + kStopRenderFrames;
    for (int at = 0; at < kStopRenderFrames; at += kStopRenderBlock) {
        if (at == kStopRenderHeldFrames)
            for (Voice& voice : engine->voices) releaseVoice(voice);
        render(*engine, left + at, right + at, kStopRenderBlock);
    }
    return out;
}

}  // namespace kantorel::testing_support
