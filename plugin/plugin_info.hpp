// Build-level identity of the plug-in, read by the kit and its host wrappers.
#pragma once

// The brand, name, four-character ids, VST3 categories, output count and editor size repeat
// kIdentity's in kantorel_identity.hpp, so a change here needs the same change there.
#define KIT_PLUGIN_BRAND "Halvorn"
#define KIT_PLUGIN_NAME "Kantorel"
#define KIT_PLUGIN_URI "https://halvorn.example/kantorel"
// Packs four characters into one integer, the first in the top byte. For example, 'a','b','c','d'
// gives 0x61626364. Each character is widened to int64_t before its shift.
#define KIT_FOUR_CHARS(a, b, c, d)                                                                 \
    ((static_cast<int64_t>(a) << 24) | (static_cast<int64_t>(b) << 16) |                           \
     (static_cast<int64_t>(c) << 8) | static_cast<int64_t>(d))
#define KIT_PLUGIN_BRAND_ID KIT_FOUR_CHARS('H', 'v', 'r', 'n')
#define KIT_PLUGIN_UNIQUE_ID KIT_FOUR_CHARS('K', 't', 'R', 'l')
#define KIT_PLUGIN_VST3_CATEGORIES "Instrument|Synth"
#define KIT_PLUGIN_IS_SYNTH 1
#define KIT_PLUGIN_NUM_INPUTS 0
#define KIT_PLUGIN_NUM_OUTPUTS 2
#define KIT_PLUGIN_WANT_MIDI_INPUT 1
#define KIT_PLUGIN_WANT_MIDI_OUTPUT 0
#define KIT_PLUGIN_WANT_LATENCY 1
#define KIT_PLUGIN_WANT_PROGRAMS 0
#define KIT_PLUGIN_WANT_STATE 0
#define KIT_PLUGIN_HAS_UI 1
#define KIT_UI_DEFAULT_WIDTH 720
#define KIT_UI_DEFAULT_HEIGHT 340
#define KIT_UI_USER_RESIZABLE 0
#define KIT_PLUGIN_MODULE_FILE "Kantorel.vst3"
