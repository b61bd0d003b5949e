// One fixed piece of playing through a loaded CLAP module, the same on every platform: the
// Windows module renders it under wine and the Linux module here, and the two outputs are
// compared bit for bit.
#pragma once

#include <string>
#include <vector>

#include "clap/host/clap_test_host.hpp"

namespace clap_test {

inline constexpr double kClapScenarioRate = 48000.0;

// Renders the scenario offline (interleaved stereo float samples). Returns an empty vector,
// with a reason, when the module refuses a step.
std::vector<float> renderClapScenario(const Module& module, std::string& error);

}  // namespace clap_test
