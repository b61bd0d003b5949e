// Host value rules and value texts (see host_values.hpp).
#include "host_values.hpp"

#include <charconv>
#include <cmath>

namespace kit {

double plainFromNormalised(const Parameter& parameter, double normalised) noexcept {
    const double minimum = parameter.ranges.min;
    const double maximum = parameter.ranges.max;
    double plain;
    // The test is written as !(n > 0) so that NaN, 0 and negatives all give the minimum; for
    // example, with a range of -12..12, n = 0.25 gives -12 + 0.25 * 24 = -6.
    if (!(normalised > 0.0))
        plain = minimum;
    else if (normalised >= 1.0)
        plain = maximum;
    else
        plain = minimum + normalised * (maximum - minimum);
    // The comparison is strict, so the exact middle snaps to the minimum: in a 0..1 range, 0.5
    // gives 0 and 0.51 gives 1.
    if ((parameter.hints & kParameterIsBoolean) != 0)
        return plain > (minimum + maximum) * 0.5 ? maximum : minimum;
    // std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if ((parameter.hints & kParameterIsInteger) != 0) return std::round(plain);
    return plain;
}

double normalisedFromPlain(const Parameter& parameter, double plain) noexcept {
    const double minimum = parameter.ranges.min;
    const double maximum = parameter.ranges.max;
    // An empty or inverted range gives 0, which avoids a division by zero.
    if (!(maximum > minimum)) return 0.0;
    const double normalised = (plain - minimum) / (maximum - minimum);
    if (!(normalised > 0.0)) return 0.0;
    return normalised >= 1.0 ? 1.0 : normalised;
}

double plainInRange(const Parameter& parameter, double plain) noexcept {
    // Booleans and integers go through normalised and back, so they snap exactly as host values
    // do: with an integer range of 0..10, 3.6 gives 0.36, then 3.6, then 4.
    if ((parameter.hints & (kParameterIsBoolean | kParameterIsInteger)) != 0)
        return plainFromNormalised(parameter, normalisedFromPlain(parameter, plain));
    const double minimum = parameter.ranges.min;
    const double maximum = parameter.ranges.max;
    // NaN fails this test and gives the minimum; a continuous value inside the range skips the
    // round trip, so it is kept exactly.
    if (!(plain > minimum)) return minimum;
    return plain < maximum ? plain : maximum;
}

bool hostValueChanges(const Parameter& parameter, double currentNormalised,
                      double newNormalised) noexcept {
    // Stepped values are compared after snapping: with an integer range of 0..10, both 0.31 and
    // 0.34 give 3, so neither is a change.
    if ((parameter.hints & (kParameterIsBoolean | kParameterIsInteger)) != 0)
        return plainFromNormalised(parameter, currentNormalised) !=
               plainFromNormalised(parameter, newNormalised);
    // The test is negated so that a NaN difference counts as a change.
    return !(std::fabs(newNormalised - currentNormalised) <= kNormalisedNoChange);
}

std::string valueText(double plain, bool whole) {
    char text[64];
    // to_chars: the same text under every locale.
    const auto written =
        whole ? std::to_chars(text, text + sizeof text, std::lround(plain))
              : std::to_chars(text, text + sizeof text, plain, std::chars_format::fixed, 2);
    return std::string(text, written.ptr);
}

std::string parameterValueText(const Parameter& parameter, double plain) {
    return valueText(plain, (parameter.hints & (kParameterIsBoolean | kParameterIsInteger)) != 0);
}

std::optional<double> valueFromText(std::string_view text) noexcept {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text.remove_prefix(first);
    // Only one '+' is skipped because from_chars rejects a leading '+'; "++5" still fails.
    if (text.front() == '+') text.remove_prefix(1);
    double plain = 0.0;
    // Trailing text is left unread: "12 dB" gives 12.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), plain);
    // from_chars accepts "inf" and "nan", so they are rejected here.
    if (parsed.ec != std::errc() || !std::isfinite(plain)) return std::nullopt;
    return plain;
}

}  // namespace kit
