// Host note events as MIDI bytes (see note_event.hpp).
#include "note_event.hpp"

#include <cmath>

namespace kit {

uint8_t velocityByte(double velocity, bool noteOn) noexcept {
    // NaN and negative velocities fail the test and give 0; 0.5 * 127 = 63.5 rounds to 64.
    const double scaled = velocity > 0.0 ? std::round(velocity * 127.0) : 0.0;
    const double clamped = scaled > 127.0 ? 127.0 : scaled;
    const uint8_t value = static_cast<uint8_t>(clamped);
    // A quiet note-on such as 0.001 rounds to 0 and is raised to 1.
    return noteOn && value == 0 ? 1 : value;
}

bool noteMidiEvent(bool noteOn, int32_t channel, int32_t key, double velocity, uint32_t frame,
                   MidiEvent& midi) noexcept {
    if (key < 0 || key > 127) return false;
    midi.frame = frame;
    midi.size = 3;
    // Only the channel's low four bits are kept: channel 3 gives 0x93 or 0x83, and channel 17 acts
    // as channel 1.
    midi.data[0] = static_cast<uint8_t>((noteOn ? 0x90 : 0x80) | (channel & 0x0F));
    midi.data[1] = static_cast<uint8_t>(key);
    midi.data[2] = velocityByte(velocity, noteOn);
    // The unused fourth byte is zeroed, since size says three bytes.
    midi.data[3] = 0;
    midi.dataExt = nullptr;
    return true;
}

}  // namespace kit
