// How hosts see parameter values, whatever the format: the rules between a host's normalised
// values 0..1 and a parameter's own range (snapping, rounding, clamping, when a value changes
// nothing), and the value texts a host shows. Every adapter applies the same rules, so a value
// and its text are the same in every host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugin.hpp"

namespace kit {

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

// Plain value -> normalised: (value - min) / (max - min), clamped to 0..1 (NaN gives 0).
// [any thread]
double normalisedFromPlain(const Parameter& parameter, double plain) noexcept;

// A plain value from a host whose values are plain (not normalised): clamped to the range (NaN
// gives the minimum), a boolean snapped and an integer rounded as plainFromNormalised does; a
// continuous value inside the range is kept exactly. [any thread]
double plainInRange(const Parameter& parameter, double plain) noexcept;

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

// The text a host shows for a plain value: a whole number (rounded half away from zero) for
// boolean and integer parameters and wherever `whole` is asked for, otherwise two decimals. The
// same text under every locale. [any thread; allocates]
std::string valueText(double plain, bool whole);
std::string parameterValueText(const Parameter& parameter, double plain);

// A text typed by a user back to a plain number: leading blanks and one '+' are skipped, the rest
// must start with a decimal number (read under no locale); anything after it is ignored. No
// number, or one that is not finite, gives nothing. Not clamped. [any thread]
std::optional<double> valueFromText(std::string_view text) noexcept;

}  // namespace kit
