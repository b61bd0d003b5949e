// The editor in the host's window (see editor.hpp). Linux: an X11 child window with its own
// connection; its events arrive through the host's descriptor support when offered, and its
// 16 ms tick, which brings parameter values to the editor, through the host's timer support
// (with a timer alone, the tick reads the events too). Windows: a child of the host's HWND whose
// messages and 16 ms timer the host's message loop delivers.
//
// Parameter values reach the editor from the plug-in's cells: all of them when the window opens,
// then at each tick, and when the host calls back on its main thread, those that changed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor.hpp"
#include "instance.hpp"
#include "plugin_identity.hpp"
#include "ui.hpp"
#if defined(_WIN32)
#include "win32_window.hpp"
#else
#include "x11_window.hpp"
#endif

namespace kit::clap {

namespace {

constexpr uint32_t kTickMs = 16;

#if defined(_WIN32)
constexpr const char* kWindowApi = kWindowApiWin32;
#else
constexpr const char* kWindowApi = kWindowApiX11;
#endif

template <typename Extension>
const Extension* hostExtension(const Host* host, const char* id) {
    if (host == nullptr || host->getExtension == nullptr) return nullptr;
    return static_cast<const Extension*>(host->getExtension(host, id));
}

class EditorWindow final : public Editor,
#if defined(_WIN32)
                           private Win32WindowClient,
#endif
                           private UIHost {
public:
    explicit EditorWindow(Instance& instance) : instance_(instance) {}
    ~EditorWindow() override { destroy(); }

    bool isApiSupported(const char* api, bool isFloating) const override {
        return !isFloating && std::strcmp(api, kWindowApi) == 0;
    }

    bool preferredApi(const char** api, bool* isFloating) const override {
        *api = kWindowApi;
        *isFloating = false;
        return true;
    }

    bool create(const char* api, bool isFloating) override {
        if (created_ || !isApiSupported(api, isFloating)) return false;
#if !defined(_WIN32)
        const Host* host = instance_.host();
        timers_ = hostExtension<HostTimerSupport>(host, kExtTimerSupport);
        descriptors_ = hostExtension<HostPosixFdSupport>(host, kExtPosixFdSupport);
        if (timers_ != nullptr &&
            (timers_->registerTimer == nullptr || timers_->unregisterTimer == nullptr))
            timers_ = nullptr;
        if (descriptors_ != nullptr &&
            (descriptors_->registerFd == nullptr || descriptors_->unregisterFd == nullptr))
            descriptors_ = nullptr;
        // Without either the window could never answer the mouse: refused, nothing made.
        if (timers_ == nullptr && descriptors_ == nullptr) return false;
#endif
        created_ = true;
        return true;
    }

    void destroy() override {
        close();
        created_ = false;
    }

    bool setScale(double scale) override {
        if (!std::isfinite(scale) || scale <= 0.0) return false;
        if (scale == scale_) return true;
        scale_ = scale;
        hostScale_ = true;
        // An open editor takes its size at construction: built again at the new scale.
        if (ui_ != nullptr) {
            const Window parent = parent_;
            close();
            if (open(parent)) requestResize();
        }
        return true;
    }

    // Before the window exists: the identity's size times the scale, by the editor's own rule
    // (only a factor above 1 enlarges it). Afterwards: the editor's size.
    bool size(uint32_t& width, uint32_t& height) const override {
        if (ui_ != nullptr) {
            width = ui_->getWidth();
            height = ui_->getHeight();
            return true;
        }
        const double scale = std::min(scale_, kMaxScaleFactor);
        const PluginIdentity& identity = pluginIdentity();
        width = scale > 1.0 ? static_cast<uint32_t>(identity.editorWidth * scale)
                            : identity.editorWidth;
        height = scale > 1.0 ? static_cast<uint32_t>(identity.editorHeight * scale)
                             : identity.editorHeight;
        return true;
    }

    bool setSize(uint32_t width, uint32_t height) override {
        uint32_t ownWidth = 0, ownHeight = 0;
        size(ownWidth, ownHeight);
        return width == ownWidth && height == ownHeight;
    }

    bool setParent(const Window& window) override {
        if (!created_ || ui_ != nullptr || window.api == nullptr ||
            std::strcmp(window.api, kWindowApi) != 0)
            return false;
        return open(window);
    }

    // The child window shows and hides with the host's window.
    bool show() override { return ui_ != nullptr; }
    bool hide() override { return ui_ != nullptr; }

    void onFd(int fd, uint32_t) override {
#if !defined(_WIN32)
        if (window_ == nullptr || !fdRegistered_ || fd != window_->fileDescriptor()) return;
        serveEvents();
#else
        (void)fd;
#endif
    }

    void onTimer(Id timerId) override {
#if !defined(_WIN32)
        if (window_ == nullptr || timerId != timer_) return;
        if (!fdRegistered_) serveEvents();
        refresh();
#else
        (void)timerId;
#endif
    }

    void refresh() override {
        if (ui_ == nullptr) return;
        PluginInstance& plugin = instance_.pluginInstance();
        for (uint32_t index = 0; index < shown_.size(); ++index) {
            const float value = plugin.getParameterValue(index);
            if (std::memcmp(&value, &shown_[index], sizeof value) == 0) continue;
            shown_[index] = value;
            ui_->parameterChanged(index, value);
        }
        paintIfNeeded();
    }

private:
    bool open(const Window& parent) {
#if defined(_WIN32)
        uint32_t announcedWidth = 0, announcedHeight = 0;
        size(announcedWidth, announcedHeight);
        // Without a factor from the host, the screen's own (its DPI over 96).
        const double scale =
            hostScale_ ? scale_ : Win32EditorWindow::systemScaleFactor(parent.win32);
        ui_ = createUIWith(this, scale);
        if (ui_ == nullptr) return false;
        std::string error;
        window_ = Win32EditorWindow::open(parent.win32, ui_->getWidth(), ui_->getHeight(), *ui_,
                                          *this, error);
        if (window_ == nullptr) {
            close();
            return false;
        }
        parent_ = parent;
        showAllValues();
        if (ui_->getWidth() != announcedWidth || ui_->getHeight() != announcedHeight)
            requestResize();
#else
        ui_ = createUIWith(this, scale_);
        if (ui_ == nullptr) return false;
        std::string error;
        window_ = X11EditorWindow::open(parent.x11, ui_->getWidth(), ui_->getHeight(), error);
        if (window_ == nullptr) {
            close();
            return false;
        }
        parent_ = parent;
        const Host* host = instance_.host();
        if (descriptors_ != nullptr)
            fdRegistered_ =
                descriptors_->registerFd(host, window_->fileDescriptor(), posix_fd::kRead);
        if (timers_ != nullptr && !timers_->registerTimer(host, kTickMs, &timer_))
            timer_ = kInvalidId;
        showAllValues();
#endif
        // The first picture does not wait for the window system's expose event.
        needsPaint_ = true;
#if defined(_WIN32)
        paintIfNeeded();
#else
        serveEvents();  // and what opening the window read in is not left waiting
#endif
        return true;
    }

    // Gives up the host's services, the window and the editor, in that order, so that no tick
    // or event reaches a deleted editor.
    void close() {
#if !defined(_WIN32)
        const Host* host = instance_.host();
        if (timer_ != kInvalidId) timers_->unregisterTimer(host, timer_);
        if (fdRegistered_) descriptors_->unregisterFd(host, window_->fileDescriptor());
        timer_ = kInvalidId;
        fdRegistered_ = false;
#endif
        window_.reset();
        if (ui_ != nullptr) ui_->setHost(nullptr);
        ui_.reset();
        shown_.clear();
        needsPaint_ = false;
    }

    void showAllValues() {
        PluginInstance& plugin = instance_.pluginInstance();
        shown_.resize(plugin.parameterCount());
        for (uint32_t index = 0; index < shown_.size(); ++index) {
            shown_[index] = plugin.getParameterValue(index);
            ui_->parameterChanged(index, shown_[index]);
        }
    }

    void requestResize() {
        const auto* gui = hostExtension<HostGui>(instance_.host(), kExtGui);
        if (ui_ != nullptr && gui != nullptr && gui->requestResize != nullptr)
            gui->requestResize(instance_.host(), ui_->getWidth(), ui_->getHeight());
    }

#if !defined(_WIN32)
    // Handles the events that have come, painting as they ask, until none is left in the
    // connection's queue: events read in while painting would otherwise wait there, since the
    // descriptor only tells of bytes not yet read. Bounded, so a stream of events cannot hold
    // the host's main thread.
    void serveEvents() {
        for (int round = 0; round < 8; ++round) {
            if (window_->dispatchEvents(*ui_)) needsPaint_ = true;
            if (!needsPaint_) return;
            paintIfNeeded();
        }
    }
#endif

    void paintIfNeeded() {
        if (!needsPaint_ || ui_ == nullptr || window_ == nullptr) return;
        needsPaint_ = false;
#if defined(_WIN32)
        window_->invalidate();  // drawn at WM_PAINT
#else
        window_->paint(*ui_);
#endif
    }

#if defined(_WIN32)
    // Win32WindowClient: the window's timer and mouse messages.
    void idleTick() override { refresh(); }
    void inputHandled() override { paintIfNeeded(); }
#endif

    // UIHost: the editor's calls.
    void editParameter(uint32_t index, bool started) override {
        instance_.editParameter(index, started);
    }
    void setParameterValue(uint32_t index, float value) override {
        instance_.setParameterFromEditor(index, value);
        // Already shown by the editor itself; not echoed back at the next tick.
        if (index < shown_.size())
            shown_[index] = instance_.pluginInstance().getParameterValue(index);
    }
    void repaint() override { needsPaint_ = true; }
    void sizeChanged(uint32_t width, uint32_t height) override {
        // During the editor's construction there is no window yet; it opens at the new size.
        if (window_ == nullptr) return;
        window_->resize(width, height);
        requestResize();
    }

    Instance& instance_;
    bool created_ = false;
    double scale_ = 1.0;
    bool hostScale_ = false;
    Window parent_{};
    std::unique_ptr<UI> ui_;
    std::vector<float> shown_;  // per parameter: the value the editor was last given
    bool needsPaint_ = false;
#if defined(_WIN32)
    std::unique_ptr<Win32EditorWindow> window_;
#else
    std::unique_ptr<X11EditorWindow> window_;
    const HostTimerSupport* timers_ = nullptr;
    const HostPosixFdSupport* descriptors_ = nullptr;
    Id timer_ = kInvalidId;
    bool fdRegistered_ = false;
#endif
};

}  // namespace

std::unique_ptr<Editor> Editor::make(Instance& instance) {
    return std::make_unique<EditorWindow>(instance);
}

}  // namespace kit::clap
