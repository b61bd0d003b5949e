// kantorel-snapshot: the editor drawn headless into a PNG file. The option parsing and the
// drawing are here, apart from main, so tests and the window test call the very same code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace kantorel::snapshot {

struct Options {
    std::string outputPath;
    double scaleFactor = 1.0;
    std::vector<std::pair<uint32_t, float>> values;  // parameter index, value; applied in order
    bool help = false;
    bool version = false;
};

// Parses the command line (argv[0] excluded). On a bad option returns false and sets error to
// one line that names the problem.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

// The parameter index of a symbol, or -1.
int32_t parameterIndex(const std::string& symbol);

// Creates the editor at a scale factor, delivers the values through parameterChanged, and
// draws it into a new ARGB32 image the size of its window. The caller destroys the surface.
cairo_surface_t* drawEditor(double scaleFactor,
                            const std::vector<std::pair<uint32_t, float>>& values);

const char* usage();

}  // namespace kantorel::snapshot
