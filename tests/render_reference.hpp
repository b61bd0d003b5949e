// What the tests of each plug-in format compare its audio with: kantorel-render's render of a
// MIDI file at the settings they share (48 kHz in blocks of 512, the latency kept, a 0.5 s tail;
// Pryncypał, Oktawa and Trąbka drawn, volume 55, room size 60), and the chunk the renderer saves
// for those settings, which a test restores into the plug-in as a host restores a project.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "wav_samples.hpp"

namespace kantorel::testing {

struct RenderReference {
    std::string command;  // as run, for a failure's message
    bool rendered = false;
    WavSamples wav;
    std::string state;
};

// Runs `renderer` on the MIDI file `midiBytes` in a folder of its own, removed afterwards.
// `extraOptions` (" --realtime --at 0.3:poglos=90") follow the shared settings.
inline RenderReference renderReference(const std::string& renderer, const std::string& midiBytes,
                                       const std::string& extraOptions = "") {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kantorel-render-reference-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto midiPath = folder / "notes.mid", wavPath = folder / "notes.wav",
               statePath = folder / "notes.state";
    std::ofstream(midiPath, std::ios::binary) << midiBytes;
    RenderReference reference;
    reference.command = renderer + " '" + midiPath.string() + "' -o '" + wavPath.string() +
                        "' --rate 48000 --block 512 --tail 0.5 --keep-latency" +
                        " --stops pryncypal,oktawa,trabka --volume 55 --reverb-size 60" +
                        extraOptions + " --save-state '" + statePath.string() + "' >/dev/null 2>&1";
    reference.rendered = std::system(reference.command.c_str()) == 0;
    reference.wav = readWav(wavPath);
    std::ifstream stateFile(statePath, std::ios::binary);
    reference.state.assign(std::istreambuf_iterator<char>(stateFile),
                           std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    return reference;
}

}  // namespace kantorel::testing
