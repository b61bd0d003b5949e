// Until the editor is built into the module: no view, so the host shows its own generic
// parameter view. The editor's definition of createEditorView replaces this one at link time.
#include "editor_link.hpp"

namespace kit::vst3 {

__attribute__((weak)) IPlugView* createEditorView(EditorLink* link) {
    (void)link;
    return nullptr;
}

}  // namespace kit::vst3
