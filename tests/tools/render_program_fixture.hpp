// What the tests of the built kantorel-render share: a scratch folder with a known MIDI file, the
// program run as a user would run it, and the WAV files it writes read back.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "render_smf_fixture.hpp"

namespace kantorel::testing {

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, "." and ".." left out.
inline std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    if (dir != nullptr) ::closedir(dir);
    return names;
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
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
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

    std::set<std::string> filesInDirectory() { return filesIn(directory); }

    // Starts a render of the MIDI file with ten minutes of tail, far longer than a test waits,
    // its output thrown away, and returns its process once its partial WAV file (named after the
    // "-o" among the arguments) exists, that is, while it renders; -1 when it never appeared.
    pid_t startLongRender(const std::vector<std::string>& arguments) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(KANTOREL_RENDER_EXE),
                                    const_cast<char*>(midiPath.c_str())};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.insert(argv.end(),
                        {const_cast<char*>("--tail"), const_cast<char*>("600"), nullptr});
            ::execv(KANTOREL_RENDER_EXE, argv.data());
            ::_exit(127);
        }
        std::string partial;
        for (size_t index = 0; index + 1 < arguments.size(); ++index)
            if (arguments[index] == "-o")
                partial = "." + arguments[index + 1].substr(arguments[index + 1].rfind('/') + 1) +
                          ".partial-";
        for (int attempt = 0; attempt < 3000; ++attempt) {
            for (const std::string& name : filesInDirectory())
                if (name.rfind(partial, 0) == 0) return child;
            ::usleep(10000);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }

    std::string directory;
    std::string midiPath;
};

struct Wav {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

inline Wav readWav(const std::string& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr) return wav;
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    sf_readf_float(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    return wav;
}

}  // namespace kantorel::testing
