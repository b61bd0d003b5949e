// The plug-in binary's one entry point, lv2_descriptor, and the C functions of its descriptor and
// extensions, each handing over to the adapter. Only lv2_descriptor is exported (the version
// script in this folder hides everything else).
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <string>

#include "plugin_adapter.hpp"
#include "port_layout.hpp"

namespace kit::lv2 {
namespace {

PluginAdapter& adapter(LV2_Handle handle) { return *static_cast<PluginAdapter*>(handle); }

// [instantiation]
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    std::string error;
    return PluginAdapter::create(sampleRate, features, error).release();
}

// [audio or instantiation]
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    adapter(handle).connectPort(port, data);
}

// [instantiation]
void activate(LV2_Handle handle) { adapter(handle).activate(); }
void deactivate(LV2_Handle handle) { adapter(handle).deactivate(); }
void cleanup(LV2_Handle handle) { delete static_cast<PluginAdapter*>(handle); }

// [audio]
void run(LV2_Handle handle, uint32_t frames) { adapter(handle).run(frames); }

// [any thread]
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const*) {
    return adapter(handle).save(store, state);
}

// [instantiation]
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    return adapter(handle).restore(retrieve, state);
}

// [worker]
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
    return adapter(handle).work(respond, respondHandle, size, data);
}

// [audio]
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* body) {
    return adapter(handle).workResponse(size, body);
}

constexpr LV2_State_Interface kStateInterface = {save, restore};
constexpr LV2_Worker_Interface kWorkerInterface = {work, workResponse, nullptr};

// [any thread]
const void* extensionData(const char* uri) {
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

}  // namespace
}  // namespace kit::lv2

// [discovery; any thread] The one plug-in of this binary at index 0.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    using namespace kit::lv2;
    static const std::string uri = pluginUri();
    static const LV2_Descriptor descriptor = {uri.c_str(), instantiate, connectPort, activate,
                                              run,         deactivate,  cleanup,     extensionData};
    return index == 0 ? &descriptor : nullptr;
}
