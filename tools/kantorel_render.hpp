// kantorel-render's parts that stand apart from its main: reading a Standard MIDI File into
// timed events, placing them on sample frames, and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kantorel::render {

// One event for the plug-in: its time from the start of the file and its bytes (running status
// already expanded, meta events left out).
struct TimedEvent {
    double seconds = 0.0;
    std::vector<uint8_t> bytes;
};

struct MidiReadResult {
    std::vector<TimedEvent> events;  // in file order: by time, ties in track then event order
    std::string error;               // empty on success
    bool zeroTempo = false;          // a tempo event gives 0 µs per quarter note (and is ignored)
};

// Reads format 0 or 1 files with their tempo map. A missing, unreadable, oversized or malformed
// file gives an error naming the problem; nothing is thrown.
MidiReadResult readMidiFile(const std::string& path);

// The same for a file already in memory; `path` only names it in the errors.
MidiReadResult readMidiBytes(const std::string& bytes, const std::string& path);

// The frame of a time: round(seconds x rate), halves away from zero.
uint64_t eventFrame(double seconds, double sampleRate);

enum class SampleFormat { float32, pcm24 };

// A parameter written at a time of the file (--at): before the block that holds that time, as a
// host's automation point acts from the start of its block.
struct TimedChange {
    double seconds = 0.0;
    uint32_t parameter = 0;  // index into the parameter table; a saved parameter
    float value = 0.0f;      // in the parameter's range
};

struct RenderOptions {
    std::string inputPath;
    std::string outputPath;
    double sampleRate = 48000.0;
    uint32_t blockFrames = 512;
    std::optional<std::vector<std::string>> stops;  // symbols of the drawn stops
    std::optional<float> volume;                    // 0..100
    std::optional<float> reverbSize;                // 0..100
    std::optional<bool> reverbOn;
    double tailSeconds = 4.0;
    std::string statePath;      // applied first when set
    std::string saveStatePath;  // written when set
    SampleFormat format = SampleFormat::float32;
    bool keepLatency = false;  // write the plug-in's stream as it comes, look-ahead delay included
    bool realtime = false;     // process as a live host does, not offline
    std::vector<TimedChange> changes;  // in the order given
    std::string plotPath;              // the picture written beside the WAV when set
    uint32_t plotWidth = 1200;
    int threads = 0;  // threads lent to the engine; 0: the machine's cores
    bool help = false;
    bool version = false;
};

struct ParseResult {
    RenderOptions options;
    std::string error;  // empty on success
};

// Parses argv[1..argc). Option values are checked for form and range here; stop symbols are
// checked against the plug-in's parameters by the caller.
ParseResult parseArguments(int argc, const char* const* argv);

// The text --help prints.
const char* usageText();

}  // namespace kantorel::render
