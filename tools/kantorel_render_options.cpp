// kantorel-render's command line: every option checked for form and range before anything runs.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kantorel_render.hpp"

namespace kantorel::render {

namespace {

bool parseNumber(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Checks a number and its range, and words the error the same way for every option.
bool parseInRange(const std::string& option, const std::string& text, double minimum,
                  double maximum, bool wholeNumber, double& value, std::string& error) {
    if (!parseNumber(text, value) || (wholeNumber && value != std::floor(value))) {
        error = "option " + option + " needs " + (wholeNumber ? "a whole number" : "a number") +
                ", not '" + text + "'";
        return false;
    }
    if (value < minimum || value > maximum) {
        auto show = [](double number) {
            std::string shown = std::to_string(number);
            shown.erase(shown.find_last_not_of('0') + 1);
            if (shown.back() == '.') shown.pop_back();
            return shown;
        };
        error = "option " + option + " value " + text + " is out of range (" + show(minimum) +
                ".." + show(maximum) + ")";
        return false;
    }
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

}  // namespace

const char* usageText() {
    return "Usage: kantorel-render IN.mid -o OUT.wav [options]\n"
           "\n"
           "Plays a Standard MIDI File (format 0 or 1) through the Kantorel organ, as a host\n"
           "would, and writes the result as a stereo WAV file. Every channel plays the one\n"
           "keyboard. The output is written to a temporary file beside OUT.wav and renamed when\n"
           "complete, so a failed run leaves no partial file and keeps an existing OUT.wav.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE     the WAV file to write (required)\n"
           "  --rate HZ             sample rate, 8000..384000 (default 48000)\n"
           "  --block FRAMES        frames per processing block, 1..65536 (default 512)\n"
           "  --stops LIST          the drawn stops, comma-separated symbols; every other stop\n"
           "                        is retired. \"none\" retires them all. Symbols: bourdon,\n"
           "                        pryncypal, gedakt, salicjonal, oktawa, flet4, kwinta,\n"
           "                        superoktawa, mixtura, trabka, oboj, subbas, traverso,\n"
           "                        trompeta, sesquialtera, flet2 (default: pryncypal only)\n"
           "  --volume PERCENT      master volume, 0..100 (default 70)\n"
           "  --reverb-size SIZE    room size, 0..100 (default 33)\n"
           "  --reverb on|off       the room switch (default on)\n"
           "  --tail SECONDS        audio kept after the last MIDI event, 0..600 (default 4)\n"
           "  --state FILE          a saved-state chunk applied before the options above\n"
           "  --save-state FILE     writes the settings used as a saved-state chunk\n"
           "  --format float|pcm24  32-bit float (default) or 24-bit integer samples\n"
           "  -h, --help            this text\n"
           "\n"
           "Options take their value as the next argument or after '=' (--rate=44100).\n"
           "A summary line (length, render time, real-time factor, peak level) goes to stdout;\n"
           "a progress bar to stderr when it is a terminal and the render takes over a second.\n"
           "Exit status: 0 on success, 2 on any error (one line on stderr names it).\n";
}

ParseResult parseArguments(int argc, const char* const* argv) {
    ParseResult result;
    RenderOptions& options = result.options;
    std::string& error = result.error;
    std::vector<std::string> inputs;

    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return result;
        }
        if (argument.size() < 2 || argument[0] != '-' || argument == "--") {
            if (argument == "--") {
                for (++index; index < argc; ++index) inputs.push_back(argv[index]);
                break;
            }
            inputs.push_back(argument);
            continue;
        }

        std::string name = argument;
        std::optional<std::string> inlineValue;
        if (const size_t equals = argument.find('='); argument.rfind("--", 0) == 0 &&
                                                      equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        static constexpr std::string_view kValued[] = {
            "-o", "--output", "--rate", "--block", "--stops", "--volume", "--reverb-size",
            "--reverb", "--tail", "--state", "--save-state", "--format"};
        bool known = false;
        for (std::string_view candidate : kValued) known = known || candidate == name;
        if (!known) {
            error = "unknown option '" + argument + "' (see --help)";
            return result;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (index + 1 < argc) {
            value = argv[++index];
        } else {
            error = "option " + name + " needs a value (see --help)";
            return result;
        }

        double number = 0.0;
        if (name == "-o" || name == "--output") {
            if (value.empty()) {
                error = "option " + name + " needs a file name";
                return result;
            }
            options.outputPath = value;
        } else if (name == "--rate") {
            if (!parseInRange(name, value, 8000, 384000, true, number, error)) return result;
            options.sampleRate = number;
        } else if (name == "--block") {
            if (!parseInRange(name, value, 1, 65536, true, number, error)) return result;
            options.blockFrames = static_cast<uint32_t>(number);
        } else if (name == "--stops") {
            options.stops = value == "none" ? std::vector<std::string>{} : splitList(value);
            if (value != "none" && options.stops->empty()) {
                error = "option --stops needs stop symbols, or none (see --help)";
                return result;
            }
        } else if (name == "--volume") {
            if (!parseInRange(name, value, 0, 100, false, number, error)) return result;
            options.volume = static_cast<float>(number);
        } else if (name == "--reverb-size") {
            if (!parseInRange(name, value, 0, 100, false, number, error)) return result;
            options.reverbSize = static_cast<float>(number);
        } else if (name == "--reverb") {
            if (value != "on" && value != "off") {
                error = "option --reverb takes on or off, not '" + value + "'";
                return result;
            }
            options.reverbOn = value == "on";
        } else if (name == "--tail") {
            if (!parseInRange(name, value, 0, 600, false, number, error)) return result;
            options.tailSeconds = number;
        } else if (name == "--state") {
            if (value.empty()) {
                error = "option --state needs a file name";
                return result;
            }
            options.statePath = value;
        } else if (name == "--save-state") {
            if (value.empty()) {
                error = "option --save-state needs a file name";
                return result;
            }
            options.saveStatePath = value;
        } else if (name == "--format") {
            if (value != "float" && value != "pcm24") {
                error = "option --format takes float or pcm24, not '" + value + "'";
                return result;
            }
            options.format = value == "float" ? SampleFormat::float32 : SampleFormat::pcm24;
        }
    }

    if (inputs.empty()) {
        error = "no MIDI file given (see --help)";
    } else if (inputs.size() > 1) {
        error = "more than one MIDI file given: '" + inputs[0] + "', '" + inputs[1] + "'";
    } else if (options.outputPath.empty()) {
        error = "no output file given: use -o OUT.wav";
    }
    if (!inputs.empty()) options.inputPath = inputs[0];
    return result;
}

}  // namespace kantorel::render
