// One host block through the plug-in's run, with at most a fixed number of MIDI events per run:
// a block with more is run in parts, each part ending where the first event of the next part
// acts, so that the output is the one a single run with every event would give. Every adapter
// whose host may send any number of events in a block feeds its events through it.
#pragma once

#include <cstdint>

#include "plugin.hpp"

namespace kit {

class PartedRun {
public:
    // `channels` are the block's two output buffers (any valid pointers for 0 frames); `events`
    // an array of `capacity` records the parts are gathered in. [audio thread]
    PartedRun(PluginInstance& instance, float* const channels[2], uint32_t frames,
              MidiEvent* events, uint32_t capacity) noexcept
        : instance_(instance),
          channels_{channels[0], channels[1]},
          frames_(frames),
          events_(events),
          capacity_(capacity) {}

    // An event at its frame in the block (past the block or before the part: as run takes it).
    // Runs the part gathered so far first when the array is full. [audio thread]
    void add(MidiEvent event) noexcept {
        if (count_ == capacity_) {
            // The run clamps a frame to its block and acts on an earlier one at its position:
            // this part ends where its own last event acted, or where the new one acts.
            const uint32_t actsAt = event.frame < frames_ ? event.frame : frames_;
            runTo(actsAt > actsUntil_ ? actsAt : actsUntil_);
        }
        const uint32_t actsAt = event.frame < frames_ ? event.frame : frames_;
        if (actsAt > actsUntil_) actsUntil_ = actsAt;
        event.frame = event.frame > start_ ? event.frame - start_ : 0;
        events_[count_++] = event;
    }

    // Runs the last part, to the end of the block. [audio thread]
    void finish() noexcept { runTo(frames_); }

private:
    void runTo(uint32_t end) noexcept {
        float* part[2] = {channels_[0], channels_[1]};
        if (frames_ > 0) {
            part[0] += start_;
            part[1] += start_;
        }
        instance_.run(nullptr, part, end - start_, events_, count_);
        start_ = end;
        actsUntil_ = end;
        count_ = 0;
    }

    PluginInstance& instance_;
    float* channels_[2];
    uint32_t frames_;
    MidiEvent* events_;
    uint32_t capacity_;
    uint32_t start_ = 0;      // the part's first frame
    uint32_t actsUntil_ = 0;  // the frame the part's events bring the position to
    uint32_t count_ = 0;
};

}  // namespace kit
