// One fixed piece of playing through a loaded module, the same on every platform: the Windows
// module renders it under wine and the Linux module here, and the two outputs are compared.
#pragma once

#include <string>
#include <vector>

#include "vst3/host/vst3_test_host.hpp"

namespace vst3_test {

inline constexpr double kScenarioRate = 48000.0;

// Renders the scenario through the module's component (interleaved stereo float samples).
// Returns an empty vector, with a reason, when the module refuses a step.
std::vector<float> renderScenario(Module& module, std::string& error);

}  // namespace vst3_test
