// One host block through the plug-in's run, with at most a fixed number of MIDI events per run
// and, where the engine is set up for a largest block, at most that many frames: a block with
// more is run in parts, each part ending where the first event of the next part acts (or at the
// longest part's end), so that the output is the one a single run with every event would give.
// Every adapter whose host may send any number of events in a block feeds its events through it.
#pragma once

#include <cstdint>
#include <limits>

#include "plugin.hpp"

namespace kit {

class PartedRun {
public:
    // `channels` are the block's two output buffers (any valid pointers for 0 frames); `events`
    // an array of `capacity` records the parts are gathered in; `longestPart` the most frames
    // one run may take (at least 1). [audio thread]
    PartedRun(PluginInstance& instance, float* const channels[2], uint32_t frames,
              MidiEvent* events, uint32_t capacity,
              uint32_t longestPart = std::numeric_limits<uint32_t>::max()) noexcept
        : instance_(instance),
          channels_{channels[0], channels[1]},
          frames_(frames),
          events_(events),
          capacity_(capacity),
          longestPart_(longestPart) {}

    // An event at its frame in the block (past the block or before the part: as run takes it).
    // Runs the part gathered so far first when the array is full. [audio thread]
    void add(MidiEvent event) noexcept {
        // The run clamps a frame to its block and acts on an earlier one at its position.
        const uint32_t clamped = event.frame < frames_ ? event.frame : frames_;
        const uint32_t actsAt = clamped > actsUntil_ ? clamped : actsUntil_;
        runWholePartsBefore(actsAt);
        // A full array: this part ends where the new event acts.
        if (count_ == capacity_) runTo(actsAt);
        actsUntil_ = actsAt;
        event.frame = event.frame > start_ ? event.frame - start_ : 0;
        events_[count_++] = event;
    }

    // Runs the last parts, to the end of the block. [audio thread]
    void finish() noexcept {
        runWholePartsBefore(frames_);
        runTo(frames_);
    }

private:
    // Runs parts of the longest length while one ends at or before `frame`, unless the rest of
    // the block fits in one part.
    void runWholePartsBefore(uint32_t frame) noexcept {
        while (frame - start_ >= longestPart_ && frames_ - start_ > longestPart_)
            runTo(start_ + longestPart_);
    }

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
    uint32_t longestPart_;
    uint32_t start_ = 0;      // the part's first frame
    uint32_t actsUntil_ = 0;  // the frame the part's events bring the position to
    uint32_t count_ = 0;
};

}  // namespace kit
