// The saved-state chunk, written and read (format in state_chunk.hpp).
#include "state_chunk.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#if defined(_WIN32)
#include <charconv>
#include <cstring>
#endif

namespace kit {
namespace {

#if !defined(_WIN32)
// The "C" locale, made once. Value texts must not follow the process locale: a host running
// under a locale with a decimal comma would otherwise write chunks no other host reads back.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
#else
// Windows has no uselocale; the standard's conversions are locale-free and exact: to_chars
// with a precision writes what printf writes under "C", and from_chars reads a number as
// strtod does under "C", once strtod's leading blanks, '+' sign and "0x" prefix are taken off.
double strtodInCLocale(const char* text) {
    const char* position = text;
    while (*position == ' ' || (*position >= '\t' && *position <= '\r')) ++position;
    bool negative = false;
    if (*position == '+' || *position == '-') negative = *position++ == '-';
    if (*position == '+' || *position == '-') return 0.0;  // one sign only, as strtod
    std::chars_format format = std::chars_format::general;
    if (position[0] == '0' && (position[1] == 'x' || position[1] == 'X')) {
        position += 2;
        format = std::chars_format::hex;
    }
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(position, position + std::strlen(position), value, format);
    if (error == std::errc::result_out_of_range)
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (error != std::errc()) return 0.0;
    (void)end;
    return negative ? -value : value;
}
#endif

// Round half away from zero into the int range (values beyond it saturate).
int32_t roundToInt(float value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(static_cast<double>(value));
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// Decimal integer as C's atoi reads it: leading blanks, an optional sign, digits; anything else
// ends the number, and no digits give 0. Saturates instead of overflowing.
int32_t parseInteger(std::string_view text) {
    size_t position = 0;
    while (position < text.size() &&
           (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r')))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-'))
        negative = text[position++] == '-';
    int64_t magnitude = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[position] - '0'), kLimit);
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// Parses one chunk fed in pieces of any size. Each complete string is handled as soon as its NUL
// arrives, so values are applied in the order they are stored.
class ChunkReader {
public:
    enum class Step { more, done, failed };

    explicit ChunkReader(PluginInstance& instance) : instance_(instance) {}

    Step feed(const uint8_t* data, size_t size) {
        for (size_t position = 0; position < size; ++position) {
            const uint8_t byte = data[position];
            if (!stringOpen_ && byte == kStateChunkTerminator) return Step::done;
            if (byte != 0) {
                if (current_.size() == kStateChunkMaxStringBytes)
                    return fail("a string in the chunk is longer than " +
                                std::to_string(kStateChunkMaxStringBytes) + " bytes");
                current_.push_back(static_cast<char>(byte));
                stringOpen_ = true;
                continue;
            }
            stringOpen_ = false;
            if (!completeString()) return Step::failed;
            current_.clear();
        }
        return Step::more;
    }

    StateChunkResult& result() noexcept { return result_; }

private:
    // initial: nothing read yet; outside: after a program entry or a state section;
    // finished: after the parameter section.
    enum class Section { initial, parameters, state, outside, finished };

    Step fail(std::string message) {
        result_.error = StateChunkError::malformed;
        result_.message = std::move(message);
        return Step::failed;
    }

    bool completeString() {
        if (!inValue_) {
            if (current_ == kStateMarkerParametersBegin)
                return changeSection(Section::parameters,
                                     section_ == Section::initial || section_ == Section::outside);
            if (current_ == kStateMarkerParametersEnd)
                return changeSection(Section::finished, section_ == Section::parameters);
            if (current_ == kStateMarkerStateBegin)
                return changeSection(Section::state,
                                     section_ == Section::initial || section_ == Section::outside);
            if (current_ == kStateMarkerStateEnd)
                return changeSection(Section::outside, section_ == Section::state);
            key_.swap(current_);
            inValue_ = true;
            return true;
        }
        inValue_ = false;
        return completePair();
    }

    bool changeSection(Section next, bool allowed) {
        if (!allowed) {
            fail("marker " + current_ + " out of order");
            return false;
        }
        section_ = next;
        key_.clear();
        return true;
    }

    bool completePair() {
        if (key_ == kStateKeyProgram) {
            if (section_ != Section::initial) {
                fail("program entry after the start of the chunk");
                return false;
            }
            section_ = Section::outside;  // this plug-in has no programs: the value is unused
            return true;
        }
        if (section_ != Section::parameters) return true;  // state keys and strays: ignored
        const auto& parameters = instance_.parameters();
        for (uint32_t index = 0; index < parameters.size(); ++index) {
            const Parameter& parameter = parameters[index];
            if (!isSavedParameter(parameter) || parameter.symbol != key_) continue;
            instance_.setParameterValue(
                index, parseStateValue(current_, (parameter.hints & kParameterIsInteger) != 0));
            ++result_.appliedCount;
            break;
        }
        return true;
    }

    PluginInstance& instance_;
    StateChunkResult result_;
    Section section_ = Section::initial;
    std::string current_;  // the string being collected
    std::string key_;      // the key whose value is being collected
    bool inValue_ = false;
    bool stringOpen_ = false;  // at least one byte of the current string has arrived
};

}  // namespace

std::string formatStateValue(float value, bool integer) {
    char text[64];
#if defined(_WIN32)
    if (integer) {
        std::snprintf(text, sizeof text, "%d", roundToInt(value));
        return text;
    }
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                       std::chars_format::general, 12);
    return std::string(text, written.ptr);
#else
    const locale_t previous = uselocale(cLocale());
    if (integer)
        std::snprintf(text, sizeof text, "%d", roundToInt(value));
    else
        std::snprintf(text, sizeof text, "%.12g", static_cast<double>(value));
    uselocale(previous);
    return text;
#endif
}

float parseStateValue(std::string_view text, bool integer) {
    if (integer) return static_cast<float>(parseInteger(text));
    const std::string terminated(text);
#if defined(_WIN32)
    const double value = strtodInCLocale(terminated.c_str());
#else
    const double value = strtod_l(terminated.c_str(), nullptr, cLocale());
#endif
    // Not a finite single-precision number ("nan", "inf", "1e400", "1e39"): treated like any
    // other text that is no number, so a damaged chunk cannot put NaN or infinity into the
    // plug-in's cells (it would reach the host's mix as NaN audio).
    if (!std::isfinite(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return 0.0f;
    return static_cast<float>(value);
}

std::string writeStateChunk(const PluginInstance& instance) {
    std::string chunk;
    chunk.append(kStateMarkerParametersBegin).push_back('\0');
    const auto& parameters = instance.parameters();
    for (uint32_t index = 0; index < parameters.size(); ++index) {
        const Parameter& parameter = parameters[index];
        if (!isSavedParameter(parameter)) continue;
        chunk.append(parameter.symbol).push_back('\0');
        chunk.append(formatStateValue(instance.getParameterValue(index),
                                      (parameter.hints & kParameterIsInteger) != 0));
        chunk.push_back('\0');
    }
    chunk.append(kStateMarkerParametersEnd).push_back('\0');
    chunk.push_back(static_cast<char>(kStateChunkTerminator));
    chunk.push_back('\0');
    return chunk;
}

StateChunkResult writeStateChunk(const PluginInstance& instance, const StateWriteFunction& write) {
    const std::string chunk = writeStateChunk(instance);
    StateChunkResult result;
    size_t done = 0;
    while (done < chunk.size()) {
        const size_t remaining = chunk.size() - done;
        const int32_t size =
            static_cast<int32_t>(std::min<size_t>(remaining, std::numeric_limits<int32_t>::max()));
        int32_t written = 0;
        const int32_t code =
            write(reinterpret_cast<const uint8_t*>(chunk.data() + done), size, &written);
        if (code != 0) {
            result.error = StateChunkError::stream;
            result.streamCode = code;
            result.message = "the stream refused the chunk (error " + std::to_string(code) + ")";
            return result;
        }
        if (written <= 0 || written > size) {
            result.error = StateChunkError::malformed;
            result.message = "the stream accepted no bytes of the chunk";
            return result;
        }
        done += static_cast<size_t>(written);
    }
    return result;
}

StateChunkResult readStateChunk(PluginInstance& instance, const StateReadFunction& read) {
    ChunkReader reader(instance);
    uint8_t buffer[kStateChunkReadSize];
    for (;;) {
        int32_t delivered = 0;
        const int32_t code = read(buffer, kStateChunkReadSize, &delivered);
        if (code != 0) {
            StateChunkResult& result = reader.result();
            result.error = StateChunkError::stream;
            result.streamCode = code;
            result.message =
                "the stream failed while reading the chunk (error " + std::to_string(code) + ")";
            return result;
        }
        if (delivered <= 0) {
            StateChunkResult& result = reader.result();
            result.error = StateChunkError::malformed;
            result.message = "the chunk ends before its terminator";
            return result;
        }
        // A stream that claims more than it was asked for is not trusted beyond the buffer.
        const size_t size = static_cast<size_t>(std::min(delivered, kStateChunkReadSize));
        const ChunkReader::Step step = reader.feed(buffer, size);
        if (step != ChunkReader::Step::more) return reader.result();
    }
}

StateChunkResult readStateChunk(PluginInstance& instance, std::string_view bytes,
                                int32_t readSize) {
    size_t position = 0;
    const size_t pieceSize = static_cast<size_t>(std::max<int32_t>(readSize, 1));
    return readStateChunk(instance, [&](uint8_t* buffer, int32_t capacity, int32_t* bytesRead) {
        const size_t count =
            std::min({pieceSize, static_cast<size_t>(capacity), bytes.size() - position});
        std::copy_n(bytes.data() + position, count, reinterpret_cast<char*>(buffer));
        position += count;
        *bytesRead = static_cast<int32_t>(count);
        return 0;
    });
}

}  // namespace kit
