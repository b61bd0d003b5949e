#include "kantorel_render_probe.hpp"

#include "kantorel.hpp"

namespace kantorel::tools {

const OutputDynamics& outputDynamicsOf(kit::PluginInstance& instance) {
    return static_cast<Kantorel&>(instance.plugin()).engine().dynamics;
}

}  // namespace kantorel::tools
