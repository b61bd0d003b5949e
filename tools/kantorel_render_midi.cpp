// Standard MIDI File reading for kantorel-render, through libsmf.
#include <glib.h>
#include <smf.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kantorel_render.hpp"

namespace kantorel::render {

namespace {

// Larger than any score; keeps a wrong path (a disk image, say) from being read into memory.
constexpr long kMaxMidiFileBytes = 64L * 1024 * 1024;

// libsmf reports why it refuses a file through glib's log. Collect the messages while loading
// so the user sees one line of ours with libsmf's first reason, not its log on stderr.
struct LogCapture {
    // Holds only the first message logged while the capture is alive; later messages are dropped,
    // so the error names the earliest reason libsmf gave.
    std::string firstMessage;
    GLogFunc previousHandler = nullptr;
    gpointer previousData = nullptr;

    // Installed as glib's default log handler, so it receives messages from every domain and level
    // that has no handler of its own. Domain and level are ignored, and nothing is printed.
    static void handle(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message,
                       gpointer data) {
        auto* self = static_cast<LogCapture*>(data);
        if (self->firstMessage.empty() && message != nullptr) self->firstMessage = message;
    }
    // Replaces the default handler for the object's lifetime and keeps the old one so the
    // destructor can put it back. Captures must therefore be strictly nested and short-lived.
    LogCapture() { previousHandler = g_log_set_default_handler(&LogCapture::handle, this); }
    ~LogCapture() { g_log_set_default_handler(previousHandler, previousData); }
    // Not copyable, because glib holds `this` as the handler's data and a copy would restore the
    // handler a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

// Lets unique_ptr free a loaded smf_t through libsmf on every return path.
struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads in 64 KiB pieces and appends each one to `bytes`. The loop stops at the first short read;
// ferror then tells an end of file apart from a read error.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open MIDI file '" + path + "': " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    while (true) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        // Checked after each append, so an oversized file is refused within one piece of the limit
        // rather than read to its end. A file of exactly 64 MiB passes; one more byte fails.
        if (static_cast<long>(bytes.size()) > kMaxMidiFileBytes) {
            error = "MIDI file '" + path + "' is too large (over 64 MiB)";
            return false;
        }
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        error = "cannot read MIDI file '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Joins `count` bytes, most significant first. For example, bytes 0x01 0xE0 give 480. The caller
// must keep at + count within the string.
uint32_t readBigEndian(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int index = 0; index < count; ++index)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(index)]);
    return value;
}

// Walks the whole file before libsmf sees it. libsmf asserts (and so aborts the program) on some
// damaged files, for instance a track that ends without its End of Track event, so anything it
// could trip over is refused here with a reason. Returns an empty string for a sound file.
// zeroTempo is set when a tempo event gives 0 µs per quarter note, which libsmf ignores.
std::string checkStructure(const std::string& bytes, bool& zeroTempo) {
    // Relies on readMidiBytes having checked for at least 14 bytes and "MThd", so the header reads
    // at offsets 4 to 13 stay in bounds and size - 8 cannot wrap.
    const size_t size = bytes.size();
    const uint32_t headerLength = readBigEndian(bytes, 4, 4);
    if (headerLength < 6 || headerLength > size - 8) return "its header chunk is damaged";
    const uint32_t format = readBigEndian(bytes, 8, 2);
    const uint32_t announcedTracks = readBigEndian(bytes, 10, 2);
    const uint32_t division = readBigEndian(bytes, 12, 2);
    if (format > 2) return "it has an unknown format " + std::to_string(format);
    if (format == 2) return "it has format 2; only formats 0 and 1 are played";
    // A set top bit in the division word marks SMPTE timing instead of ticks per quarter note.
    if (division & 0x8000) return "it counts time in SMPTE frames, which is not supported";
    if (division == 0) return "its header gives 0 ticks per quarter note";
    if (announcedTracks == 0) return "its header announces no tracks";

    // Chunks start after the header chunk's declared length, so extra header bytes beyond the six
    // read here are skipped.
    size_t chunk = 8 + headerLength;
    uint32_t tracks = 0;
    while (chunk < size) {
        // Bounds are written as remaining-size comparisons, never as chunk + n, so a huge declared
        // length cannot overflow the index.
        if (size - chunk < 8) return "it ends inside a chunk header";
        const uint32_t length = readBigEndian(bytes, chunk + 4, 4);
        const size_t begin = chunk + 8;
        if (length > size - begin) return "a chunk runs past the end of the file";
        const size_t end = begin + length;
        if (bytes.compare(chunk, 4, "MTrk") != 0) {  // unknown chunks are skipped
            chunk = end;
            continue;
        }
        ++tracks;
        const std::string where = "track " + std::to_string(tracks);
        size_t at = begin;
        uint64_t ticks = 0;
        uint8_t running = 0;
        bool ended = false;
        // A variable-length quantity of at most four bytes, seven bits each. For example, 0x81
        // 0x00 gives 128. A fifth continuation byte, or the track's end, fails.
        auto readVariable = [&](uint32_t& value) {
            value = 0;
            for (int count = 0; count < 4; ++count) {
                if (at >= end) return false;
                const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
                value = (value << 7) | (byte & 0x7F);
                if ((byte & 0x80) == 0) return true;
            }
            return false;
        };
        while (at < end && !ended) {
            uint32_t delta = 0;
            if (!readVariable(delta)) return where + " has a damaged delta time";
            ticks += delta;
            // Keeps the running tick total within the signed 32-bit range.
            if (ticks > 0x7FFFFFFF) return where + " is too long";
            if (at >= end) return where + " ends in the middle of an event";
            uint8_t status = static_cast<uint8_t>(bytes[at]);
            if (status & 0x80) {
                ++at;
            } else if (running != 0) {
                status = running;
            } else {
                return where + " has a data byte where an event should start";
            }
            // libsmf asserts on an F7 (continuation or escape) event, so it is refused here.
            if (status == 0xF7)
                return where +
                       " holds an F7 (system exclusive continuation) event, which is not supported";
            if (status == 0xFF || status == 0xF0) {
                running = 0;  // meta and system exclusive events cancel running status
                uint8_t type = 0;
                // Only meta events carry a type byte before their length; F0 system exclusive goes
                // straight to its length.
                if (status == 0xFF) {
                    if (at >= end) return where + " ends in the middle of an event";
                    type = static_cast<uint8_t>(bytes[at++]);
                }
                uint32_t length = 0;
                if (!readVariable(length) || length > end - at)
                    return where + " has an event longer than the track";
                // A tempo event whose three bytes are all zero is flagged for the caller but not
                // refused.
                if (status == 0xFF && type == 0x51 && length == 3 && bytes[at] == 0 &&
                    bytes[at + 1] == 0 && bytes[at + 2] == 0)
                    zeroTempo = true;
                at += length;
                if (status == 0xFF && type == 0x2F) ended = true;
                continue;
            }
            // Reached for status bytes F1 to FE other than FF; F0 and F7 were handled above.
            if (status >= 0xF0) return where + " holds a system message a file cannot hold";
            running = status;
            // 0xC0 to 0xDF (program change, channel pressure) take one data byte; all other
            // channel messages take two. For example, 0x90 & 0xE0 is 0x80, so it takes 2.
            const size_t dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
            if (dataBytes > end - at) return where + " ends in the middle of an event";
            for (size_t index = 0; index < dataBytes; ++index)
                if (static_cast<uint8_t>(bytes[at + index]) & 0x80)
                    return where + " has a message with a missing data byte";
            at += dataBytes;
        }
        if (!ended) return where + " does not end with an End of Track event";
        // End of Track must coincide with the chunk's declared end.
        if (at != end) return where + " has bytes after its End of Track event";
        chunk = end;
    }
    // Counts only MTrk chunks; unknown chunks do not count toward the header's track number.
    if (tracks != announcedTracks)
        return "its header announces " + std::to_string(announcedTracks) + " tracks but it holds " +
               std::to_string(tracks);
    return {};
}

}  // namespace

// A read failure's message is returned as is; otherwise the bytes go through the same checks as
// data already in memory.
MidiReadResult readMidiFile(const std::string& path) {
    MidiReadResult result;
    std::string bytes;
    if (!readWholeFile(path, bytes, result.error)) return result;
    return readMidiBytes(bytes, path);
}

MidiReadResult readMidiBytes(const std::string& bytes, const std::string& path) {
    MidiReadResult result;
    // Repeated here for callers that pass bytes directly without going through readWholeFile.
    if (bytes.size() > static_cast<size_t>(kMaxMidiFileBytes)) {
        result.error = "MIDI file '" + path + "' is too large (over 64 MiB)";
        return result;
    }
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) {
        result.error = "'" + path + "' is not a Standard MIDI File (no MThd header)";
        return result;
    }

    // Runs before libsmf so that files libsmf would assert on are refused with a message instead
    // of aborting.
    if (const std::string problem = checkStructure(bytes, result.zeroTempo); !problem.empty()) {
        result.error = "broken MIDI file '" + path + "': " + problem;
        return result;
    }

    std::unique_ptr<smf_t, SmfDeleter> smf;
    std::string reason;
    {
        LogCapture capture;
        // The int cast holds because size is at most 64 MiB.
        smf.reset(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
        reason = capture.firstMessage;
    }
    if (!smf) {
        result.error = "broken MIDI file '" + path + "'";
        if (!reason.empty()) result.error += ": " + reason;
        return result;
    }
    if (smf->format != 0 && smf->format != 1) {
        result.error = "MIDI file '" + path + "' has format " + std::to_string(smf->format) +
                       "; only formats 0 and 1 are played";
        return result;
    }

    // Rewinds so smf_get_next_event walks every track's events from the start in time order.
    smf_rewind(smf.get());
    while (smf_event_t* event = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(event)) continue;
        // Events with no bytes, or with a non-finite or negative time, are skipped rather than
        // reported.
        if (event->midi_buffer_length <= 0 || !std::isfinite(event->time_seconds) ||
            event->time_seconds < 0.0)
            continue;
        TimedEvent timed;
        timed.seconds = event->time_seconds;
        // Copied into the event's own vector because the libsmf buffers are freed along with smf
        // when this function returns.
        timed.bytes.assign(event->midi_buffer, event->midi_buffer + event->midi_buffer_length);
        result.events.push_back(std::move(timed));
    }
    return result;
}

uint64_t eventFrame(double seconds, double sampleRate) {
    // llround rounds halves away from zero; times are never negative here.
    return static_cast<uint64_t>(std::llround(seconds * sampleRate));
}

}  // namespace kantorel::render
