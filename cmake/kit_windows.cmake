# The kit's Windows half, included from kit/CMakeLists.txt in place of its cairo and X11 parts:
# the editor base on a GDI+ canvas with DejaVu Sans built into the module, the HWND editor
# view, and the module (vst3/). kantorel_kit itself is shared with every other build.
set(KANTOREL_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH
    "DejaVu Sans, built into the Windows module as its private font")
if(NOT EXISTS "${KANTOREL_FONT_FILE}")
  message(FATAL_ERROR "DejaVu Sans not found at ${KANTOREL_FONT_FILE} (Debian: fonts-dejavu-core)")
endif()

add_library(kantorel_kit_ui STATIC
  ui/ui.cpp
  ui/canvas_gdiplus.cpp
  ui/canvas_paint.cpp
  ui/truetype_outline.cpp
  ui/font_data_windows.cpp
)
target_include_directories(kantorel_kit_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
target_link_libraries(kantorel_kit_ui PUBLIC gdiplus gdi32)
target_compile_definitions(kantorel_kit_ui PRIVATE KANTOREL_FONT_FILE="${KANTOREL_FONT_FILE}")
set_source_files_properties(ui/font_data_windows.cpp PROPERTIES OBJECT_DEPENDS "${KANTOREL_FONT_FILE}")

add_library(kantorel_vst3_view OBJECT
  vst3/view/view.cpp
  vst3/view/win32_window.cpp
)
target_include_directories(kantorel_vst3_view PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/vst3/view)
target_link_libraries(kantorel_vst3_view PUBLIC kantorel_vst3_adapter kantorel_kit_ui user32)

add_subdirectory(vst3)
target_link_libraries(kantorel_vst3 PRIVATE kantorel_vst3_view kantorel_ui)
