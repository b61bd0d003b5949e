// kantorel-render: plays a MIDI file through the plug-in as a host would and writes a WAV file.
//
// The host's part, in order: create the plug-in (its parameters described once), apply a saved
// state, then the command-line settings through setParameterValue, activate at the chosen rate,
// and run blocks of --block frames, each with the events that fall into it. Output files are
// written under a temporary name beside the target and renamed only when complete.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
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
#include <string>
#include <vector>

#include "kantorel_render.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"

namespace {

using namespace kantorel::render;

constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;
constexpr uint32_t kVolumeIndex = 16;
constexpr uint32_t kReverbSizeIndex = 18;
constexpr uint32_t kReverbOnIndex = 19;
constexpr uint32_t kStopParameterCount = 16;
// A RIFF size field is 32 bits; leave room for the header.
constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 4096;

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted.store(true); }

int fail(const std::string& message) {
    std::fprintf(stderr, "kantorel-render: %s\n", message.c_str());
    return kExitError;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file written under a temporary name in the target's folder, renamed over the target only by
// commit(); the temporary file is removed on every other way out.
class AtomicOutput {
public:
    bool open(const std::string& target, std::string& error) {
        target_ = target;
        struct stat status {};
        if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            error = "cannot write '" + target + "': it is a directory";
            return false;
        }
        std::string pattern = directoryOf(target) + "/." + baseNameOf(target) + ".partial-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) {
            error = "cannot write '" + target + "': " + std::strerror(errno);
            return false;
        }
        temporary_ = name.data();
        // mkstemp makes the file private; the result gets the usual mode for a new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
        return true;
    }

    int fd() const { return fd_; }

    bool writeAll(const std::string& bytes, std::string& error) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                error = "cannot write '" + target_ + "': " + std::strerror(errno);
                return false;
            }
            done += static_cast<size_t>(wrote);
        }
        return true;
    }

    // Flushes the temporary file to disk and renames it over the target.
    bool commit(std::string& error) {
        int syncFd = fd_ >= 0 ? fd_ : ::open(temporary_.c_str(), O_RDONLY);
        const bool synced = syncFd >= 0 && ::fsync(syncFd) == 0;
        const int syncErrno = errno;
        if (syncFd >= 0) ::close(syncFd);
        fd_ = -1;
        if (!synced) {
            error = "cannot write '" + target_ + "': " + std::strerror(syncErrno);
            return false;
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = "cannot write '" + target_ + "': " + std::strerror(errno);
            return false;
        }
        temporary_.clear();
        return true;
    }

    ~AtomicOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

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
        if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(100))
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

int renderFile(const RenderOptions& options) {
    std::string error;

    MidiReadResult midi = readMidiFile(options.inputPath);
    if (!midi.error.empty()) return fail(midi.error);

    kit::PluginInstance instance(options.blockFrames, options.sampleRate);

    // Settings: a saved state first, then each option over it.
    if (!options.statePath.empty()) {
        std::string chunk;
        if (!readStateFile(options.statePath, chunk, error)) return fail(error);
        const kit::StateChunkResult read = kit::readStateChunk(instance, chunk);
        if (!read.ok())
            return fail("broken state file '" + options.statePath + "': " + read.message);
    }
    if (options.stops) {
        std::vector<bool> drawn(kStopParameterCount, false);
        for (const std::string& symbol : *options.stops) {
            const int32_t index = instance.parameterIndex(symbol);
            if (index < 0 || static_cast<uint32_t>(index) >= kStopParameterCount)
                return fail("unknown stop '" + symbol + "' (see --help for the symbols)");
            drawn[static_cast<size_t>(index)] = true;
        }
        for (uint32_t index = 0; index < kStopParameterCount; ++index)
            instance.setParameterValue(index, drawn[index] ? 1.0f : 0.0f);
    }
    if (options.volume) instance.setParameterValue(kVolumeIndex, *options.volume);
    if (options.reverbSize) instance.setParameterValue(kReverbSizeIndex, *options.reverbSize);
    if (options.reverbOn) instance.setParameterValue(kReverbOnIndex, *options.reverbOn ? 1.0f : 0.0f);

    // Where the events fall, and how long the file will be.
    std::vector<uint64_t> frames;
    frames.reserve(midi.events.size());
    for (const TimedEvent& event : midi.events)
        frames.push_back(eventFrame(event.seconds, options.sampleRate));
    const uint64_t lastFrame = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    const uint64_t totalFrames = lastFrame + eventFrame(options.tailSeconds, options.sampleRate);
    const uint64_t bytesPerFrame = options.format == SampleFormat::float32 ? 8 : 6;
    if (totalFrames > kMaxWavDataBytes / bytesPerFrame)
        return fail("'" + options.inputPath + "' is too long to render into one WAV file");

    // From here on an interruption must go through the clean-up below, not end the process
    // with a temporary file left behind.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Both outputs are opened before any work, so a wrong path fails at once.
    AtomicOutput wavOutput;
    if (!wavOutput.open(options.outputPath, error)) return fail(error);
    AtomicOutput stateOutput;
    if (!options.saveStatePath.empty() && !stateOutput.open(options.saveStatePath, error))
        return fail(error);

    SF_INFO info{};
    info.samplerate = static_cast<int>(options.sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV |
                  (options.format == SampleFormat::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    std::unique_ptr<SNDFILE, SndfileCloser> wav(sf_open_fd(wavOutput.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!wav) return fail("cannot write '" + options.outputPath + "': " + sf_strerror(nullptr));
    sf_command(wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp; without it the same render gives the same bytes.
    sf_command(wav.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    instance.activate();

    const uint32_t block = options.blockFrames;
    std::vector<float> left(block), right(block), interleaved(2 * static_cast<size_t>(block));
    std::vector<kit::MidiEvent> blockEvents;
    blockEvents.reserve(256);
    float peak = 0.0f;
    uint64_t overFullScale = 0;
    size_t nextEvent = 0;
    ProgressBar progress(totalFrames);
    const auto started = std::chrono::steady_clock::now();

    for (uint64_t blockStart = 0; blockStart < totalFrames; blockStart += block) {
        if (interrupted.load()) {
            progress.clear();
            std::fprintf(stderr, "kantorel-render: interrupted; '%s' not written\n",
                         options.outputPath.c_str());
            return kExitInterrupted;
        }
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(block, totalFrames - blockStart));
        const bool lastBlock = blockStart + length >= totalFrames;
        blockEvents.clear();
        // Events keep file order; the last block also takes any that fall on its very end.
        while (nextEvent < midi.events.size() &&
               (frames[nextEvent] < blockStart + length || lastBlock)) {
            const std::vector<uint8_t>& bytes = midi.events[nextEvent].bytes;
            kit::MidiEvent event;
            event.frame = static_cast<uint32_t>(std::min<uint64_t>(
                frames[nextEvent] > blockStart ? frames[nextEvent] - blockStart : 0, length));
            event.size = static_cast<uint32_t>(bytes.size());
            std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kit::MidiEvent::kDataSize),
                        event.data);
            if (bytes.size() > kit::MidiEvent::kDataSize) event.dataExt = bytes.data();
            blockEvents.push_back(event);
            ++nextEvent;
        }
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, length, blockEvents.data(),
                     static_cast<uint32_t>(blockEvents.size()));
        for (uint32_t frame = 0; frame < length; ++frame) {
            interleaved[2 * frame] = left[frame];
            interleaved[2 * frame + 1] = right[frame];
            for (float sample : {left[frame], right[frame]}) {
                const float magnitude = std::fabs(sample);
                peak = std::max(peak, magnitude);
                if (magnitude > 1.0f) ++overFullScale;
            }
        }
        if (sf_writef_float(wav.get(), interleaved.data(), length) != static_cast<sf_count_t>(length))
            return fail("cannot write '" + options.outputPath + "': " + sf_strerror(wav.get()));
        progress.update(blockStart + length);
    }
    const double renderSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.clear();

    sf_write_sync(wav.get());
    const int closeError = sf_error(wav.get());
    wav.reset();
    if (closeError != SF_ERR_NO_ERROR)
        return fail("cannot write '" + options.outputPath + "': " + sf_error_number(closeError));
    if (!wavOutput.commit(error)) return fail(error);

    if (!options.saveStatePath.empty()) {
        if (!stateOutput.writeAll(kit::writeStateChunk(instance), error) ||
            !stateOutput.commit(error))
            return fail(error);
    }

    const double audioSeconds = static_cast<double>(totalFrames) / options.sampleRate;
    std::string overNote;
    if (overFullScale != 0)
        overNote = ", " + std::to_string(overFullScale) +
                   (options.format == SampleFormat::pcm24 ? " samples clipped"
                                                          : " samples above full scale");
    std::printf("%s: %.2f s of audio at %.0f Hz in %.2f s (%.1fx real time), peak %.1f dBFS%s\n",
                options.outputPath.c_str(), audioSeconds, options.sampleRate, renderSeconds,
                renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0, levelDbfs(peak),
                overNote.c_str());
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
