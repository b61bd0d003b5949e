# The Windows module, included from kit/vst3/CMakeLists.txt in place of the Linux one:
# Kantorel.vst3/Contents/x86_64-win/Kantorel.vst3, a DLL exporting exactly DllMain, InitDll,
# ExitDll and GetPluginFactory (entry_windows.def), with the compiler's runtime linked in.
set(KANTOREL_VST3_BUNDLE "${PROJECT_BINARY_DIR}/Kantorel.vst3")
set(KANTOREL_VST3_WIN_DIR "${KANTOREL_VST3_BUNDLE}/Contents/x86_64-win")

add_library(kantorel_vst3 MODULE
  entry_windows.cpp
  entry_windows.def
)
target_link_libraries(kantorel_vst3 PRIVATE kantorel_vst3_adapter kantorel_plugin)
set_target_properties(kantorel_vst3 PROPERTIES
  PREFIX ""
  OUTPUT_NAME Kantorel
  SUFFIX ".vst3"
  LIBRARY_OUTPUT_DIRECTORY "${KANTOREL_VST3_WIN_DIR}"
  RUNTIME_OUTPUT_DIRECTORY "${KANTOREL_VST3_WIN_DIR}")
target_link_options(kantorel_vst3 PRIVATE -static -static-libgcc -static-libstdc++)

# cmake --install: the bundle into <prefix>/Kantorel.vst3; on Windows hosts the bundle belongs
# in C:\Program Files\Common Files\VST3.
install(TARGETS kantorel_vst3
  LIBRARY DESTINATION "Kantorel.vst3/Contents/x86_64-win"
  RUNTIME DESTINATION "Kantorel.vst3/Contents/x86_64-win")
