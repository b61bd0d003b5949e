// The identity handed to the kit. A file of its own: the LV2 editor's binary, which holds no
// plug-in, needs it too.
#include "kantorel_identity.hpp"

const kit::PluginIdentity& kit::pluginIdentity() { return kantorel::kIdentity; }
