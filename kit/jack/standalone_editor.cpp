// The standalone editor: a top-level window and the direct link to the instance.
#include "standalone_editor.hpp"

#include "x11_window.hpp"

namespace kit::jack {

StandaloneEditor::StandaloneEditor(PluginInstance& instance)
    : instance_(instance), sentValues_(instance.parameterCount(), 0.0f) {}

std::unique_ptr<StandaloneEditor> StandaloneEditor::open(PluginInstance& instance,
                                                         double scaleFactor,
                                                         const std::string& title,
                                                         std::string& error) {
    std::unique_ptr<StandaloneEditor> editor(new StandaloneEditor(instance));
    editor->ui_ = createUIWith(editor.get(), scaleFactor);
    if (editor->ui_ == nullptr) {
        error = "the editor could not be created";
        return nullptr;
    }
    editor->window_ = X11EditorWindow::openTopLevel(title, editor->ui_->getWidth(),
                                                    editor->ui_->getHeight(), error);
    if (editor->window_ == nullptr) return nullptr;
    editor->forwardChangedValues(true);
    // The first picture does not wait for the server's expose event.
    editor->needsPaint_ = true;
    editor->handleEvents();
    return editor;
}

StandaloneEditor::~StandaloneEditor() {
    // The window goes first, then the editor, which must not call a host that is half gone.
    window_.reset();
    if (ui_ != nullptr) ui_->setHost(nullptr);
    ui_.reset();
}

int StandaloneEditor::fileDescriptor() const noexcept { return window_->fileDescriptor(); }

bool StandaloneEditor::closed() const noexcept {
    return window_->closeRequested() || !window_->isAlive();
}

bool StandaloneEditor::connectionLost() const noexcept { return window_->connectionLost(); }

void StandaloneEditor::handleEvents() {
    if (window_->dispatchEvents(*ui_)) needsPaint_ = true;
    if (needsPaint_ && window_->isAlive()) {
        needsPaint_ = false;
        window_->paint(*ui_);
    }
}

void StandaloneEditor::idle() {
    forwardChangedValues(false);
    handleEvents();
}

void StandaloneEditor::forwardChangedValues(bool all) {
    for (uint32_t index = 0; index < sentValues_.size(); ++index) {
        const float value = instance_.getParameterValue(index);
        if (!all && value == sentValues_[index]) continue;
        sentValues_[index] = value;
        ui_->parameterChanged(index, value);
    }
}

void StandaloneEditor::setParameterValue(uint32_t index, float value) {
    instance_.setParameterValue(index, value);
}

void StandaloneEditor::sizeChanged(uint32_t width, uint32_t height) {
    // During the editor's construction there is no window yet; it opens at the new size.
    if (window_ != nullptr) window_->resize(width, height);
}

}  // namespace kit::jack
