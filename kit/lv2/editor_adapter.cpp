// The LV2 editor adapter (see editor_adapter.hpp).
#include "editor_adapter.hpp"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstring>

#include "features.hpp"
#include "port_layout.hpp"
#include "x11_window.hpp"

namespace kit::lv2 {

EditorAdapter::EditorAdapter(LV2UI_Write_Function write, LV2UI_Controller controller)
    : write_(write), controller_(controller) {}

std::unique_ptr<EditorAdapter> EditorAdapter::create(LV2UI_Write_Function write,
                                                     LV2UI_Controller controller,
                                                     const LV2_Feature* const* features,
                                                     std::string& error) {
    // The parent window comes from ui:parent; without it, or without a write function, there is
    // nowhere to show the editor and no way to send edits.
    void* parent = const_cast<void*>(findFeature(features, LV2_UI__parent));
    if (parent == nullptr || write == nullptr) {
        error = "the host gives the editor no parent window";
        return nullptr;
    }
    // The host's scale factor, when it maps URIs and names one.
    double scaleFactor = 1.0;
    // The scale factor is looked up only when urid:map is present, because the option's key and
    // type are URIDs; it must be a 4-byte Float option, or 1.0 stays.
    if (const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
        map != nullptr && map->map != nullptr) {
        const auto* scale = static_cast<const float*>(
            findOption(features, map->map(map->handle, LV2_UI__scaleFactor),
                       map->map(map->handle, LV2_ATOM__Float), sizeof(float)));
        if (scale != nullptr) scaleFactor = *scale;
    }

    std::unique_ptr<EditorAdapter> editor(new EditorAdapter(write, controller));
    // Touch and resize are optional; a null pointer means the host lacks them, and the matching
    // calls are skipped.
    editor->touch_ = static_cast<const LV2UI_Touch*>(findFeature(features, LV2_UI__touch));
    editor->resize_ = static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
    // The UI is created before the window because its size, which sizeChanged may change during
    // construction, decides the window's size.
    editor->ui_ = createUIWith(editor.get(), scaleFactor);
    if (editor->ui_ == nullptr) {
        error = "the editor could not be created";
        return nullptr;
    }
    editor->window_ =
        X11EditorWindow::open(reinterpret_cast<uintptr_t>(parent), editor->ui_->getWidth(),
                              editor->ui_->getHeight(), error);
    if (editor->window_ == nullptr) return nullptr;
    // The host learns the starting size through ui:resize, since the editor sized itself from the
    // scale factor.
    if (editor->resize_ != nullptr && editor->resize_->ui_resize != nullptr)
        editor->resize_->ui_resize(editor->resize_->handle,
                                   static_cast<int>(editor->ui_->getWidth()),
                                   static_cast<int>(editor->ui_->getHeight()));
    // The first picture does not wait for the server's expose event.
    editor->needsPaint_ = true;
    // This idle call paints at once because needsPaint_ is set; its return value is not used here.
    editor->idle();
    return editor;
}

EditorAdapter::~EditorAdapter() {
    // The window goes first, then the editor, which must not call a host that is half gone.
    window_.reset();
    if (ui_ != nullptr) ui_->setHost(nullptr);
    ui_.reset();
}

LV2UI_Widget EditorAdapter::widget() const noexcept {
    // The X window id is carried in the bits of the widget pointer.
    return reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(window_->windowId()));
}

void EditorAdapter::portEvent(uint32_t port, uint32_t bufferSize, uint32_t format,
                              const void* buffer) {
    // Only 4-byte float writes on parameter ports reach the editor; atom events and other ports
    // are dropped.
    if (format != 0 || bufferSize != sizeof(float) || buffer == nullptr || !isParameterPort(port))
        return;
    float value = 0.0f;
    // memcpy reads the value without relying on the host's buffer being aligned for float.
    std::memcpy(&value, buffer, sizeof value);
    ui_->parameterChanged(parameterOfPort(port), value);
}

int EditorAdapter::idle() {
    // A non-zero result tells the host the UI is gone; this is checked both before and after
    // dispatching.
    if (!window_->isAlive()) return 1;
    if (window_->dispatchEvents(*ui_)) needsPaint_ = true;
    // isAlive is checked again because dispatching may have destroyed the window.
    if (needsPaint_ && window_->isAlive()) {
        needsPaint_ = false;
        window_->paint(*ui_);
    }
    return window_->isAlive() ? 0 : 1;
}

void EditorAdapter::editParameter(uint32_t index, bool started) {
    // Gesture begin and end are forwarded only when the host offers ui:touch; otherwise they are
    // dropped.
    if (touch_ != nullptr && touch_->touch != nullptr)
        touch_->touch(touch_->handle, parameterPort(index), started);
}

void EditorAdapter::setParameterValue(uint32_t index, float value) {
    // Format 0 is the plain float protocol: the host passes the value on to the parameter's
    // control port.
    write_(controller_, parameterPort(index), sizeof value, 0, &value);
}

void EditorAdapter::sizeChanged(uint32_t width, uint32_t height) {
    // During the editor's construction there is no window yet; it opens at the new size.
    if (window_ == nullptr) return;
    // The window is resized first, then the host is told, so both follow the editor's new size.
    window_->resize(width, height);
    if (resize_ != nullptr && resize_->ui_resize != nullptr)
        resize_->ui_resize(resize_->handle, static_cast<int>(width), static_cast<int>(height));
}

}  // namespace kit::lv2
