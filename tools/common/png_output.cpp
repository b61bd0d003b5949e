// The PNG writer (see png_output.hpp): cairo's stream encoder, each piece going straight into the
// temporary file.
#include "png_output.hpp"

#include <cairo.h>

#include <string_view>

#include "atomic_output.hpp"

namespace kantorel::tools {

namespace {

struct PngSink {
    AtomicOutput* output;
    std::string* error;
};

cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
    const PngSink* sink = static_cast<const PngSink*>(closure);
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    return sink->output->write(bytes, *sink->error) ? CAIRO_STATUS_SUCCESS
                                                    : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool writePng(cairo_surface_t* surface, AtomicOutput& output, const std::string& path,
              std::string& error) {
    PngSink sink{&output, &error};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, writeToOutput, &sink);
    if (status == CAIRO_STATUS_SUCCESS) return true;
    // A failed write has already said why; any other failure is cairo's own.
    if (status != CAIRO_STATUS_WRITE_ERROR || error.empty())
        error = "cannot write '" + path + "': " + cairo_status_to_string(status);
    return false;
}

bool writePngFile(cairo_surface_t* surface, const std::string& path, std::string& error) {
    AtomicOutput output;
    return output.open(path, error) && writePng(surface, output, path, error) &&
           output.commit(error);
}

}  // namespace kantorel::tools
