// The bundle's Turtle, written at build time from what the plug-in tells the kit: its identity
// (names, URI) and its parameter records (symbols, names, units, hints, ranges, defaults), laid
// out as port_layout.hpp says. Nothing of the parameter table is typed a second time here.
//
//   manifest.ttl   the plug-in and its editor, with their binaries
//   <name>.ttl     the plug-in: ports, features, extensions; the editor: features, extensions
#pragma once

#include <string>
#include <vector>

#include "plugin.hpp"

namespace kit::lv2 {

struct BundleNames {
    std::string pluginBinary;  // file names inside the bundle
    std::string editorBinary;
    std::string pluginTurtle;  // the name of the plug-in's .ttl
};

// What would make the bundle wrong: a symbol that is not an LV2 symbol or is taken twice. Empty
// when the parameters can be ports. [any thread]
std::vector<std::string> portProblems(const PluginInstance& instance);

std::string manifestTurtle(const BundleNames& names);
std::string pluginTurtle(const PluginInstance& instance);

}  // namespace kit::lv2
