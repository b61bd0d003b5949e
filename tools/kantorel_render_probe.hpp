// The one place where kantorel-render reaches inside the plug-in it hosts: the engine's output
// dynamics, read between blocks for the picture's gain-reduction panel, and the threads it lends
// the engine. Apart from the tool's main file because the engine's headers and the tool's names
// meet badly in one file.
#pragma once

#include "output_dynamics.hpp"
#include "plugin.hpp"
#include "render_workers.hpp"

namespace kantorel::tools {

// The dynamics stages of the Kantorel plug-in in an instance. Read them only between run calls,
// on the thread that calls run.
const OutputDynamics& outputDynamicsOf(kit::PluginInstance& instance);

// Lends the plug-in's engine threads for offline rendering (nullptr takes them back). Call it
// only between run calls, on the thread that calls run. Allocates.
void lendEngineWorkers(kit::PluginInstance& instance, RenderWorkers* workers);

}  // namespace kantorel::tools
