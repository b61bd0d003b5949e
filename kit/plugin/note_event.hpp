// A host's note event (note-on or note-off with a channel, a key and a velocity 0..1) as the MIDI
// bytes the plug-in's run reads. Formats whose hosts send notes rather than MIDI bytes share it.
#pragma once

#include <cstdint>

#include "plugin.hpp"

namespace kit {

// Velocity 0..1 -> 1..127 for a note-on (a note-on is always a note-on here; MIDI velocity 0
// would turn it into a note-off), 0..127 for a note-off. NaN counts as 0. [any thread]
uint8_t velocityByte(double velocity, bool noteOn) noexcept;

// The three bytes of the note at `frame`: status 0x90 or 0x80 with the channel's low four bits,
// the key, the velocity byte. False, and nothing written, for a key outside 0..127 (masking it
// to seven bits would play another key). [any thread]
bool noteMidiEvent(bool noteOn, int32_t channel, int32_t key, double velocity, uint32_t frame,
                   MidiEvent& midi) noexcept;

}  // namespace kit
