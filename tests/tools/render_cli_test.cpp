// The built kantorel-render program, run as a user or a script would: what it writes, how it
// fails, and that a failure never leaves a partial file or spoils an existing one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render_smf_fixture.hpp"

namespace {

using kantorel::testing::Bytes;
using kantorel::testing::smf;
using kantorel::testing::track;
using kantorel::testing::writeFile;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kantorel-render-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        midiPath = directory + "/song.mid";
        writeFile(midiPath, kantorel::testing::tempoMapFile());
    }
    void TearDown() override { std::system(("rm -rf '" + directory + "'").c_str()); }

    // Runs the program with stdout and stderr captured; fileSizeLimit (bytes) makes writes past
    // it fail the way a full disk does.
    RunResult run(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = 0) {
        const std::string outPath = directory + "/.stdout";
        const std::string errPath = directory + "/.stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (fileSizeLimit != 0) {
                ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: writes fail with EFBIG
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(KANTOREL_RENDER_EXE)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(KANTOREL_RENDER_EXE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        RunResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readText(outPath);
        result.err = readText(errPath);
        ::unlink(outPath.c_str());
        ::unlink(errPath.c_str());
        return result;
    }

    std::set<std::string> filesInDirectory() {
        std::set<std::string> names;
        DIR* dir = ::opendir(directory.c_str());
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
        return names;
    }

    std::string directory;
    std::string midiPath;
};

struct Wav {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

Wav readWav(const std::string& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr) return wav;
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    sf_readf_float(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    return wav;
}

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

    // The first note (0.5 s, through the tempo map) reaches the output after the look-ahead
    // delay of 576 frames; with the room off, nothing sounds before it.
    size_t firstSound = wav.samples.size();
    for (size_t index = 0; index < wav.samples.size(); ++index)
        if (wav.samples[index] != 0.0f) {
            firstSound = index / 2;
            break;
        }
    EXPECT_GE(firstSound, 24000u + 576u);
    EXPECT_LE(firstSound, 24000u + 576u + 2u);
    float peak = 0.0f;
    for (float sample : wav.samples) peak = std::max(peak, std::fabs(sample));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "song.wav"}));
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
    writeFile(brokenState, Bytes{'_', '_', 'd', 'p', 'f', '_', 'p', 'a', 'r', 'a', 'm', 'e', 't',
                                 'e', 'r', 's', '_', 'e', 'n', 'd', '_', '_', 0, 0xFE, 0});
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
        {{midiPath, "-o", wavPath, "--bogus"}, "unknown option"},
        {{midiPath, "-o", directory + "/no/such/dir/out.wav"}, "no/such/dir/out.wav"},
        {{midiPath, "-o", directory}, "directory"},
        {{midiPath, "-o", wavPath, "--state", directory + "/none.state"}, "none.state"},
        {{midiPath, "-o", wavPath, "--state", brokenState}, "broken.state"},
        {{midiPath, "-o", wavPath, "--state", "/dev/zero"}, "too large"},
        {{midiPath, "-o", wavPath, "--save-state", directory + "/no/dir/x.state"}, "x.state"},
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
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Ten minutes of tail: far longer than the test waits.
        ::execl(KANTOREL_RENDER_EXE, KANTOREL_RENDER_EXE, midiPath.c_str(), "-o", wavPath.c_str(),
                "--tail", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Interrupt once the partial file exists, that is, while it renders.
    bool rendering = false;
    for (int attempt = 0; attempt < 3000 && !rendering; ++attempt) {
        for (const std::string& name : filesInDirectory())
            rendering = rendering || name.rfind(".out.wav.partial-", 0) == 0;
        if (!rendering) ::usleep(10000);
    }
    ASSERT_TRUE(rendering);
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
    EXPECT_NE(chunk.find(std::string("pryncypal\0" "0\0", 12)), std::string::npos);
    EXPECT_NE(chunk.find(std::string("oktawa\0" "1\0", 9)), std::string::npos);
    // The volume travels as the single-precision gain, multiplied back.
    EXPECT_NE(chunk.find(std::string("glosnosc\0" "4.99999952316\0", 23)), std::string::npos);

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
    EXPECT_NE(overridden.find(std::string("glosnosc\0" "70\0", 12)), std::string::npos);
    EXPECT_NE(overridden.find(std::string("oktawa\0" "1\0", 9)), std::string::npos);

    // The state changed the sound: same notes, different registration and volume. The same
    // settings give the very same file, byte for byte, whenever it is rendered.
    EXPECT_NE(readText(directory + "/a.wav"), readText(directory + "/c.wav"));
    ::sleep(1);
    ASSERT_EQ(run({midiPath, "-o", directory + "/d.wav", "--tail", "0", "--state", first}).exitCode, 0);
    EXPECT_EQ(readText(directory + "/a.wav"), readText(directory + "/b.wav"));
    EXPECT_EQ(readText(directory + "/a.wav"), readText(directory + "/d.wav"));
}

TEST_F(RenderProgram, HelpDocumentsEveryOption) {
    const RunResult result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"-o", "--rate", "--block", "--stops", "--volume", "--reverb-size",
                               "--reverb", "--tail", "--state", "--save-state", "--format",
                               "pryncypal", "sesquialtera"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

}  // namespace
