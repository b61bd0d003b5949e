// The LV2 editor adapter: the plug-in's editor (kit::UI through createUI) in an X11 window inside
// the host's (ui:parent), behind LV2's UI interface (editor_entry.cpp). It talks to the plug-in
// only through its ports, as the host relays them:
//
//   edits    the editor's values go out through the host's write function, as a float on the
//            parameter's port; its gestures through ui:touch where the host offers it
//   values   every control port the host reports (port_event) reaches the editor's
//            parameterChanged: the values at opening, changes from automation or a restored
//            state, and the held-notes output the editor asks for (ui:portNotification)
//   ticks    the host's idle calls (ui:idleInterface) handle the window's events and paint
//   size     the host's scale factor (ui:scaleFactor in its options) sizes the editor; the
//            editor's size reaches the host through ui:resize
//
// [UI thread] for everything: LV2 calls a UI on the host's UI thread only.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ui.hpp"

namespace kit {
class X11EditorWindow;
}

namespace kit::lv2 {

class EditorAdapter final : private UIHost {
public:
    // Null, with a reason, when the host gives no parent window or it cannot be used.
    static std::unique_ptr<EditorAdapter> create(LV2UI_Write_Function write,
                                                 LV2UI_Controller controller,
                                                 const LV2_Feature* const* features,
                                                 std::string& error);
    ~EditorAdapter() override;
    EditorAdapter(const EditorAdapter&) = delete;
    EditorAdapter& operator=(const EditorAdapter&) = delete;

    // The editor's X window, as the host's widget.
    LV2UI_Widget widget() const noexcept;
    // A value of a port, in the float protocol (format 0); anything else is ignored.
    void portEvent(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer);
    // One tick: the window's events, then a paint when one is due. Non-zero once the window is
    // gone (the host destroyed its parent).
    int idle();

    uint32_t width() const noexcept { return ui_->getWidth(); }
    uint32_t height() const noexcept { return ui_->getHeight(); }

private:
    EditorAdapter(LV2UI_Write_Function write, LV2UI_Controller controller);

    // UIHost
    void editParameter(uint32_t index, bool started) override;
    void setParameterValue(uint32_t index, float value) override;
    void repaint() override { needsPaint_ = true; }
    void sizeChanged(uint32_t width, uint32_t height) override;

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Touch* touch_ = nullptr;
    const LV2UI_Resize* resize_ = nullptr;
    std::unique_ptr<UI> ui_;
    std::unique_ptr<X11EditorWindow> window_;
    bool needsPaint_ = false;
};

}  // namespace kit::lv2
