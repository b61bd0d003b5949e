// The editor's line to the controller, and the hook through which the controller makes the view.
//
// For the editor's side:
//
//   IPlugView* kit::vst3::createEditorView(EditorLink* link)
//       Called by the controller's createView("editor") on the host's UI thread. Returns a new
//       view with one reference for the host, or nullptr when there is no editor. The module's
//       definition is the view's (view/view.hpp); a program that links the adapter without the
//       view (a test host, a benchmark, a fuzzer) defines one that returns nullptr. A view that
//       keeps `link` calls link->addRef() and link->release() when it is done with it.
//
//   link->open(observer)    when the editor opens (the view's attach). Before open returns, the
//                           observer receives every parameter's plain value, the held-notes
//                           output included; sampleRate() is known from then on.
//   link->idle()            from the editor's 16 ms timer. The observer receives each value that
//                           changed since it last received one (host automation, a restored
//                           state, the held-notes count reported by the component).
//   link->beginEdit(i), link->setValue(i, v), link->endEdit(i)
//                           the editor's own edits of parameter index i (0-based) with a plain
//                           value v in the parameter's range. They reach the host as begin-edit,
//                           perform-edit with (v - min) / (max - min) clamped to 0..1, and
//                           end-edit, all on host parameter id i + 3.
//   link->close()           when the editor closes (the view's removed). No observer calls after.
//
// The observer is called on the UI thread, inside open, idle, or a call of the controller's
// (a restored component state while the editor is open). All of it is [UI thread]. When the
// controller goes away first, the link stays valid and its calls do nothing.
//
// Underneath, the link and the controller exchange IMessage objects with the attributes and ids
// listed in message.hpp; the link is the editor's IConnectionPoint.
#pragma once

#include <functional>
#include <vector>

#include "vst3_controller.hpp"
#include "vst3_util.hpp"

namespace kit::vst3 {

class EditorLink final : public IConnectionPoint {
public:
    using ParameterObserver = std::function<void(uint32_t index, float plainValue)>;

    EditorLink() = default;

    // FUnknown [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override;

    // For the editor. [UI thread]
    void open(ParameterObserver observer);
    void idle();
    void close();
    void beginEdit(uint32_t index);
    void setValue(uint32_t index, float plainValue);
    void endEdit(uint32_t index);
    double sampleRate() const noexcept { return sampleRate_; }
    bool isOpen() const noexcept { return open_; }
    bool isConnected() const noexcept { return controller_ != nullptr; }

    // IConnectionPoint: the controller's side. [UI thread]
    tresult KIT_VST3_API connect(IConnectionPoint* other) override;
    tresult KIT_VST3_API disconnect(IConnectionPoint* other) override;
    tresult KIT_VST3_API notify(IMessage* message) override;

    // Controller-side bookkeeping: the values this editor was last sent, by parameter index.
    std::vector<float>& lastSent() noexcept { return lastSent_; }

private:
    ~EditorLink() = default;
    void send(const char* id, int64 index, bool hasIndex, double value, bool hasValue,
              const char* integerName = nullptr, int64 integerValue = 0);

    RefCount refCount_;
    IConnectionPoint* controller_ = nullptr;  // not counted: the controller disconnects itself
    ParameterObserver observer_;
    std::vector<float> lastSent_;
    double sampleRate_ = 0.0;
    bool open_ = false;
};

struct IPlugView;

// Made by the editor (see the top of this file). [UI thread]
IPlugView* createEditorView(EditorLink* link);

}  // namespace kit::vst3
