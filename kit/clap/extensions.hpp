// The plug-in record and extension records of the CLAP adapter.
#pragma once

#include "abi/clap_core.hpp"

namespace kit::clap {

// [main-thread] A new instance's plug-in record, whose destroy deletes the instance; init is the
// host's to call next.
const Plugin* createInstance(const Host* host, const PluginDescriptor* descriptor);

}  // namespace kit::clap
