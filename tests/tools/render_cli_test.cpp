// The built kantorel-render program, run as a user or a script would: what it writes, how it
// fails, and that a failure never leaves a partial file or spoils an existing one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>

#include "kantorel_render_plot.hpp"
#include "parameters.hpp"
#include "render_program_fixture.hpp"
#include "render_smf_fixture.hpp"

namespace {

using kantorel::testing::Bytes;
using kantorel::testing::readText;
using kantorel::testing::readWav;
using kantorel::testing::RenderProgram;
using kantorel::testing::RunResult;
using kantorel::testing::smf;
using kantorel::testing::track;
using kantorel::testing::Wav;
using kantorel::testing::writeFile;

TEST_F(RenderProgram, RendersTheFileWithEveryEventOnItsFrame) {
    const std::string wavPath = directory + "/song.wav";
    const RunResult result = run({midiPath, "-o", wavPath, "--reverb", "off", "--tail", "0.5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // One summary line: length, render time, real-time factor, peak.
    EXPECT_NE(result.out.find("2.50 s of audio"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("real time"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("dBFS"), std::string::npos) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);

    const Wav wav = readWav(wavPath);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The last event at 2.0 s, then half a second.
    EXPECT_EQ(wav.info.frames, 96000 + 24000);

    // The first note (0.5 s, through the tempo map) sounds at its own frame: the plug-in's
    // look-ahead delay is taken off as a host would. With the room off, nothing sounds before it.
    size_t firstSound = wav.samples.size();
    for (size_t index = 0; index < wav.samples.size(); ++index)
        if (wav.samples[index] != 0.0f) {
            firstSound = index / 2;
            break;
        }
    EXPECT_GE(firstSound, 24000u);
    EXPECT_LE(firstSound, 24000u + 2u);
    float peak = 0.0f;
    for (float sample : wav.samples) peak = std::max(peak, std::fabs(sample));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "song.wav"}));
}

// By default the stream starts after the latency the plug-in reports and runs that much longer,
// so the file holds the raw stream (--keep-latency) moved earlier by the latency, plus its next
// latency frames. The latency is the plug-in's, whatever the rate: two 6 ms look-aheads.
TEST_F(RenderProgram, TakesOffTheReportedLatencyAndKeepsTheEnd) {
    struct Case {
        const char* rate;
        size_t latencyFrames;
        size_t frames;  // 2.0 s of events and 0.25 s of tail
    };
    for (const Case& c : {Case{"48000", 576, 108000}, Case{"44100", 530, 99225}}) {
        SCOPED_TRACE(c.rate);
        const std::string aligned = directory + "/aligned.wav", raw = directory + "/raw.wav",
                          longer = directory + "/longer.wav";
        for (const auto& [path, extra] :
             {std::pair{aligned, ""}, std::pair{raw, "--keep-latency"}}) {
            std::vector<std::string> arguments{midiPath, "-o",   path,      "--rate", c.rate,
                                               "--tail", "0.25", "--block", "100"};
            if (*extra) arguments.push_back(extra);
            ASSERT_EQ(run(arguments).exitCode, 0);
        }
        // The raw stream of a render long enough to hold the aligned file's last frames.
        ASSERT_EQ(run({midiPath, "-o", longer, "--rate", c.rate, "--tail", "1", "--block", "100",
                       "--keep-latency"})
                      .exitCode,
                  0);
        const Wav alignedWav = readWav(aligned), rawWav = readWav(raw), longerWav = readWav(longer);
        ASSERT_EQ(alignedWav.info.frames, static_cast<sf_count_t>(c.frames));
        ASSERT_EQ(rawWav.info.frames, static_cast<sf_count_t>(c.frames));
        ASSERT_GE(longerWav.samples.size(), 2 * (c.frames + c.latencyFrames));
        for (size_t index = 0; index < 2 * c.frames; ++index) {
            ASSERT_EQ(alignedWav.samples[index], longerWav.samples[index + 2 * c.latencyFrames])
                << "frame " << index / 2;
            if (index < 2 * (c.frames - c.latencyFrames)) {
                ASSERT_EQ(alignedWav.samples[index], rawWav.samples[index + 2 * c.latencyFrames]);
            }
        }
    }
}

TEST_F(RenderProgram, WritesTwentyFourBitWhenAsked) {
    const std::string wavPath = directory + "/song.wav";
    const RunResult result =
        run({midiPath, "-o", wavPath, "--format", "pcm24", "--rate", "44100", "--tail", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Wav wav = readWav(wavPath);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.frames, 88200);
}

TEST_F(RenderProgram, BadInputFailsWithOneLineAndLeavesTheOutputAlone) {
    const std::string wavPath = directory + "/out.wav";
    const std::string brokenMidi = directory + "/broken.mid";
    writeFile(brokenMidi, Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0});
    const std::string brokenState = directory + "/broken.state";
    writeFile(brokenState, Bytes{'_', '_', 'd', 'p', 'f', '_', 'p', 'a', 'r', 'a', 'm',  'e', 't',
                                 'e', 'r', 's', '_', 'e', 'n', 'd', '_', '_', 0,   0xFE, 0});
    struct Case {
        std::vector<std::string> arguments;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {{directory + "/missing.mid", "-o", wavPath}, "missing.mid"},
        {{brokenMidi, "-o", wavPath}, "broken.mid"},
        {{midiPath, "-o", wavPath, "--stops", "pryncypal,flute"}, "unknown stop 'flute'"},
        {{midiPath, "-o", wavPath, "--stops", "glosnosc"}, "unknown stop 'glosnosc'"},
        {{midiPath, "-o", wavPath, "--volume", "150"}, "out of range"},
        {{midiPath, "-o", wavPath, "--threads", "0"}, "--threads value 0 is out of range (1..256)"},
        {{midiPath, "-o", wavPath, "--threads", "257"}, "out of range (1..256)"},
        {{midiPath, "-o", wavPath, "--threads", "1.5"}, "--threads needs a whole number"},
        {{midiPath, "-o", wavPath, "--threads", "all"}, "--threads needs a whole number"},
        {{midiPath, "-o", wavPath, "--threads"}, "--threads"},
        {{midiPath, "-o", wavPath, "--bogus"}, "unknown option"},
        {{midiPath, "-o", directory + "/no/such/dir/out.wav"}, "no/such/dir/out.wav"},
        {{midiPath, "-o", directory}, "directory"},
        {{midiPath, "-o", wavPath, "--state", directory + "/none.state"}, "none.state"},
        {{midiPath, "-o", wavPath, "--state", brokenState}, "broken.state"},
        {{midiPath, "-o", wavPath, "--state", "/dev/zero"}, "too large"},
        {{midiPath, "-o", wavPath, "--save-state", directory + "/no/dir/x.state"}, "x.state"},
        {{midiPath, "-o", wavPath, "--plot", directory + "/no/dir/x.png"}, "x.png"},
        {{midiPath, "-o", wavPath, "--plot", directory}, "directory"},
        {{midiPath, "-o", wavPath, "--at", "1:glosnosc"}, "SECONDS:SYMBOL=VALUE"},
        {{midiPath, "-o", wavPath, "--at", "soon:poglos=3"}, "needs a number"},
        {{midiPath, "-o", wavPath, "--at", "1:grajace=3"}, "no parameter the organ takes"},
        {{midiPath, "-o", wavPath, "--at=1:poglos=101"}, "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        writeFile(wavPath, Bytes{'k', 'e', 'e', 'p'});
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("kantorel-render: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        EXPECT_EQ(readText(wavPath), "keep");
    }
    EXPECT_EQ(filesInDirectory(),
              (std::set<std::string>{"song.mid", "out.wav", "broken.mid", "broken.state"}));
}

// An output that is the input or another output is refused before anything is written, however
// it is spelt: by the same name, through "./" and "..", or through a symbolic link.
TEST_F(RenderProgram, RefusesOutputsThatAreTheInputOrEachOther) {
    const std::string statePath = directory + "/song.state";
    const std::string wavPath = directory + "/out.wav";
    ASSERT_EQ(run({midiPath, "-o", wavPath, "--tail", "0", "--save-state", statePath}).exitCode, 0);
    ASSERT_EQ(::symlink(midiPath.c_str(), (directory + "/link.mid").c_str()), 0);
    ASSERT_EQ(::mkdir((directory + "/sub").c_str(), 0700), 0);
    const std::string midiBytes = readText(midiPath), stateBytes = readText(statePath),
                      wavBytes = readText(wavPath);
    const std::string fresh = directory + "/fresh.wav";
    struct Case {
        std::vector<std::string> arguments;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {{midiPath, "-o", midiPath}, "is the MIDI file"},
        {{midiPath, "-o", directory + "/./song.mid"}, "is the MIDI file"},
        {{midiPath, "-o", directory + "/link.mid"}, "is the MIDI file"},
        {{directory + "/link.mid", "-o", directory + "/sub/../song.mid"}, "is the MIDI file"},
        {{midiPath, "-o", fresh, "--save-state", midiPath}, "--save-state"},
        {{midiPath, "-o", fresh, "--plot", directory + "/link.mid"}, "--plot"},
        {{midiPath, "-o", fresh, "--state", statePath, "--plot", statePath}, "--state file"},
        {{midiPath, "-o", statePath, "--state", statePath}, "--state file"},
        {{midiPath, "-o", wavPath, "--save-state", directory + "/sub/../out.wav"}, "same file"},
        {{midiPath, "-o", fresh, "--save-state", directory + "/./fresh.wav"}, "same file"},
        {{midiPath, "-o", fresh, "--plot", directory + "/sub/../fresh.wav"}, "same file"},
        {{midiPath, "-o", fresh, "--save-state", directory + "/x", "--plot", directory + "/x"},
         "same file"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += " " + argument;
        SCOPED_TRACE(line);
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        EXPECT_EQ(readText(midiPath), midiBytes);
        EXPECT_EQ(readText(statePath), stateBytes);
        EXPECT_EQ(readText(wavPath), wavBytes);
        EXPECT_EQ(filesInDirectory(),
                  (std::set<std::string>{"song.mid", "song.state", "out.wav", "link.mid", "sub"}));
    }
    // The saved state may replace the state it was read from: that file is read whole first.
    EXPECT_EQ(run({midiPath, "-o", wavPath, "--tail", "0", "--state", statePath, "--save-state",
                   statePath})
                  .exitCode,
              0);
    EXPECT_EQ(readText(statePath), stateBytes);
}

// What a user would not expect to pass silently is said once on stderr; the run still succeeds.
TEST_F(RenderProgram, WarnsOnceAboutSurprisingInput) {
    using kantorel::testing::tempo;
    const std::string zeroTempo = directory + "/zero-tempo.mid";
    // Tempo 0 at the start is ignored: the note at tick 96 still falls at 0.5 s (120 bpm).
    writeFile(
        zeroTempo,
        smf(0, 96,
            {track({{0, tempo(0)}, {96, {0x90, 60, 100}}, {96, {0x80, 60, 0}}, {0, tempo(0)}})}));
    const std::string noNotes = directory + "/no-notes.mid";
    writeFile(noNotes, smf(0, 96, {track({{96, {0xB0, 7, 100}}, {96, {0x80, 60, 0}}})}));
    const std::string atZero = directory + "/at-zero.mid";
    writeFile(atZero, smf(0, 96, {track({{0, {0x90, 60, 100}}, {0, {0x80, 60, 0}}})}));
    struct Case {
        std::vector<std::string> arguments;
        const char* warning;
        sf_count_t frames;
        const char* summary;  // in the summary line
    };
    const std::vector<Case> cases = {
        {{zeroTempo, "--tail", "0"}, "tempo of 0 µs per quarter note", 48000, "dBFS"},
        // Digital silence is said so, not given as a level.
        {{noNotes, "--tail", "0.5"}, "no note events", 48000 + 24000, "real time), silent"},
        {{atZero, "--tail", "0"}, "nothing to render", 0, "nothing to render"},
        {{directory + "/song.mid", "--tail", "0", "--at", "2:glosnosc=0"},
         "has no effect",
         96000,
         "dBFS"},
        {{directory + "/song.mid", "--tail", "0"}, nullptr, 96000, "dBFS"},
        {{directory + "/song.mid", "--tail", "0", "--stops", "gedakt,oktawa,gedakt,gedakt"},
         "--stops names 'gedakt' more than once",
         96000,
         "dBFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments = c.arguments;
        const std::string wavPath = directory + "/out.wav";
        arguments.insert(arguments.end(), {"-o", wavPath});
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        if (c.warning == nullptr) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err.rfind("kantorel-render: warning: ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
        }
        const Wav wav = readWav(wavPath);
        EXPECT_EQ(wav.info.frames, c.frames);
        EXPECT_EQ(wav.info.channels, 2);
        EXPECT_NE(result.out.find(c.summary), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("-240"), std::string::npos) << result.out;
        if (c.frames == 0) {
            EXPECT_NE(result.out.find("nothing to render"), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("real time"), std::string::npos) << result.out;
        }
    }
}

TEST_F(RenderProgram, AFailedWriteLeavesNoPartialFileAndKeepsTheOldOne) {
    const std::string wavPath = directory + "/out.wav";
    writeFile(wavPath, Bytes{'o', 'l', 'd'});
    // 200 kB lets the header and some audio through, then the disk is "full".
    const RunResult result = run({midiPath, "-o", wavPath}, 200 * 1024);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
    EXPECT_EQ(readText(wavPath), "old");
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "out.wav"}));
}

TEST_F(RenderProgram, AnInterruptedRunLeavesNoPartialFile) {
    const std::string wavPath = directory + "/out.wav";
    writeFile(wavPath, Bytes{'o', 'l', 'd'});
    const pid_t child = startLongRender({"-o", wavPath});
    ASSERT_GT(child, 0);
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(readText(wavPath), "old");
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "out.wav"}));
}

TEST_F(RenderProgram, SavedStateRoundTripsAndOptionsOverrideIt) {
    const std::string first = directory + "/first.state";
    const std::string second = directory + "/second.state";
    const std::string third = directory + "/third.state";
    ASSERT_EQ(run({midiPath, "-o", directory + "/a.wav", "--tail", "0", "--stops", "oktawa,subbas",
                   "--volume", "5", "--reverb", "off", "--save-state", first})
                  .exitCode,
              0);
    const std::string chunk = readText(first);
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(chunk.substr(chunk.size() - 2), std::string("\xFE\0", 2));
    EXPECT_NE(chunk.find(std::string("pryncypal\0"
                                     "0\0",
                                     12)),
              std::string::npos);
    EXPECT_NE(chunk.find(std::string("oktawa\0"
                                     "1\0",
                                     9)),
              std::string::npos);
    // The volume travels as the single-precision gain, multiplied back.
    EXPECT_NE(chunk.find(std::string("glosnosc\0"
                                     "4.99999952316\0",
                                     23)),
              std::string::npos);

    // Loaded with no other option, the state is what gets used and saved again.
    ASSERT_EQ(run({midiPath, "-o", directory + "/b.wav", "--tail", "0", "--state", first,
                   "--save-state", second})
                  .exitCode,
              0);
    EXPECT_EQ(readText(second), chunk);

    // Options given beside a state win over it.
    ASSERT_EQ(run({midiPath, "-o", directory + "/c.wav", "--tail", "0", "--state", first,
                   "--volume", "70", "--save-state", third})
                  .exitCode,
              0);
    const std::string overridden = readText(third);
    EXPECT_NE(overridden.find(std::string("glosnosc\0"
                                          "70\0",
                                          12)),
              std::string::npos);
    EXPECT_NE(overridden.find(std::string("oktawa\0"
                                          "1\0",
                                          9)),
              std::string::npos);

    // The state changed the sound: same notes, different registration and volume. The same
    // settings give the very same file, byte for byte, whenever it is rendered.
    EXPECT_NE(readText(directory + "/a.wav"), readText(directory + "/c.wav"));
    ::sleep(1);
    ASSERT_EQ(run({midiPath, "-o", directory + "/d.wav", "--tail", "0", "--state", first}).exitCode,
              0);
    EXPECT_EQ(readText(directory + "/a.wav"), readText(directory + "/b.wav"));
    EXPECT_EQ(readText(directory + "/a.wav"), readText(directory + "/d.wav"));
}

// ---- the picture (--plot) ---------------------------------------------------------------------

// A picture read back, with the panels where the program put them.
struct Picture {
    explicit Picture(const std::string& path)
        : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // (red, green, blue) of a pixel.
    std::array<int, 3> at(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        uint32_t pixel;
        std::memcpy(&pixel, row + 4 * x, 4);
        return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                static_cast<int>(pixel & 0xFF)};
    }
    // Pixels of a column inside a panel (a margin of 2 pixels kept from its edges, and from
    // fromFraction of its height on) that a trace painted: far brighter than the panel and its
    // grid. With greenOnly, only the limiter's green.
    int tracePixels(const kantorel::render::PlotRect& panel, double x, double fromFraction = 0.0,
                    bool greenOnly = false) const {
        int count = 0;
        const int column = static_cast<int>(x);
        for (int y = static_cast<int>(panel.y + 2 + fromFraction * panel.height);
             y < static_cast<int>(panel.y + panel.height) - 2; ++y) {
            const auto [red, green, blue] = at(column, y);
            const bool bright = red + green + blue > 200;
            if (greenOnly ? bright && green > red + 40 : bright) ++count;
        }
        return count;
    }
    cairo_surface_t* surface;
};

double columnOf(const kantorel::render::PlotRect& panel, double seconds, double duration) {
    return panel.x + panel.width * seconds / duration;
}

// The known piece (reverb off, 2.5 s): key 60 from 0.5 s to 2.0 s, key 67 from 1.0 s to 1.5 s.
// The level trace and the piano roll show where the notes are, and nothing before them.
TEST_F(RenderProgram, PlotShowsTheLevelWhereTheNotesAre) {
    const std::string wavPath = directory + "/song.wav", plotPath = directory + "/song.png";
    const RunResult result = run({midiPath, "-o", wavPath, "--reverb", "off", "--tail", "0.5",
                                  "--plot", plotPath, "--plot-width", "900"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "song.wav", "song.png"}));
    const Picture picture(plotPath);
    ASSERT_TRUE(picture.ok());
    const kantorel::render::PlotLayout layout = kantorel::render::plotLayout(900, {});
    EXPECT_EQ(picture.width(), 900);
    EXPECT_EQ(picture.height(), layout.height);
    for (double seconds : {0.1, 0.3, 0.45}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(picture.tracePixels(layout.level, columnOf(layout.level, seconds, 2.5)), 0);
        EXPECT_EQ(picture.tracePixels(layout.roll, columnOf(layout.roll, seconds, 2.5)), 0);
    }
    for (double seconds : {0.6, 1.2, 1.9}) {
        SCOPED_TRACE(seconds);
        // Above the -30 dBFS line, and more than a line's width of it.
        EXPECT_GT(picture.tracePixels(layout.level, columnOf(layout.level, seconds, 2.5)),
                  static_cast<int>(layout.level.height / 2));
        EXPECT_GT(picture.tracePixels(layout.roll, columnOf(layout.roll, seconds, 2.5)), 0);
    }
    // Two keys sound at 1.2 s, one at 0.6 s: the roll shows two rows against one.
    EXPECT_GT(picture.tracePixels(layout.roll, columnOf(layout.roll, 1.2, 2.5)),
              picture.tracePixels(layout.roll, columnOf(layout.roll, 0.6, 2.5)));
}

// The title carries the WAV file's name, which need not be UTF-8: its bytes show as U+FFFD and
// the rest of the picture is drawn.
TEST_F(RenderProgram, PlotOfAWavNameThatIsNotUtf8IsDrawnWhole) {
    const std::string wavPath = directory + "/song-\xFF\xFE.wav";
    const std::string plotPath = directory + "/song.png";
    const RunResult result =
        run({midiPath, "-o", wavPath, "--reverb", "off", "--tail", "0.5", "--plot", plotPath});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Picture picture(plotPath);
    ASSERT_TRUE(picture.ok());
    const kantorel::render::PlotLayout layout = kantorel::render::plotLayout(1200, {});
    EXPECT_GT(picture.tracePixels(layout.level, columnOf(layout.level, 1.2, 2.5)),
              static_cast<int>(layout.level.height / 2));
    EXPECT_GT(picture.tracePixels(layout.spectrum, columnOf(layout.spectrum, 0.3, 1.0)), 0);
}

// Every stop at full volume on a wide chord drives the limiter hard; one soft flute note leaves
// both stages alone. The gain-reduction panel shows which.
TEST_F(RenderProgram, PlotShowsLimiterWorkOnlyWhenThereIsSome) {
    using kantorel::testing::tempo;
    const std::string loudMidi = directory + "/loud.mid";
    writeFile(loudMidi, smf(0, 96,
                            {track({{0, {0x90, 36, 127}},
                                    {0, {0x90, 48, 127}},
                                    {0, {0x90, 55, 127}},
                                    {0, {0x90, 60, 127}},
                                    {0, {0x90, 64, 127}},
                                    {0, {0x90, 67, 127}},
                                    {0, {0x90, 72, 127}},
                                    {384, {0xB0, 123, 0}}})}));
    std::string allStops;
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
        if (row.isStop()) (allStops += allStops.empty() ? "" : ",") += row.symbol;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool limiting;
    };
    const std::vector<Case> cases = {
        {"loud", {loudMidi, "--volume", "100", "--stops", allStops, "--tail", "0.5"}, true},
        {"quiet", {midiPath, "--volume", "30", "--stops", "gedakt", "--reverb", "off"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.arguments;
        const std::string plotPath = directory + "/" + c.what + ".png";
        arguments.insert(arguments.end(), {"-o", directory + "/out.wav", "--plot", plotPath});
        const RunResult result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Picture picture(plotPath);
        ASSERT_TRUE(picture.ok());
        const kantorel::render::PlotLayout layout = kantorel::render::plotLayout(1200, {});
        const kantorel::render::PlotRect& panel = layout.reduction;
        int limiter = 0, any = 0;
        for (double x = panel.x + 4; x < panel.x + panel.width - 4; x += 3) {
            // Below the first grid line: at least a sixth of the panel's depth of reduction.
            limiter += picture.tracePixels(panel, x, 1.0 / 6.0, true);
            any += picture.tracePixels(panel, x, 1.0 / 6.0);
        }
        if (c.limiting) {
            EXPECT_GT(limiter, 100);
        } else {
            EXPECT_EQ(any, 0);
        }
    }
}

// Any number of threads writes the same file, byte for byte: the full organ with the room on,
// notes starting and ending, in blocks that do and do not divide a pass.
TEST_F(RenderProgram, EveryThreadCountWritesTheSameFile) {
    std::string allStops;
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
        if (row.isStop()) (allStops += allStops.empty() ? "" : ",") += row.symbol;
    for (const char* block : {"512", "100"}) {
        SCOPED_TRACE(std::string("block ") + block);
        std::string expected;
        for (const char* threads : {"1", "2", "3", "8", ""}) {
            SCOPED_TRACE(*threads == '\0' ? "the machine's cores" : threads);
            std::vector<std::string> arguments = {midiPath,  "-o",      directory + "/out.wav",
                                                  "--stops", allStops,  "--reverb",
                                                  "on",      "--block", block,
                                                  "--tail",  "0.3"};
            if (*threads != '\0') arguments.insert(arguments.end(), {"--threads", threads});
            const RunResult result = run(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const std::string written = readText(directory + "/out.wav");
            ASSERT_GT(written.size(), 100000u);
            if (expected.empty()) expected = written;
            EXPECT_TRUE(written == expected);
        }
    }
}

// --at writes a parameter from the block that holds its time: the volume set to 0 at 1.2 s
// silences the file from that block on (57344 in the stream, less the 576 frames of look-ahead
// taken off, plus stage 2's 288), while the note before it sounds. --save-state keeps the
// settings the render started from.
TEST_F(RenderProgram, AtSetsAParameterFromTheBlockThatHoldsItsTime) {
    const std::string wavPath = directory + "/song.wav", statePath = directory + "/song.state";
    const RunResult result = run({midiPath, "-o", wavPath, "--reverb", "off", "--tail", "0.5",
                                  "--at", "1.2:glosnosc=0", "--save-state", statePath});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Wav wav = readWav(wavPath);
    constexpr size_t kSilentFrom = 57344 + 288 - 576;
    float before = 0.0f, after = 0.0f;
    for (size_t frame = 0; frame < static_cast<size_t>(wav.info.frames); ++frame)
        (frame < kSilentFrom ? before : after) =
            std::max(frame < kSilentFrom ? before : after, std::fabs(wav.samples[2 * frame]));
    EXPECT_GT(before, 0.05f);
    EXPECT_EQ(after, 0.0f);
    EXPECT_NE(wav.samples[2 * (kSilentFrom - 1)], 0.0f);
    EXPECT_NE(readText(statePath).find(std::string("glosnosc\0"
                                                   "70\0",
                                                   12)),
              std::string::npos);
}

// --realtime processes as a live host: the room the options set plays from the first frame, as
// offline, and a room change seen at 0.7 s (the block starting at frame 33280) lands 9600 frames
// later, at the first block that starts at or after 42880: 43008. An offline render given the
// change at that frame's time gives the same file.
TEST_F(RenderProgram, RealtimeRendersLandARoomChangeWhereALiveHostDoes) {
    const std::vector<std::string> common = {midiPath, "--tail", "1", "--reverb-size", "60"};
    auto render = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), {"-o", directory + "/" + name});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return readWav(directory + "/" + name).samples;
    };
    EXPECT_EQ(render("realtime.wav", {"--realtime"}), render("offline.wav", {}));
    const std::vector<float> live = render("live.wav", {"--realtime", "--at", "0.7:poglos=90"});
    EXPECT_EQ(live, render("landed.wav", {"--at", "0.896:poglos=90"}));
    EXPECT_NE(live, render("at-once.wav", {"--at", "0.7:poglos=90"}));
}

TEST_F(RenderProgram, VersionIsTheProjectVersion) {
    const RunResult result = run({"--version", "--rate", "bad"});  // answered before the rest
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "kantorel-render " + std::to_string(KANTOREL_VERSION_MAJOR) + "." +
                              std::to_string(KANTOREL_VERSION_MINOR) + "." +
                              std::to_string(KANTOREL_VERSION_PATCH) + "\n");
}

TEST_F(RenderProgram, HelpDocumentsEveryOption) {
    const RunResult result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option :
         {"-o", "--rate", "--block", "--stops", "--volume", "--reverb-size", "--reverb", "--tail",
          "--state", "--save-state", "--format", "--keep-latency", "--plot", "--plot-width", "--at",
          "--realtime", "--threads", "pryncypal", "sesquialtera"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

}  // namespace
