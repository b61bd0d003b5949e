// Kantorel's identity: what the kit tells every host about it (see kit's plugin_identity.hpp).
// Plain constant data, so that the editor and the tools may read it too.
//
// The version is the project's one version (project() in the top CMakeLists.txt), which the
// build defines for everything that links kantorel_identity.
#pragma once

#include "plugin_identity.hpp"

#if !defined(KANTOREL_VERSION_MAJOR) || !defined(KANTOREL_VERSION_MINOR) || \
    !defined(KANTOREL_VERSION_PATCH)
#error "the build defines the project's version (kantorel_identity in plugin/CMakeLists.txt)"
#endif

namespace kantorel {

inline constexpr const char* kClapFeatures[] = {"instrument", "synthesizer", "stereo", nullptr};

inline constexpr kit::PluginIdentity kIdentity = {
    .brand = "Halvorn",
    .name = "Kantorel",
    .description = "Kantorel: 16 rejestrów, silnik VEK.",
    .homePage = "https://halvorn.example/kantorel",
    .version =
        kit::packVersion(KANTOREL_VERSION_MAJOR, KANTOREL_VERSION_MINOR, KANTOREL_VERSION_PATCH),
    .brandId = kit::fourChars("Hvrn"),
    .uniqueId = kit::fourChars("KtRl"),
    .vst3Categories = "Instrument|Synth",
    .clapId = "example.halvorn.kantorel",
    .clapFeatures = kClapFeatures,
    .audioOutputChannels = 2,
    .eventInput = true,
    .editorWidth = 720,
    .editorHeight = 340,
    .lv2Uri = "https://halvorn.example/plugins/kantorel",
};

}  // namespace kantorel
