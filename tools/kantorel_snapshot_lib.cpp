// The snapshot tool's options and drawing.
#include "kantorel_snapshot.hpp"

#include "common/command_line.hpp"
#include "kantorel_okno.hpp"
#include "parameters.hpp"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

namespace kantorel::snapshot {

// Printed by main for --help. Both this text and applyOption's error message name 16, while the
// check itself uses kit::kMaxScaleFactor.
const char* usage() {
    return "Usage: kantorel-snapshot -o FILE.png [--scale FACTOR] [--set SYMBOL=VALUE ...]\n"
           "\n"
           "Draws the organ's editor into a PNG image without a window.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE   the PNG to write (written whole or not at all)\n"
           "  --scale FACTOR      window scale factor, 1 to 16 (default 1); the editor is\n"
           "                      never drawn smaller than 720 x 340\n"
           "  --set SYMBOL=VALUE  a parameter value as the host would deliver it, e.g.\n"
           "                      glosnosc=40, grajace=3, poglos=80, poglos_wl=0, bourdon=1\n"
           "  -h, --help          this text\n"
           "  --version           the program's version\n";
}

// Turns findParameter's optional unsigned index into a signed one, so that -1 can stand for an
// unknown symbol.
int32_t parameterIndex(const std::string& symbol) {
    const std::optional<uint32_t> index = findParameter(symbol);
    return index ? static_cast<int32_t>(*index) : -1;
}

namespace {

// Splits at the first '=': for example, 'poglos=80' yields poglos's index paired with 80.0f. A
// missing '=', an unknown symbol, text that is not a number, and a magnitude above 1e6 are all
// refused, each with a one-line message.
bool setValue(const std::string& assignment, Options& options, std::string& error) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        error = "--set wants SYMBOL=VALUE, not '" + assignment + "'";
        return false;
    }
    const std::string symbol = assignment.substr(0, equals);
    const int32_t index = parameterIndex(symbol);
    if (index < 0) {
        error = "unknown parameter symbol '" + symbol + "'";
        return false;
    }
    const std::string text = assignment.substr(equals + 1);
    double number = 0.0;
    // The 1e6 bound rejects huge numbers with the same message as non-numbers, before they are
    // narrowed to float.
    if (!tools::parseNumber(text, number) || std::fabs(number) > 1e6) {
        error = "the value of " + symbol + " is not a number: '" + text + "'";
        return false;
    }
    // Values are appended in command-line order, and drawEditor delivers them in that order. A
    // symbol set twice therefore has its later value delivered last.
    options.values.emplace_back(static_cast<uint32_t>(index), static_cast<float>(number));
    return true;
}

// Dispatches on the option name. Only -o/--output and --scale are matched by name; every other
// item is treated as --set.
bool applyOption(const tools::CommandLineItem& item, Options& options, std::string& error) {
    if (item.name == "-o" || item.name == "--output") {
        if (item.value.empty()) {
            error = "the output file name is empty";
            return false;
        }
        options.outputPath = item.value;
        return true;
    }
    if (item.name == "--scale") {
        double factor = 0.0;
        // The editor keeps its 720 x 340 at any factor of 1 or less: one below would be ignored.
        if (!tools::parseNumber(item.value, factor) || factor < 1.0 ||
            factor > kit::kMaxScaleFactor) {
            error = "--scale wants a number from 1 to 16, not '" + item.value + "'";
            return false;
        }
        options.scaleFactor = factor;
        return true;
    }
    return setValue(item.value, options, error);  // --set
}

}  // namespace

// Options is reset first, so nothing carries over from an earlier parse. Help or version returns
// at once, ignores the arguments after it and does not require -o. A positional argument is an
// error, because the tool takes none.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    options = Options{};
    tools::OptionReader reader(arguments, {"-o", "--output", "--scale", "--set"});
    tools::CommandLineItem item;
    while (reader.next(item, error)) {
        if (item.kind == tools::CommandLineItem::Kind::help) {
            options.help = true;
            return true;
        }
        if (item.kind == tools::CommandLineItem::Kind::version) {
            options.version = true;
            return true;
        }
        if (item.kind == tools::CommandLineItem::Kind::positional) {
            error = "unknown option '" + item.value + "' (see --help)";
            return false;
        }
        if (!applyOption(item, options, error)) return false;
    }
    // The reader stops either because the arguments ran out, leaving error empty, or because it
    // met a bad option, in which case it has set error.
    if (!error.empty()) return false;
    if (options.outputPath.empty()) {
        error = "no output file given: use -o FILE.png";
        return false;
    }
    return true;
}

// The UI is created without a plug-in (nullptr), so the editor sees only the values delivered
// here. The image takes the window size the UI reports after those values have been applied.
cairo_surface_t* drawEditor(double scaleFactor,
                            const std::vector<std::pair<uint32_t, float>>& values) {
    std::unique_ptr<kit::UI> ui = kit::createUIWith(nullptr, scaleFactor);
    for (const auto& [index, value] : values) ui->parameterChanged(index, value);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(ui->getWidth()), static_cast<int>(ui->getHeight()));
    cairo_t* context = cairo_create(surface);
    ui->display(context);
    // The context is destroyed and the surface flushed before returning, so all drawing has
    // reached the image data the caller reads.
    cairo_destroy(context);
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace kantorel::snapshot
