# The Windows build (cross-compiled, see mingw-w64-x86_64.cmake): the module and the programs
# that prove it under wine. No cairo, X11, libsmf or libsndfile: the engine, the kit with its
# Windows canvas and view, the plug-in, the editor, and the Windows test programs.
find_package(Threads REQUIRED)

# GCC does not keep Windows x64 stacks 32-byte aligned, yet spills AVX registers with aligned
# moves; the assembler turns every vector move into its unaligned form so that the engine's
# AVX2 paths cannot fault on a spill.
add_compile_options(-Wa,-muse-unaligned-vector-move)
# Windows headers: the wide-character API, no min/max macros, Windows 7 and later.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

add_subdirectory(engine)
add_subdirectory(kit)
add_subdirectory(plugin)
add_subdirectory(ui)
if(KANTOREL_TESTS)
  add_subdirectory(tests/win)
endif()
