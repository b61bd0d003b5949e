// Kantorel's identity: what the kit tells every host about it (see kit's plugin_identity.hpp).
// Plain constant data, so that the editor and the tools may read it too.
#pragma once

#include "plugin_identity.hpp"

namespace kantorel {

inline constexpr const char* kClapFeatures[] = {"instrument", "synthesizer", "stereo", nullptr};

inline constexpr kit::PluginIdentity kIdentity = {
    .brand = "Halvorn",
    .name = "Kantorel",
    .description = "Kantorel: 16 rejestrów, silnik VEK.",
    .homePage = "https://halvorn.example/kantorel",
    .brandId = kit::fourChars("Hvrn"),
    .uniqueId = kit::fourChars("KtRl"),
    .vst3Categories = "Instrument|Synth",
    .clapId = "example.halvorn.kantorel",
    .clapFeatures = kClapFeatures,
    .audioOutputChannels = 2,
    .eventInput = true,
    .editorWidth = 720,
    .editorHeight = 340,
};

}  // namespace kantorel
