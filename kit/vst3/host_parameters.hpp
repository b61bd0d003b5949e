// How the host sees the plug-in's parameters: the 23 host ids (three read-only ids for buffer
// size, sample rate and latency, then plug-in index + 3) and the rules between the host's
// normalised values 0..1 and the plug-in's own ranges. Shared by the component and the
// controller so both apply the same snapping and no-change rules.
#pragma once

#include <cstdint>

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

// The held-notes output and other output parameters are reported when their normalised value
// moved by at least the single-precision epsilon.
inline constexpr double kOutputChangeThreshold = 1.1920929e-7;

// Two normalised host values closer than this leave a continuous parameter unchanged.
inline constexpr double kNormalisedNoChange = 0.0000001;

// Normalised host value -> plain value: min + n * (max - min), clamped to the range (n at or
// below 0 gives the minimum, at or above 1 the maximum, NaN the minimum); a boolean snaps to the
// maximum above the middle of its range and to the minimum otherwise; an integer is rounded half
// away from zero. [any thread]
double plainFromNormalised(const Parameter& parameter, double normalised) noexcept;

// Plain value -> normalised: (value - min) / (max - min), clamped to 0..1. [any thread]
double normalisedFromPlain(const Parameter& parameter, double plain) noexcept;

// True when a host value would change the parameter whose current normalised value is given:
// a different boolean state, a different rounded integer, or a normalised value more than
// kNormalisedNoChange away. [any thread]
bool hostValueChanges(const Parameter& parameter, double currentNormalised,
                      double newNormalised) noexcept;

// True when an output's normalised value moved far enough to be reported. [audio thread]
inline bool outputValueChanged(double lastReported, double current) noexcept {
    const double difference = current - lastReported;
    return difference >= kOutputChangeThreshold || -difference >= kOutputChangeThreshold;
}

}  // namespace kit::vst3
