// kantorel-render's output files as they meet a real file system: links, device nodes and FIFOs
// given as outputs, names at the length limit, and the signals that end a render.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "render_program_fixture.hpp"

namespace {

using kantorel::testing::readText;
using kantorel::testing::RenderProgram;
using kantorel::testing::RunResult;

bool isSymbolicLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool isCharacterDevice(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// A character device node in the scratch folder with the numbers of Linux's memory devices
// (1, 3: null; 1, 7: full). Needs the right to make device nodes (root); false otherwise.
bool makeDeviceNode(const std::string& path, unsigned minor) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// Collects what a FIFO receives. Opened before the program runs and never blocking, so that a
// program that replaced the FIFO instead of writing to it fails the test rather than hanging it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)),
          thread_([this] { collect(); }) {}
    ~FifoReader() { finish(); }
    // Call after the writer ended: the bytes received.
    std::string finish() {
        ended_.store(true);
        if (thread_.joinable()) thread_.join();
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
        return received_;
    }

private:
    void collect() {
        char buffer[65536];
        for (;;) {
            const bool lastRound = ended_.load();
            const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
            if (got > 0) {
                received_.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (lastRound || descriptor_ < 0) return;
            ::usleep(5000);
        }
    }

    int descriptor_;
    std::atomic<bool> ended_{false};
    std::string received_;
    std::thread thread_;
};

// Names that are not regular files, given as outputs, are written where they lead and never
// replaced: a symbolic link is followed to its target (which may not exist yet) and stays a link;
// a device node or a FIFO is written directly.
TEST_F(RenderProgram, OutputsThatAreNotRegularFilesAreWrittenThroughNotReplaced) {
    const std::string reference = directory + "/reference.wav";
    const std::vector<std::string> settings = {"--tail", "0.2", "--reverb", "off"};
    auto withSettings = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), midiPath);
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        return arguments;
    };
    ASSERT_EQ(run(withSettings({"-o", reference, "--save-state", directory + "/reference.state",
                                "--plot", directory + "/reference.png"}))
                  .exitCode,
              0);
    const std::string wavBytes = readText(reference);
    const std::string stateBytes = readText(directory + "/reference.state");
    ASSERT_GT(wavBytes.size(), 100000u);

    ASSERT_EQ(::mkdir((directory + "/real").c_str(), 0700), 0);
    kantorel::testing::writeFile(directory + "/real/old.wav", {'o', 'l', 'd'});
    ASSERT_EQ(::symlink("real/old.wav", (directory + "/old-link.wav").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.wav", (directory + "/new-link.wav").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.state", (directory + "/state-link").c_str()), 0);
    ASSERT_EQ(::symlink("real/new.png", (directory + "/plot-link").c_str()), 0);
    // A chain of links, the last one relative to its own folder.
    ASSERT_EQ(::symlink((directory + "/new-link.wav").c_str(), (directory + "/chain").c_str()), 0);

    // `expected` null: the file is only read back, not compared.
    auto check = [&](const std::vector<std::string>& arguments, const std::string& written,
                     const std::string* expected, const std::vector<std::string>& links) {
        std::string line;
        for (const std::string& argument : arguments) line += " " + argument;
        SCOPED_TRACE(line);
        const RunResult result = run(withSettings(arguments));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Compared as a whole: a byte dump of a WAV file helps nobody.
        if (expected != nullptr) {
            EXPECT_TRUE(readText(written) == *expected) << written;
        }
        for (const std::string& link : links) EXPECT_TRUE(isSymbolicLink(link)) << link;
        for (const std::string& name : filesInDirectory())
            EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
        for (const std::string& name : kantorel::testing::filesIn(directory + "/real"))
            EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    };
    check({"-o", directory + "/old-link.wav"}, directory + "/real/old.wav", &wavBytes,
          {directory + "/old-link.wav"});
    check({"-o", directory + "/new-link.wav", "--save-state", directory + "/state-link"},
          directory + "/real/new.state", &stateBytes,
          {directory + "/new-link.wav", directory + "/state-link"});
    EXPECT_TRUE(readText(directory + "/real/new.wav") == wavBytes);
    ::unlink((directory + "/real/new.wav").c_str());
    check({"-o", directory + "/chain"}, directory + "/real/new.wav", &wavBytes,
          {directory + "/chain", directory + "/new-link.wav"});
    // The picture's title holds the render time: only its signature is compared.
    check({"-o", directory + "/x.wav", "--plot", directory + "/plot-link"},
          directory + "/real/new.png", nullptr, {directory + "/plot-link"});
    EXPECT_EQ(readText(directory + "/real/new.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

    // A FIFO receives the very bytes a file would.
    const std::string fifo = directory + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    const RunResult toFifo = run(withSettings({"-o", fifo}));
    const std::string received = reader.finish();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
    EXPECT_TRUE(received == wavBytes) << received.size() << " bytes received";

    // Any user may write to /dev/null. Only where a faulty build could not replace it: a user
    // other than root cannot create files in /dev; root tests a node of its own below.
    if (::geteuid() != 0) {
        const RunResult toNull = run(withSettings({"-o", "/dev/null"}));
        EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
    }

    if (!makeDeviceNode(directory + "/null", 3) || !makeDeviceNode(directory + "/full", 7))
        GTEST_SKIP() << "device nodes cannot be made here (not root)";
    const std::string nothing;
    check({"-o", directory + "/null"}, directory + "/null", &nothing, {});
    EXPECT_TRUE(isCharacterDevice(directory + "/null"));
    for (const char* option : {"-o", "--plot", "--save-state"}) {
        SCOPED_TRACE(option);
        const std::string other = std::string(option) == "-o" ? "--plot" : "-o";
        const RunResult toFull =
            run(withSettings({option, directory + "/full", other, directory + "/other"}));
        EXPECT_EQ(toFull.exitCode, 2);
        EXPECT_NE(toFull.err.find("No space left on device"), std::string::npos) << toFull.err;
        EXPECT_EQ(std::count(toFull.err.begin(), toFull.err.end(), '\n'), 1) << toFull.err;
        EXPECT_TRUE(isCharacterDevice(directory + "/full"));
        EXPECT_FALSE(std::filesystem::exists(directory + "/other"));
    }
}

// Two names that lead to one file are one output, even before the file exists.
TEST_F(RenderProgram, ALinkToAnotherOutputIsTheSameFileBeforeItExists) {
    ASSERT_EQ(::symlink("same.png", (directory + "/link.png").c_str()), 0);
    const RunResult result =
        run({midiPath, "-o", directory + "/same.png", "--plot", directory + "/link.png"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("are the same file"), std::string::npos) << result.err;
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "link.png"}));
}

// The temporary file beside an output has a name of its own that fits whatever the output's.
TEST_F(RenderProgram, NamesUpToTheFileSystemsLimitAreWritten) {
    for (size_t length : {size_t{240}, size_t{254}, size_t{255}}) {
        SCOPED_TRACE(length);
        // Multi-byte letters, so a shortened temporary name must not cut one in half.
        std::string stem;
        while (stem.size() + 2 <= length - 4) stem += "ł";
        const std::string wav = stem + std::string(length - 4 - stem.size(), 'w') + ".wav";
        const std::string png = stem + std::string(length - 4 - stem.size(), 'p') + ".png";
        const std::string state = stem + std::string(length - stem.size(), 's');
        ASSERT_EQ(wav.size(), length);
        ASSERT_EQ(state.size(), length);
        const RunResult result =
            run({midiPath, "--tail", "0", "-o", directory + "/" + wav, "--plot",
                 directory + "/" + png, "--save-state", directory + "/" + state});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", wav, png, state}));
        for (const std::string& name : {wav, png, state})
            ::unlink((directory + "/" + name).c_str());
    }
}

// Whatever signal ends a render, its outputs are left as they were, and the exit status is the
// shell's for that signal.
TEST_F(RenderProgram, EverySignalThatEndsARenderLeavesNoPartialFile) {
    const std::string wavPath = directory + "/out.wav";
    kantorel::testing::writeFile(wavPath, {'o', 'l', 'd'});
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129},
                          Case{SIGPIPE, 141}, Case{SIGUSR1, 138}}) {
        SCOPED_TRACE(c.signal);
        const pid_t child = startLongRender({"-o", wavPath, "--plot", directory + "/out.png",
                                             "--save-state", directory + "/out.state"});
        ASSERT_GT(child, 0);
        ::kill(child, c.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(readText(wavPath), "old");
        EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"song.mid", "out.wav"}));
    }
}

}  // namespace
