// Our declarations of the CLAP binary interface, its core: the version, the entry record the
// module exports, the plug-in factory and descriptor, the plug-in and host records, events and
// their lists, audio buffers, the process record and the state's byte streams. Plain records of
// function pointers in C layout, written here from the interface's public facts (field order,
// types, constants); the sizes are checked below for the 64-bit targets we build.
//
// Thread tags are the interface's own: [main-thread] is the host's main (UI) thread,
// [audio-thread] whichever thread the host processes on, [thread-safe] any thread at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KIT_CLAP_ABI __cdecl
#else
#define KIT_CLAP_ABI
#endif

namespace kit::clap {

struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The interface version the module speaks; hosts accept any 1.x.
inline constexpr Version kVersion = {1, 2, 0};

using Id = uint32_t;
inline constexpr Id kInvalidId = UINT32_MAX;

inline constexpr size_t kNameSize = 256;
inline constexpr size_t kPathSize = 1024;

// --- Events -------------------------------------------------------------------------------------

struct EventHeader {
    uint32_t size;     // bytes of the whole event, this header included
    uint32_t time;     // frame offset within the block
    uint16_t spaceId;  // kCoreEventSpace for the events below
    uint16_t type;
    uint32_t flags;
};

inline constexpr uint16_t kCoreEventSpace = 0;

namespace event_type {
inline constexpr uint16_t kNoteOn = 0;
inline constexpr uint16_t kNoteOff = 1;
inline constexpr uint16_t kNoteChoke = 2;
inline constexpr uint16_t kNoteEnd = 3;
inline constexpr uint16_t kNoteExpression = 4;
inline constexpr uint16_t kParamValue = 5;
inline constexpr uint16_t kParamMod = 6;
inline constexpr uint16_t kParamGestureBegin = 7;
inline constexpr uint16_t kParamGestureEnd = 8;
inline constexpr uint16_t kTransport = 9;
inline constexpr uint16_t kMidi = 10;
inline constexpr uint16_t kMidiSysex = 11;
inline constexpr uint16_t kMidi2 = 12;
}  // namespace event_type

namespace event_flag {
inline constexpr uint32_t kIsLive = 1u << 0;
inline constexpr uint32_t kDontRecord = 1u << 1;
}  // namespace event_flag

// Note on, off, choke and end. A note-on of velocity 0 is a note-on.
struct NoteEvent {
    EventHeader header;
    int32_t noteId;  // -1 when unspecified
    int16_t portIndex;
    int16_t channel;  // 0..15, -1 for all
    int16_t key;      // 0..127, -1 for all
    double velocity;  // 0..1
};

struct ParamValueEvent {
    EventHeader header;
    Id paramId;
    void* cookie;
    int32_t noteId;
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double value;  // plain, in the parameter's range
};

struct ParamGestureEvent {
    EventHeader header;
    Id paramId;
};

struct RawMidiEvent {
    EventHeader header;
    uint16_t portIndex;
    uint8_t data[3];
};

struct InputEvents {
    void* context;
    // [audio-thread] (or wherever the call that received the list runs)
    uint32_t(KIT_CLAP_ABI* size)(const InputEvents* list);
    const EventHeader*(KIT_CLAP_ABI* get)(const InputEvents* list, uint32_t index);
};

struct OutputEvents {
    void* context;
    // Copies the event; false when the host's list is full.
    bool(KIT_CLAP_ABI* tryPush)(const OutputEvents* list, const EventHeader* event);
};

// --- Processing ---------------------------------------------------------------------------------

struct AudioBuffer {
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask;  // bit n: channel n holds one value throughout the block
};

namespace process_status {
inline constexpr int32_t kError = 0;
inline constexpr int32_t kContinue = 1;
inline constexpr int32_t kContinueIfNotQuiet = 2;
inline constexpr int32_t kTail = 3;
inline constexpr int32_t kSleep = 4;
}  // namespace process_status

struct Process {
    int64_t steadyTime;  // -1 when the host has no steady clock
    uint32_t framesCount;
    const void* transport;  // a transport event, or null
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// --- Streams (state) ----------------------------------------------------------------------------

struct InputStream {
    void* context;
    // Bytes read; 0 at the end of the stream; negative on error.
    int64_t(KIT_CLAP_ABI* read)(const InputStream* stream, void* buffer, uint64_t size);
};

struct OutputStream {
    void* context;
    // Bytes written (possibly fewer than asked); negative on error.
    int64_t(KIT_CLAP_ABI* write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

// --- Host, plug-in, factory, entry --------------------------------------------------------------

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // [thread-safe] an extension record of the host's, or null.
    const void*(KIT_CLAP_ABI* getExtension)(const Host* host, const char* extensionId);
    // [thread-safe] asks for deactivate + activate, whenever the host sees fit.
    void(KIT_CLAP_ABI* requestRestart)(const Host* host);
    // [thread-safe] asks to be activated and processed.
    void(KIT_CLAP_ABI* requestProcess)(const Host* host);
    // [thread-safe] asks for a call of the plug-in's onMainThread.
    void(KIT_CLAP_ABI* requestCallback)(const Host* host);
};

struct PluginDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated list
};

struct Plugin {
    const PluginDescriptor* descriptor;
    void* pluginData;
    // [main-thread]
    bool(KIT_CLAP_ABI* init)(const Plugin* plugin);
    // [main-thread & !active]
    void(KIT_CLAP_ABI* destroy)(const Plugin* plugin);
    // [main-thread & !active]
    bool(KIT_CLAP_ABI* activate)(const Plugin* plugin, double sampleRate, uint32_t minFrames,
                                 uint32_t maxFrames);
    // [main-thread & active]
    void(KIT_CLAP_ABI* deactivate)(const Plugin* plugin);
    // [audio-thread & active & !processing]
    bool(KIT_CLAP_ABI* startProcessing)(const Plugin* plugin);
    // [audio-thread & active & processing]
    void(KIT_CLAP_ABI* stopProcessing)(const Plugin* plugin);
    // [audio-thread & active]
    void(KIT_CLAP_ABI* reset)(const Plugin* plugin);
    // [audio-thread & active & processing]
    int32_t(KIT_CLAP_ABI* process)(const Plugin* plugin, const Process* process);
    // [thread-safe]
    const void*(KIT_CLAP_ABI* getExtension)(const Plugin* plugin, const char* extensionId);
    // [main-thread]
    void(KIT_CLAP_ABI* onMainThread)(const Plugin* plugin);
};

inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";

struct PluginFactory {
    // [thread-safe]
    uint32_t(KIT_CLAP_ABI* getPluginCount)(const PluginFactory* factory);
    // [thread-safe]
    const PluginDescriptor*(KIT_CLAP_ABI* getPluginDescriptor)(const PluginFactory* factory,
                                                               uint32_t index);
    // [thread-safe] a new plug-in whose init the host calls next, or null.
    const Plugin*(KIT_CLAP_ABI* createPlugin)(const PluginFactory* factory, const Host* host,
                                              const char* pluginId);
};

// The module's one exported symbol, `clap_entry`, is of this type. [thread-safe] throughout.
struct PluginEntry {
    Version clapVersion;
    // Called once, first; false means the host calls nothing else.
    bool(KIT_CLAP_ABI* init)(const char* modulePath);
    // Called once, last.
    void(KIT_CLAP_ABI* deinit)();
    // A factory record by id, or null.
    const void*(KIT_CLAP_ABI* getFactory)(const char* factoryId);
};

// The layout the interface fixes, for the 64-bit targets we build.
static_assert(sizeof(void*) == 8, "the module is built for 64-bit hosts");
static_assert(sizeof(EventHeader) == 16);
static_assert(sizeof(NoteEvent) == 40 && offsetof(NoteEvent, velocity) == 32);
static_assert(sizeof(ParamValueEvent) == 56 && offsetof(ParamValueEvent, cookie) == 24 &&
              offsetof(ParamValueEvent, value) == 48);
static_assert(sizeof(ParamGestureEvent) == 20);
static_assert(sizeof(RawMidiEvent) == 24 && offsetof(RawMidiEvent, data) == 18);
static_assert(sizeof(AudioBuffer) == 32);
static_assert(sizeof(Process) == 64 && offsetof(Process, inEvents) == 48);
static_assert(sizeof(Host) == 88);
static_assert(sizeof(PluginDescriptor) == 88);
static_assert(sizeof(Plugin) == 96);
static_assert(sizeof(PluginEntry) == 40);

}  // namespace kit::clap
