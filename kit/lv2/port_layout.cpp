// The URIs made from the identity's one LV2 URI.
#include "port_layout.hpp"

#include "plugin_identity.hpp"

namespace kit::lv2 {

std::string pluginUri() { return pluginIdentity().lv2Uri; }
std::string editorUri() { return pluginUri() + "#editor"; }
std::string stateChunkUri() { return pluginUri() + "#state"; }

}  // namespace kit::lv2
