// Two JACK clients of the tests around a player under test (the standalone program, or an LV2
// host such as jalv): a feeder whose MIDI output plays scheduled events at exact frames into
// the player's "midi_in", and a recorder of its "out_left" and "out_right". Both place everything
// by the cycle's frame time, so they agree on frame 0 of the capture whatever the graph's order.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_test_support.hpp"
#include "wav_samples.hpp"

namespace kantorel::testing {

struct ScheduledEvent {
    uint64_t frame;  // from the start of the capture
    uint8_t bytes[3];
};

class Rig {
public:
    Rig(JackServer& server, std::vector<ScheduledEvent> events, uint64_t captureFrames)
        : events_(std::move(events)), left_(captureFrames, 0.0f), right_(captureFrames, 0.0f) {
        feeder_ = server.open("feeder");
        recorder_ = server.open("recorder");
        if (feeder_ == nullptr || recorder_ == nullptr) return;
        midiOut_ =
            jack_port_register(feeder_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        inputs_[0] =
            jack_port_register(recorder_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs_[1] =
            jack_port_register(recorder_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(feeder_, feed, this);
        jack_set_process_callback(recorder_, record, this);
        jack_set_xrun_callback(recorder_, countXrun, this);
        ok_ = jack_activate(feeder_) == 0 && jack_activate(recorder_) == 0;
    }
    ~Rig() {
        for (jack_client_t* client : {feeder_, recorder_})
            if (client != nullptr) jack_client_close(client);
    }
    bool ok() const { return ok_; }
    jack_client_t* client() { return recorder_; }

    bool connectTo(const std::string& player) {
        return jack_connect(feeder_, jack_port_name(midiOut_), (player + ":midi_in").c_str()) ==
                   0 &&
               connectOutputs(player + ":out_left", player + ":out_right");
    }
    // Records these two ports (for a player that plays its own MIDI, such as a sequencer).
    bool connectOutputs(const std::string& left, const std::string& right) {
        return jack_connect(recorder_, left.c_str(), jack_port_name(inputs_[0])) == 0 &&
               jack_connect(recorder_, right.c_str(), jack_port_name(inputs_[1])) == 0;
    }

    // Starts the capture at the next cycle and waits until it is full.
    bool capture(double seconds) {
        armed_.store(true);
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (!full_.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return full_.load();
    }

    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    int xruns() const { return xruns_.load(); }
    bool startedAtZero() const { return firstOffset_.load() == 0; }

private:
    static int feed(jack_nframes_t frames, void* self) {
        auto* rig = static_cast<Rig*>(self);
        void* buffer = jack_port_get_buffer(rig->midiOut_, frames);
        jack_midi_clear_buffer(buffer);
        const uint64_t cycleStart = jack_last_frame_time(rig->feeder_);
        if (rig->armed_.load() && rig->startFrame_.load() == kUnset)
            rig->startFrame_.store(cycleStart);
        const uint64_t start = rig->startFrame_.load();
        if (start == kUnset) return 0;
        for (const ScheduledEvent& event : rig->events_) {
            const uint64_t at = start + event.frame;
            if (at >= cycleStart && at < cycleStart + frames)
                jack_midi_event_write(buffer, static_cast<jack_nframes_t>(at - cycleStart),
                                      event.bytes, 3);
        }
        return 0;
    }
    static int record(jack_nframes_t frames, void* self) {
        auto* rig = static_cast<Rig*>(self);
        const uint64_t start = rig->startFrame_.load();
        const uint64_t cycleStart = jack_last_frame_time(rig->recorder_);
        if (start == kUnset || cycleStart < start || rig->full_.load()) return 0;
        const uint64_t offset = cycleStart - start;
        if (rig->firstOffset_.load() == kUnset) rig->firstOffset_.store(offset);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(rig->inputs_[0], frames));
        const auto* right =
            static_cast<const float*>(jack_port_get_buffer(rig->inputs_[1], frames));
        const uint64_t size = rig->left_.size();
        for (uint32_t frame = 0; frame < frames && offset + frame < size; ++frame) {
            rig->left_[offset + frame] = left[frame];
            rig->right_[offset + frame] = right[frame];
        }
        if (offset + frames >= size) rig->full_.store(true);
        return 0;
    }
    static int countXrun(void* self) {
        static_cast<Rig*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    static constexpr uint64_t kUnset = ~0ull;
    std::vector<ScheduledEvent> events_;
    std::vector<float> left_, right_;
    jack_client_t* feeder_ = nullptr;
    jack_client_t* recorder_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* inputs_[2] = {nullptr, nullptr};
    std::atomic<bool> armed_{false};
    std::atomic<bool> full_{false};
    std::atomic<uint64_t> startFrame_{kUnset};
    std::atomic<uint64_t> firstOffset_{kUnset};
    std::atomic<int> xruns_{0};
    bool ok_ = false;
};

// What a player under JACK must equal: a MIDI file rendered by kantorel-render (`renderer`) at
// 48 kHz in 256-frame blocks, the look-ahead's delay kept as a player's outputs carry it, one
// second after the last event. Empty, with the renderer's errors, when it fails.
inline WavSamples renderAsPlayed(const std::string& renderer, const std::string& midiPath,
                                 const std::string& wavPath, std::string& errors) {
    ChildProcess render({renderer, midiPath, "-o", wavPath, "--rate", "48000", "--block", "256",
                         "--tail", "1", "--keep-latency", "--format", "float"},
                        {}, wavPath);
    if (render.waitForExit(120.0) != 0) {
        errors = render.standardError();
        return {};
    }
    return readWav(wavPath);
}

// Judges a capture against the expected samples. A period lost to an overloaded machine spoils a
// capture, not the player: when they differ and xruns happened since `xrunsBefore`, and this was
// not the last attempt, it says so and returns false, for another attempt with a fresh player.
// Otherwise it records a difference as a test failure and returns true.
inline bool captureSettled(const Rig& rig, int xrunsBefore, const std::vector<float>& left,
                           const std::vector<float>& right, bool lastAttempt) {
    size_t firstDifference = left.size();
    for (size_t frame = 0; frame < left.size() && frame < rig.left().size(); ++frame)
        if (rig.left()[frame] != left[frame] || rig.right()[frame] != right[frame]) {
            firstDifference = frame;
            break;
        }
    const int xruns = rig.xruns() - xrunsBefore;
    if (firstDifference != left.size() && xruns != 0 && !lastAttempt) {
        std::printf("%d xruns spoilt the capture at frame %zu, again\n", xruns, firstDifference);
        return false;
    }
    EXPECT_EQ(firstDifference, left.size())
        << "first difference at frame " << firstDifference << " (" << xruns
        << " xruns): " << rig.left()[firstDifference] << " vs " << left[firstDifference];
    return true;
}

// A client registers its ports before it activates, and JACK refuses connections to a client
// that is not active: `connect` is tried again until it succeeds, for a while.
template <class Connect>
bool connectOnceActive(Connect connect, double seconds = 20.0) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (connect()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kantorel::testing
