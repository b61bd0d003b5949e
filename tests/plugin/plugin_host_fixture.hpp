// A small host for the plug-in tests: one activated Kantorel driven through the kit's
// PluginInstance, with helpers that build MIDI events and run blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <vector>

#include "kantorel.hpp"
#include "plugin.hpp"

namespace kantorel::testing {

inline kit::MidiEvent midiEvent(uint32_t frame, std::initializer_list<uint8_t> bytes) {
    kit::MidiEvent event;
    event.frame = frame;
    event.size = static_cast<uint32_t>(bytes.size());
    uint32_t index = 0;
    for (uint8_t byte : bytes)
        if (index < kit::MidiEvent::kDataSize) event.data[index++] = byte;
    return event;
}
inline kit::MidiEvent noteOn(uint32_t frame, uint8_t key, uint8_t channel = 0) {
    return midiEvent(frame, {static_cast<uint8_t>(0x90 | channel), key, 100});
}
inline kit::MidiEvent noteOff(uint32_t frame, uint8_t key, uint8_t channel = 0) {
    return midiEvent(frame, {static_cast<uint8_t>(0x80 | channel), key, 64});
}

struct PluginHost {
    explicit PluginHost(double sampleRate = 48000.0, bool activate = true,
                        kit::ProcessMode mode = kit::ProcessMode::offline)
        : instance(512, sampleRate) {
        instance.setProcessMode(mode);
        if (activate) instance.activate();
    }

    Kantorel& plugin() { return static_cast<Kantorel&>(instance.plugin()); }
    OrganEngine& engine() { return plugin().engine(); }

    void set(uint32_t index, float value) { instance.setParameterValue(index, value); }
    float get(uint32_t index) const { return instance.getParameterValue(index); }

    // Runs one block; the output is kept in left/right.
    void run(uint32_t frames, const std::vector<kit::MidiEvent>& events = {}) {
        left.assign(frames, -1.0f);  // poisoned: run must overwrite every frame
        right.assign(frames, -1.0f);
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, frames, events.data(), static_cast<uint32_t>(events.size()));
    }

    // Real-time processing: when a room change is on its way, waits until the worker has built
    // it, so that it lands on time. A bounded poll, not a timing: false only if the worker never
    // delivers.
    bool waitForRoomBuild() {
        for (int poll = 0; poll < 60000; ++poll) {
            if (!plugin().roomChangePending() || plugin().roomBuilder().latestReady()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int activeVoices() {
        int count = 0;
        for (const Voice& voice : engine().voices) count += voice.active ? 1 : 0;
        return count;
    }
    // Active voices for (stop, key), and how many of them are not releasing.
    int sounding(int32_t stop, int32_t key) {
        int count = 0;
        for (const Voice& voice : engine().voices)
            count += voice.active && !voice.releasing && voice.stop == stop && voice.key == key;
        return count;
    }
    int releasing(int32_t stop, int32_t key) {
        int count = 0;
        for (const Voice& voice : engine().voices)
            count += voice.active && voice.releasing && voice.stop == stop && voice.key == key;
        return count;
    }

    kit::PluginInstance instance;
    std::vector<float> left;
    std::vector<float> right;
};

}  // namespace kantorel::testing
