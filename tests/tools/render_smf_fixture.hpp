// Standard MIDI File bytes built by hand for the renderer's tests, so each test shows exactly
// what the file holds (running status, tempo changes, track layout).
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace kantorel::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes variableLength(uint32_t value) {
    Bytes reversed{static_cast<uint8_t>(value & 0x7F)};
    while (value >>= 7) reversed.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return Bytes(reversed.rbegin(), reversed.rend());
}

// A track from (delta ticks, raw bytes) pairs; raw bytes are written as given, so a pair may
// leave out its status byte to use running status. The end-of-track event is appended.
inline Bytes track(std::initializer_list<std::pair<uint32_t, Bytes>> events) {
    Bytes body;
    for (const auto& [delta, bytes] : events) {
        const Bytes length = variableLength(delta);
        body.insert(body.end(), length.begin(), length.end());
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes chunk{'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(body.size());
    chunk.insert(chunk.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

inline Bytes smf(uint16_t format, uint16_t ticksPerQuarter, std::initializer_list<Bytes> tracks) {
    Bytes file{'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               static_cast<uint8_t>(format),
               0,
               static_cast<uint8_t>(tracks.size()),
               static_cast<uint8_t>(ticksPerQuarter >> 8),
               static_cast<uint8_t>(ticksPerQuarter)};
    for (const Bytes& chunk : tracks) file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

inline Bytes tempo(uint32_t microsecondsPerQuarter) {
    return {0xFF,
            0x51,
            0x03,
            static_cast<uint8_t>(microsecondsPerQuarter >> 16),
            static_cast<uint8_t>(microsecondsPerQuarter >> 8),
            static_cast<uint8_t>(microsecondsPerQuarter)};
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A format 1 file with a tempo map: 120 bpm, then 60 bpm from tick 192 (1.0 s). Track 1 plays
// key 60 from 0.5 s to 2.0 s; track 2 plays key 67 from 1.0 s to 1.5 s, in running status.
inline Bytes tempoMapFile() {
    return smf(1, 96,
               {track({{0, tempo(500000)}, {192, tempo(1000000)}}),
                track({{96, {0x90, 60, 100}}, {192, {0x80, 60, 0}}}),
                track({{192, {0x91, 67, 90}}, {48, {67, 0}}})});
}

// The notes the tests play through real hosts: keys 60, 64 and 67 struck at frames 300, 5000 and
// 5100 (the last two within one 256-frame period) and released at 24000, 36000 and 48000, at 960
// ticks per quarter and 120 bpm (25 frames a tick at 48 kHz).
inline Bytes hostNotesFile() {
    return smf(0, 960,
               {track({{12, {0x90, 60, 100}},
                       {188, {0x90, 64, 90}},
                       {4, {0x90, 67, 80}},
                       {756, {0x80, 64, 0}},
                       {480, {0x80, 60, 0}},
                       {480, {0x80, 67, 0}}})});
}

}  // namespace kantorel::testing
