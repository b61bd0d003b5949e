// The standalone kantorel's saved settings: where they are kept, whether they can be, and their
// loading and saving. The file is the chunk a host keeps with its project (kit/plugin/state_chunk).
// Every function returns what the user must be told as one line, empty when there is nothing.
#pragma once

#include <string>

#include "plugin.hpp"

namespace kantorel::standalone {

// Where the settings of the JACK client `clientName` are kept by default:
// $XDG_CONFIG_HOME/kantorel/ or ~/.config/kantorel/, "state" for the default name "Kantorel" and
// "state-NAME" for any other (a '/' in the name written %2F, a '%' %25), so that two instances
// under different names keep apart. Empty when neither variable says where home is.
std::string defaultStatePath(const std::string& clientName);

// Refuses a state path that names something other than a regular file (a folder, a device, a
// FIFO), links followed; a missing file is fine.
std::string stateFileProblem(const std::string& path);

// Why the settings could not be saved at `path` at the end: no path at all, or a folder above it
// that cannot be created or written. Creates the missing folders, as the save would.
std::string stateFolderProblem(const std::string& path);

// Loads the state when there is one. Never stops the start: a file that cannot be read or is
// damaged gives a line and the defaults; a damaged one is kept aside as PATH.bad, so the save
// at the end does not overwrite what the user may want back.
std::string loadState(kit::PluginInstance& instance, const std::string& path);

// Writes the state whole or not at all, creating the folders above it.
std::string saveState(const kit::PluginInstance& instance, const std::string& path);

}  // namespace kantorel::standalone
