// What the standalone program's tests share: a private jackd (dummy backend) per fixture, the
// kantorel program started as a child with its own environment, and a temporary folder.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kantorel::testing {

using Clock = std::chrono::steady_clock;

inline std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A child process with arguments and extra environment variables ("NAME=value"; a bare "NAME"
// removes the variable); stdout and stderr go to files. With openInput its standard input is a
// pipe that stays open (and empty) for its whole life, for programs that end when their input
// does.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& command, const std::vector<std::string>& env,
                 const std::string& outputStem, bool openInput = false)
        : stdoutPath_(outputStem + ".out"), stderrPath_(outputStem + ".err") {
        int input[2] = {-1, -1};
        if (openInput && ::pipe2(input, O_CLOEXEC) != 0) input[0] = input[1] = -1;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (input[0] >= 0) ::dup2(input[0], 0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const std::string& assignment : env) ::putenv(::strdup(assignment.c_str()));
            const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (input[0] >= 0) ::close(input[0]);
        inputWriter_ = input[1];
    }
    ~ChildProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (inputWriter_ >= 0) ::close(inputWriter_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    void signal(int number) {
        if (running()) ::kill(pid_, number);
    }
    // The exit code, or -1 when it did not end in time (or ended by a signal).
    int waitForExit(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (running() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // Waits until the standard output holds `text`; false when the process ended first.
    bool waitForOutput(const std::string& text, double seconds = 30.0) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (standardOutput().find(text) != std::string::npos) return true;
            if (!running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string standardOutput() const { return readWholeFile(stdoutPath_); }
    std::string standardError() const { return readWholeFile(stderrPath_); }

private:
    pid_t pid_ = -1;
    int inputWriter_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string stdoutPath_;
    std::string stderrPath_;
};

// A temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/kantorel-jack-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// jackd with the dummy backend under a name of its own, so that parallel runs never meet.
class JackServer {
public:
    JackServer(const TemporaryFolder& folder, uint32_t period = 256)
        : name_(uniqueName("kantorel-test")), folder_(folder), period_(period) {
        start();
    }
    ~JackServer() {
        stop();
        // Semaphores of clients that were killed stay behind in /dev/shm; they carry our name.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (entry.path().filename().string().find(name_) != std::string::npos)
                std::filesystem::remove(entry.path(), ignored);
    }

    const std::string& name() const { return name_; }
    std::string environment() const { return "JACK_DEFAULT_SERVER=" + name_; }

    // Waits until a client can connect. False when the server did not come up.
    bool waitUntilReady(double seconds = 10.0) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until && process_->running()) {
            jack_client_t* client = open("probe");
            if (client != nullptr) {
                jack_client_close(client);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    jack_client_t* open(const std::string& clientName) {
        jack_status_t status{};
        return jack_client_open(clientName.c_str(),
                                static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                &status, name_.c_str());
    }

    // Kills the server as a crash would.
    void kill() {
        process_->signal(SIGKILL);
        process_->waitForExit(5.0);
        killed_ = true;
    }

    void stop() {
        if (process_ == nullptr) return;
        process_->signal(SIGTERM);
        if (process_->waitForExit(10.0) < 0) kill();
        process_.reset();
        // A killed server leaves its entry in JACK's registry of (at most eight) servers; only
        // a server of the same name reclaims it, so one is started and stopped cleanly.
        if (killed_) {
            killed_ = false;
            start();
            waitUntilReady();
            process_->signal(SIGTERM);
            process_->waitForExit(10.0);
            process_.reset();
        }
    }

private:
    // Real-time scheduling where the system grants it, as on a musician's machine: the server's
    // and its clients' process threads then keep their periods on a loaded test machine, where
    // lost periods would spoil sample-exact captures. Without it the server runs as it can.
    void start() {
        if (realtime_) {
            launch(true);
            if (waitUntilReady()) return;
            process_->waitForExit(5.0);
            realtime_ = false;
        }
        launch(false);
    }
    void launch(bool realtime) {
        std::vector<std::string> arguments{"/usr/bin/jackd"};
        if (realtime)
            arguments.insert(arguments.end(), {"-R", "-P", "60"});
        else
            arguments.push_back("--no-realtime");
        arguments.insert(arguments.end(), {"-n", name_, "-d", "dummy", "-r", "48000", "-p",
                                           std::to_string(period_)});
        process_ = std::make_unique<ChildProcess>(arguments, std::vector<std::string>{},
                                                  folder_ / ("jackd-" + name_));
    }

    std::string name_;
    const TemporaryFolder& folder_;
    uint32_t period_;
    bool realtime_ = true;
    std::unique_ptr<ChildProcess> process_;
    bool killed_ = false;
};

// Waits until a port exists on the server `client` is connected to.
inline bool waitForPort(jack_client_t* client, const std::string& port, double seconds = 20.0) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        if (jack_port_by_name(client, port.c_str()) != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace kantorel::testing
