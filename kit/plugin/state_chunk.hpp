// The saved-state chunk: the parameter texts a host stores with its project, written and read.
//
// Layout (every string followed by one NUL byte):
//   "__dpf_parameters_begin__", then per saved parameter (neither output nor trigger, in index
//   order) its symbol and its value text, then "__dpf_parameters_end__", then 0xFE, then 0x00.
// Value texts are "%.12g" of the value widened to double, always with a "." decimal point
// whatever the process locale is ("%d" after rounding half away from zero for integer
// parameters).
//
// The reader also accepts a "__dpf_program__" entry before any section and a
// "__dpf_state_begin__" / "__dpf_state_end__" section, both read and ignored. Strings may span
// the stream's reads. A malformed chunk ends the reading with an error; the values applied
// before the fault stay applied (the format applies each pair as it is read), nothing after it
// is applied.
//
// Byte streams are plain functions, so the same code serves the VST3 component (through its
// IBStream adapter), the offline renderer's chunk files and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "plugin.hpp"

namespace kit {

// Reads up to `capacity` bytes into `buffer` and stores the count delivered in `bytesRead`.
// Returns 0 on success, any other value is the stream's own error code and is handed back.
using StateReadFunction =
    std::function<int32_t(uint8_t* buffer, int32_t capacity, int32_t* bytesRead)>;
// Writes up to `size` bytes and stores the count accepted in `bytesWritten`. Returns 0 on
// success or the stream's own error code.
using StateWriteFunction =
    std::function<int32_t(const uint8_t* data, int32_t size, int32_t* bytesWritten)>;

enum class StateChunkError : uint8_t {
    none,       // the whole chunk was read or written
    stream,     // the stream reported an error; its code is in streamCode
    malformed,  // a marker out of order, an oversized string, or the stream ended early
};

struct StateChunkResult {
    StateChunkError error = StateChunkError::none;
    int32_t streamCode = 0;     // the stream's code when error == stream
    uint32_t appliedCount = 0;  // values passed to setParameterValue (reading only)
    std::string message;        // what went wrong, for people; empty when ok

    bool ok() const noexcept { return error == StateChunkError::none; }
};

// Strings longer than this can be neither a symbol, a marker nor a sensible value text; a chunk
// holding one is treated as damaged rather than buffered without bound.
inline constexpr size_t kStateChunkMaxStringBytes = 4096;

// The reader's stream buffer: how many bytes one read asks for.
inline constexpr int32_t kStateChunkReadSize = 512;

// The markers of the format, exactly as stored.
inline constexpr std::string_view kStateMarkerParametersBegin = "__dpf_parameters_begin__";
inline constexpr std::string_view kStateMarkerParametersEnd = "__dpf_parameters_end__";
inline constexpr std::string_view kStateMarkerStateBegin = "__dpf_state_begin__";
inline constexpr std::string_view kStateMarkerStateEnd = "__dpf_state_end__";
inline constexpr std::string_view kStateKeyProgram = "__dpf_program__";
inline constexpr uint8_t kStateChunkTerminator = 0xFE;

// The complete chunk for the instance's current values, final NUL included.
// [UI thread] (reads the parameter cells; safe while the audio thread runs)
std::string writeStateChunk(const PluginInstance& instance);

// Writes the chunk to a stream, calling `write` again with the remainder until every byte is
// accepted. A write error is returned as it came; a write that accepts no bytes is malformed.
// [UI thread]
StateChunkResult writeStateChunk(const PluginInstance& instance, const StateWriteFunction& write);

// Reads a chunk from a stream and applies its values through setParameterValue, unchanged and
// unclamped (a text that is no finite number gives 0). [UI thread]
StateChunkResult readStateChunk(PluginInstance& instance, const StateReadFunction& read);

// Reads a chunk held in memory, handed to the reader `readSize` bytes at a time. [UI thread]
StateChunkResult readStateChunk(PluginInstance& instance, std::string_view bytes,
                                int32_t readSize = kStateChunkReadSize);

// The value text of one parameter value as the chunk stores it ("%.12g" or "%d", C locale).
// [any thread]
std::string formatStateValue(float value, bool integer);
// A value text back to the value passed to the plug-in. [any thread]
float parseStateValue(std::string_view text, bool integer);

}  // namespace kit
