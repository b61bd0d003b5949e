# The Windows CLAP module, included from kit/clap/CMakeLists.txt in place of the Linux one:
# Kantorel.clap beside the VST3 bundle, a DLL exporting exactly clap_entry (entry_windows.def),
# with the editor in the kit's HWND window and the compiler's runtime linked in.
add_library(kantorel_clap MODULE
  entry.cpp
  editor_window.cpp
  entry_windows.def
)
target_link_libraries(kantorel_clap PRIVATE kantorel_clap_adapter kantorel_plugin kantorel_ui
  kantorel_kit_window)
set_target_properties(kantorel_clap PROPERTIES
  PREFIX ""
  OUTPUT_NAME Kantorel
  SUFFIX ".clap"
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}"
  RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
target_link_options(kantorel_clap PRIVATE -static -static-libgcc -static-libstdc++)

# cmake --install: Kantorel.clap into <prefix>; on Windows hosts it belongs in
# C:\Program Files\Common Files\CLAP.
install(TARGETS kantorel_clap LIBRARY DESTINATION . RUNTIME DESTINATION .)
