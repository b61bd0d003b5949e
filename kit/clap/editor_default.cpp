// Until an editor is built into the module: none, so the host shows its own generic parameter
// view. The editor's definition of Editor::make (editor_window.cpp) replaces this one at link time.
#include "editor.hpp"

namespace kit::clap {

__attribute__((weak)) std::unique_ptr<Editor> Editor::make(Instance& instance) {
    (void)instance;
    return nullptr;
}

}  // namespace kit::clap
