// How the host sees the plug-in's parameters: the 23 host ids (three read-only ids for buffer
// size, sample rate and latency, then plug-in index + 3). The rules between the host's normalised
// values 0..1 and the plug-in's own ranges are the kit's (host_values.hpp), so the component, the
// controller and every other adapter apply the same snapping and no-change rules.
#pragma once

#include <cstdint>

#include "host_values.hpp"
#include "plugin.hpp"

namespace kit::vst3 {

inline constexpr uint32_t kParameterIdBufferSize = 0;
inline constexpr uint32_t kParameterIdSampleRate = 1;
inline constexpr uint32_t kParameterIdLatency = 2;
inline constexpr uint32_t kFirstPluginParameterId = 3;

// Ranges given to the three read-only ids, so that hosts can show them.
inline constexpr double kBufferSizeMaximum = 32768.0;
inline constexpr double kSampleRateMaximum = 384000.0;
inline constexpr double kLatencyMaximum = 65536.0;

}  // namespace kit::vst3
