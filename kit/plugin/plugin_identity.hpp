// What a plug-in is to its hosts: names, ids, buses and editor size (the module's file name is
// the build's). The plug-in states it once as constant data and hands it to the kit through
// pluginIdentity(), as it hands over its objects through createPlugin(). Standard library only,
// so that the plug-in's editor and tools may read the same record.
#pragma once

#include <cstdint>

namespace kit {

// Four characters packed into one word, the first in the most significant byte ("KtRl" ->
// 0x4B74526C). Stored least significant byte first, the word shows them in reverse order.
constexpr uint32_t fourChars(const char (&chars)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(chars[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(chars[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(chars[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(chars[3]));
}

// A version as one word: (major << 16) | (minor << 8) | micro, each part 0..255.
constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t micro) {
    return (major << 16) | (minor << 8) | micro;
}

struct PluginIdentity {
    const char* brand;           // the maker
    const char* name;            // Plugin::getName's answer unless the plug-in overrides it
    const char* description;     // one sentence, for hosts that show one
    const char* homePage;        // the maker's address
    uint32_t version;            // packVersion; Plugin::getVersion's answer unless overridden
    uint32_t brandId;            // fourChars; the last word of the VST3 class ids
    uint32_t uniqueId;           // fourChars; Plugin::getUniqueId's answer unless overridden
    const char* vst3Categories;  // the VST3 sub-categories, '|'-separated
    // The CLAP plug-in id (reverse domain; never changes once published) and its features, a
    // null-terminated list.
    const char* clapId;
    const char* const* clapFeatures;
    // Buses: no audio input; one audio output of this many channels (the VST3 adapter offers
    // the stereo layout only); one event input when eventInput is set.
    uint32_t audioOutputChannels;
    bool eventInput;
    // The editor's logical size at scale 1; the view answers it before the editor exists.
    uint32_t editorWidth;
    uint32_t editorHeight;
    // The LV2 plug-in's URI: never changes once published. Its editor's and its saved state's
    // URIs are made from it.
    const char* lv2Uri;
};

// Defined by the plug-in: its identity, constant for the life of the program. [any thread]
const PluginIdentity& pluginIdentity();

}  // namespace kit
