// The VST3 editor view on Linux: an X11 child window in the host's window, events and the 16 ms
// idle tick through the host's run loop (Linux IRunLoop from the plug-in frame). On Windows: a
// child window of the host's HWND with its own 16 ms timer, its messages served by the host's
// message loop (win32_window.hpp).
//
// Parameter values reach the editor through the controller's link: all of them when the editor
// opens, then at each idle tick those that changed (the held-notes output included).
#include "view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "plugin_identity.hpp"
#include "ui.hpp"
#include "vst3_util.hpp"
#if !defined(_WIN32)
#include "x11_window.hpp"
#else
#include "win32_window.hpp"
#endif

namespace kit::vst3 {

namespace {

constexpr linux_ui::TimerInterval kIdleIntervalMs = 16;

class EditorView final : public IPlugView,
                         public IPlugViewContentScaleSupport,
#if defined(_WIN32)
                         private Win32WindowClient,
#endif
                         private UIHost {
public:
    explicit EditorView(EditorLink& link)
        : link_(link), eventHandler_(*this), timerHandler_(*this) {
        link_.addRef();
    }

    ~EditorView() {
        destroying_ = true;
        detach();
        if (frame_ != nullptr) frame_->release();
        link_.release();
    }

    // FUnknown
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (offerInterface<IPlugView>(iid, this, object) ||
            offerInterface<IPlugViewContentScaleSupport>(iid, this, object)) {
            return kResultOk;
        }
        if (sameId(iid, FUnknown::iid)) {
            *object = static_cast<FUnknown*>(static_cast<IPlugView*>(this));
            addRef();
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override {
        const uint32 left = refCount_.drop();
        if (left == 0) delete this;
        return left;
    }

    // IPlugView
    tresult KIT_VST3_API isPlatformTypeSupported(FIDString type) override {
        return platformTypeSupported(type) ? kResultTrue : kResultFalse;
    }

    tresult KIT_VST3_API attached(void* parent, FIDString type) override {
        if (parent == nullptr || !platformTypeSupported(type)) return kResultFalse;
        if (ui_ != nullptr) return kResultFalse;  // attached already
        return openEditor(parent) ? kResultOk : kResultFalse;
    }

    tresult KIT_VST3_API removed() override {
        if (ui_ == nullptr) return kResultFalse;
        detach();
        return kResultOk;
    }

    tresult KIT_VST3_API onWheel(float) override { return kResultFalse; }
    tresult KIT_VST3_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult KIT_VST3_API onKeyUp(char16, int16, int16) override { return kResultFalse; }

    tresult KIT_VST3_API getSize(ViewRect* size) override {
        if (size == nullptr) return kInvalidArgument;
        uint32_t width = 0, height = 0;
        currentSize(width, height);
        *size = ViewRect{0, 0, static_cast<int32>(width), static_cast<int32>(height)};
        return kResultOk;
    }

    // The user cannot resize the editor; a host that sets another size anyway keeps our window
    // at the editor's own size.
    tresult KIT_VST3_API onSize(ViewRect* newSize) override {
        return newSize != nullptr ? kResultOk : kInvalidArgument;
    }
    tresult KIT_VST3_API onFocus(TBool) override { return kResultOk; }

    tresult KIT_VST3_API setFrame(IPlugFrame* frame) override {
        if (frame == frame_) return kResultOk;
        // A frame change while attached moves the run-loop registrations to the new frame.
        const bool attachedNow = ui_ != nullptr;
        if (attachedNow) unregisterFromRunLoop();
        if (frame != nullptr) frame->addRef();
        if (frame_ != nullptr) frame_->release();
        frame_ = frame;
        if (attachedNow) registerWithRunLoop();
        return kResultOk;
    }

    tresult KIT_VST3_API canResize() override { return kResultFalse; }

    tresult KIT_VST3_API checkSizeConstraint(ViewRect* rect) override {
        if (rect == nullptr) return kInvalidArgument;
        uint32_t width = 0, height = 0;
        currentSize(width, height);
        rect->right = rect->left + static_cast<int32>(width);
        rect->bottom = rect->top + static_cast<int32>(height);
        return kResultTrue;
    }

    // IPlugViewContentScaleSupport
    tresult KIT_VST3_API setContentScaleFactor(ScaleFactor factor) override {
        if (!std::isfinite(factor) || factor <= 0.0f) return kResultFalse;
        if (factor == contentScale_) return kResultOk;
        contentScale_ = factor;
        // An open editor takes its size at construction: build it again at the new scale.
        if (ui_ != nullptr) reopenEditor();
        return kResultOk;
    }

    // Called by the run loop's handlers.
    void handleEvents() {
#if !defined(_WIN32)
        if (ui_ == nullptr || window_ == nullptr) return;
        if (window_->dispatchEvents(*ui_)) needsPaint_ = true;
        paintIfNeeded();
#else
        // Windows delivers the window's messages through the host's message loop.
        paintIfNeeded();
#endif
    }

    void idle() {
        if (ui_ == nullptr) return;
        link_.idle();
        handleEvents();
    }

private:
    // The handler objects the run loop holds; they share the view's life and reference count.
    struct EventHandler final : linux_ui::IEventHandler {
        explicit EventHandler(EditorView& view) : view(view) {}
        tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
            if (object == nullptr) return kInvalidArgument;
            *object = nullptr;
            if (offerInterface<linux_ui::IEventHandler>(iid, this, object) ||
                offerInterface<FUnknown>(iid, this, object)) {
                return kResultOk;
            }
            return kNoInterface;
        }
        uint32 KIT_VST3_API addRef() override { return view.addRef(); }
        uint32 KIT_VST3_API release() override { return view.release(); }
        void KIT_VST3_API onFDIsSet(linux_ui::FileDescriptor) override { view.handleEvents(); }
        EditorView& view;
    };
    struct TimerHandler final : linux_ui::ITimerHandler {
        explicit TimerHandler(EditorView& view) : view(view) {}
        tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
            if (object == nullptr) return kInvalidArgument;
            *object = nullptr;
            if (offerInterface<linux_ui::ITimerHandler>(iid, this, object) ||
                offerInterface<FUnknown>(iid, this, object)) {
                return kResultOk;
            }
            return kNoInterface;
        }
        uint32 KIT_VST3_API addRef() override { return view.addRef(); }
        uint32 KIT_VST3_API release() override { return view.release(); }
        void KIT_VST3_API onTimer() override { view.idle(); }
        EditorView& view;
    };

    static bool platformTypeSupported(FIDString type) {
        if (type == nullptr) return false;
#if defined(_WIN32)
        return std::strcmp(type, kPlatformTypeHWND) == 0;
#else
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
#endif
    }

    // Before the editor exists: the identity's editor size times the content scale, by the
    // editor's own rule (only a factor above 1 enlarges it). Afterwards: the editor's size.
    void currentSize(uint32_t& width, uint32_t& height) const {
        if (ui_ != nullptr) {
            width = ui_->getWidth();
            height = ui_->getHeight();
            return;
        }
        const double scale = std::min<double>(contentScale_, kMaxScaleFactor);
        const PluginIdentity& identity = pluginIdentity();
        width = scale > 1.0 ? static_cast<uint32_t>(identity.editorWidth * scale)
                            : identity.editorWidth;
        height = scale > 1.0 ? static_cast<uint32_t>(identity.editorHeight * scale)
                             : identity.editorHeight;
    }

    bool openEditor(void* parent) {
#if defined(_WIN32)
        parent_ = parent;
        uint32_t announcedWidth = 0, announcedHeight = 0;
        currentSize(announcedWidth, announcedHeight);
        // Without a factor from the host, the screen's own (its DPI over 96).
        const double scale =
            contentScale_ != 1.0f ? contentScale_ : Win32EditorWindow::systemScaleFactor(parent);
        ui_ = createUIWith(this, scale);
        if (ui_ == nullptr) return false;
        std::string error;
        window_ =
            Win32EditorWindow::open(parent, ui_->getWidth(), ui_->getHeight(), *ui_, *this, error);
        if (window_ == nullptr) {
            ui_->setHost(nullptr);
            ui_.reset();
            parent_ = nullptr;
            return false;
        }
        link_.open([this](uint32_t index, float value) {
            if (ui_ != nullptr) ui_->parameterChanged(index, value);
        });
        // The screen's scale made the editor larger than the host was told before attaching.
        if (frame_ != nullptr &&
            (ui_->getWidth() != announcedWidth || ui_->getHeight() != announcedHeight)) {
            ViewRect rect{0, 0, static_cast<int32>(ui_->getWidth()),
                          static_cast<int32>(ui_->getHeight())};
            frame_->resizeView(this, &rect);
        }
        needsPaint_ = true;
        paintIfNeeded();
        return true;
#else
        parent_ = parent;
        ui_ = createUIWith(this, contentScale_);
        if (ui_ == nullptr) return false;
        std::string error;
        window_ = X11EditorWindow::open(reinterpret_cast<unsigned long>(parent), ui_->getWidth(),
                                        ui_->getHeight(), error);
        if (window_ == nullptr) {
            ui_->setHost(nullptr);
            ui_.reset();
            parent_ = nullptr;
            return false;
        }
        link_.open([this](uint32_t index, float value) {
            if (ui_ != nullptr) ui_->parameterChanged(index, value);
        });
        registerWithRunLoop();
        // The first picture does not wait for the server's expose event.
        needsPaint_ = true;
        paintIfNeeded();
        return true;
#endif
    }

    void reopenEditor() {
        void* parent = parent_;
        detach();
        if (openEditor(parent) && frame_ != nullptr) {
            ViewRect rect{0, 0, static_cast<int32>(ui_->getWidth()),
                          static_cast<int32>(ui_->getHeight())};
            frame_->resizeView(this, &rect);
        }
    }

    // Gives up the run loop's handlers, the window and the editor, in that order, so that no
    // timer or event reaches a deleted editor and no window outlives the view.
    void detach() {
        unregisterFromRunLoop();
        link_.close();
        window_.reset();
        if (ui_ != nullptr) ui_->setHost(nullptr);
        ui_.reset();
        parent_ = nullptr;
        needsPaint_ = false;
    }

    void registerWithRunLoop() {
#if !defined(_WIN32)
        if (frame_ == nullptr || window_ == nullptr || runLoop_ != nullptr) return;
        void* found = nullptr;
        if (frame_->queryInterface(linux_ui::IRunLoop::iid.bytes, &found) != kResultOk ||
            found == nullptr) {
            // No run loop: the editor shows its first picture and stays still. Nothing to undo.
            return;
        }
        runLoop_ = static_cast<linux_ui::IRunLoop*>(found);
        eventRegistered_ =
            runLoop_->registerEventHandler(&eventHandler_, window_->fileDescriptor()) == kResultOk;
        timerRegistered_ = runLoop_->registerTimer(&timerHandler_, kIdleIntervalMs) == kResultOk;
#endif
    }

    void unregisterFromRunLoop() {
        if (runLoop_ == nullptr) return;
        // Keep ourselves alive: the run loop may drop the last references to the handlers
        // (unless this is the destructor already).
        if (!destroying_) addRef();
        linux_ui::IRunLoop* runLoop = runLoop_;
        runLoop_ = nullptr;
        if (eventRegistered_) runLoop->unregisterEventHandler(&eventHandler_);
        if (timerRegistered_) runLoop->unregisterTimer(&timerHandler_);
        eventRegistered_ = timerRegistered_ = false;
        runLoop->release();
        if (!destroying_) release();
    }

    void paintIfNeeded() {
        if (!needsPaint_ || ui_ == nullptr || window_ == nullptr) return;
        needsPaint_ = false;
#if !defined(_WIN32)
        window_->paint(*ui_);
#else
        window_->invalidate();  // drawn at WM_PAINT
#endif
    }

#if defined(_WIN32)
    // Win32WindowClient: the window's timer and mouse messages.
    void idleTick() override { idle(); }
    void inputHandled() override { paintIfNeeded(); }
#endif

    // UIHost: the editor's calls.
    void editParameter(uint32_t index, bool started) override {
        if (started) {
            link_.beginEdit(index);
        } else {
            link_.endEdit(index);
        }
    }
    void setParameterValue(uint32_t index, float value) override { link_.setValue(index, value); }
    void repaint() override { needsPaint_ = true; }
    void sizeChanged(uint32_t width, uint32_t height) override {
        // During the editor's construction there is no window yet; it opens at the new size.
        if (window_ == nullptr) return;
        window_->resize(width, height);
        if (frame_ != nullptr) {
            ViewRect rect{0, 0, static_cast<int32>(width), static_cast<int32>(height)};
            frame_->resizeView(this, &rect);
        }
    }

    RefCount refCount_;
    EditorLink& link_;
    IPlugFrame* frame_ = nullptr;
    linux_ui::IRunLoop* runLoop_ = nullptr;
    EventHandler eventHandler_;
    TimerHandler timerHandler_;
    bool eventRegistered_ = false;
    bool timerRegistered_ = false;
    float contentScale_ = 1.0f;
    void* parent_ = nullptr;
    std::unique_ptr<UI> ui_;
#if !defined(_WIN32)
    std::unique_ptr<X11EditorWindow> window_;
#else
    std::unique_ptr<Win32EditorWindow> window_;
#endif
    bool needsPaint_ = false;
    bool destroying_ = false;
};

}  // namespace

IPlugView* createEditorView(EditorLink* link) {
    if (link == nullptr) return nullptr;
    return new EditorView(*link);
}

}  // namespace kit::vst3
