// A soak of the VST3 component in real-time processing, played as fast as the machine runs it:
// random notes on random channels, every parameter automated through the parameter queues (the
// stops, the volume, the room moved far, swept and nudged, and switched), the block size changed
// at every activation, the component activated afresh now and then and, every few minutes, its
// state saved and restored into a fresh component that plays on. Checked all along:
//   - every sample finite, not subnormal, and within full scale (|x| <= 1);
//   - no voice sounding 10 s after its key was released, and the held-notes output the host
//     reads equal to the count of keys the events sent hold;
//   - resident memory flat after the warm-up: at the end under 1 MB above what it was at the end
//     of the warm-up, each measured the same way (below);
//   - and it prints a hash of every sample, which another run with the same seed must repeat:
//     the rooms land where the stream says, never where the worker happens to finish.
//
//   usage: vst3_soak [--seconds AUDIO_SECONDS (30 or more, default 60)] [--seed N (default 1)]
//                    [--progress]
// Exit status 0 when every check held, 1 at the first that did not (one line says which).
// The hour-long form: vst3_soak --seconds 3600 --progress.
//
// Measuring memory. The plug-in's largest buffers, the room's, run to megabytes, and glibc by
// default raises its mmap threshold once such a block is freed and then keeps freed blocks of
// that size in its heap: resident memory then swings with the allocator's state (13 to 58 MB in
// an hour here, with no trend), which would hide a leak rather than show one. So this program
// fixes the threshold, and large blocks go back to the system when freed. Each measurement
// (at the end of the warm-up, and at the end) is taken in the same state: the room size set to
// 100 and then 99, so that both of the plug-in's rooms hold the largest response there is, and
// read once both have landed and the worker is idle.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "component.hpp"
#include "editor_link.hpp"
#include "kantorel.hpp"
#include "vst3/host/vst3_test_host.hpp"

// No editor in this program.
kit::vst3::IPlugView* kit::vst3::createEditorView(EditorLink*) { return nullptr; }

namespace {

using namespace kit::vst3;
using vst3_test::Ref;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr ParamID kFirstStopId = 3, kVolumeId = 19, kHeldNotesId = 20, kRoomSizeId = 21,
                  kRoomOnId = 22;
constexpr int64_t kSoundAfterReleaseFrames = 10 * 48000;  // a voice's release is 70 ms
constexpr int kMostHeldKeys = 12;
// A memory measurement takes 3 s of audio: two rooms land, and it is read in the last half.
constexpr uint64_t kProbeFrames = 3 * 48000, kProbeReadFrames = 72000;
constexpr uint32_t kBlockSizes[] = {32, 64, 128, 256, 441, 480, 512, 1024, 2048, 4096};

struct Options {
    double seconds = 60.0;
    uint32_t seed = 1;
    bool progress = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "vst3_soak: FAILED: %s\n", message.c_str());
    std::exit(1);
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// A scheduled note-off: key and stream frame.
struct PendingRelease {
    int16 key = 0;
    uint64_t frame = 0;
};

class Soak {
public:
    explicit Soak(const Options& options)
        : options_(options),
          random_(options.seed),
          totalFrames_(static_cast<uint64_t>(options.seconds * kRate)),
          warmUpFrames_(std::min<uint64_t>(300 * 48000, totalFrames_ / 3)) {}

    int run() {
        const auto started = Clock::now();
        component_ = makeComponent();
        activate(*component_);
        nextActivation_ = warmUpFrames_ / 4;
        nextRestore_ = warmUpFrames_ / 2;
        largestRoomInBoth();
        probes_ = {warmUpFrames_ - kProbeFrames, totalFrames_ - kProbeFrames};
        nextPause_ = static_cast<uint64_t>(kRate * uniform(60.0, 120.0));

        std::vector<float> left(4096), right(4096);
        while (frame_ < totalFrames_) {
            if (probeStart_ == 0 && !probes_.empty() && frame_ >= probes_.front()) {
                probeStart_ = frame_;
                largestRoomInBoth();
            }
            if (probeStart_ != 0) {
                // No activation or restore while memory is measured.
            } else if (frame_ >= nextRestore_) {
                restore();
                nextRestore_ = frame_ + static_cast<uint64_t>(kRate * uniform(120.0, 240.0));
                nextActivation_ = frame_ + static_cast<uint64_t>(kRate * uniform(20.0, 70.0));
            } else if (frame_ >= nextActivation_) {
                reactivate();
                nextActivation_ = frame_ + static_cast<uint64_t>(kRate * uniform(20.0, 70.0));
            }
            const uint32_t frames = blockFrames();
            Ref<vst3_test::EventList> events(new vst3_test::EventList());
            Ref<vst3_test::ParameterChanges> changes(new vst3_test::ParameterChanges());
            Ref<vst3_test::ParameterChanges> outputs(new vst3_test::ParameterChanges());
            addNotes(*events.get, frames);
            addAutomation(*changes.get, frames);
            if (vst3_test::processBlock(component_.get(), left.data(), right.data(),
                                        static_cast<int32>(frames), changes.get, outputs.get,
                                        events.get) != kResultOk)
                fail("process() refused a block");
            frame_ += frames;
            checkOutput(left.data(), right.data(), frames);
            checkHeldNotes(*outputs.get);
            checkVoices();
            if (probeStart_ != 0 && frame_ >= probeStart_ + kProbeFrames - kProbeReadFrames &&
                roomTargets_.empty() && !plugin(*component_).roomChangePending()) {
                measured_.push_back(residentMegabytes());
                probes_.erase(probes_.begin());
                probeStart_ = 0;
            }
            if (frame_ / 48000 != (frame_ - frames) / 48000)
                largest_ = std::max(largest_, residentMegabytes());
            if (options_.progress && frame_ / 14400000 != (frame_ - frames) / 14400000)
                report(started, "progress");
        }
        report(started, "soak");
        retire(*component_);
        if (measured_.size() != 2) fail("the memory was not measured twice");
        const double growth = measured_[1] - measured_[0];
        if (growth >= 1.0)
            fail("resident memory grew by " + std::to_string(growth) + " MB after the warm-up");
        return 0;
    }

private:
    struct ComponentRelease {
        void operator()(Component* component) const { component->release(); }
    };
    using ComponentPtr = std::unique_ptr<Component, ComponentRelease>;

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    uint32_t below(size_t count) {
        return std::uniform_int_distribution<uint32_t>(0,
                                                       static_cast<uint32_t>(count - 1))(random_);
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

    const kantorel::Kantorel& plugin(const Component& component) const {
        return static_cast<const kantorel::Kantorel&>(component.pluginInstance().plugin());
    }

    ComponentPtr makeComponent() {
        ComponentPtr component(new Component());
        if (component->initialize(host_.get) != kResultOk) fail("initialize refused");
        return component;
    }

    // A new block size for every activation; the rooms, keys and voices start afresh.
    void activate(Component& component) {
        blockSize_ = kBlockSizes[below(std::size(kBlockSizes))];
        ProcessSetup setup{kRealtime, kSample32, static_cast<int32>(blockSize_), kRate};
        if (component.setupProcessing(setup) != kResultOk || component.setActive(1) != kResultOk ||
            component.setProcessing(1) != kResultOk)
            fail("activation refused");
        ++activations_;
        std::fill(std::begin(held_), std::end(held_), false);  // activation forgets the keys
    }

    void retire(Component& component) {
        lateBlocks_ += plugin(component).lateRoomBlocks();
        component.setProcessing(0);
        component.setActive(0);
    }

    void reactivate() {
        component_->setProcessing(0);
        component_->setActive(0);
        activate(*component_);
    }

    // The state saved from the playing component, restored into a fresh one that plays on.
    void restore() {
        Ref<vst3_test::MemoryStream> state(new vst3_test::MemoryStream());
        if (component_->getState(state.get) != kResultOk) fail("getState failed");
        retire(*component_);
        component_->terminate();
        component_ = makeComponent();
        reportedHeld_ = 0;  // a new instance's output starts at its default
        Ref<vst3_test::MemoryStream> saved(new vst3_test::MemoryStream(state.get->bytes()));
        if (component_->setState(saved.get) != kResultOk) fail("setState failed");
        activate(*component_);
        ++restores_;
        largestRoomInBoth();
    }

    // Size 100, then 99 a second later: both of the plug-in's rooms (the one playing and the
    // worker's) hold the largest response there is.
    void largestRoomInBoth() {
        roomTargets_.push_back({frame_, 100.0f});
        roomTargets_.push_back({frame_ + static_cast<uint64_t>(kRate), 99.0f});
    }

    // Host block sizes: mostly the size set up, sometimes shorter, now and then a flush of 0.
    uint32_t blockFrames() {
        if (chance(0.005)) return 0;
        if (chance(0.1)) return 1 + below(blockSize_);
        return blockSize_;
    }

    // Notes start at random, on random channels, each held for a random time; now and then a
    // pause of 12 s with every key released, and a release for a key not held.
    void addNotes(vst3_test::EventList& events, uint32_t frames) {
        const uint64_t end = frame_ + frames;
        struct Timed {
            uint64_t frame;
            bool on;
            int16 key;
        };
        std::vector<Timed> timed;
        if (frame_ >= nextPause_) {
            pauseUntil_ = frame_ + static_cast<uint64_t>(12.0 * kRate);
            nextPause_ = frame_ + static_cast<uint64_t>(kRate * uniform(60.0, 150.0));
            for (PendingRelease& release : releases_) release.frame = frame_;
        }
        for (auto it = releases_.begin(); it != releases_.end();)
            if (it->frame < end) {
                timed.push_back({std::max(it->frame, frame_), false, it->key});
                it = releases_.erase(it);
            } else {
                ++it;
            }
        while (nextNote_ < end) {
            if (nextNote_ >= pauseUntil_ && releases_.size() < kMostHeldKeys) {
                const auto key = static_cast<int16>(24 + below(85));
                timed.push_back({std::max(nextNote_, frame_), true, key});
                const double seconds = chance(0.05) ? uniform(4.0, 20.0) : uniform(0.03, 2.0);
                releases_.push_back({key, nextNote_ + static_cast<uint64_t>(seconds * kRate)});
            }
            nextNote_ += static_cast<uint64_t>(kRate * uniform(0.01, 0.5)) + 1;
        }
        if (chance(0.002)) timed.push_back({frame_, false, static_cast<int16>(below(128))});
        std::stable_sort(timed.begin(), timed.end(),
                         [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
        for (const Timed& note : timed) {
            const auto offset = static_cast<int32>(note.frame - frame_);
            const auto channel = static_cast<int16>(below(16));
            if (note.on) {
                // Velocity 0 plays as 1 in VST3.
                events.noteOn(offset, note.key,
                              chance(0.02) ? 0.0f : static_cast<float>(uniform(0.0, 1.0)), channel);
                held_[note.key] = true;
            } else {
                events.noteOff(offset, note.key, static_cast<float>(uniform(0.0, 1.0)), channel);
                if (held_[note.key]) releasedAt_[note.key] = note.frame;
                held_[note.key] = false;
            }
        }
    }

    // Every parameter: stops drawn and retired, the volume moved in steps and jumps, the room
    // size jumped, swept over a second or two, and nudged by less than 0.5, the room switched;
    // and now and then a write to the held-notes output and to the read-only ids, which the
    // component ignores.
    void addAutomation(vst3_test::ParameterChanges& changes, uint32_t frames) {
        const double seconds = frames / kRate;
        const auto offset = [&] { return frames == 0 ? 0 : static_cast<int32>(below(frames)); };
        for (ParamID stop = 0; stop < 16; ++stop)
            if (chance(seconds / 20.0))
                changes.add(kFirstStopId + stop, chance(0.4) ? 1.0 : 0.0, offset());
        if (chance(seconds / 0.1)) {
            volume_ = std::clamp(volume_ + uniform(-0.05, 0.05), 0.0, 1.0);
            if (chance(0.02)) volume_ = uniform(0.0, 1.0);
            changes.add(kVolumeId, volume_, offset());
        }
        if (probeStart_ == 0 && roomTargets_.empty() && chance(seconds / 30.0)) {
            roomOn_ = !roomOn_ || chance(0.3);
            changes.add(kRoomOnId, roomOn_ ? 1.0 : 0.0, offset());
        }
        if (!roomTargets_.empty()) {
            if (roomTargets_.front().first < frame_ + frames) {
                // On, at this size, whatever the switch was.
                changes.add(kRoomSizeId, roomTargets_.front().second / 100.0, 0);
                changes.add(kRoomOnId, 1.0, 0);
                roomOn_ = true;
                roomSize_ = roomTargets_.front().second;
                sweepFrames_ = 0;
                roomTargets_.erase(roomTargets_.begin());
            }
        } else if (probeStart_ != 0) {
            // The room left alone while memory is measured.
        } else if (sweepFrames_ > 0) {
            roomSize_ += sweepStep_ * frames;
            sweepFrames_ -= std::min<int64_t>(sweepFrames_, frames);
            changes.add(kRoomSizeId, std::clamp(roomSize_, 0.0, 100.0) / 100.0, offset());
        } else if (chance(seconds / 4.0)) {
            switch (below(3)) {
            case 0: roomSize_ = uniform(0.0, 100.0); break;
            case 1: roomSize_ = std::clamp(roomSize_ + uniform(-0.45, 0.45), 0.0, 100.0); break;
            default: {
                sweepFrames_ = static_cast<int64_t>(kRate * uniform(0.5, 2.5));
                sweepStep_ = (uniform(0.0, 100.0) - roomSize_) / static_cast<double>(sweepFrames_);
            }
            }
            changes.add(kRoomSizeId, roomSize_ / 100.0, offset());
        }
        if (chance(seconds / 60.0)) changes.add(kHeldNotesId, uniform(0.0, 1.0), offset());
        if (chance(seconds / 60.0)) changes.add(below(3), uniform(0.0, 1.0), offset());
    }

    void checkOutput(const float* left, const float* right, uint32_t frames) {
        for (uint32_t index = 0; index < frames; ++index)
            for (const float sample : {left[index], right[index]}) {
                if (!std::isfinite(sample) || std::fpclassify(sample) == FP_SUBNORMAL ||
                    std::fabs(sample) > 1.0f)
                    fail("sample " + std::to_string(sample) + " at frame " +
                         std::to_string(frame_ - frames + index));
                uint32_t bits = 0;
                std::memcpy(&bits, &sample, sizeof bits);
                hash_ = (hash_ ^ bits) * 1099511628211ull;  // FNV-1a
            }
    }

    // The held-notes output the host reads: the last value reported, over 0..128.
    void checkHeldNotes(vst3_test::ParameterChanges& outputs) {
        if (vst3_test::ValueQueue* queue = outputs.find(kHeldNotesId))
            reportedHeld_ = static_cast<int>(std::lround(queue->points.back().second * 128.0));
        const int held = static_cast<int>(std::count(std::begin(held_), std::end(held_), true));
        if (reportedHeld_ != held)
            fail("the host reads " + std::to_string(reportedHeld_) + " held notes, the events " +
                 "hold " + std::to_string(held) + ", at frame " + std::to_string(frame_));
    }

    void checkVoices() {
        for (const kantorel::Voice& voice : plugin(*component_).engine().voices) {
            if (!voice.active || voice.key < 0 || voice.key > 127 || held_[voice.key]) continue;
            if (frame_ - releasedAt_[voice.key] > kSoundAfterReleaseFrames)
                fail("a voice of key " + std::to_string(voice.key) + " sounds " +
                     std::to_string((frame_ - releasedAt_[voice.key]) / kRate) +
                     " s after its release");
        }
    }

    void report(Clock::time_point started, const char* what) {
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double audio = static_cast<double>(frame_) / kRate;
        std::printf(
            "%s: %.0f s of audio (%.2f h) in %.0f s (%.1fx real time); %d activations, %d "
            "restores; resident memory %.1f MB after the warm-up, %.1f MB at the end (largest "
            "%.1f MB); late room blocks %llu; hash %016llx\n",
            what, audio, audio / 3600.0, wall, wall > 0.0 ? audio / wall : 0.0, activations_,
            restores_, measured_.size() > 0 ? measured_[0] : 0.0,
            measured_.size() > 1 ? measured_[1] : 0.0, largest_,
            static_cast<unsigned long long>(lateBlocks_ + plugin(*component_).lateRoomBlocks()),
            static_cast<unsigned long long>(hash_));
        std::fflush(stdout);
    }

    Options options_;
    std::mt19937_64 random_;
    uint64_t totalFrames_;
    uint64_t warmUpFrames_;
    Ref<vst3_test::HostApplication> host_{new vst3_test::HostApplication()};
    ComponentPtr component_;
    uint32_t blockSize_ = 512;
    uint64_t frame_ = 0;
    uint64_t nextActivation_ = 0, nextRestore_ = 0, nextPause_ = 0, pauseUntil_ = 0;
    uint64_t nextNote_ = 0;
    std::vector<PendingRelease> releases_;
    bool held_[128] = {};
    uint64_t releasedAt_[128] = {};
    int reportedHeld_ = 0;
    double volume_ = 0.7;
    bool roomOn_ = true;
    double roomSize_ = 33.0;
    int64_t sweepFrames_ = 0;
    double sweepStep_ = 0.0;
    std::vector<std::pair<uint64_t, float>> roomTargets_;
    int activations_ = 0, restores_ = 0;
    uint64_t lateBlocks_ = 0;
    uint64_t hash_ = 1469598103934665603ull;
    std::vector<uint64_t> probes_;  // frames at which memory measurements begin
    uint64_t probeStart_ = 0;       // of the one under way, or 0
    std::vector<double> measured_;  // MB, at the end of the warm-up and at the end
    double largest_ = 0.0;          // MB, read every second of audio
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--seconds" && index + 1 < argc) {
            options.seconds = std::atof(argv[++index]);
        } else if (argument == "--seed" && index + 1 < argc) {
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++index], nullptr, 10));
        } else if (argument == "--progress") {
            options.progress = true;
        } else {
            std::fprintf(stderr, "usage: vst3_soak [--seconds N] [--seed N] [--progress]\n");
            return 2;
        }
    }
    if (!(options.seconds >= 30.0)) {
        std::fprintf(stderr, "vst3_soak: --seconds needs 30 or more (the warm-up's measure)\n");
        return 2;
    }
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);  // see the top of this file
    return Soak(options).run();
}
