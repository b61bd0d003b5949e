// kantorel-render's command line: every option checked for form and range before anything runs.
// The ranges, defaults and stop symbols it states come from the parameter table.
#include <cmath>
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

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t stop = comma == std::string::npos ? text.size() : comma;
        std::string item = text.substr(start, stop - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Help lines: the option column is 24 wide and descriptions wrap at 84 columns.
constexpr size_t kHelpIndent = 24;
constexpr size_t kHelpWidth = 84;

std::string helpEntry(std::string_view option, std::string_view description) {
    std::string text = "  " + std::string(option);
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
    return "the drawn stops, comma-separated symbols; every other stop is retired. \"none\" "
           "retires them all. Symbols: " +
           symbols + " (default: " + drawn + " only)";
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
           helpEntry("--save-state FILE", "writes the settings used as a saved-state chunk") +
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
                     "is the same, bit for bit, with any number") +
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
        options.stops = value == "none" ? std::vector<std::string>{} : splitList(value);
        if (value != "none" && options.stops->empty()) {
            error = "option --stops needs stop symbols, or none (see --help)";
            return false;
        }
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

    tools::OptionReader reader(
        std::vector<std::string>(argv + 1, argv + argc),
        {"-o", "--output", "--rate", "--block", "--stops", "--volume", "--reverb-size", "--reverb",
         "--tail", "--state", "--save-state", "--format", "--plot", "--plot-width", "--threads"},
        {"--keep-latency"});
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
