// kantorel-render's MIDI file reader under libFuzzer: any bytes as a file must give events or a
// clear error, never a crash, an abort inside the MIDI library, or an event the plug-in could not
// take (empty, or a time that is not a finite, non-negative number). The bytes go to the reader's
// memory entry point, which readMidiFile calls once it has read the file, so every input skips
// only the file system.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kantorel_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const kantorel::render::MidiReadResult result =
        kantorel::render::readMidiBytes(bytes, "fuzz input");
    if (!result.error.empty()) {
        if (!result.events.empty()) std::abort();  // an error hands over nothing
        return 0;
    }
    double previous = 0.0;
    for (const kantorel::render::TimedEvent& event : result.events) {
        if (event.bytes.empty() || !std::isfinite(event.seconds) || event.seconds < previous)
            std::abort();
        previous = event.seconds;
    }
    return 0;
}
