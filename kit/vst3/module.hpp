// The module: the factory, its two classes and their ids, and the module's life between the
// platform's entry points (entry_linux.cpp here; a Windows build adds its DllMain file and calls
// the same two functions).
//
// A class id is four 32-bit words, each stored least significant byte first: "DPF ", the role
// ("clas" for the component, "ctrl" for the controller), the plug-in's unique id and the brand
// id. Word 2 comes from the plug-in when the module is initialised.
#pragma once

#include "vst3_base.hpp"

namespace kit::vst3 {

// [module load] Creates the factory's plug-in instance (buffer size 512, 44100 Hz) unless it
// exists, and completes the class ids. Counted: each call needs one exitModule.
bool initModule();
// [module unload] Deletes the factory's instance after the last initModule is matched.
bool exitModule();

// The factory, with one reference added for the caller. Initialises the module when a host asks
// for the factory without having called the entry point first, so that the class ids are never
// handed out incomplete. [UI thread]
IPluginFactory* moduleFactory();

// The complete class ids. [any thread, after initModule]
const InterfaceId& componentClassId();
const InterfaceId& controllerClassId();

}  // namespace kit::vst3
