// kantorel-render: plays a MIDI file through the plug-in as a host would and writes a WAV file.
//
// The host's part, in order: create the plug-in (its parameters described once), apply a saved
// state, then the command-line settings through setParameterValue, activate at the chosen rate,
// and run blocks of --block frames, each with the events that fall into it. Output files are
// written under a temporary name beside the target and renamed only when complete.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_output.hpp"
#include "kantorel_render.hpp"
#include "parameters.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"

namespace {

using namespace kantorel::render;
using kantorel::findParameter;
using kantorel::kParameterTable;
using kantorel::tools::AtomicOutput;

constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;
// A RIFF size field is 32 bits; leave room for the header.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 4096;

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted.store(true); }

int fail(const std::string& message) {
    std::fprintf(stderr, "kantorel-render: %s\n", message.c_str());
    return kExitError;
}

// A saved state is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxStateFileBytes = 1024 * 1024;

bool readStateFile(const std::string& path, std::string& bytes, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open state file '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(file.gcount()));
        if (bytes.size() > kMaxStateFileBytes) {
            error = "state file '" + path + "' is too large to be a saved state";
            return false;
        }
    }
    if (file.bad()) {
        error = "cannot read state file '" + path + "'";
        return false;
    }
    return true;
}

double levelDbfs(float peak) {
    return peak <= 1e-12f ? -240.0 : 20.0 * std::log10(static_cast<double>(peak));
}

class ProgressBar {
public:
    explicit ProgressBar(uint64_t totalFrames)
        : totalFrames_(totalFrames), enabled_(::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    // Drawn only once the render has taken a second, at most ten times a second.
    void update(uint64_t doneFrames) {
        if (!enabled_ || totalFrames_ == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) ||
            now - lastDraw_ < std::chrono::milliseconds(100))
            return;
        lastDraw_ = now;
        constexpr int kWidth = 40;
        const double fraction = static_cast<double>(doneFrames) / static_cast<double>(totalFrames_);
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\rkantorel-render [%s] %3d%%", bar.c_str(),
                     static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
        drawn_ = true;
    }

    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

    ~ProgressBar() { clear(); }

private:
    uint64_t totalFrames_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// ---- settings: a saved state first, then each option over it ------------------------------

bool applySavedState(kit::PluginInstance& instance, const std::string& path, std::string& error) {
    if (path.empty()) return true;
    std::string chunk;
    if (!readStateFile(path, chunk, error)) return false;
    const kit::StateChunkResult read = kit::readStateChunk(instance, chunk);
    if (!read.ok()) {
        error = "broken state file '" + path + "': " + read.message;
        return false;
    }
    return true;
}

// Draws the listed stops and retires every other one.
bool applyStops(kit::PluginInstance& instance, const std::vector<std::string>& symbols,
                std::string& error) {
    std::vector<bool> drawn(kParameterTable.size(), false);
    for (const std::string& symbol : symbols) {
        const std::optional<uint32_t> index = findParameter(symbol);
        if (!index || !kParameterTable[*index].isStop()) {
            error = "unknown stop '" + symbol + "' (see --help for the symbols)";
            return false;
        }
        drawn[*index] = true;
    }
    for (const kantorel::ParameterSpec& row : kParameterTable)
        if (row.isStop()) instance.setParameterValue(row.index, drawn[row.index] ? 1.0f : 0.0f);
    return true;
}

bool applyOptionSettings(kit::PluginInstance& instance, const RenderOptions& options,
                         std::string& error) {
    if (options.stops && !applyStops(instance, *options.stops, error)) return false;
    if (options.volume) instance.setParameterValue(kantorel::kParameterVolume, *options.volume);
    if (options.reverbSize)
        instance.setParameterValue(kantorel::kParameterReverbSize, *options.reverbSize);
    if (options.reverbOn)
        instance.setParameterValue(kantorel::kParameterReverbOn, *options.reverbOn ? 1.0f : 0.0f);
    return true;
}

// ---- the timeline: where the events fall, and how long the file will be ---------------------

struct Timeline {
    std::vector<uint64_t> frames;  // each event's frame, in file order
    uint64_t totalFrames = 0;
};

bool planTimeline(const MidiReadResult& midi, const RenderOptions& options, Timeline& timeline,
                  std::string& error) {
    timeline.frames.reserve(midi.events.size());
    for (const TimedEvent& event : midi.events)
        timeline.frames.push_back(eventFrame(event.seconds, options.sampleRate));
    const uint64_t lastFrame =
        timeline.frames.empty()
            ? 0
            : *std::max_element(timeline.frames.begin(), timeline.frames.end());
    timeline.totalFrames = lastFrame + eventFrame(options.tailSeconds, options.sampleRate);
    const uint64_t bytesPerFrame = options.format == SampleFormat::float32 ? 8 : 6;
    if (timeline.totalFrames > kMaxWavDataBytes / bytesPerFrame) {
        error = "'" + options.inputPath + "' is too long to render into one WAV file";
        return false;
    }
    return true;
}

// ---- outputs ---------------------------------------------------------------------------------

// Both outputs, opened before any work so that a wrong path fails at once. Members end in
// reverse order: the WAV writer closes before its temporary file is removed.
struct Outputs {
    AtomicOutput wavFile;
    AtomicOutput stateFile;
    std::unique_ptr<SNDFILE, SndfileCloser> wav;
};

bool openOutputs(const RenderOptions& options, Outputs& outputs, std::string& error) {
    if (!outputs.wavFile.open(options.outputPath, error)) return false;
    if (!options.saveStatePath.empty() && !outputs.stateFile.open(options.saveStatePath, error))
        return false;
    SF_INFO info{};
    info.samplerate = static_cast<int>(options.sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV |
                  (options.format == SampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    outputs.wav.reset(sf_open_fd(outputs.wavFile.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!outputs.wav) {
        error = "cannot write '" + options.outputPath + "': " + sf_strerror(nullptr);
        return false;
    }
    sf_command(outputs.wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp; without it the same render gives the same bytes.
    sf_command(outputs.wav.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

// Closes the WAV file and puts both files in place.
bool finishOutputs(kit::PluginInstance& instance, const RenderOptions& options, Outputs& outputs,
                   std::string& error) {
    sf_write_sync(outputs.wav.get());
    const int closeError = sf_error(outputs.wav.get());
    outputs.wav.reset();
    if (closeError != SF_ERR_NO_ERROR) {
        error = "cannot write '" + options.outputPath + "': " + sf_error_number(closeError);
        return false;
    }
    if (!outputs.wavFile.commit(error)) return false;
    if (options.saveStatePath.empty()) return true;
    return outputs.stateFile.write(kit::writeStateChunk(instance), error) &&
           outputs.stateFile.commit(error);
}

// ---- the render loop -------------------------------------------------------------------------

struct RenderStats {
    float peak = 0.0f;
    uint64_t overFullScale = 0;  // samples whose magnitude is above 1
    double renderSeconds = 0.0;
};

// The events of the block [blockStart, blockStart + length), in file order, from nextEvent on;
// the last block also takes any that fall on its very end.
void collectBlockEvents(const MidiReadResult& midi, const Timeline& timeline, uint64_t blockStart,
                        uint32_t length, bool lastBlock, size_t& nextEvent,
                        std::vector<kit::MidiEvent>& blockEvents) {
    blockEvents.clear();
    while (nextEvent < midi.events.size() &&
           (timeline.frames[nextEvent] < blockStart + length || lastBlock)) {
        const uint64_t frame = timeline.frames[nextEvent];
        const std::vector<uint8_t>& bytes = midi.events[nextEvent].bytes;
        kit::MidiEvent event;
        event.frame = static_cast<uint32_t>(
            std::min<uint64_t>(frame > blockStart ? frame - blockStart : 0, length));
        event.size = static_cast<uint32_t>(bytes.size());
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kit::MidiEvent::kDataSize),
                    event.data);
        if (bytes.size() > kit::MidiEvent::kDataSize) event.dataExt = bytes.data();
        blockEvents.push_back(event);
        ++nextEvent;
    }
}

// Interleaves one block for the file and measures its peak and its samples above full scale.
void interleaveAndMeasure(const std::vector<float>& left, const std::vector<float>& right,
                          uint32_t length, std::vector<float>& interleaved, RenderStats& stats) {
    for (uint32_t frame = 0; frame < length; ++frame) {
        interleaved[2 * frame] = left[frame];
        interleaved[2 * frame + 1] = right[frame];
        for (float sample : {left[frame], right[frame]}) {
            const float magnitude = std::fabs(sample);
            stats.peak = std::max(stats.peak, magnitude);
            if (magnitude > 1.0f) ++stats.overFullScale;
        }
    }
}

// Runs the plug-in block by block into the WAV file. Returns 0, or the exit status after an
// error or an interruption (its message already printed).
int renderBlocks(kit::PluginInstance& instance, const MidiReadResult& midi,
                 const Timeline& timeline, const RenderOptions& options, SNDFILE* wav,
                 RenderStats& stats) {
    const uint32_t block = options.blockFrames;
    std::vector<float> left(block), right(block), interleaved(2 * static_cast<size_t>(block));
    std::vector<kit::MidiEvent> blockEvents;
    blockEvents.reserve(256);
    size_t nextEvent = 0;
    ProgressBar progress(timeline.totalFrames);
    const auto started = std::chrono::steady_clock::now();

    for (uint64_t blockStart = 0; blockStart < timeline.totalFrames; blockStart += block) {
        if (interrupted.load()) {
            progress.clear();
            std::fprintf(stderr, "kantorel-render: interrupted; '%s' not written\n",
                         options.outputPath.c_str());
            return kExitInterrupted;
        }
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(block, timeline.totalFrames - blockStart));
        collectBlockEvents(midi, timeline, blockStart, length,
                           blockStart + length >= timeline.totalFrames, nextEvent, blockEvents);
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, length, blockEvents.data(),
                     static_cast<uint32_t>(blockEvents.size()));
        interleaveAndMeasure(left, right, length, interleaved, stats);
        if (sf_writef_float(wav, interleaved.data(), length) != static_cast<sf_count_t>(length))
            return fail("cannot write '" + options.outputPath + "': " + sf_strerror(wav));
        progress.update(blockStart + length);
    }
    stats.renderSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return 0;
}

void printSummary(const RenderOptions& options, uint64_t totalFrames, const RenderStats& stats) {
    const double audioSeconds = static_cast<double>(totalFrames) / options.sampleRate;
    std::string overNote;
    if (stats.overFullScale != 0)
        overNote = ", " + std::to_string(stats.overFullScale) +
                   (options.format == SampleFormat::pcm24 ? " samples clipped"
                                                          : " samples above full scale");
    std::printf("%s: %.2f s of audio at %.0f Hz in %.2f s (%.1fx real time), peak %.1f dBFS%s\n",
                options.outputPath.c_str(), audioSeconds, options.sampleRate, stats.renderSeconds,
                stats.renderSeconds > 0.0 ? audioSeconds / stats.renderSeconds : 0.0,
                levelDbfs(stats.peak), overNote.c_str());
}

// The run in its steps: read the MIDI file, set up the plug-in, plan the timeline, open the
// outputs, render, put the outputs in place, print the summary.
int renderFile(const RenderOptions& options) {
    const MidiReadResult midi = readMidiFile(options.inputPath);
    if (!midi.error.empty()) return fail(midi.error);

    kit::PluginInstance instance(options.blockFrames, options.sampleRate);
    std::string error;
    Timeline timeline;
    if (!applySavedState(instance, options.statePath, error) ||
        !applyOptionSettings(instance, options, error) ||
        !planTimeline(midi, options, timeline, error))
        return fail(error);

    // From here on an interruption must go through the clean-up of the outputs, not end the
    // process with a temporary file left behind.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    Outputs outputs;
    if (!openOutputs(options, outputs, error)) return fail(error);

    instance.activate();
    RenderStats stats;
    const int status = renderBlocks(instance, midi, timeline, options, outputs.wav.get(), stats);
    if (status != 0) return status;
    if (!finishOutputs(instance, options, outputs, error)) return fail(error);
    printSummary(options, timeline.totalFrames, stats);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = parseArguments(argc, argv);
    if (parsed.options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) return fail(parsed.error);
    return renderFile(parsed.options);
}
