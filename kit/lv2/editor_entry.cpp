// The editor binary's one entry point, lv2ui_descriptor, and the C functions of its descriptor,
// each handing over to the editor adapter. Only lv2ui_descriptor is exported (the version script
// in this folder hides everything else). [UI thread] for all but the descriptor query.
#include <lv2/ui/ui.h>

#include <cstring>
#include <string>

#include "editor_adapter.hpp"
#include "port_layout.hpp"

namespace kit::lv2 {
namespace {

EditorAdapter& editor(LV2UI_Handle handle) { return *static_cast<EditorAdapter*>(handle); }

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* forPlugin, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    // This editor speaks to its own plug-in's ports only.
    if (forPlugin == nullptr || pluginUri() != forPlugin || widget == nullptr) return nullptr;
    std::string error;
    std::unique_ptr<EditorAdapter> adapter =
        EditorAdapter::create(write, controller, features, error);
    if (adapter == nullptr) return nullptr;
    *widget = adapter->widget();
    return adapter.release();
}

void cleanup(LV2UI_Handle handle) { delete static_cast<EditorAdapter*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format,
               const void* buffer) {
    editor(handle).portEvent(port, bufferSize, format, buffer);
}

int idle(LV2UI_Handle handle) { return editor(handle).idle(); }

constexpr LV2UI_Idle_Interface kIdleInterface = {idle};

// [any thread]
const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdleInterface;
    return nullptr;
}

}  // namespace
}  // namespace kit::lv2

// [discovery; any thread] The one editor of this binary at index 0.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    using namespace kit::lv2;
    static const std::string uri = editorUri();
    static const LV2UI_Descriptor descriptor = {uri.c_str(), instantiate, cleanup, portEvent,
                                                extensionData};
    return index == 0 ? &descriptor : nullptr;
}
