// kantorel-render's reading of MIDI files, its placement of events on frames, and its command
// line, called in-process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kantorel_render.hpp"
#include "render_smf_fixture.hpp"

namespace kantorel::render {
namespace {

using kantorel::testing::Bytes;
using kantorel::testing::smf;
using kantorel::testing::tempo;
using kantorel::testing::track;
using kantorel::testing::writeFile;

class MidiFileReading : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX of the array in place with a unique name and
        // creates that directory, so the array must be writable and must outlive the call; the
        // changed array then becomes the fixture's directory.
        char pattern[] = "/tmp/kantorel-midi-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // Removes the whole temporary directory, including the in.mid that each read overwrites; the
    // path is single-quoted for the shell.
    void TearDown() override { std::system(("rm -rf '" + directory + "'").c_str()); }

    // Reads the bytes as a file, and checks that the memory entry point (the fuzzer's way in)
    // gives the very same result for them.
    MidiReadResult read(const Bytes& bytes) {
        // Every call writes to the same name, so each read replaces the previous input; the error
        // tests below rely on messages naming "in.mid".
        const std::string path = directory + "/in.mid";
        writeFile(path, bytes);
        MidiReadResult result = readMidiFile(path);
        // The memory reader gets the same path as its display name, so its error text can be
        // compared byte for byte with the file reader's.
        const MidiReadResult fromMemory =
            readMidiBytes(std::string(bytes.begin(), bytes.end()), path);
        EXPECT_EQ(fromMemory.error, result.error);
        EXPECT_EQ(fromMemory.zeroTempo, result.zeroTempo);
        EXPECT_EQ(fromMemory.events.size(), result.events.size());
        // Walks only the shorter list, so a size mismatch is reported once by the check above
        // without indexing past either vector.
        for (size_t index = 0; index < std::min(fromMemory.events.size(), result.events.size());
             ++index) {
            // Exact equality rather than EXPECT_DOUBLE_EQ: both entry points must compute
            // identical times, not just close ones.
            EXPECT_EQ(fromMemory.events[index].seconds, result.events[index].seconds) << index;
            EXPECT_EQ(fromMemory.events[index].bytes, result.events[index].bytes) << index;
        }
        return result;
    }

    std::string directory;
};

TEST_F(MidiFileReading, FormatZeroWithRunningStatus) {
    // 120 bpm by default: a quarter (96 ticks) is 0.5 s.
    const MidiReadResult result = read(smf(0, 96,
                                           {track({{0, {0x90, 60, 100}},
                                                   {96, {60, 0}},
                                                   {48, {64, 80}},
                                                   {0, {0xB0, 123, 0}},
                                                   {24, {0xFF, 0x01, 0x02, 'h', 'i'}},
                                                   {24, {0xF0, 0x03, 0x7E, 0x01, 0xF7}}})}));
    ASSERT_EQ(result.error, "");
    // At 96 ticks per quarter and 0.5 s per quarter, each tick is 1/192 s. The deltas accumulate
    // as 0, 96 (0.5 s), 144 (0.75 s), 144, 168 (the dropped text, 0.875 s) and 192 (1.0 s). The
    // running-status pair {60, 0} comes back with its 0x90 status restored.
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.0, {0x90, 60, 100}},
        {0.5, {0x90, 60, 0}},
        {0.75, {0x90, 64, 80}},
        {0.75, {0xB0, 123, 0}},
        {1.0, {0xF0, 0x7E, 0x01, 0xF7}}};  // the text event is left out
    ASSERT_EQ(result.events.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(result.events[index].seconds, expected[index].first);
        // SysEx reaches the plug-in as its status and the bytes after the length.
        EXPECT_EQ(result.events[index].bytes, expected[index].second);
    }
}

// Times come from the fixture's tempo changes. Events from separate tracks come out interleaved by
// time into one list.
TEST_F(MidiFileReading, FormatOneFollowsTheTempoMapAndMergesTracksInFileOrder) {
    const MidiReadResult result = read(kantorel::testing::tempoMapFile());
    ASSERT_EQ(result.error, "");
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.5, {0x90, 60, 100}}, {1.0, {0x91, 67, 90}}, {1.5, {0x91, 67, 0}}, {2.0, {0x80, 60, 0}}};
    ASSERT_EQ(result.events.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_DOUBLE_EQ(result.events[index].seconds, expected[index].first) << index;
        EXPECT_EQ(result.events[index].bytes, expected[index].second) << index;
    }
}

// Tempo 500000 microseconds per quarter is 120 bpm, so tick 96 is 0.5 s for all three notes. At
// that shared time, order follows track order first and then position within a track, so the
// note-off stays after its note-on.
TEST_F(MidiFileReading, SimultaneousEventsKeepTrackOrder) {
    const MidiReadResult result =
        read(smf(1, 96,
                 {track({{0, tempo(500000)}}), track({{96, {0x90, 60, 100}}, {0, {0x80, 60, 0}}}),
                  track({{96, {0x90, 62, 100}}})}));
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.events.size(), 3u);
    EXPECT_EQ(result.events[0].bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(result.events[1].bytes, (Bytes{0x80, 60, 0}));
    EXPECT_EQ(result.events[2].bytes, (Bytes{0x90, 62, 100}));
}

TEST_F(MidiFileReading, BadFilesGiveAnErrorNamingTheProblem) {
    const Bytes good = kantorel::testing::tempoMapFile();
    // Cuts the last nine bytes, so the final track chunk ends early.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() - 9));
    Bytes lyingLength = good;
    // Bytes 0 to 13 are the header chunk, so bytes 14 to 17 are the first track's "MTrk" tag and
    // 18 to 21 its big-endian length; index 21 is the lowest length byte.
    lyingLength[14 + 7] = 0x7F;  // first track claims far more bytes than the file holds
    Bytes format2 = good;
    // Header bytes 8 and 9 hold the big-endian format number; setting the low byte turns the file
    // into format 2.
    format2[9] = 2;
    // An F7 escape event: the MIDI library aborts the program on one, so it must be refused first.
    const Bytes escape =
        smf(0, 96, {track({{0, {0xF7, 0x03, 0x7E, 0x7F, 0xF0}}, {0, {0x90, 60, 80}}})});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* mentions;
    };
    // Each error must contain both the listed phrase and the file name.
    const Case cases[] = {
        {"empty file", {}, "not a Standard MIDI File"},
        {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '\n'},
         "not a Standard MIDI File"},
        {"header only", Bytes(good.begin(), good.begin() + 14), "MIDI"},
        {"truncated", truncated, "MIDI"},
        {"track length beyond the file", lyingLength, "MIDI"},
        {"format 2", format2, "format 2"},
        {"F7 event", escape, "F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiReadResult result = read(c.bytes);
        EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("in.mid"), std::string::npos) << result.error;
    }
    // Read straight from the path, since there are no bytes to compare against; the message must
    // carry the system's "No such file" text.
    const MidiReadResult missing = readMidiFile(directory + "/nowhere.mid");
    EXPECT_NE(missing.error.find("nowhere.mid"), std::string::npos);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos);
    // Bytes already in memory meet the size limit a file meets.
    const MidiReadResult huge = readMidiBytes(std::string(64 * 1024 * 1024 + 1, 'M'), "big.mid");
    EXPECT_EQ(huge.error, "MIDI file 'big.mid' is too large (over 64 MiB)");
}

TEST_F(MidiFileReading, EveryTruncationAndByteDamageIsRefusedOrReadNeverFatal) {
    // libsmf aborts on some damaged files; the reader must stop them first. Each cut and each
    // damaged byte of a small format 1 file either reads or gives an error: the test finishing
    // is the check.
    const Bytes good = kantorel::testing::tempoMapFile();
    size_t refused = 0;
    // Covers every proper prefix, from the empty file up to one byte short.
    for (size_t length = 0; length < good.size(); ++length) {
        const MidiReadResult result =
            read(Bytes(good.begin(), good.begin() + static_cast<long>(length)));
        refused += result.error.empty() ? 0 : 1;
    }
    EXPECT_EQ(refused, good.size());  // no proper prefix is a whole file
    // Starts after the "MThd" tag and header length, so damage reaches the format field and
    // everything after it. 0x7F is the largest MIDI data byte, 0x80 the smallest status byte, and
    // 0x00 and 0xFF the extremes.
    for (size_t at = 8; at < good.size(); ++at)
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes damaged = good;
            damaged[at] = value;
            const MidiReadResult result = read(damaged);
            // A damaged file may read or be refused; either way, any events returned must have
            // non-negative times.
            for (const TimedEvent& event : result.events) {
                EXPECT_GE(event.seconds, 0.0);
            }
        }
}

TEST_F(MidiFileReading, SeededRandomDamageNeverEndsTheProgram) {
    // Several bytes changed, inserted or removed at once, from a fixed seed so a failure repeats.
    std::string demo;
    {
        std::ifstream in(KANTOREL_EXAMPLES_DIR "/demo.mid", std::ios::binary);
        demo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(demo.empty());
    // A xorshift32 generator with shifts 13, 17 and 5. A nonzero seed is needed, since a zero
    // state would stay zero, and the fixed seed makes each round repeatable.
    uint32_t random = 0x2545F491u;
    auto next = [&random] {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    };
    size_t playable = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes damaged(demo.begin(), demo.end());
        // Between one and six edits per round.
        const int edits = 1 + static_cast<int>(next() % 6);
        // Stops once every byte has been erased, since next() % damaged.size() would then divide
        // by zero.
        for (int edit = 0; edit < edits && !damaged.empty(); ++edit) {
            const size_t at = next() % damaged.size();
            // Picks one of three edits: overwrite a byte, insert a random byte before it, or erase
            // it.
            switch (next() % 3) {
            case 0: damaged[at] = static_cast<uint8_t>(next()); break;
            case 1:
                damaged.insert(damaged.begin() + static_cast<long>(at),
                               static_cast<uint8_t>(next()));
                break;
            default: damaged.erase(damaged.begin() + static_cast<long>(at)); break;
            }
        }
        // This call also cross-checks the file reader against the memory reader for every damaged
        // input.
        const MidiReadResult result = read(damaged);
        SCOPED_TRACE(round);
        if (result.error.empty()) ++playable;
        for (const TimedEvent& event : result.events) {
            // Uses ASSERT, so the first round yielding a negative time or an empty event ends the
            // test, with the round number in the trace.
            ASSERT_GE(event.seconds, 0.0);
            ASSERT_FALSE(event.bytes.empty());
        }
    }
    EXPECT_GT(playable, 0u);  // some damage (inside a data byte, say) leaves a playable file
}

// Frame = seconds × rate, rounded half away from zero. For example, 0.625 × 4 = 2.5 gives 3, where
// rounding half to even would give 2. Likewise 0.375 × 4 = 1.5 gives 2, and 0.1 × 4 = 0.4 gives 0.
// The chosen seconds are exact in binary, so the halves are exact.
TEST(MidiEventFrames, RoundHalvesAwayFromZero) {
    struct Case {
        double seconds, rate;
        uint64_t frame;
    };
    for (Case c :
         {Case{0.0, 48000, 0}, Case{1.0, 48000, 48000}, Case{0.125, 4, 1}, Case{0.375, 4, 2},
          Case{0.625, 4, 3}, Case{0.1, 4, 0}, Case{0.9, 4, 4}, Case{1.5, 44100, 66150}})
        EXPECT_EQ(eventFrame(c.seconds, c.rate), c.frame) << c.seconds << " s at " << c.rate;
}

TEST(DemoPiece, IsAboutThirtySecondsOnFourChannelsWithEveryNoteReleased) {
    const MidiReadResult result = readMidiFile(KANTOREL_EXAMPLES_DIR "/demo.mid");
    ASSERT_EQ(result.error, "");
    ASSERT_FALSE(result.events.empty());
    EXPECT_GT(result.events.back().seconds, 25.0);
    EXPECT_LT(result.events.back().seconds, 40.0);
    std::set<int> channels;
    // Press counts indexed by key number 0 to 127, shared across all channels.
    std::vector<int> held(128, 0);
    for (const TimedEvent& event : result.events) {
        ASSERT_EQ(event.bytes.size(), 3u);
        channels.insert(event.bytes[0] & 0x0F);
        // Only a note-on with nonzero velocity counts as a press. A 0x90 with velocity 0, a 0x80,
        // or any other three-byte message lowers the count.
        const bool on = (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0;
        held[event.bytes[1]] += on ? 1 : -1;
        // One keyboard: a key pressed twice before its release would merge two parts.
        EXPECT_LE(held[event.bytes[1]], 1)
            << "key " << int(event.bytes[1]) << " at " << event.seconds;
    }
    EXPECT_EQ(channels, (std::set<int>{0, 1, 2, 3}));
    // A zero for every key means each press was matched by a release by the end of the piece.
    for (int count : held) EXPECT_EQ(count, 0);
}

// ---- command line ---------------------------------------------------------------------------

ParseResult parse(std::vector<const char*> arguments) {
    // Puts the program name in front as argv[0], so the test lists hold only the real arguments.
    arguments.insert(arguments.begin(), "kantorel-render");
    return parseArguments(static_cast<int>(arguments.size()), arguments.data());
}

TEST(RenderCommandLine, ReadsEveryOption) {
    const ParseResult parsed =
        parse({"in.mid",   "-o",           "out.wav",       "--rate",
               "44100",    "--block=64",   "--stops",       "pryncypal, oktawa ,subbas",
               "--volume", "55.5",         "--reverb-size", "0",
               "--reverb", "off",          "--tail=0.5",    "--state",
               "a.state",  "--save-state", "b.state",       "--format",
               "pcm24"});
    ASSERT_EQ(parsed.error, "");
    const RenderOptions& o = parsed.options;
    EXPECT_EQ(o.inputPath, "in.mid");
    EXPECT_EQ(o.outputPath, "out.wav");
    EXPECT_EQ(o.sampleRate, 44100.0);
    EXPECT_EQ(o.blockFrames, 64u);
    EXPECT_EQ(*o.stops, (std::vector<std::string>{"pryncypal", "oktawa", "subbas"}));
    EXPECT_EQ(*o.volume, 55.5f);
    EXPECT_EQ(*o.reverbSize, 0.0f);
    EXPECT_FALSE(*o.reverbOn);
    EXPECT_EQ(o.tailSeconds, 0.5);
    EXPECT_EQ(o.statePath, "a.state");
    EXPECT_EQ(o.saveStatePath, "b.state");
    EXPECT_EQ(o.format, SampleFormat::pcm24);

    const ParseResult defaults = parse({"in.mid", "-o", "out.wav"});
    ASSERT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.options.sampleRate, 48000.0);
    EXPECT_EQ(defaults.options.blockFrames, 512u);
    // An unset optional leaves the plug-in's own setting; this differs from an explicit empty
    // list.
    EXPECT_FALSE(defaults.options.stops.has_value());  // the plug-in's own registration
    EXPECT_FALSE(defaults.options.volume.has_value());
    EXPECT_EQ(defaults.options.tailSeconds, 4.0);
    EXPECT_EQ(defaults.options.format, SampleFormat::float32);

    // "none" yields a present but empty stop list. The option also works before the input file.
    EXPECT_TRUE(parse({"--stops", "none", "in.mid", "-o", "x"}).options.stops->empty());
    // --help is recorded even though no -o is given.
    EXPECT_TRUE(parse({"in.mid", "--help"}).options.help);
}

TEST(RenderCommandLine, RejectsBadArgumentsWithAReason) {
    struct Case {
        std::vector<const char*> arguments;
        const char* mentions;
    };
    // Each expected text is a substring of the error. Hexadecimal numbers, "nan", "infinity" and
    // "7O" (a letter O) are rejected even where a loose numeric parse might accept them.
    const Case cases[] = {
        {{"-o", "out.wav"}, "no MIDI file"},
        {{"in.mid"}, "no output file"},
        {{"a.mid", "b.mid", "-o", "x.wav"}, "more than one MIDI file"},
        {{"in.mid", "-o", "x.wav", "--loud"}, "unknown option '--loud'"},
        {{"in.mid", "-o", "x.wav", "--rate"}, "--rate needs a value"},
        {{"in.mid", "-o", "x.wav", "--rate", "fast"}, "--rate needs a whole number"},
        {{"in.mid", "-o", "x.wav", "--rate", "44100.5"}, "--rate needs a whole number"},
        {{"in.mid", "-o", "x.wav", "--rate", "1000"}, "out of range (8000..384000)"},
        {{"in.mid", "-o", "x.wav", "--block", "0"}, "out of range"},
        {{"in.mid", "-o", "x.wav", "--volume", "101"},
         "--volume value 101 is out of range (0..100)"},
        {{"in.mid", "-o", "x.wav", "--volume", "nan"}, "--volume needs a number"},
        {{"in.mid", "-o", "x.wav", "--volume", "7O"}, "--volume needs a number"},
        {{"in.mid", "-o", "x.wav", "--reverb-size", "-1"}, "out of range"},
        {{"in.mid", "-o", "x.wav", "--reverb", "yes"}, "--reverb takes on or off"},
        {{"in.mid", "-o", "x.wav", "--tail", "1e9"}, "out of range"},
        {{"in.mid", "-o", "x.wav", "--format", "mp3"}, "--format takes float or pcm24"},
        {{"in.mid", "-o", "x.wav", "--stops", " "}, "--stops needs stop symbols"},
        {{"in.mid", "-o", "x.wav", "--stops", ","}, "--stops has an empty item in ','"},
        {{"in.mid", "-o", "x.wav", "--stops", "gedakt,,oktawa"}, "empty item in 'gedakt,,oktawa'"},
        {{"in.mid", "-o", "x.wav", "--stops", "gedakt, "}, "empty item"},
        {{"in.mid", "-o", "x.wav", "--rate", "0xBB80"}, "--rate needs a whole number"},
        {{"in.mid", "-o", "x.wav", "--plot", "a.png", "--plot-width", "0x400"},
         "--plot-width needs a whole number"},
        {{"in.mid", "-o", "x.wav", "--volume", "0x10"}, "--volume needs a number"},
        {{"in.mid", "-o", "x.wav", "--volume", "infinity"}, "--volume needs a number"},
        {{"in.mid", "-o", ""}, "-o needs a file name"},
    };
    // There is no SCOPED_TRACE here; a failure identifies its case through the got/wanted message.
    for (const Case& c : cases) {
        const ParseResult parsed = parse(c.arguments);
        EXPECT_NE(parsed.error.find(c.mentions), std::string::npos)
            << "got '" << parsed.error << "', wanted '" << c.mentions << "'";
    }
}

}  // namespace
}  // namespace kantorel::render
