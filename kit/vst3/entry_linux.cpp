// The module's entry points on Linux: what hosts look up with dlsym. Only these are exported
// (the version script in this folder hides everything else). A Windows build replaces this file
// with one that exports InitDll/ExitDll/GetPluginFactory beside its DllMain.
#include "module.hpp"

#define KIT_VST3_EXPORT extern "C" __attribute__((visibility("default")))

// [module load; host's main thread] The host calls this once after dlopen, with the library's
// handle.
KIT_VST3_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
    (void)sharedLibraryHandle;
    return kit::vst3::initModule();
}

// [module unload; host's main thread]
KIT_VST3_EXPORT bool ModuleExit() { return kit::vst3::exitModule(); }

// The same two under the names the module also answers to.
KIT_VST3_EXPORT bool InitDll() { return kit::vst3::initModule(); }
KIT_VST3_EXPORT bool ExitDll() { return kit::vst3::exitModule(); }

// [host's main thread] The factory, with a reference for the caller.
KIT_VST3_EXPORT kit::vst3::IPluginFactory* GetPluginFactory() { return kit::vst3::moduleFactory(); }
