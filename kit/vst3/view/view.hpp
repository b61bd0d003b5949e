// The VST3 editor view: the IPlugView that the controller hands to the host through
// createEditorView (editor_link.hpp). It creates the editor (kit::UI through createUI) when the
// host attaches it to a window and deletes it when the host removes it. [UI thread] throughout.
#pragma once

#include "editor_link.hpp"
#include "view_interfaces.hpp"

namespace kit::vst3 {

// Defined here (declared in editor_link.hpp): a new view with one reference for the host. The
// view keeps a reference to `link` for its whole life; a null link gives no view.
IPlugView* createEditorView(EditorLink* link);

}  // namespace kit::vst3
