// kantorel: the organ as a standalone JACK instrument, with its editor in a window of its own.
//
// The program's part, in order: read the options, check where the settings are kept and load
// them, join the JACK server (the plug-in set up at its rate and period), start processing, wire
// the ports, open the editor, then wait for the end: a closed window, SIGINT or SIGTERM, or an
// end the user did not ask for (the server or the X display going away, SIGHUP). Whatever the
// end, the state is saved before the program leaves the server.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.hpp"
#include "common/ending_signals.hpp"
#include "jack_host.hpp"
#include "kantorel_state.hpp"
#include "plugin.hpp"
#include "standalone_editor.hpp"
#include "start_error_window.hpp"
#include "ui.hpp"

namespace {

constexpr int kExitError = 2;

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
    "own; closing it ends the program. The settings are loaded at the start and saved at\n"
    "the end: the window closed, SIGINT or SIGTERM, and also when the server or the X display\n"
    "goes away or SIGHUP arrives (these end with status 2).\n"
    "\n"
    "Options:\n"
    "  --state FILE      the saved state to load and save (default\n"
    "                    $XDG_CONFIG_HOME/kantorel/state, or ~/.config/kantorel/state;\n"
    "                    state-NAME there for a client named NAME by --name)\n"
    "  --connect         link the outputs to the first two physical playback ports and every\n"
    "                    physical MIDI capture port to midi_in (the default when the server has\n"
    "                    physical ports)\n"
    "  --no-connect      leave all wiring to you (qjackctl, jack_connect, ...)\n"
    "  --no-gui          no editor window: run until SIGINT or SIGTERM\n"
    "  --scale FACTOR    the editor's scale factor, 1..16 (default 1)\n"
    "  --name NAME       the JACK client name (default Kantorel; JACK limits its length,\n"
    "                    to 63 bytes for jackd)\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "A JACK server must be running (jackd, jackdbus, or PipeWire's JACK layer: pw-jack\n"
    "kantorel). ALSA sequencer MIDI keyboards reach midi_in through a2jmidid, or a jackd\n"
    "started with -X seq.\n"
    "A damaged state file is kept aside as FILE.bad and the defaults are used.\n"
    "Exit status: 0 on a clean end, 2 on an error (one line on stderr names it; when the\n"
    "editor was to open, an error that stops the start is shown in a small window too).\n";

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
            // The editor keeps its 720 x 340 at any factor of 1 or less: one below would be
            // ignored.
            if (!kantorel::tools::parseNumber(item.value, factor) || factor < 1.0 ||
                factor > kit::kMaxScaleFactor) {
                error = "option --scale takes a factor from 1 to 16, not '" + item.value + "'";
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

// ---- the run ---------------------------------------------------------------------------------

int signalPipe[2] = {-1, -1};

// SIGINT and SIGTERM end a session as the user means them to; SIGHUP, a closed terminal or a
// logout, ends it as a lost server would. Each wakes the waiting loop through the pipe.
void catchEndingSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    kantorel::tools::catchSignals({SIGINT, SIGTERM, SIGHUP}, signalPipe[1]);
}

enum class Ending { signal, windowClosed, serverGone, displayGone };

// Waits for the end, serving the editor at its idle tick meanwhile.
Ending waitForTheEnd(kit::jack::JackHost& host, kit::jack::StandaloneEditor* editor) {
    for (;;) {
        pollfd descriptors[3] = {{signalPipe[0], POLLIN, 0},
                                 {host.wakeDescriptor(), POLLIN, 0},
                                 {editor != nullptr ? editor->fileDescriptor() : -1, POLLIN, 0}};
        ::poll(descriptors, 3, editor != nullptr ? kit::jack::kEditorIdleIntervalMs : -1);
        if (host.serverGone()) return Ending::serverGone;
        if (kantorel::tools::caughtSignal() != 0) return Ending::signal;
        if (editor != nullptr) {
            editor->idle();
            if (editor->connectionLost()) return Ending::displayGone;
            if (editor->closed()) return Ending::windowClosed;
        }
    }
}

// What ended the session when it was not the user's own doing (a closed window, SIGINT,
// SIGTERM); empty when it was.
std::string unexpectedEnding(Ending ending, const kit::jack::JackHost& host) {
    switch (ending) {
    case Ending::serverGone: return "the JACK server went away (" + host.shutdownReason() + ")";
    case Ending::displayGone: return "the connection to the X display was lost";
    case Ending::signal:
        if (kantorel::tools::caughtSignal() == SIGHUP) return "SIGHUP ended the session";
        return {};
    case Ending::windowClosed: return {};
    }
    return {};
}

// An error that ends the program before it plays: one line on stderr and, when the editor was
// to be shown, the same message in a small window (a program started from the desktop menu has
// no terminal to show stderr).
int startError(const Options& options, const std::string& message) {
    say(message);
    if (options.gui) {
        std::string ignored;  // without a display, stderr is all there is
        kit::jack::showStartError(message, options.scaleFactor, signalPipe[0], ignored);
    }
    return kExitError;
}

int run(const Options& options) {
    const std::string statePath = options.statePath.empty()
                                      ? kantorel::standalone::defaultStatePath(options.clientName)
                                      : options.statePath;
    if (std::string problem = kantorel::standalone::stateFileProblem(statePath); !problem.empty())
        return startError(options, problem);
    // Said now, while the user can still do something about it, not only when the session ends.
    if (std::string problem = kantorel::standalone::stateFolderProblem(statePath); !problem.empty())
        say(problem);
    kit::jack::JackHost host;
    if (!statePath.empty())
        if (std::string problem = kantorel::standalone::loadState(host.instance(), statePath);
            !problem.empty())
            say(problem);

    kit::jack::OpenResult opened = host.open(options.clientName);
    if (!opened.ok()) return startError(options, opened.message);
    catchEndingSignals();
    opened = host.activate();
    if (!opened.ok()) {
        host.close();
        return startError(options, opened.message);
    }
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
    const std::string saveProblem =
        statePath.empty() ? std::string()
                          : kantorel::standalone::saveState(host.instance(), statePath);
    const std::string cause = unexpectedEnding(ending, host);
    host.close();
    if (!cause.empty()) {
        // One line: the cause, and whether the settings survived it.
        say(cause + "; " +
            (saveProblem.empty() ? std::string(statePath.empty() ? "" : "the settings are saved, ")
                                 : saveProblem + ", ") +
            "Kantorel ends");
        return kExitError;
    }
    if (!saveProblem.empty()) return fail(saveProblem);
    return 0;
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
