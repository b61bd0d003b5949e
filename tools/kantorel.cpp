// kantorel: the organ as a standalone JACK instrument, with its editor in a window of its own.
//
// The program's part, in order: read the options, apply the saved state, join the JACK server
// (the plug-in set up at its rate and period), start processing, wire the ports, open the
// editor, then wait for the end: a closed window, SIGINT or SIGTERM, or the server going away.
// Whatever the end, the state is saved before the program leaves the server.
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_output.hpp"
#include "common/command_line.hpp"
#include "jack_host.hpp"
#include "plugin.hpp"
#include "standalone_editor.hpp"
#include "state_chunk.hpp"

namespace {

using kantorel::tools::AtomicOutput;

constexpr int kExitError = 2;
constexpr size_t kMaxStateFileBytes = 1024 * 1024;

enum class Wiring { automatic, connect, none };

struct Options {
    std::string clientName = "Kantorel";
    std::string statePath;  // empty: the default in the configuration folder
    Wiring wiring = Wiring::automatic;
    bool gui = true;
    double scaleFactor = 1.0;
    bool help = false;
    bool version = false;
};

const char* const kUsage =
    "Usage: kantorel [options]\n"
    "\n"
    "Plays the Kantorel organ as a JACK client named \"Kantorel\": two audio outputs\n"
    "(out_left, out_right) and one MIDI input (midi_in). The editor opens in a window of its\n"
    "own; closing it ends the program. The settings are loaded at the start and saved at a\n"
    "clean end (window closed, SIGINT or SIGTERM, or the server going away).\n"
    "\n"
    "Options:\n"
    "  --state FILE      the saved state to load and save (default\n"
    "                    $XDG_CONFIG_HOME/kantorel/state, or ~/.config/kantorel/state)\n"
    "  --connect         link the outputs to the first two physical playback ports and every\n"
    "                    physical MIDI capture port to midi_in (the default when the server has\n"
    "                    physical ports)\n"
    "  --no-connect      leave all wiring to you (qjackctl, jack_connect, ...)\n"
    "  --no-gui          no editor window: run until SIGINT or SIGTERM\n"
    "  --scale FACTOR    the editor's scale factor, 0.25..16 (default 1)\n"
    "  --name NAME       the JACK client name (default Kantorel)\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "A JACK server must be running (jackd, jackdbus, or PipeWire's JACK layer: pw-jack\n"
    "kantorel). ALSA sequencer MIDI keyboards reach midi_in through a2jmidid, or a jackd\n"
    "started with -X seq.\n"
    "A damaged state file is kept aside as FILE.bad and the defaults are used.\n"
    "Exit status: 0 on a clean end, 2 on an error (one line on stderr names it).\n";

void say(const std::string& message) { std::fprintf(stderr, "kantorel: %s\n", message.c_str()); }

int fail(const std::string& message) {
    say(message);
    return kExitError;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    kantorel::tools::OptionReader reader(std::vector<std::string>(argv + 1, argv + argc),
                                         {"--state", "--scale", "--name"},
                                         {"--connect", "--no-connect", "--no-gui"});
    kantorel::tools::CommandLineItem item;
    while (reader.next(item, error)) {
        using Kind = kantorel::tools::CommandLineItem::Kind;
        if (item.kind == Kind::help) {
            options.help = true;
            return true;
        }
        if (item.kind == Kind::version) {
            options.version = true;
            return true;
        }
        if (item.kind == Kind::positional) {
            error = "unexpected argument '" + item.value + "' (see --help)";
            return false;
        }
        if (item.name == "--state" || item.name == "--name") {
            if (item.value.empty()) {
                error = "option " + item.name + " needs a value";
                return false;
            }
            (item.name == "--state" ? options.statePath : options.clientName) = item.value;
        } else if (item.name == "--scale") {
            double factor = 0.0;
            if (!kantorel::tools::parseNumber(item.value, factor) || factor < 0.25 ||
                factor > 16.0) {
                error = "option --scale takes a factor from 0.25 to 16, not '" + item.value + "'";
                return false;
            }
            options.scaleFactor = factor;
        } else if (item.name == "--connect") {
            options.wiring = Wiring::connect;
        } else if (item.name == "--no-connect") {
            options.wiring = Wiring::none;
        } else if (item.name == "--no-gui") {
            options.gui = false;
        }
    }
    return error.empty();
}

// ---- the saved state -------------------------------------------------------------------------

// The default place, $XDG_CONFIG_HOME/kantorel/state or ~/.config/kantorel/state; empty when
// neither variable says where home is.
std::string defaultStatePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/kantorel/state";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/kantorel/state";
    return {};
}

void applyDefaults(kit::PluginInstance& instance) {
    for (uint32_t index = 0; index < instance.parameterCount(); ++index) {
        const kit::Parameter& parameter = instance.parameter(index);
        if (kit::isSavedParameter(parameter))
            instance.setParameterValue(index, parameter.ranges.def);
    }
}

// Loads the state when there is one. Never stops the start: a file that cannot be read or is
// damaged gives one line and the defaults; a damaged one is kept aside as PATH.bad, so the save
// at the end does not overwrite what the user may want back.
void loadState(kit::PluginInstance& instance, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno != ENOENT && errno != ENOTDIR)
            say("cannot read the saved state '" + path + "': " + std::strerror(errno) +
                "; starting with the default settings");
        return;
    }
    std::string bytes;
    char buffer[4096];
    while (bytes.size() <= kMaxStateFileBytes &&
           (file.read(buffer, sizeof buffer) || file.gcount() > 0))
        bytes.append(buffer, static_cast<size_t>(file.gcount()));
    std::string problem;
    if (file.bad()) {
        problem = "it cannot be read";
    } else if (bytes.size() > kMaxStateFileBytes) {
        problem = "it is too large to be a saved state";
    } else {
        const kit::StateChunkResult read = kit::readStateChunk(instance, bytes);
        if (read.ok()) return;
        problem = read.message;
    }
    applyDefaults(instance);
    const std::string aside = path + ".bad";
    std::string kept = "the damaged file kept as '" + aside + "'";
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        kept = "the damaged file left in place (it cannot be renamed to '" + aside +
               "': " + std::strerror(errno) + ")";
    say("the saved state '" + path + "' is damaged (" + problem +
        "); starting with the default settings, " + kept);
}

// Creates the folders above `path` that are missing, as mkdir -p would.
void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

bool saveState(const kit::PluginInstance& instance, const std::string& path) {
    makeParentFolders(path);
    AtomicOutput output;
    std::string error;
    if (output.open(path, error) && output.write(kit::writeStateChunk(instance), error) &&
        output.commit(error))
        return true;
    say("cannot save the settings: " + error);
    return false;
}

// ---- the run ---------------------------------------------------------------------------------

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void installSignalHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A mask inherited from the parent (some launchers block them) would make us deaf to both.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &endings, nullptr);
}

enum class Ending { signal, windowClosed, serverGone };

// Waits for the end, serving the editor at its idle tick meanwhile.
Ending waitForTheEnd(kit::jack::JackHost& host, kit::jack::StandaloneEditor* editor) {
    for (;;) {
        pollfd descriptors[3] = {{signalPipe[0], POLLIN, 0},
                                 {host.wakeDescriptor(), POLLIN, 0},
                                 {editor != nullptr ? editor->fileDescriptor() : -1, POLLIN, 0}};
        ::poll(descriptors, 3, editor != nullptr ? kit::jack::kEditorIdleIntervalMs : -1);
        if (host.serverGone()) return Ending::serverGone;
        if ((descriptors[0].revents & POLLIN) != 0) return Ending::signal;
        if (editor != nullptr) {
            editor->idle();
            if (editor->closed()) return Ending::windowClosed;
        }
    }
}

int run(const Options& options) {
    const std::string statePath =
        options.statePath.empty() ? defaultStatePath() : options.statePath;
    kit::jack::JackHost host;
    if (!statePath.empty()) loadState(host.instance(), statePath);

    kit::jack::OpenResult opened = host.open(options.clientName);
    if (!opened.ok()) return fail(opened.message);
    installSignalHandlers();
    opened = host.activate();
    if (!opened.ok()) return fail(opened.message);
    if (options.wiring == Wiring::connect ||
        (options.wiring == Wiring::automatic && host.hasPhysicalPorts()))
        host.connectPhysicalPorts();

    std::unique_ptr<kit::jack::StandaloneEditor> editor;
    if (options.gui) {
        std::string error;
        editor = kit::jack::StandaloneEditor::open(host.instance(), options.scaleFactor, "Kantorel",
                                                   error);
        if (editor == nullptr) {
            host.close();
            return fail("cannot open the editor window: " + error +
                        " (run with --no-gui to play without it)");
        }
    }
    std::printf("kantorel: playing as JACK client '%s' at %.0f Hz, %u frames per period\n",
                host.clientName().c_str(), host.instance().getSampleRate(),
                host.instance().getBufferSize());
    std::fflush(stdout);

    const Ending ending = waitForTheEnd(host, editor.get());
    editor.reset();
    const bool saved = statePath.empty() || saveState(host.instance(), statePath);
    if (ending == Ending::serverGone) {
        say("the JACK server went away (" + host.shutdownReason() + "); " +
            (saved ? "the settings are saved, " : "") + "Kantorel ends");
        host.close();
        return kExitError;
    }
    host.close();
    return saved ? 0 : kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) return fail(error);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        kantorel::tools::printVersion("kantorel");
        return 0;
    }
    return run(options);
}
