// The snapshot tool's options, drawing and atomic PNG writing.
#include "kantorel_snapshot.hpp"

#include "kantorel_okno.hpp"
#include "stop_table.hpp"

#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kantorel::snapshot {

namespace {

struct FixedSymbol {
    const char* symbol;
    uint32_t index;
};

constexpr FixedSymbol kFixedSymbols[] = {
    {"glosnosc", 16},
    {"grajace", 17},
    {"poglos", 18},
    {"poglos_wl", 19},
};

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    FILE* file = static_cast<FILE*>(closure);
    return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS
                                                        : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

const char* usage() {
    return "usage: kantorel-snapshot -o FILE.png [--scale FACTOR] [--set SYMBOL=VALUE ...]\n"
           "Draws the organ's editor into a PNG image without a window.\n"
           "  -o, --output FILE   the PNG to write (written whole or not at all)\n"
           "  --scale FACTOR      window scale factor, above 0 and at most 16 (default 1)\n"
           "  --set SYMBOL=VALUE  a parameter value as the host would deliver it, e.g.\n"
           "                      glosnosc=40, grajace=3, poglos=80, poglos_wl=0, bourdon=1\n"
           "  -h, --help          this text\n";
}

int32_t parameterIndex(const std::string& symbol) {
    for (size_t stop = 0; stop < kStopTable.size(); ++stop) {
        if (symbol == kStopTable[stop].symbol) return static_cast<int32_t>(stop);
    }
    for (const FixedSymbol& fixed : kFixedSymbols) {
        if (symbol == fixed.symbol) return static_cast<int32_t>(fixed.index);
    }
    return -1;
}

bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    options = Options{};
    bool haveOutput = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto needValue = [&](std::string& value) {
            if (i + 1 >= arguments.size()) {
                error = "option " + argument + " needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };
        std::string value;
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return true;
        } else if (argument == "-o" || argument == "--output") {
            if (!needValue(value)) return false;
            if (value.empty()) {
                error = "the output file name is empty";
                return false;
            }
            options.outputPath = value;
            haveOutput = true;
        } else if (argument == "--scale") {
            if (!needValue(value)) return false;
            double factor = 0.0;
            if (!parseNumber(value, factor) || factor <= 0.0 || factor > kit::kMaxScaleFactor) {
                error = "--scale wants a number above 0 and at most 16, not '" + value + "'";
                return false;
            }
            options.scaleFactor = factor;
        } else if (argument == "--set") {
            if (!needValue(value)) return false;
            const size_t equals = value.find('=');
            if (equals == std::string::npos) {
                error = "--set wants SYMBOL=VALUE, not '" + value + "'";
                return false;
            }
            const std::string symbol = value.substr(0, equals);
            const int32_t index = parameterIndex(symbol);
            if (index < 0) {
                error = "unknown parameter symbol '" + symbol + "'";
                return false;
            }
            double number = 0.0;
            if (!parseNumber(value.substr(equals + 1), number) || std::fabs(number) > 1e6) {
                error = "the value of " + symbol + " is not a number: '" +
                        value.substr(equals + 1) + "'";
                return false;
            }
            options.values.emplace_back(static_cast<uint32_t>(index), static_cast<float>(number));
        } else {
            error = "unknown option '" + argument + "' (see --help)";
            return false;
        }
    }
    if (!haveOutput) {
        error = "no output file given: use -o FILE.png";
        return false;
    }
    return true;
}

cairo_surface_t* drawEditor(double scaleFactor,
                            const std::vector<std::pair<uint32_t, float>>& values) {
    std::unique_ptr<kit::UI> ui = kit::createUIWith(nullptr, scaleFactor);
    for (const auto& [index, value] : values) ui->parameterChanged(index, value);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(ui->getWidth()), static_cast<int>(ui->getHeight()));
    cairo_t* context = cairo_create(surface);
    ui->display(context);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    return surface;
}

bool writePng(cairo_surface_t* surface, const std::string& path, std::string& error) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file for its owner only; the image gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = std::string("cannot open the temporary file: ") + std::strerror(errno);
        close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToFile, file);
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (status != CAIRO_STATUS_SUCCESS || !flushed || !closed) {
        error = "cannot write " + path + ": " +
                (status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status)
                                                : std::strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename the finished image to " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kantorel::snapshot
