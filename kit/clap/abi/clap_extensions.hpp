// Our declarations of the CLAP extensions the module offers or asks its host for: audio ports,
// note ports, parameters, state, latency, tail, render mode, editor (gui), and the host's POSIX
// descriptor, timer and thread-check services. Each is an id string and a record of function
// pointers, looked up through getExtension on the plug-in or the host. Thread tags as the
// interface labels them.
#pragma once

#include "clap_core.hpp"

namespace kit::clap {

// --- Audio ports --------------------------------------------------------------------------------

inline constexpr const char* kExtAudioPorts = "clap.audio-ports";
inline constexpr const char* kPortStereo = "stereo";
inline constexpr uint32_t kAudioPortIsMain = 1u << 0;

struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;  // kPortStereo, or null
    Id inPlacePair;        // kInvalidId: none
};

struct PluginAudioPorts {
    // [main-thread]
    uint32_t(KIT_CLAP_ABI* count)(const Plugin* plugin, bool isInput);
    // [main-thread]
    bool(KIT_CLAP_ABI* get)(const Plugin* plugin, uint32_t index, bool isInput,
                            AudioPortInfo* info);
};

// --- Note ports ---------------------------------------------------------------------------------

inline constexpr const char* kExtNotePorts = "clap.note-ports";

namespace note_dialect {
inline constexpr uint32_t kClap = 1u << 0;
inline constexpr uint32_t kMidi = 1u << 1;
inline constexpr uint32_t kMidiMpe = 1u << 2;
inline constexpr uint32_t kMidi2 = 1u << 3;
}  // namespace note_dialect

struct NotePortInfo {
    Id id;
    uint32_t supportedDialects;
    uint32_t preferredDialect;
    char name[kNameSize];
};

struct PluginNotePorts {
    // [main-thread]
    uint32_t(KIT_CLAP_ABI* count)(const Plugin* plugin, bool isInput);
    // [main-thread]
    bool(KIT_CLAP_ABI* get)(const Plugin* plugin, uint32_t index, bool isInput, NotePortInfo* info);
};

// --- Parameters ---------------------------------------------------------------------------------

inline constexpr const char* kExtParams = "clap.params";

namespace param_flag {
inline constexpr uint32_t kIsStepped = 1u << 0;
inline constexpr uint32_t kIsPeriodic = 1u << 1;
inline constexpr uint32_t kIsHidden = 1u << 2;
inline constexpr uint32_t kIsReadOnly = 1u << 3;
inline constexpr uint32_t kIsBypass = 1u << 4;
inline constexpr uint32_t kIsAutomatable = 1u << 5;
inline constexpr uint32_t kIsModulatable = 1u << 10;
inline constexpr uint32_t kRequiresProcess = 1u << 15;
inline constexpr uint32_t kIsEnum = 1u << 16;
}  // namespace param_flag

struct ParamInfo {
    Id id;
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    // [main-thread]
    uint32_t(KIT_CLAP_ABI* count)(const Plugin* plugin);
    // [main-thread]
    bool(KIT_CLAP_ABI* getInfo)(const Plugin* plugin, uint32_t paramIndex, ParamInfo* info);
    // [main-thread]
    bool(KIT_CLAP_ABI* getValue)(const Plugin* plugin, Id paramId, double* value);
    // [main-thread]
    bool(KIT_CLAP_ABI* valueToText)(const Plugin* plugin, Id paramId, double value, char* text,
                                    uint32_t capacity);
    // [main-thread]
    bool(KIT_CLAP_ABI* textToValue)(const Plugin* plugin, Id paramId, const char* text,
                                    double* value);
    // [active ? audio-thread : main-thread] never while processing
    void(KIT_CLAP_ABI* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

namespace param_rescan {
inline constexpr uint32_t kValues = 1u << 0;
inline constexpr uint32_t kText = 1u << 1;
inline constexpr uint32_t kInfo = 1u << 2;
inline constexpr uint32_t kAll = 1u << 3;
}  // namespace param_rescan

struct HostParams {
    // [main-thread]
    void(KIT_CLAP_ABI* rescan)(const Host* host, uint32_t rescanFlags);
    // [main-thread]
    void(KIT_CLAP_ABI* clear)(const Host* host, Id paramId, uint32_t clearFlags);
    // [thread-safe, !audio-thread] asks for a flush while the plug-in is not processing.
    void(KIT_CLAP_ABI* requestFlush)(const Host* host);
};

// --- State --------------------------------------------------------------------------------------

inline constexpr const char* kExtState = "clap.state";

struct PluginState {
    // [main-thread]
    bool(KIT_CLAP_ABI* save)(const Plugin* plugin, const OutputStream* stream);
    // [main-thread]
    bool(KIT_CLAP_ABI* load)(const Plugin* plugin, const InputStream* stream);
};

struct HostState {
    // [main-thread]
    void(KIT_CLAP_ABI* markDirty)(const Host* host);
};

// --- Latency, tail, render ----------------------------------------------------------------------

inline constexpr const char* kExtLatency = "clap.latency";

struct PluginLatency {
    // [main-thread & (being-activated | active)]
    uint32_t(KIT_CLAP_ABI* get)(const Plugin* plugin);
};

struct HostLatency {
    // [main-thread & being-activated]
    void(KIT_CLAP_ABI* changed)(const Host* host);
};

inline constexpr const char* kExtTail = "clap.tail";

struct PluginTail {
    // [main-thread, audio-thread] frames; INT32_MAX or more is an endless tail.
    uint32_t(KIT_CLAP_ABI* get)(const Plugin* plugin);
};

struct HostTail {
    // [audio-thread]
    void(KIT_CLAP_ABI* changed)(const Host* host);
};

inline constexpr const char* kExtRender = "clap.render";

namespace render_mode {
inline constexpr int32_t kRealtime = 0;
inline constexpr int32_t kOffline = 1;
}  // namespace render_mode

struct PluginRender {
    // [main-thread]
    bool(KIT_CLAP_ABI* hasHardRealtimeRequirement)(const Plugin* plugin);
    // [main-thread]
    bool(KIT_CLAP_ABI* set)(const Plugin* plugin, int32_t mode);
};

// --- Editor -------------------------------------------------------------------------------------

inline constexpr const char* kExtGui = "clap.gui";
inline constexpr const char* kWindowApiX11 = "x11";
inline constexpr const char* kWindowApiWin32 = "win32";

struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

// Sizes are in pixels. [main-thread] throughout.
struct PluginGui {
    bool(KIT_CLAP_ABI* isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool(KIT_CLAP_ABI* getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool(KIT_CLAP_ABI* create)(const Plugin* plugin, const char* api, bool isFloating);
    void(KIT_CLAP_ABI* destroy)(const Plugin* plugin);
    bool(KIT_CLAP_ABI* setScale)(const Plugin* plugin, double scale);
    bool(KIT_CLAP_ABI* getSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool(KIT_CLAP_ABI* canResize)(const Plugin* plugin);
    bool(KIT_CLAP_ABI* getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    bool(KIT_CLAP_ABI* adjustSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
    bool(KIT_CLAP_ABI* setSize)(const Plugin* plugin, uint32_t width, uint32_t height);
    bool(KIT_CLAP_ABI* setParent)(const Plugin* plugin, const Window* window);
    bool(KIT_CLAP_ABI* setTransient)(const Plugin* plugin, const Window* window);
    void(KIT_CLAP_ABI* suggestTitle)(const Plugin* plugin, const char* title);
    bool(KIT_CLAP_ABI* show)(const Plugin* plugin);
    bool(KIT_CLAP_ABI* hide)(const Plugin* plugin);
};

// [main-thread] throughout, except requestResize, requestShow and requestHide: [thread-safe].
struct HostGui {
    void(KIT_CLAP_ABI* resizeHintsChanged)(const Host* host);
    bool(KIT_CLAP_ABI* requestResize)(const Host* host, uint32_t width, uint32_t height);
    bool(KIT_CLAP_ABI* requestShow)(const Host* host);
    bool(KIT_CLAP_ABI* requestHide)(const Host* host);
    void(KIT_CLAP_ABI* closed)(const Host* host, bool wasDestroyed);
};

// --- The host's run loop: descriptors and timers (Linux), thread check --------------------------

inline constexpr const char* kExtPosixFdSupport = "clap.posix-fd-support";

namespace posix_fd {
inline constexpr uint32_t kRead = 1u << 0;
inline constexpr uint32_t kWrite = 1u << 1;
inline constexpr uint32_t kError = 1u << 2;
}  // namespace posix_fd

struct PluginPosixFdSupport {
    // [main-thread] the descriptor is ready as the flags say.
    void(KIT_CLAP_ABI* onFd)(const Plugin* plugin, int fd, uint32_t flags);
};

struct HostPosixFdSupport {
    // [main-thread]
    bool(KIT_CLAP_ABI* registerFd)(const Host* host, int fd, uint32_t flags);
    bool(KIT_CLAP_ABI* modifyFd)(const Host* host, int fd, uint32_t flags);
    bool(KIT_CLAP_ABI* unregisterFd)(const Host* host, int fd);
};

inline constexpr const char* kExtTimerSupport = "clap.timer-support";

struct PluginTimerSupport {
    // [main-thread]
    void(KIT_CLAP_ABI* onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport {
    // [main-thread]
    bool(KIT_CLAP_ABI* registerTimer)(const Host* host, uint32_t periodMs, Id* timerId);
    bool(KIT_CLAP_ABI* unregisterTimer)(const Host* host, Id timerId);
};

inline constexpr const char* kExtThreadCheck = "clap.thread-check";

struct HostThreadCheck {
    // [thread-safe]
    bool(KIT_CLAP_ABI* isMainThread)(const Host* host);
    bool(KIT_CLAP_ABI* isAudioThread)(const Host* host);
};

static_assert(sizeof(AudioPortInfo) == 288 && offsetof(AudioPortInfo, portType) == 272);
static_assert(sizeof(NotePortInfo) == 268);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, minValue) == 1296);
static_assert(sizeof(Window) == 16);
static_assert(sizeof(GuiResizeHints) == 12);
static_assert(sizeof(PluginGui) == 15 * sizeof(void*));
static_assert(sizeof(PluginParams) == 6 * sizeof(void*));

}  // namespace kit::clap
