// Host parameter rules (see host_parameters.hpp).
#include "host_parameters.hpp"

#include <cmath>

namespace kit::vst3 {

// Input outside 0..1 is clamped to the range ends before any snapping; e.g. range 0..10 with the
// integer hint and normalised 0.34 gives plain 3.4, rounded to 3.
double plainFromNormalised(const Parameter& parameter, double normalised) noexcept {
    const double minimum = parameter.ranges.min;
    const double maximum = parameter.ranges.max;
    double plain;
    // The negated comparison also sends NaN to the minimum.
    if (!(normalised > 0.0))
        plain = minimum;
    else if (normalised >= 1.0)
        plain = maximum;
    else
        plain = minimum + normalised * (maximum - minimum);
    if ((parameter.hints & kParameterIsBoolean) != 0)
        return plain > (minimum + maximum) * 0.5 ? maximum : minimum;
    if ((parameter.hints & kParameterIsInteger) != 0) return std::round(plain);
    return plain;
}

double normalisedFromPlain(const Parameter& parameter, double plain) noexcept {
    const double minimum = parameter.ranges.min;
    const double maximum = parameter.ranges.max;
    // A zero-width, inverted or NaN range has no position to map to and reads as 0.
    if (!(maximum > minimum)) return 0.0;
    const double normalised = (plain - minimum) / (maximum - minimum);
    if (!(normalised > 0.0)) return 0.0;
    return normalised >= 1.0 ? 1.0 : normalised;
}

bool hostValueChanges(const Parameter& parameter, double currentNormalised,
                      double newNormalised) noexcept {
    // Stepped parameters change only when the snapped plain value differs, so moves within one
    // step are ignored.
    if ((parameter.hints & (kParameterIsBoolean | kParameterIsInteger)) != 0)
        return plainFromNormalised(parameter, currentNormalised) !=
               plainFromNormalised(parameter, newNormalised);
    return !(std::fabs(newNormalised - currentNormalised) <= kNormalisedNoChange);
}

}  // namespace kit::vst3
