// The C entry points of one instance: the plug-in record's functions and the extension records,
// each a one-line call of the instance (instance.hpp), with the interface's thread tag. Calls
// the host should never make (a null pointer, an index out of range) are refused here.
#include "extensions.hpp"

#include <cstring>

#include "editor.hpp"
#include "instance.hpp"

namespace kit::clap {

namespace {

Instance& self(const Plugin* plugin) { return Instance::of(plugin); }

// --- Audio ports: one stereo output, main -------------------------------------------------------

// [main-thread]
uint32_t KIT_CLAP_ABI audioPortCount(const Plugin*, bool isInput) { return isInput ? 0 : 1; }

// [main-thread]
bool KIT_CLAP_ABI audioPortGet(const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info) {
    if (isInput || index != 0 || info == nullptr) return false;
    *info = AudioPortInfo{};
    info->id = 0;
    std::strcpy(info->name, "Audio Output");
    info->flags = kAudioPortIsMain;
    info->channelCount = 2;
    info->portType = kPortStereo;
    info->inPlacePair = kInvalidId;
    return true;
}

constexpr PluginAudioPorts kAudioPorts = {audioPortCount, audioPortGet};

// --- Note ports: one input, CLAP and MIDI dialects ----------------------------------------------

// [main-thread]
uint32_t KIT_CLAP_ABI notePortCount(const Plugin*, bool isInput) { return isInput ? 1 : 0; }

// [main-thread]
bool KIT_CLAP_ABI notePortGet(const Plugin*, uint32_t index, bool isInput, NotePortInfo* info) {
    if (!isInput || index != 0 || info == nullptr) return false;
    *info = NotePortInfo{};
    info->id = 0;
    info->supportedDialects = note_dialect::kClap | note_dialect::kMidi;
    info->preferredDialect = note_dialect::kClap;
    std::strcpy(info->name, "Event/MIDI Input");
    return true;
}

constexpr PluginNotePorts kNotePorts = {notePortCount, notePortGet};

// --- Parameters ---------------------------------------------------------------------------------

// [main-thread]
uint32_t KIT_CLAP_ABI paramCount(const Plugin* plugin) {
    return self(plugin).pluginInstance().parameterCount();
}

// [main-thread]
bool KIT_CLAP_ABI paramInfo(const Plugin* plugin, uint32_t index, ParamInfo* info) {
    return info != nullptr && self(plugin).parameterInfo(index, *info);
}

// [main-thread]
bool KIT_CLAP_ABI paramValue(const Plugin* plugin, Id id, double* value) {
    return value != nullptr && self(plugin).parameterValue(id, *value);
}

// [main-thread]
bool KIT_CLAP_ABI paramValueToText(const Plugin* plugin, Id id, double value, char* text,
                                   uint32_t capacity) {
    return self(plugin).valueToText(id, value, text, capacity);
}

// [main-thread]
bool KIT_CLAP_ABI paramTextToValue(const Plugin* plugin, Id id, const char* text, double* value) {
    return value != nullptr && self(plugin).textToValue(id, text, *value);
}

// [active ? audio-thread : main-thread]
void KIT_CLAP_ABI paramFlush(const Plugin* plugin, const InputEvents* in, const OutputEvents* out) {
    self(plugin).flush(in, out);
}

constexpr PluginParams kParams = {paramCount,       paramInfo,        paramValue,
                                  paramValueToText, paramTextToValue, paramFlush};

// --- State, latency, tail, render ---------------------------------------------------------------

// [main-thread]
bool KIT_CLAP_ABI stateSave(const Plugin* plugin, const OutputStream* stream) {
    return stream != nullptr && self(plugin).saveState(*stream);
}

// [main-thread]
bool KIT_CLAP_ABI stateLoad(const Plugin* plugin, const InputStream* stream) {
    return stream != nullptr && self(plugin).loadState(*stream);
}

constexpr PluginState kState = {stateSave, stateLoad};

// [main-thread & (being-activated | active)]
uint32_t KIT_CLAP_ABI latencyGet(const Plugin* plugin) { return self(plugin).latency(); }

constexpr PluginLatency kLatency = {latencyGet};

// [main-thread, audio-thread]
uint32_t KIT_CLAP_ABI tailGet(const Plugin* plugin) { return self(plugin).tail(); }

constexpr PluginTail kTail = {tailGet};

// [main-thread] The plug-in keeps to its blocks in real time and may take longer offline; it has
// no need of a real-time thread where the host renders offline.
bool KIT_CLAP_ABI renderHasHardRealtimeRequirement(const Plugin*) { return false; }

// [main-thread]
bool KIT_CLAP_ABI renderSet(const Plugin* plugin, int32_t mode) {
    return self(plugin).setRenderMode(mode);
}

constexpr PluginRender kRender = {renderHasHardRealtimeRequirement, renderSet};

// --- Editor -------------------------------------------------------------------------------------

// Every gui call is [main-thread]; without an editor in the build each refuses.
Editor* editorOf(const Plugin* plugin) { return self(plugin).editor(); }

bool KIT_CLAP_ABI guiIsApiSupported(const Plugin* plugin, const char* api, bool isFloating) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && api != nullptr && editor->isApiSupported(api, isFloating);
}

bool KIT_CLAP_ABI guiGetPreferredApi(const Plugin* plugin, const char** api, bool* isFloating) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && api != nullptr && isFloating != nullptr &&
           editor->preferredApi(api, isFloating);
}

bool KIT_CLAP_ABI guiCreate(const Plugin* plugin, const char* api, bool isFloating) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && api != nullptr && editor->create(api, isFloating);
}

void KIT_CLAP_ABI guiDestroy(const Plugin* plugin) {
    if (Editor* editor = editorOf(plugin)) editor->destroy();
}

bool KIT_CLAP_ABI guiSetScale(const Plugin* plugin, double scale) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && editor->setScale(scale);
}

bool KIT_CLAP_ABI guiGetSize(const Plugin* plugin, uint32_t* width, uint32_t* height) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && width != nullptr && height != nullptr &&
           editor->size(*width, *height);
}

bool KIT_CLAP_ABI guiCanResize(const Plugin*) { return false; }

bool KIT_CLAP_ABI guiGetResizeHints(const Plugin*, GuiResizeHints* hints) {
    if (hints == nullptr) return false;
    *hints = GuiResizeHints{};  // neither direction, no ratio to keep
    return true;
}

// The editor has one size; whatever the host proposes, that is the answer.
bool KIT_CLAP_ABI guiAdjustSize(const Plugin* plugin, uint32_t* width, uint32_t* height) {
    return guiGetSize(plugin, width, height);
}

bool KIT_CLAP_ABI guiSetSize(const Plugin* plugin, uint32_t width, uint32_t height) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && editor->setSize(width, height);
}

bool KIT_CLAP_ABI guiSetParent(const Plugin* plugin, const Window* window) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && window != nullptr && editor->setParent(*window);
}

// Embedded only: there is no floating window to keep above another.
bool KIT_CLAP_ABI guiSetTransient(const Plugin*, const Window*) { return false; }
void KIT_CLAP_ABI guiSuggestTitle(const Plugin*, const char*) {}

bool KIT_CLAP_ABI guiShow(const Plugin* plugin) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && editor->show();
}

bool KIT_CLAP_ABI guiHide(const Plugin* plugin) {
    Editor* editor = editorOf(plugin);
    return editor != nullptr && editor->hide();
}

constexpr PluginGui kGui = {
    guiIsApiSupported, guiGetPreferredApi, guiCreate,         guiDestroy,    guiSetScale,
    guiGetSize,        guiCanResize,       guiGetResizeHints, guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient,    guiSuggestTitle,   guiShow,       guiHide};

// [main-thread] the editor's X connection is readable.
void KIT_CLAP_ABI posixFdOnFd(const Plugin* plugin, int fd, uint32_t flags) {
    if (Editor* editor = editorOf(plugin)) editor->onFd(fd, flags);
}

constexpr PluginPosixFdSupport kPosixFdSupport = {posixFdOnFd};

// [main-thread] the editor's tick.
void KIT_CLAP_ABI timerOnTimer(const Plugin* plugin, Id timerId) {
    if (Editor* editor = editorOf(plugin)) editor->onTimer(timerId);
}

constexpr PluginTimerSupport kTimerSupport = {timerOnTimer};

// --- The plug-in record -------------------------------------------------------------------------

// [main-thread]
bool KIT_CLAP_ABI pluginInit(const Plugin* plugin) { return self(plugin).init(); }

// [main-thread & !active] (an active instance is deactivated first)
void KIT_CLAP_ABI pluginDestroy(const Plugin* plugin) { delete &self(plugin); }

// [main-thread & !active]
bool KIT_CLAP_ABI pluginActivate(const Plugin* plugin, double sampleRate, uint32_t,
                                 uint32_t maxFrames) {
    return self(plugin).activate(sampleRate, maxFrames);
}

// [main-thread & active]
void KIT_CLAP_ABI pluginDeactivate(const Plugin* plugin) { self(plugin).deactivate(); }

// [audio-thread & active & !processing]
bool KIT_CLAP_ABI pluginStartProcessing(const Plugin* plugin) {
    return self(plugin).startProcessing();
}

// [audio-thread & active & processing]
void KIT_CLAP_ABI pluginStopProcessing(const Plugin* plugin) { self(plugin).stopProcessing(); }

// [audio-thread & active]
void KIT_CLAP_ABI pluginReset(const Plugin* plugin) { self(plugin).reset(); }

// [audio-thread & active & processing]
int32_t KIT_CLAP_ABI pluginProcess(const Plugin* plugin, const Process* process) {
    return process != nullptr ? self(plugin).process(*process) : process_status::kError;
}

// [thread-safe] The records are constant and shared by every instance.
const void* KIT_CLAP_ABI pluginGetExtension(const Plugin*, const char* id) {
    if (id == nullptr) return nullptr;
    const struct {
        const char* id;
        const void* record;
    } offered[] = {
        {kExtAudioPorts, &kAudioPorts},
        {kExtNotePorts, &kNotePorts},
        {kExtParams, &kParams},
        {kExtState, &kState},
        {kExtLatency, &kLatency},
        {kExtTail, &kTail},
        {kExtRender, &kRender},
        {kExtGui, &kGui},
        {kExtPosixFdSupport, &kPosixFdSupport},
        {kExtTimerSupport, &kTimerSupport},
    };
    for (const auto& extension : offered)
        if (std::strcmp(id, extension.id) == 0) return extension.record;
    return nullptr;
}

// [main-thread]
void KIT_CLAP_ABI pluginOnMainThread(const Plugin* plugin) { self(plugin).onMainThread(); }

}  // namespace

const Plugin* createInstance(const Host* host, const PluginDescriptor* descriptor) {
    static constexpr Plugin kFunctions = {nullptr,
                                          nullptr,
                                          pluginInit,
                                          pluginDestroy,
                                          pluginActivate,
                                          pluginDeactivate,
                                          pluginStartProcessing,
                                          pluginStopProcessing,
                                          pluginReset,
                                          pluginProcess,
                                          pluginGetExtension,
                                          pluginOnMainThread};
    return (new Instance(host, descriptor, kFunctions))->record();
}

}  // namespace kit::clap
