// kantorel-render's command line: every option checked for form and range before anything runs.
// The ranges, defaults and stop symbols it states come from the parameter table.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_line.hpp"
#include "kantorel_render.hpp"
#include "parameters.hpp"

namespace kantorel::render {

namespace {

using tools::formatNumber;

// Checks a number and its range, and words the error the same way for every option.
bool parseInRange(const std::string& option, const std::string& text, double minimum,
                  double maximum, bool wholeNumber, double& value, std::string& error) {
    if (!tools::parseNumber(text, value) || (wholeNumber && value != std::floor(value))) {
        error = "option " + option + " needs " + (wholeNumber ? "a whole number" : "a number") +
                ", not '" + text + "'";
        return false;
    }
    if (value < minimum || value > maximum) {
        error = "option " + option + " value " + text + " is out of range (" +
                formatNumber(minimum) + ".." + formatNumber(maximum) + ")";
        return false;
    }
    return true;
}

// A value option of a plug-in parameter, checked against the parameter's own range.
bool parseParameter(const std::string& option, const std::string& text, uint32_t parameter,
                    float& value, std::string& error) {
    const ParameterSpec& row = kParameterTable[parameter];
    double number = 0.0;
    if (!parseInRange(option, text, row.minimum, row.maximum, false, number, error)) return false;
    value = static_cast<float>(number);
    return true;
}

// SECONDS:SYMBOL=VALUE, a saved parameter's symbol and a value in its range.
bool parseChange(const std::string& text, TimedChange& change, std::string& error) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) {
        error = "option --at needs SECONDS:SYMBOL=VALUE, not '" + text + "'";
        return false;
    }
    double seconds = 0.0;
    if (!parseInRange("--at", text.substr(0, colon), 0, 86400, false, seconds, error)) return false;
    const std::string symbol = text.substr(colon + 1, equals - colon - 1);
    const std::optional<uint32_t> index = findParameter(symbol);
    if (!index || kParameterTable[*index].isOutput()) {
        error = "option --at names no parameter the organ takes: '" + symbol + "' (see --help)";
        return false;
    }
    float value = 0.0f;
    if (!parseParameter("--at " + symbol, text.substr(equals + 1), *index, value, error))
        return false;
    change = {seconds, *index, value};
    return true;
}

// The items of a comma-separated list, each without the blanks around it ("pryncypal, oktawa").
// False, with the error, when an item is empty.
bool splitList(const std::string& option, const std::string& text, std::vector<std::string>& items,
               std::string& error) {
    constexpr const char* kBlanks = " \t";
    items.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const size_t stop = comma == std::string::npos ? text.size() : comma;
        const size_t first = text.find_first_not_of(kBlanks, start);
        if (first == std::string::npos || first >= stop) {
            error = "option " + option + " has an empty item in '" + text + "'";
            return false;
        }
        const size_t last = text.find_last_not_of(kBlanks, stop - 1);
        items.push_back(text.substr(first, last + 1 - first));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Help lines: the option column is 24 wide and descriptions wrap at 84 columns.
constexpr size_t kHelpIndent = 24;
constexpr size_t kHelpWidth = 84;

std::string helpEntry(std::string_view option, std::string_view description) {
    std::string text = "  " + std::string(option);
    // An option too long for its column has its description start on the next line.
    if (text.size() >= kHelpIndent)
        text += '\n' + std::string(kHelpIndent, ' ');
    else
        text.append(kHelpIndent - text.size(), ' ');
    size_t column = kHelpIndent;
    bool lineStart = true;
    size_t start = 0;
    while (start < description.size()) {
        size_t end = description.find(' ', start);
        if (end == std::string_view::npos) end = description.size();
        const std::string_view word = description.substr(start, end - start);
        if (!lineStart && column + 1 + word.size() > kHelpWidth) {
            text += '\n' + std::string(kHelpIndent, ' ');
            column = kHelpIndent;
            lineStart = true;
        }
        if (!lineStart) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        lineStart = false;
        start = end + 1;
    }
    return text + '\n';
}

std::string rangeAndDefault(uint32_t parameter) {
    const ParameterSpec& row = kParameterTable[parameter];
    return formatNumber(row.minimum) + ".." + formatNumber(row.maximum) + " (default " +
           formatNumber(row.defaultValue) + ")";
}

std::string stopsHelp() {
    std::string symbols, drawn;
    for (const ParameterSpec& row : kParameterTable) {
        if (!row.isStop()) continue;
        (symbols += symbols.empty() ? "" : ", ") += row.symbol;
        if (row.defaultValue != 0.0f) (drawn += drawn.empty() ? "" : ", ") += row.symbol;
    }
    return "the drawn stops, comma-separated symbols (blanks around them are dropped); every "
           "other stop is retired. \"none\" retires them all. Symbols: " +
           symbols + " (default: " + drawn + " only)";
}

std::string settingSymbols() {
    std::string symbols;
    for (const ParameterSpec& row : kParameterTable)
        if (!row.isOutput()) (symbols += symbols.empty() ? "" : ", ") += row.symbol;
    return symbols;
}

std::string buildUsage() {
    const bool roomOn = kParameterTable[kParameterReverbOn].defaultValue != 0.0f;
    return "Usage: kantorel-render IN.mid -o OUT.wav [options]\n"
           "\n"
           "Plays a Standard MIDI File (format 0 or 1) through the Kantorel organ, as a host\n"
           "would, and writes the result as a stereo WAV file. Every channel plays the one\n"
           "keyboard. The output is written to a temporary file beside OUT.wav and renamed when\n"
           "complete, so a failed run leaves no partial file and keeps an existing OUT.wav.\n"
           "\n"
           "Options:\n" +
           helpEntry("-o, --output FILE", "the WAV file to write (required)") +
           helpEntry("--rate HZ", "sample rate, 8000..384000 (default 48000)") +
           helpEntry("--block FRAMES", "frames per processing block, 1..65536 (default 512)") +
           helpEntry("--stops LIST", stopsHelp()) +
           helpEntry("--volume PERCENT", "master volume, " + rangeAndDefault(kParameterVolume)) +
           helpEntry("--reverb-size SIZE", "room size, " + rangeAndDefault(kParameterReverbSize)) +
           helpEntry("--reverb on|off",
                     std::string("the room switch (default ") + (roomOn ? "on" : "off") + ")") +
           helpEntry("--tail SECONDS", "audio kept after the last MIDI event, 0..600 (default 4)") +
           helpEntry("--state FILE", "a saved-state chunk applied before the options above") +
           helpEntry("--save-state FILE",
                     "writes the settings the render starts from as a saved-state chunk") +
           helpEntry("--at SECONDS:SYMBOL=VALUE",
                     "sets a parameter at a time of the file, as a host's automation does, from "
                     "the block that holds that time; may be given many times. Stops take 0 or "
                     "1, poglos_wl 0 (off) or 1 (on), the others their ranges above. Symbols: " +
                         settingSymbols()) +
           helpEntry("--realtime",
                     "process as a live host does: a room change is built beside the audio and "
                     "lands 0.2 s later (more above 48 kHz), as Kantorel in a DAW plays it. By "
                     "default the render processes offline, as a DAW's export does, and the room "
                     "changes in the block that changes it") +
           helpEntry("--format float|pcm24", "32-bit float (default) or 24-bit integer samples") +
           helpEntry("--keep-latency",
                     "keep the plug-in's look-ahead delay at the start of the file (by default "
                     "it is taken off, as a host compensates it, so the audio lines up with the "
                     "MIDI file)") +
           helpEntry("--plot FILE.png",
                     "also draws the render: level, limiter work and spectrum over time") +
           helpEntry("--plot-width PIXELS", "the picture's width, 480..7680 (default 1200)") +
           helpEntry("--threads N",
                     "threads the render uses, 1..256 (default: the machine's cores); the file "
                     "is the same, bit for bit, with any number. With --realtime the render "
                     "keeps to one thread, as a live host's audio does") +
           helpEntry("-h, --help", "this text") + helpEntry("--version", "the program's version") +
           "\n"
           "Options take their value as the next argument or after '=' (--rate=44100).\n"
           "A summary line (length, render time, real-time factor, peak level) goes to stdout;\n"
           "a progress bar to stderr when it is a terminal and the render takes over a second.\n"
           "Warnings (a tempo of 0, a file without notes, nothing to render) go to stderr.\n"
           "No output may be the MIDI file, the --state file or another output.\n"
           "Exit status: 0 on success, 2 on any error (one line on stderr names it).\n";
}

// Applies one option's value; false with error set when the value is refused.
bool applyOption(const std::string& name, const std::string& value, RenderOptions& options,
                 std::string& error) {
    double number = 0.0;
    if (name == "-o" || name == "--output") {
        if (value.empty()) {
            error = "option " + name + " needs a file name";
            return false;
        }
        options.outputPath = value;
    } else if (name == "--rate") {
        if (!parseInRange(name, value, 8000, 384000, true, number, error)) return false;
        options.sampleRate = number;
    } else if (name == "--block") {
        if (!parseInRange(name, value, 1, 65536, true, number, error)) return false;
        options.blockFrames = static_cast<uint32_t>(number);
    } else if (name == "--stops") {
        if (value.find_first_not_of(" \t") == std::string::npos) {
            error = "option --stops needs stop symbols, or none (see --help)";
            return false;
        }
        std::vector<std::string> symbols;
        if (!splitList(name, value, symbols, error)) return false;
        if (symbols.size() == 1 && symbols[0] == "none") symbols.clear();
        options.stops = symbols;
    } else if (name == "--volume") {
        float volume = 0.0f;
        if (!parseParameter(name, value, kParameterVolume, volume, error)) return false;
        options.volume = volume;
    } else if (name == "--reverb-size") {
        float size = 0.0f;
        if (!parseParameter(name, value, kParameterReverbSize, size, error)) return false;
        options.reverbSize = size;
    } else if (name == "--reverb") {
        if (value != "on" && value != "off") {
            error = "option --reverb takes on or off, not '" + value + "'";
            return false;
        }
        options.reverbOn = value == "on";
    } else if (name == "--tail") {
        if (!parseInRange(name, value, 0, 600, false, number, error)) return false;
        options.tailSeconds = number;
    } else if (name == "--state" || name == "--save-state") {
        if (value.empty()) {
            error = "option " + name + " needs a file name";
            return false;
        }
        (name == "--state" ? options.statePath : options.saveStatePath) = value;
    } else if (name == "--keep-latency") {
        options.keepLatency = true;
    } else if (name == "--realtime") {
        options.realtime = true;
    } else if (name == "--at") {
        TimedChange change;
        if (!parseChange(value, change, error)) return false;
        options.changes.push_back(change);
    } else if (name == "--plot") {
        if (value.empty()) {
            error = "option --plot needs a file name";
            return false;
        }
        options.plotPath = value;
    } else if (name == "--plot-width") {
        if (!parseInRange(name, value, 480, 7680, true, number, error)) return false;
        options.plotWidth = static_cast<uint32_t>(number);
    } else if (name == "--threads") {
        if (!parseInRange(name, value, 1, 256, true, number, error)) return false;
        options.threads = static_cast<int>(number);
    } else if (name == "--format") {
        if (value != "float" && value != "pcm24") {
            error = "option --format takes float or pcm24, not '" + value + "'";
            return false;
        }
        options.format = value == "float" ? SampleFormat::float32 : SampleFormat::pcm24;
    }
    return true;
}

}  // namespace

const char* usageText() {
    static const std::string text = buildUsage();
    return text.c_str();
}

ParseResult parseArguments(int argc, const char* const* argv) {
    ParseResult result;
    RenderOptions& options = result.options;
    std::string& error = result.error;
    std::vector<std::string> inputs;

    tools::OptionReader reader(std::vector<std::string>(argv + 1, argv + argc),
                               {"-o", "--output", "--rate", "--block", "--stops", "--volume",
                                "--reverb-size", "--reverb", "--tail", "--state", "--save-state",
                                "--format", "--plot", "--plot-width", "--at", "--threads"},
                               {"--keep-latency", "--realtime"});
    tools::CommandLineItem item;
    bool plotWidthGiven = false;
    while (reader.next(item, error)) {
        plotWidthGiven = plotWidthGiven || item.name == "--plot-width";
        if (item.kind == tools::CommandLineItem::Kind::help) {
            options.help = true;
            return result;
        }
        if (item.kind == tools::CommandLineItem::Kind::version) {
            options.version = true;
            return result;
        }
        if (item.kind == tools::CommandLineItem::Kind::positional) {
            inputs.push_back(item.value);
        } else if (!applyOption(item.name, item.value, options, error)) {
            return result;
        }
    }
    if (!error.empty()) return result;

    if (inputs.empty()) {
        error = "no MIDI file given (see --help)";
    } else if (inputs.size() > 1) {
        error = "more than one MIDI file given: '" + inputs[0] + "', '" + inputs[1] + "'";
    } else if (options.outputPath.empty()) {
        error = "no output file given: use -o OUT.wav";
    } else if (plotWidthGiven && options.plotPath.empty()) {
        error = "option --plot-width needs --plot FILE.png";
    }
    if (!inputs.empty()) options.inputPath = inputs[0];
    return result;
}

}  // namespace kantorel::render
