// The module's entry points on Windows: what hosts look up with GetProcAddress after
// LoadLibrary. entry_windows.def exports exactly these four and nothing else.
#include <windows.h>

#include "module.hpp"

#define KIT_VST3_EXPORT extern "C"

// [loader lock] Runs under the loader lock: it must not load libraries, start or wait for
// threads, or initialise COM. The module does all of its work in InitDll and ExitDll, which the
// host calls once the loader is done, so this has nothing to do.
KIT_VST3_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

// [module load; host's main thread] Called once after LoadLibrary.
KIT_VST3_EXPORT bool KIT_VST3_API InitDll() { return kit::vst3::initModule(); }

// [module unload; host's main thread] Called before FreeLibrary.
KIT_VST3_EXPORT bool KIT_VST3_API ExitDll() { return kit::vst3::exitModule(); }

// [host's main thread] The factory, with a reference for the caller.
KIT_VST3_EXPORT kit::vst3::IPluginFactory* KIT_VST3_API GetPluginFactory() {
    return kit::vst3::moduleFactory();
}
