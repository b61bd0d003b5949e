// One plug-in instance as a CLAP host sees it: the plug-in object (through kit::PluginInstance),
// its CLAP record, and what the extensions ask of it. The C entry points (extensions.cpp) are
// one-line calls of the members below, each with the interface's thread tag.
//
// Threads and their parts:
//   [main-thread]   init, activation, parameters' info, values and texts, state, latency,
//                   render mode, the editor, onMainThread; and flush while inactive.
//   [audio-thread]  start/stop processing, reset, process; flush while active and not
//                   processing. Never waits, locks or allocates.
//   [thread-safe]   extension look-up, the tail.
// Shared between them: the plug-in's parameter cells (atomics), the editor's edit queue (a ring
// of atomics, edit_queue.hpp) and the processing flag.
//
// One processing cycle (process), in this order:
//   1. refuse what cannot be processed (inactive, missing output buffers) before anything is
//      applied;
//   2. the block's parameter events, in order, each plain value brought into its range and
//      skipped when it would not change the parameter, as a flush applies them;
//   3. note events (CLAP and MIDI dialects) into MIDI bytes at their frames;
//   4. the plug-in's run over the whole block (in parts when a block carries more note events
//      than one run takes: parted_run.hpp);
//   5. to the host: the editor's edits, and output parameters (the held-notes count) that moved
//      by at least the single-precision epsilon, with a request for a main-thread callback that
//      brings them to the editor; a changed tail.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "abi/clap_extensions.hpp"
#include "edit_queue.hpp"
#include "plugin.hpp"
#include "thread_check.hpp"

namespace kit::clap {

class Editor;

class Instance {
public:
    // Most note events one call of the plug-in's run carries.
    static constexpr uint32_t kMaxMidiEvents = 2048;

    // [main-thread] the factory's createPlugin: creates the plug-in object. `functions` is the
    // plug-in record's table of entry points (extensions.cpp).
    Instance(const Host* host, const PluginDescriptor* descriptor, const Plugin& functions);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const Plugin* record() const noexcept { return &record_; }
    static Instance& of(const Plugin* plugin) noexcept {
        return *static_cast<Instance*>(plugin->pluginData);
    }
    const Host* host() const noexcept { return host_; }
    const ThreadCheck& threads() const noexcept { return threads_; }
    PluginInstance& pluginInstance() noexcept { return instance_; }

    // The plug-in record.
    bool init();                                                     // [main-thread]
    bool activate(double sampleRate, uint32_t maxFrames);            // [main-thread & !active]
    void deactivate();                                               // [main-thread & active]
    bool startProcessing();                                          // [audio-thread & active]
    void stopProcessing();                                           // [audio-thread & active]
    void reset();                                                    // [audio-thread & active]
    int32_t process(const Process& process);                         // [audio-thread & active]
    void onMainThread();                                             // [main-thread]
    bool isActive() const noexcept { return instance_.isActive(); }  // [main-thread]

    // Parameters: ids are the plug-in's parameter indices.
    bool parameterInfo(uint32_t index, ParamInfo& info) const;                   // [main-thread]
    bool parameterValue(Id id, double& value) const;                             // [main-thread]
    bool valueToText(Id id, double value, char* text, uint32_t capacity) const;  // [main-thread]
    bool textToValue(Id id, const char* text, double& value) const;              // [main-thread]
    // [active ? audio-thread : main-thread] never while processing.
    void flush(const InputEvents* in, const OutputEvents* out);

    // State: the kit's saved-state chunk. [main-thread]
    bool saveState(const OutputStream& stream);
    bool loadState(const InputStream& stream);

    uint32_t latency() const noexcept { return instance_.getLatency(); }           // [main-thread]
    uint32_t tail() const noexcept { return instance_.plugin().getTailFrames(); }  // [any]
    // [main-thread] applied at the next activation; while active the host is asked to restart.
    bool setRenderMode(int32_t mode);

    // [main-thread] The editor, made on first use; null when the build has none.
    Editor* editor();
    // [UI thread = main-thread] the editor's edits: the value reaches the plug-in's cell now and
    // the host at its next process or flush.
    void editParameter(uint32_t index, bool started);
    void setParameterFromEditor(uint32_t index, float plain);

private:
    bool noteEvent(const EventHeader& header, kit::MidiEvent& midi) const noexcept;
    void applyParameterEvents(const InputEvents* events) noexcept;
    void applyHostValue(Id id, double value) noexcept;
    void reportToHost(const OutputEvents* out) noexcept;
    void forgetReportedOutputs() noexcept;
    const Parameter* parameter(Id id) const noexcept;

    Plugin record_;
    const Host* host_;
    ThreadCheck threads_;
    PluginInstance instance_;
    // The host's services, looked up at init (null when not offered).
    const HostParams* hostParams_ = nullptr;
    const HostLatency* hostLatency_ = nullptr;
    const HostTail* hostTail_ = nullptr;

    ProcessMode renderMode_ = ProcessMode::realtime;  // the mode the next activation takes
    std::atomic<bool> processing_{false};
    uint32_t reportedLatency_ = 0;
    uint32_t reportedTail_ = 0;
    std::vector<kit::MidiEvent> midiEvents_;  // sized at construction, kMaxMidiEvents
    std::vector<double> lastReported_;        // per parameter: last output value sent (normalised)
    EditQueue edits_;
    std::unique_ptr<Editor> editor_;
};

}  // namespace kit::clap
