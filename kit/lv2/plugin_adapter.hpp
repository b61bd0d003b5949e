// The LV2 host adapter: one plug-in instance behind LV2's C interface (plugin_entry.cpp), with
// its ports (port_layout.hpp), its saved state and the switch between real-time and offline
// processing.
//
// One run, in this order:
//   1. the processing mode follows the freewheel port. Freewheeling means offline: the instance
//      is set up again for it at once, since a freewheeling host has no deadline. Back to real
//      time, it is set up again on the host's worker thread while the outputs are silent; without
//      a worker it stays offline until the host activates it again;
//   2. every input control port whose value changed since the last run sets its parameter,
//      clamped to the parameter's range (a NaN is no value and changes nothing);
//   3. the MIDI events of the atom input, each at its own frame, go to the plug-in's run over the
//      host's buffers. A block longer than the host's largest announced block, or with more events
//      than kEventCapacity, is run in parts (parted_run.hpp), each ending where the next part's
//      first event acts, so that the output is the one a single run would give;
//   4. the output ports: the output parameters and the latency.
//
// Threads, by LV2's classes:
//   [instantiation]  create, activate, deactivate, restore and destruction: never during run.
//   [audio]          connectPort, run and workResponse: the host's audio thread. Nothing there
//                    waits, locks or allocates, except the switch to offline processing, which
//                    only a freewheeling (offline) run makes.
//   [worker]         work: the host's worker thread, possibly during run.
//   [any thread]     save: LV2 allows it during run; it reads the parameter cells.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin.hpp"

namespace kit::lv2 {

class PluginAdapter {
public:
    // Most MIDI events one run of the plug-in carries; a block with more is run in parts.
    static constexpr uint32_t kEventCapacity = 2048;
    // The largest block when the host names none (bufsz:maxBlockLength): the engine's own chunk.
    static constexpr uint32_t kDefaultMaxBlockFrames = 1024;

    // [instantiation] A new instance at the rate, with the host's features. Null, with a reason,
    // when urid:map is missing, the rate is not a rate, or the plug-in's identity asks for other
    // than two output channels.
    static std::unique_ptr<PluginAdapter> create(double sampleRate,
                                                 const LV2_Feature* const* features,
                                                 std::string& error);
    ~PluginAdapter();
    PluginAdapter(const PluginAdapter&) = delete;
    PluginAdapter& operator=(const PluginAdapter&) = delete;

    // [audio or instantiation] Unknown ports are ignored.
    void connectPort(uint32_t port, void* data) noexcept;
    // [instantiation] Prepares the plug-in: offline when the freewheel port is on, else in real
    // time.
    void activate();
    void deactivate();
    // [audio]
    void run(uint32_t frames) noexcept;

    // The state extension: one property, the saved-state chunk (atom:Chunk). [any thread]
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle) const;
    // [instantiation] A chunk is applied as the format applies it (a damaged one up to its fault,
    // then ERR_UNKNOWN); another type is refused whole (ERR_BAD_TYPE); no chunk resets the saved
    // parameters to their defaults, as LV2 asks of an empty state.
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // The worker extension: the set-up for real-time processing. [worker]
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data);
    // [audio]
    LV2_Worker_Status workResponse(uint32_t size, const void* body);

    // For tests: the instance, and the largest block the host announced.
    PluginInstance& instance() noexcept { return instance_; }
    uint32_t maxBlockFrames() const noexcept { return maxBlockFrames_; }
    bool hasWorker() const noexcept { return schedule_ != nullptr; }

private:
    struct Urids {
        LV2_URID atomSequence = 0;
        LV2_URID atomChunk = 0;
        LV2_URID atomInt = 0;
        LV2_URID beatTime = 0;
        LV2_URID midiEvent = 0;
        LV2_URID maxBlockLength = 0;
        LV2_URID stateChunk = 0;
    };
    // What run asks of the worker: set the instance up again for a mode, unless an activation
    // came in between.
    struct SwitchRequest {
        uint32_t activation = 0;
        ProcessMode mode = ProcessMode::realtime;
    };

    PluginAdapter(double sampleRate, uint32_t maxBlockFrames);

    bool freewheeling() const noexcept;
    void setUp(ProcessMode mode);  // under setupMutex_
    void followFreewheel() noexcept;
    void applyControlPorts() noexcept;
    void runParts(uint32_t frames) noexcept;
    void writeOutputPorts() noexcept;
    void silence(uint32_t frames) noexcept;

    PluginInstance instance_;
    Urids urids_;
    const LV2_Worker_Schedule* schedule_ = nullptr;
    uint32_t maxBlockFrames_;

    const LV2_Atom_Sequence* midiInput_ = nullptr;
    float* audioOutputs_[2] = {nullptr, nullptr};
    float* latencyPort_ = nullptr;
    const float* freewheelPort_ = nullptr;
    std::vector<float*> parameterPorts_;  // by parameter index
    std::vector<float> lastPortValues_;   // [audio] the input ports' values last applied
    std::vector<MidiEvent> events_;       // kEventCapacity, sized at creation
    uint32_t latencyFrames_ = 0;          // [audio, instantiation] what the latency port says
    bool switching_ = false;              // [audio] a set-up on the worker is under way

    // The worker's set-up and the host's activation never overlap: both hold the mutex, and an
    // activation makes any request still queued for the worker stale.
    std::mutex setupMutex_;
    std::atomic<uint32_t> activation_{0};
};

}  // namespace kit::lv2
