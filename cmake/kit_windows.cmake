# The kit's Windows half, included from kit/CMakeLists.txt in place of its cairo and X11 parts:
# the editor base on a GDI+ canvas with the built-in DejaVu Sans, the HWND window the editor is
# embedded in, the VST3 view on it, and the module (vst3/). kantorel_kit itself is shared with
# every other build.
add_library(kantorel_kit_ui STATIC
  ui/ui.cpp
  ui/canvas_gdiplus.cpp
  ui/canvas_paint.cpp
  ui/truetype_outline.cpp
  ui/font_data.cpp
)
target_include_directories(kantorel_kit_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
target_link_libraries(kantorel_kit_ui PUBLIC gdiplus gdi32)
kantorel_embed_font(kantorel_kit_ui)

# The HWND window the editor is embedded in (ui/win32_window.hpp).
add_library(kantorel_kit_window STATIC
  ui/win32_window.cpp
)
target_link_libraries(kantorel_kit_window PUBLIC kantorel_kit_ui kantorel_kit_identity user32)

add_library(kantorel_vst3_view OBJECT
  vst3/view/view.cpp
)
target_include_directories(kantorel_vst3_view PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/vst3/view)
target_link_libraries(kantorel_vst3_view PUBLIC kantorel_vst3_adapter kantorel_kit_window)

add_subdirectory(vst3)
target_link_libraries(kantorel_vst3 PRIVATE kantorel_vst3_view kantorel_ui)
add_subdirectory(clap)
