// Until an editor is built into the module: none, so the host shows its own generic parameter
// view. On Linux the editor's definition of Editor::make (editor_window.cpp) replaces this weak
// one at link time; a Windows module, whose weak symbols do not resolve across archives, links
// one of the two files only.
#include "editor.hpp"

namespace kit::clap {

#if !defined(_WIN32)
__attribute__((weak))
#endif
std::unique_ptr<Editor>
Editor::make(Instance& instance) {
    (void)instance;
    return nullptr;
}

}  // namespace kit::clap
