// kantorel-render: plays a MIDI file through the plug-in as a host would and writes a WAV file.
//
// The host's part, in order: create the plug-in (its parameters described once), apply a saved
// state, then the command-line settings through setParameterValue, activate at the chosen rate
// (offline, or in real-time processing with --realtime), and run blocks of --block frames, each
// with the --at changes that fall into it written first and the events that fall into it. As a
// host compensates
// the latency the plug-in reports, the first latency frames of its stream are dropped and as many
// more are rendered at the end (unless --keep-latency), so the file lines up with the MIDI file.
// Output files are written under a temporary name beside the target and renamed only when
// complete; none may be the input or another output.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "common/atomic_output.hpp"
#include "common/ending_signals.hpp"
#include "common/command_line.hpp"
#include "common/png_output.hpp"
#include "common/render_threads.hpp"
#include "decibels.hpp"
#include "kantorel_render.hpp"
#include "kantorel_render_plot.hpp"
#include "kantorel_render_probe.hpp"
#include "parameters.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"

namespace {

using namespace kantorel::render;
using kantorel::findParameter;
using kantorel::kParameterTable;
using kantorel::levelDb;
using kantorel::tools::AtomicOutput;

constexpr int kExitError = 2;
// A RIFF size field is 32 bits; leave room for the header.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 4096;

int fail(const std::string& message) {
    std::fprintf(stderr, "kantorel-render: %s\n", message.c_str());
    return kExitError;
}

void warn(const std::string& message) {
    std::fprintf(stderr, "kantorel-render: warning: %s\n", message.c_str());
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

class ProgressBar {
public:
    explicit ProgressBar(uint64_t totalFrames)
        : totalFrames_(totalFrames),
          enabled_(::isatty(STDERR_FILENO) == 1),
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

// Draws the listed stops and retires every other one. A stop listed twice is drawn once, and
// said once: the user may have meant another.
bool applyStops(kit::PluginInstance& instance, const std::vector<std::string>& symbols,
                std::string& error) {
    std::vector<bool> drawn(kParameterTable.size(), false);
    std::vector<bool> reported(kParameterTable.size(), false);
    for (const std::string& symbol : symbols) {
        const std::optional<uint32_t> index = findParameter(symbol);
        if (!index || !kParameterTable[*index].isStop()) {
            error = "unknown stop '" + symbol + "' (see --help for the symbols)";
            return false;
        }
        if (drawn[*index] && !reported[*index]) {
            warn("--stops names '" + symbol + "' more than once; it is drawn once");
            reported[*index] = true;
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
        timeline.frames.empty() ? 0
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

// No output may be the MIDI file, the state file read, or another output; the saved state alone
// may replace the state file it was read from, which is read whole before anything is written.
bool checkOutputPaths(const RenderOptions& options, std::string& error) {
    struct Named {
        const char* option;
        const std::string& path;
    };
    const Named outputs[] = {{"-o", options.outputPath},
                             {"--save-state", options.saveStatePath},
                             {"--plot", options.plotPath}};
    for (size_t index = 0; index < std::size(outputs); ++index) {
        const Named& output = outputs[index];
        if (output.path.empty()) continue;
        if (kantorel::tools::namesSameFile(output.path, options.inputPath)) {
            error = std::string(output.option) + " '" + output.path +
                    "' is the MIDI file being read; nothing was written";
            return false;
        }
        if (index != 1 && !options.statePath.empty() &&
            kantorel::tools::namesSameFile(output.path, options.statePath)) {
            error = std::string(output.option) + " '" + output.path +
                    "' is the --state file being read; nothing was written";
            return false;
        }
        for (size_t other = index + 1; other < std::size(outputs); ++other)
            if (!outputs[other].path.empty() &&
                kantorel::tools::namesSameFile(output.path, outputs[other].path)) {
                error = std::string(output.option) + " '" + output.path + "' and " +
                        outputs[other].option + " '" + outputs[other].path +
                        "' are the same file; nothing was written";
                return false;
            }
    }
    return true;
}

// Every output, opened before any work so that a wrong path fails at once. Members end in
// reverse order: the WAV writer closes before its temporary file is removed.
struct Outputs {
    AtomicOutput wavFile;
    AtomicOutput stateFile;
    AtomicOutput plotFile;
    std::unique_ptr<SNDFILE, SndfileCloser> wav;
};

bool openOutputs(const RenderOptions& options, Outputs& outputs, std::string& error) {
    if (!outputs.wavFile.open(options.outputPath, error)) return false;
    if (!options.saveStatePath.empty() && !outputs.stateFile.open(options.saveStatePath, error))
        return false;
    if (!options.plotPath.empty() && !outputs.plotFile.open(options.plotPath, error)) return false;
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

// Closes the WAV file and puts every file in place (the picture already written).
bool finishOutputs(const std::string& startState, const RenderOptions& options, Outputs& outputs,
                   std::string& error) {
    sf_write_sync(outputs.wav.get());
    const int closeError = sf_error(outputs.wav.get());
    outputs.wav.reset();
    if (closeError != SF_ERR_NO_ERROR) {
        error = "cannot write '" + options.outputPath + "': " + sf_error_number(closeError);
        return false;
    }
    if (!options.saveStatePath.empty() && !outputs.stateFile.write(startState, error)) return false;
    return outputs.wavFile.commit(error) &&
           (options.saveStatePath.empty() || outputs.stateFile.commit(error)) &&
           (options.plotPath.empty() || outputs.plotFile.commit(error));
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

// The --at changes on the stream's frames, in time order (those given for one time in the order
// given), with the next one to apply.
struct ChangeTimeline {
    std::vector<std::pair<uint64_t, TimedChange>> changes;
    size_t next = 0;

    explicit ChangeTimeline(const RenderOptions& options) {
        for (const TimedChange& change : options.changes)
            changes.push_back({eventFrame(change.seconds, options.sampleRate), change});
        std::stable_sort(changes.begin(), changes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // Writes the changes that fall before blockEnd into the plug-in's cells.
    void applyBefore(kit::PluginInstance& instance, uint64_t blockEnd) {
        for (; next < changes.size() && changes[next].first < blockEnd; ++next)
            instance.setParameterValue(changes[next].second.parameter, changes[next].second.value);
    }
};

// Interleaves one block for the file and measures its peak and its samples above full scale.
void interleaveAndMeasure(const float* left, const float* right, uint32_t length,
                          std::vector<float>& interleaved, RenderStats& stats) {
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

// Reads each dynamics stage's gain reduction after a block, at the file time its gain reaches the
// output: stage 1's gain still travels through stage 2's look-ahead delay.
void recordReduction(const kantorel::OutputDynamics& dynamics, uint64_t streamFrame,
                     uint64_t droppedFrames, double sampleRate, PlotRecorder& plot) {
    const kantorel::DynamicsStage* stages[2] = {&dynamics.stage1, &dynamics.stage2};
    const uint64_t laterDelay[2] = {dynamics.stage2.delayLeft.size(), 0};
    for (int stage = 0; stage < 2; ++stage) {
        const uint64_t outputFrame = streamFrame + laterDelay[stage];
        if (outputFrame < droppedFrames) continue;
        plot.addReduction(stage, static_cast<double>(outputFrame - droppedFrames) / sampleRate,
                          kantorel::gainReductionDb(*stages[stage]));
    }
}

// After a signal that ends the program: one line, and the shell's exit status for that signal.
// The outputs are removed as the caller unwinds.
int interrupted(const RenderOptions& options) {
    const int signal = kantorel::tools::caughtSignal();
    std::fprintf(stderr, "kantorel-render: interrupted by %s; '%s' not written\n",
                 kantorel::tools::signalName(signal).c_str(), options.outputPath.c_str());
    return kantorel::tools::exitStatusAfter(signal);
}

// Runs the plug-in block by block into the WAV file: droppedFrames + the timeline's frames of
// its stream, the first droppedFrames left out. The picture's data is collected only when plot
// is set. Returns 0, or the exit status after an error or an interruption (its message already
// printed).
int renderBlocks(kit::PluginInstance& instance, const MidiReadResult& midi,
                 const Timeline& timeline, const RenderOptions& options, uint64_t droppedFrames,
                 SNDFILE* wav, RenderStats& stats, PlotRecorder* plot) {
    const uint32_t block = options.blockFrames;
    std::vector<float> left(block), right(block), interleaved(2 * static_cast<size_t>(block));
    std::vector<kit::MidiEvent> blockEvents;
    blockEvents.reserve(256);
    size_t nextEvent = 0;
    ChangeTimeline changes(options);
    const uint64_t streamFrames =
        timeline.totalFrames == 0 ? 0 : timeline.totalFrames + droppedFrames;
    ProgressBar progress(streamFrames);
    const kantorel::OutputDynamics& dynamics = kantorel::tools::outputDynamicsOf(instance);
    const auto started = std::chrono::steady_clock::now();

    for (uint64_t blockStart = 0; blockStart < streamFrames; blockStart += block) {
        if (kantorel::tools::caughtSignal() != 0) {
            progress.clear();
            return interrupted(options);
        }
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(block, streamFrames - blockStart));
        collectBlockEvents(midi, timeline, blockStart, length, blockStart + length >= streamFrames,
                           nextEvent, blockEvents);
        changes.applyBefore(instance, blockStart + length);
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, length, blockEvents.data(),
                     static_cast<uint32_t>(blockEvents.size()));
        // The part of the block that belongs to the file.
        const uint32_t skipped = static_cast<uint32_t>(std::min<uint64_t>(
            length, droppedFrames > blockStart ? droppedFrames - blockStart : 0));
        const uint32_t kept = length - skipped;
        if (kept != 0) {
            interleaveAndMeasure(left.data() + skipped, right.data() + skipped, kept, interleaved,
                                 stats);
            if (sf_writef_float(wav, interleaved.data(), kept) != static_cast<sf_count_t>(kept))
                return fail("cannot write '" + options.outputPath + "': " + sf_strerror(wav));
        }
        if (plot != nullptr) {
            if (kept != 0) plot->addAudio(left.data() + skipped, right.data() + skipped, kept);
            recordReduction(dynamics, blockStart + length, droppedFrames, options.sampleRate,
                            *plot);
        }
        progress.update(blockStart + length);
    }
    stats.renderSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return 0;
}

// The summary's figures, shared by the summary line and the picture's title.
std::string summaryFigures(const RenderOptions& options, uint64_t totalFrames,
                           const RenderStats& stats) {
    const double audioSeconds = static_cast<double>(totalFrames) / options.sampleRate;
    char text[200];
    if (totalFrames == 0) {
        std::snprintf(text, sizeof text, "0.00 s of audio at %.0f Hz (nothing to render)",
                      options.sampleRate);
        return text;
    }
    std::string overNote;
    if (stats.overFullScale != 0)
        overNote = ", " + std::to_string(stats.overFullScale) +
                   (options.format == SampleFormat::pcm24 ? " samples clipped"
                                                          : " samples above full scale");
    // Digital silence has no level in dB to speak of.
    char level[32] = "silent";
    if (stats.peak != 0.0f)
        std::snprintf(level, sizeof level, "peak %.1f dBFS", levelDb(stats.peak));
    std::snprintf(text, sizeof text, "%.2f s of audio at %.0f Hz in %.2f s (%.1fx real time), %s%s",
                  audioSeconds, options.sampleRate, stats.renderSeconds,
                  stats.renderSeconds > 0.0 ? audioSeconds / stats.renderSeconds : 0.0, level,
                  overNote.c_str());
    return text;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Draws the picture into its opened output; committed with the other outputs.
bool writePlot(const RenderOptions& options, const MidiReadResult& midi, PlotRecorder& plot,
               const std::string& figures, Outputs& outputs, std::string& error) {
    const PlotData& data = plot.finish();
    const std::vector<PlotNote> notes =
        notesOfEvents(midi.events, static_cast<double>(data.frames) / options.sampleRate);
    cairo_surface_t* surface = drawRenderPlot(
        data, notes, baseName(options.outputPath) + "  ·  " + figures, options.plotWidth);
    const bool written =
        kantorel::tools::writePng(surface, outputs.plotFile, options.plotPath, error);
    cairo_surface_destroy(surface);
    return written;
}

bool hasNotes(const MidiReadResult& midi) {
    for (const TimedEvent& event : midi.events)
        if (event.bytes.size() >= 3 && (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0)
            return true;
    return false;
}

// Says once each what the file does that a user would not expect to pass silently.
void warnAboutInput(const RenderOptions& options, const MidiReadResult& midi,
                    const Timeline& timeline) {
    if (midi.zeroTempo)
        warn("'" + options.inputPath +
             "' sets a tempo of 0 µs per quarter note, which is ignored: the tempo before it "
             "stays (120 bpm at the start)");
    for (const TimedChange& change : options.changes)
        if (eventFrame(change.seconds, options.sampleRate) >= timeline.totalFrames) {
            warn("a change set with --at is at or after the end of the render (" +
                 kantorel::tools::formatNumber(static_cast<double>(timeline.totalFrames) /
                                               options.sampleRate) +
                 " s) and has no effect");
            break;
        }
    if (timeline.totalFrames == 0)
        warn("nothing to render: '" + options.inputPath + "' ends at 0 s and --tail is 0, so '" +
             options.outputPath + "' holds no audio");
    else if (!hasNotes(midi))
        warn("'" + options.inputPath + "' has no note events; '" + options.outputPath +
             "' holds silence");
}

// The run in its steps: read the MIDI file, set up the plug-in, plan the timeline, open the
// outputs, render, put the outputs in place, print the summary.
int renderFile(const RenderOptions& options) {
    std::string error;
    if (!checkOutputPaths(options, error)) return fail(error);
    const MidiReadResult midi = readMidiFile(options.inputPath);
    if (!midi.error.empty()) return fail(midi.error);

    // Made once for the whole render, and made before the plug-in, which is lent them, so that
    // they outlive it. The file has the same bits with any number of threads.
    kantorel::tools::RenderThreads threads(options.threads > 0 ? options.threads
                                                               : kantorel::tools::machineCores());
    kit::PluginInstance instance(options.blockFrames, options.sampleRate);
    Timeline timeline;
    if (!applySavedState(instance, options.statePath, error) ||
        !applyOptionSettings(instance, options, error) ||
        !planTimeline(midi, options, timeline, error))
        return fail(error);

    // From here on a signal that ends the program must go through the clean-up of the outputs,
    // not end the process with a temporary file left behind.
    kantorel::tools::catchSignals(kantorel::tools::endingSignals());
    Outputs outputs;
    if (!openOutputs(options, outputs, error)) return fail(error);
    warnAboutInput(options, midi, timeline);

    const std::string startState = kit::writeStateChunk(instance);
    instance.setProcessMode(options.realtime ? kit::ProcessMode::realtime
                                             : kit::ProcessMode::offline);
    instance.activate();
    // Real-time processing keeps to the one thread, as in a live host, which owns the cores.
    if (!options.realtime) kantorel::tools::lendEngineWorkers(instance, &threads);
    // The latency the plug-in reports once active; a host delays everything else by as much.
    const uint64_t droppedFrames = options.keepLatency ? 0 : instance.getLatency();
    std::unique_ptr<PlotRecorder> plot;
    if (!options.plotPath.empty())
        plot = std::make_unique<PlotRecorder>(options.sampleRate, timeline.totalFrames);
    RenderStats stats;
    const int status = renderBlocks(instance, midi, timeline, options, droppedFrames,
                                    outputs.wav.get(), stats, plot.get());
    if (status != 0) return status;
    const std::string figures = summaryFigures(options, timeline.totalFrames, stats);
    if (plot && !writePlot(options, midi, *plot, figures, outputs, error)) return fail(error);
    // The last moment a signal can stop the outputs from being put in place.
    if (kantorel::tools::caughtSignal() != 0) return interrupted(options);
    if (!finishOutputs(startState, options, outputs, error)) return fail(error);
    std::printf("%s: %s\n", options.outputPath.c_str(), figures.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = parseArguments(argc, argv);
    if (parsed.options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        kantorel::tools::printVersion("kantorel-render");
        return 0;
    }
    if (!parsed.error.empty()) return fail(parsed.error);
    return renderFile(parsed.options);
}
