// kantorel-snapshot: the editor drawn headless into a PNG file.
#include "common/png_output.hpp"
#include "kantorel_snapshot.hpp"

#include <cairo.h>

#include <cstdio>

#include "common/command_line.hpp"

// Exit status is 2 for a bad command line or a failed write, and 0 otherwise. Help and version are
// answered before any drawing, because parseOptions returns as soon as it meets either of them.
int main(int argc, char** argv) {
    using namespace kantorel::snapshot;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!parseOptions(arguments, options, error)) {
        std::fprintf(stderr, "kantorel-snapshot: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (options.version) {
        kantorel::tools::printVersion("kantorel-snapshot");
        return 0;
    }
    cairo_surface_t* surface = drawEditor(options.scaleFactor, options.values);
    const bool written = kantorel::tools::writePngFile(surface, options.outputPath, error);
    // The surface is destroyed whether or not the write succeeded, and any error is reported only
    // after that.
    cairo_surface_destroy(surface);
    if (!written) {
        std::fprintf(stderr, "kantorel-snapshot: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
