// The one place where kantorel-render looks inside the plug-in it hosts: the engine's output
// dynamics, read between blocks for the picture's gain-reduction panel. Apart from the tool's
// main file because the engine's headers and the tool's names meet badly in one file.
#pragma once

#include "output_dynamics.hpp"
#include "plugin.hpp"

namespace kantorel::tools {

// The dynamics stages of the Kantorel plug-in in an instance. Read them only between run calls,
// on the thread that calls run.
const OutputDynamics& outputDynamicsOf(kit::PluginInstance& instance);

}  // namespace kantorel::tools
