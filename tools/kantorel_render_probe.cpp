/*
 * Casts the instance's plug-in to Kantorel to reach its engine, then returns its output dynamics
 * or lends it worker threads.
 */
#include "kantorel_render_probe.hpp"

#include "kantorel.hpp"

namespace kantorel::tools {

const OutputDynamics& outputDynamicsOf(kit::PluginInstance& instance) {
    return static_cast<Kantorel&>(instance.plugin()).engine().dynamics;
}

void lendEngineWorkers(kit::PluginInstance& instance, RenderWorkers* workers) {
    lendWorkers(static_cast<Kantorel&>(instance.plugin()).engine(), workers);
}

}  // namespace kantorel::tools
