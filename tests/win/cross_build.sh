#!/usr/bin/env bash
# Configures and builds the Windows module and its test programs with mingw-w64:
#   cross_build.sh SOURCE_DIR BUILD_DIR
# ccache, when installed, serves repeated builds (and the package tests' Windows build).
set -euo pipefail
source_dir=$1
build_dir=$2
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$source_dir
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DKANTOREL_BENCH=OFF -DKANTOREL_WERROR="${KANTOREL_WERROR:-ON}"
cmake --build "$build_dir" -j"$(nproc)" --target kantorel_windows_tests
