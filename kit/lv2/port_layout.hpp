// The LV2 ports of a plug-in on our kit, and the URIs made from its identity. Hosts store port
// indices and symbols in their projects, so neither ever changes once released: the five fixed
// ports come first, then one control port per parameter in parameter order, so that a parameter
// added at the end of the table only adds a port at the end.
//
//   0  midi_in    atom sequence input, MIDI events
//   1  out_left   audio output
//   2  out_right  audio output
//   3  latency    control output: the latency in frames (lv2:reportsLatency)
//   4  freewheel  control input: the host processes offline while it is on (lv2:freeWheeling)
//   5  + i        parameter i: an input, or an output for output parameters; the parameter's
//                 symbol, name, range and default
//
// The plug-in, its editor and the Turtle generator all read this one layout. [any thread]
#pragma once

#include <cstdint>
#include <string>

namespace kit::lv2 {

inline constexpr uint32_t kPortMidiIn = 0;
inline constexpr uint32_t kPortAudioLeft = 1;
inline constexpr uint32_t kPortAudioRight = 2;
inline constexpr uint32_t kPortLatency = 3;
inline constexpr uint32_t kPortFreewheel = 4;
inline constexpr uint32_t kFirstParameterPort = 5;

inline constexpr const char* kSymbolMidiIn = "midi_in";
inline constexpr const char* kSymbolAudioLeft = "out_left";
inline constexpr const char* kSymbolAudioRight = "out_right";
inline constexpr const char* kSymbolLatency = "latency";
inline constexpr const char* kSymbolFreewheel = "freewheel";

// The output has this many channels; a plug-in whose identity names another count is refused.
inline constexpr uint32_t kAudioOutputChannels = 2;

constexpr uint32_t parameterPort(uint32_t parameterIndex) noexcept {
    return kFirstParameterPort + parameterIndex;
}
constexpr bool isParameterPort(uint32_t port) noexcept { return port >= kFirstParameterPort; }
// Precondition: isParameterPort(port).
constexpr uint32_t parameterOfPort(uint32_t port) noexcept { return port - kFirstParameterPort; }

// The plug-in's URI (the identity's lv2Uri), its editor's and the key under which its saved
// state is stored.
std::string pluginUri();
std::string editorUri();
std::string stateChunkUri();

}  // namespace kit::lv2
