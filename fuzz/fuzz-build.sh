# Sourced by run-fuzzer, run-campaign and check-leak-detection: what each fuzz target is made of
# and how it is built, in one place.
#   fuzz_target TARGET     sets sources, flags, libraries, max_len, plain_compares; exports
#                          LSAN_OPTIONS
#   fuzz_build OUT         compiles the target set up by fuzz_target into OUT/TARGET_fuzzer
# Every source goes through ccache when it is installed; objects land in OUT/TARGET_objects.
fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_targets="state_chunk midi_file vst3_process clap_process lv2_state"
# The project's one version, from project() in the top CMakeLists.txt, defined as the CMake build
# defines it for the plug-in's identity.
fuzz_version=$(sed -n 's/^project(Kantorel VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/-DKANTOREL_VERSION_MAJOR=\1 -DKANTOREL_VERSION_MINOR=\2 -DKANTOREL_VERSION_PATCH=\3/p' "$fuzz_root/CMakeLists.txt")

# What the targets that run the whole plug-in share (vst3_process, clap_process, lv2_state): the
# same flags, so that ccache serves the engine built for one to the others; and the sound's
# arithmetic: loops of fixed length over samples, bins and partitions, whose compares (a counter
# against a constant) tell libFuzzer nothing about the input yet took half of each run's time when
# traced. Edge coverage and both sanitizers stay.
whole_plugin_flags=(-I"$fuzz_root" -I"$fuzz_root/engine" -I"$fuzz_root/kit" -I"$fuzz_root/kit/plugin"
                    -I"$fuzz_root/kit/vst3" -I"$fuzz_root/kit/vst3/abi" -I"$fuzz_root/kit/clap"
                    -I"$fuzz_root/kit/lv2" -I"$fuzz_root/plugin" -I"$fuzz_root/tests"
                    -I"$fuzz_root/tests/vst3/host" -I"$fuzz_root/tests/clap/host")
whole_plugin_plain_compares=(engine/convolution_reverb.cpp engine/room_transform.cpp
                             engine/voice_lanes_avx2.cpp engine/voice_lanes_avx512.cpp
                             engine/voice_pool_render.cpp engine/wavetable.cpp)

fuzz_target() {
    local root=$fuzz_root
    fuzz_name=$1
    libraries=()
    plain_compares=()
    case "$fuzz_name" in
      state_chunk)
        sources=("$root/kit/plugin/state_chunk.cpp" "$root/kit/plugin/plugin.cpp")
        flags=(-I"$root/kit/plugin" -I"$root/plugin" -I"$root/engine" -I"$root/tests")
        max_len=8192 ;;
      midi_file)
        sources=("$root/tools/kantorel_render_midi.cpp")
        read -r -a flags <<<"-I$root/tools $(pkg-config --cflags smf)"
        read -r -a libraries <<<"$(pkg-config --libs smf)"
        # Leak detection stays on; only libsmf's own record of a refused file is let through.
        export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-libsmf.supp:print_suppressions=0"
        max_len=65536 ;;
      vst3_process)
        # The whole plug-in behind the kit's VST3 component, gathered by folder so that files
        # added to these folders are built too. The module's entry points stay out, and so does the
        # editor (kit/vst3/view/): the fuzzer's own createEditorView gives no view.
        shopt -s nullglob
        sources=("$root"/engine/*.cpp "$root"/kit/plugin/*.cpp "$root"/plugin/*.cpp
                 "$root/tests/vst3/host/vst3_test_host.cpp")
        local file
        for file in "$root"/kit/vst3/*.cpp; do
            case "$(basename "$file")" in
              entry_*) ;;
              *) sources+=("$file") ;;
            esac
        done
        shopt -u nullglob
        plain_compares=("${whole_plugin_plain_compares[@]}")
        flags=("${whole_plugin_flags[@]}")
        libraries=(-lpthread)
        max_len=16384 ;;
      clap_process)
        # The whole plug-in behind the CLAP adapter, its entry included, gathered by folder as
        # for vst3_process. The editor stays out (editor_window.cpp): the fuzzer's own
        # Editor::make gives none.
        shopt -s nullglob
        sources=("$root"/engine/*.cpp "$root"/kit/plugin/*.cpp "$root"/plugin/*.cpp
                 "$root/tests/clap/host/clap_test_host.cpp")
        local file
        for file in "$root"/kit/clap/*.cpp; do
            case "$(basename "$file")" in
              editor_window*) ;;
              *) sources+=("$file") ;;
            esac
        done
        shopt -u nullglob
        plain_compares=("${whole_plugin_plain_compares[@]}")
        flags=("${whole_plugin_flags[@]}")
        libraries=(-lpthread -ldl)
        max_len=16384 ;;
      lv2_state)
        # The whole plug-in behind the kit's LV2 adapter (its entry points and editor stay out),
        # gathered by folder as for vst3_process.
        shopt -s nullglob
        sources=("$root"/engine/*.cpp "$root"/kit/plugin/*.cpp "$root"/plugin/*.cpp
                 "$root/kit/lv2/plugin_adapter.cpp" "$root/kit/lv2/features.cpp"
                 "$root/kit/lv2/port_layout.cpp")
        shopt -u nullglob
        plain_compares=("${whole_plugin_plain_compares[@]}")
        flags=("${whole_plugin_flags[@]}")
        libraries=(-lpthread)
        max_len=8192 ;;
      *) echo "unknown fuzz target '$fuzz_name' (one of: $fuzz_targets)" >&2; return 2 ;;
    esac
}

fuzz_build() {
    local out=$1 objects="$1/${fuzz_name}_objects" source object launcher=()
    command -v ccache >/dev/null && launcher=(ccache)
    mkdir -p "$objects"
    local version
    read -r -a version <<<"$fuzz_version"
    local compile=(-std=c++20 -O1 -g -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined
                   -fno-sanitize-recover=undefined "${version[@]}" "${flags[@]}")
    local built=()
    local relative extra
    for source in "${sources[@]}" "$fuzz_root/fuzz/${fuzz_name}_fuzzer.cpp"; do
        relative=${source#"$fuzz_root"/}
        object="$objects/${relative//\//_}.o"
        extra=()
        [[ " ${plain_compares[*]} " == *" $relative "* ]] && extra=(-fno-sanitize-coverage=trace-cmp)
        "${launcher[@]}" "${CLANGXX:-clang++}" "${compile[@]}" "${extra[@]}" -c "$source" -o "$object" \
            || return 1
        built+=("$object")
    done
    "${CLANGXX:-clang++}" -fsanitize=fuzzer,address,undefined "${built[@]}" "${libraries[@]}" \
        -o "$out/${fuzz_name}_fuzzer"
}
