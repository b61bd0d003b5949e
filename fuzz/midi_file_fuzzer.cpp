// kantorel-render's MIDI file reader under libFuzzer: any bytes as a file must give events or a
// clear error, never a crash, an abort inside the MIDI library, or an event the plug-in could not
// take (empty, or a time that is not a finite, non-negative number).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kantorel_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/kantorel-midi-fuzz-XXXXXX";
        const int descriptor = mkstemp(name);
        if (descriptor < 0) std::abort();
        close(descriptor);
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    const kantorel::render::MidiReadResult result = kantorel::render::readMidiFile(path);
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
