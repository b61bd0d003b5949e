// A cairo image written as PNG into a file that appears whole or not at all (atomic_output.hpp):
// the one PNG writer of kantorel-render's picture and kantorel-snapshot.
#pragma once

#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace kantorel::tools {

class AtomicOutput;

// Encodes the surface as PNG into an opened output, which the caller commits (with its other
// outputs, or alone). On failure returns false and sets error, naming path.
bool writePng(cairo_surface_t* surface, AtomicOutput& output, const std::string& path,
              std::string& error);

// Writes the surface as PNG beside path under a temporary name and renames it over path when
// whole. On failure leaves no file behind, returns false and sets error.
bool writePngFile(cairo_surface_t* surface, const std::string& path, std::string& error);

}  // namespace kantorel::tools
