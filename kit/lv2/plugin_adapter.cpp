// The LV2 host adapter (see plugin_adapter.hpp for the order of one run).
#include "plugin_adapter.hpp"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "features.hpp"
#include "parted_run.hpp"
#include "plugin_identity.hpp"
#include "port_layout.hpp"
#include "state_chunk.hpp"

namespace kit::lv2 {

// maxBlockFrames_ limits what is handed to the plug-in in one call; parameterPorts_ and
// lastPortValues_ are indexed by parameter, and events_ holds kEventCapacity events.
PluginAdapter::PluginAdapter(double sampleRate, uint32_t maxBlockFrames)
    : instance_(maxBlockFrames, sampleRate),
      maxBlockFrames_(maxBlockFrames),
      parameterPorts_(instance_.parameterCount(), nullptr),
      lastPortValues_(instance_.parameterCount(), 0.0f),
      events_(kEventCapacity) {
    // The ports start out as the values the plug-in starts with: a port the host never moves
    // leaves a restored state's value alone.
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index)
        lastPortValues_[index] = instance_.getParameterValue(index);
}

// Taking the lock waits for a worker set-up in progress before the instance is deactivated.
PluginAdapter::~PluginAdapter() {
    std::lock_guard<std::mutex> lock(setupMutex_);
    instance_.deactivate();
}

std::unique_ptr<PluginAdapter> PluginAdapter::create(double sampleRate,
                                                     const LV2_Feature* const* features,
                                                     std::string& error) {
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map == nullptr || map->map == nullptr) {
        error = "the host offers no URID map (urid:map), which Kantorel needs";
        return nullptr;
    }
    // The test is negated so that NaN, which fails both comparisons, is rejected as well.
    if (!(sampleRate >= 1.0 && sampleRate <= 1.0e7)) {
        error = "the host's sample rate is not one a plug-in can run at";
        return nullptr;
    }
    // connectPort has exactly two audio outputs, so a plug-in with any other channel count is
    // refused.
    if (pluginIdentity().audioOutputChannels != kAudioOutputChannels) {
        error = "the LV2 adapter offers a stereo output only";
        return nullptr;
    }
    Urids urids;
    const auto mapUri = [map](const char* uri) { return map->map(map->handle, uri); };
    urids.atomSequence = mapUri(LV2_ATOM__Sequence);
    urids.atomChunk = mapUri(LV2_ATOM__Chunk);
    urids.atomInt = mapUri(LV2_ATOM__Int);
    urids.beatTime = mapUri(LV2_ATOM__beatTime);
    urids.midiEvent = mapUri(LV2_MIDI__MidiEvent);
    urids.maxBlockLength = mapUri(LV2_BUF_SIZE__maxBlockLength);
    // Each URID is mapped once here, so that running and state handling compare integers only.
    urids.stateChunk = mapUri(stateChunkUri().c_str());

    // The host's largest block, when it names a sensible one.
    const auto* maxBlock = static_cast<const int32_t*>(
        findOption(features, urids.maxBlockLength, urids.atomInt, sizeof(int32_t)));
    // A missing, zero or negative maxBlockLength falls back to kDefaultMaxBlockFrames; a positive
    // value such as 1024 is used as given.
    const uint32_t announced =
        maxBlock != nullptr && *maxBlock > 0 ? static_cast<uint32_t>(*maxBlock) : 0;
    std::unique_ptr<PluginAdapter> adapter(
        new PluginAdapter(sampleRate, announced > 0 ? announced : kDefaultMaxBlockFrames));
    adapter->urids_ = urids;
    adapter->schedule_ =
        static_cast<const LV2_Worker_Schedule*>(findFeature(features, LV2_WORKER__schedule));
    // A schedule feature without a function counts as absent, so followFreewheel never calls
    // through null.
    if (adapter->schedule_ != nullptr && adapter->schedule_->schedule_work == nullptr)
        adapter->schedule_ = nullptr;
    return adapter;
}

void PluginAdapter::connectPort(uint32_t port, void* data) noexcept {
    switch (port) {
    case kPortMidiIn: midiInput_ = static_cast<const LV2_Atom_Sequence*>(data); return;
    case kPortAudioLeft: audioOutputs_[0] = static_cast<float*>(data); return;
    case kPortAudioRight: audioOutputs_[1] = static_cast<float*>(data); return;
    case kPortLatency: latencyPort_ = static_cast<float*>(data); return;
    case kPortFreewheel: freewheelPort_ = static_cast<const float*>(data); return;
    default:
        // Parameter ports beyond the instance's parameter count are ignored rather than stored out
        // of range.
        if (isParameterPort(port) && parameterOfPort(port) < parameterPorts_.size())
            parameterPorts_[parameterOfPort(port)] = static_cast<float*>(data);
        return;
    }
}

bool PluginAdapter::freewheeling() const noexcept {
    // The freewheel port is a toggle: any value above 0.5 counts as on, and an unconnected port
    // means real time.
    return freewheelPort_ != nullptr && *freewheelPort_ > 0.5f;
}

// Runs with setupMutex_ held. Each set-up bumps activation_, so any switch request queued before
// it becomes stale.
void PluginAdapter::setUp(ProcessMode mode) {
    // Preparing again silences the voices and rebuilds the room, as a VST3 host's switch to
    // offline processing (deactivate, set up, activate) does; an export then starts from the
    // state an offline render starts from.
    instance_.deactivate();
    instance_.setProcessMode(mode);
    instance_.activate();
    activation_.fetch_add(1);
}

void PluginAdapter::activate() {
    std::lock_guard<std::mutex> lock(setupMutex_);
    // The mode follows the freewheel port at activation, so a host that activates while
    // freewheeling starts offline.
    instance_.setProcessMode(freewheeling() ? ProcessMode::offline : ProcessMode::realtime);
    instance_.activate();
    activation_.fetch_add(1);
    latencyFrames_ = instance_.getLatency();
    // Any pending switch is abandoned; the bumped activation_ makes its later response be ignored.
    switching_ = false;
}

void PluginAdapter::deactivate() {
    std::lock_guard<std::mutex> lock(setupMutex_);
    instance_.deactivate();
    activation_.fetch_add(1);
    switching_ = false;
}

void PluginAdapter::followFreewheel() noexcept {
    const ProcessMode wanted = freewheeling() ? ProcessMode::offline : ProcessMode::realtime;
    // While the mode already matches, this costs only one comparison per block.
    if (wanted == instance_.getProcessMode()) return;
    if (wanted == ProcessMode::offline) {
        // A freewheeling run has no deadline: set up here, before the block is processed.
        std::lock_guard<std::mutex> lock(setupMutex_);
        setUp(ProcessMode::offline);
        latencyFrames_ = instance_.getLatency();
        return;
    }
    // Back in real time: the set-up may not happen on this thread. Without a worker the
    // instance stays offline (its room is then rebuilt within the block that changes it).
    if (schedule_ == nullptr) return;
    // The request carries the current activation count so that work can tell whether the instance
    // was set up again since.
    const SwitchRequest request{activation_.load(), ProcessMode::realtime};
    // switching_ is set only when the host accepted the job, and run stays silent until
    // workResponse clears it; if scheduling fails, the next run tries again.
    switching_ =
        schedule_->schedule_work(schedule_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
}

LV2_Worker_Status PluginAdapter::work(LV2_Worker_Respond_Function respond,
                                      LV2_Worker_Respond_Handle handle, uint32_t size,
                                      const void* data) {
    // A payload of any other size is not a SwitchRequest sent by this adapter.
    if (size != sizeof(SwitchRequest) || data == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    SwitchRequest request;
    std::memcpy(&request, data, sizeof request);
    {
        std::lock_guard<std::mutex> lock(setupMutex_);
        // The host activated or deactivated the instance since: the request is stale, and run
        // no longer waits for it.
        if (request.activation != activation_.load() || !instance_.isActive())
            return LV2_WORKER_SUCCESS;
        setUp(request.mode);
        // The count after setUp is sent back so that workResponse can compare it with any later
        // activation.
        request.activation = activation_.load();
    }
    // respond is called after the lock is released.
    return respond(handle, sizeof request, &request);
}

LV2_Worker_Status PluginAdapter::workResponse(uint32_t size, const void* body) {
    if (size != sizeof(SwitchRequest) || body == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    SwitchRequest done;
    std::memcpy(&done, body, sizeof done);
    // A later activate, deactivate or set-up has already settled switching_, so this response
    // leaves it alone.
    if (done.activation != activation_.load()) return LV2_WORKER_SUCCESS;  // overtaken
    switching_ = false;
    // The latency of the real-time set-up is picked up here and published by writeOutputPorts.
    latencyFrames_ = instance_.getLatency();
    return LV2_WORKER_SUCCESS;
}

// Applies only input ports that changed since they were last read, so a port the host never moves
// leaves restored values alone. NaN is skipped, and values are clamped to the range, so 1.5 on a
// 0..1 parameter becomes 1. The unclamped value is remembered, so it is not applied again.
void PluginAdapter::applyControlPorts() noexcept {
    for (uint32_t index = 0; index < parameterPorts_.size(); ++index) {
        const float* port = parameterPorts_[index];
        const Parameter& parameter = instance_.parameter(index);
        if (port == nullptr || (parameter.hints & kParameterIsOutput) != 0) continue;
        const float value = *port;
        if (std::isnan(value) || value == lastPortValues_[index]) continue;
        lastPortValues_[index] = value;
        instance_.setParameterValue(index,
                                    std::clamp(value, parameter.ranges.min, parameter.ranges.max));
    }
}

void PluginAdapter::runParts(uint32_t frames) noexcept {
    // The part runner gets the outputs, the block length, the event buffer and its capacity, and
    // the part limit; events are added one by one, and finish ends the block.
    PartedRun run(instance_, audioOutputs_, frames, events_.data(), kEventCapacity,
                  maxBlockFrames_);
    const LV2_Atom_Sequence* sequence = midiInput_;
    // Events in beats would need the host's tempo; no host sends them to an instrument.
    if (sequence != nullptr && sequence->atom.type == urids_.atomSequence &&
        sequence->body.unit != urids_.beatTime) {
        const auto* body = reinterpret_cast<const uint8_t*>(&sequence->body);
        const uint8_t* end = body + sequence->atom.size;
        const uint8_t* position = body + sizeof(LV2_Atom_Sequence_Body);
        // Every header and body is checked against the sequence's declared size, so a truncated
        // sequence stops the walk instead of reading past it.
        while (end - position >= static_cast<ptrdiff_t>(sizeof(LV2_Atom_Event))) {
            const auto* event = reinterpret_cast<const LV2_Atom_Event*>(position);
            const uint8_t* data = position + sizeof(LV2_Atom_Event);
            const uint32_t size = event->body.size;
            if (static_cast<size_t>(end - data) < size) break;  // runs past the sequence
            // Event bodies are padded to 8 bytes, so a 3-byte MIDI message advances 16 + 8 = 24
            // bytes from its header.
            position = data + lv2_atom_pad_size(size);
            // The position is advanced before the type check, so non-MIDI events are skipped
            // cleanly.
            if (event->body.type != urids_.midiEvent) continue;

            const int64_t time = event->time.frames;
            MidiEvent midi;
            // Times are clamped into 0..frames: -5 becomes 0, and an event at 600 in a 512-frame
            // block lands at 512.
            midi.frame = time <= 0                              ? 0u
                         : time >= static_cast<int64_t>(frames) ? frames
                                                                : static_cast<uint32_t>(time);
            midi.size = size;
            std::memcpy(midi.data, data, std::min<size_t>(size, MidiEvent::kDataSize));
            // Longer messages keep a pointer into the host's sequence, which is valid only during
            // this run.
            midi.dataExt = size > MidiEvent::kDataSize ? data : nullptr;
            run.add(midi);
        }
    }
    run.finish();
}

void PluginAdapter::writeOutputPorts() noexcept {
    // Latency is reported on every block, including silent ones.
    if (latencyPort_ != nullptr) *latencyPort_ = static_cast<float>(latencyFrames_);
    for (uint32_t index = 0; index < parameterPorts_.size(); ++index) {
        float* port = parameterPorts_[index];
        // Output parameters are copied out on every block, so the host and the editor see the
        // audio thread's latest values.
        if (port != nullptr && (instance_.parameter(index).hints & kParameterIsOutput) != 0)
            *port = instance_.getParameterValue(index);
    }
}

void PluginAdapter::silence(uint32_t frames) noexcept {
    for (float* output : audioOutputs_)
        if (output != nullptr) std::fill_n(output, frames, 0.0f);
}

void PluginAdapter::run(uint32_t frames) noexcept {
    // The freewheel state is followed only while the instance is active and no switch is pending.
    if (!switching_ && instance_.isActive()) followFreewheel();
    // While a switch is pending or the instance is inactive, the block is silent but the output
    // ports are still written.
    if (switching_ || !instance_.isActive()) {
        silence(frames);
        writeOutputPorts();
        return;
    }
    applyControlPorts();
    // Without both outputs there is nowhere to play: the block is dropped, not written to a
    // null buffer.
    if (audioOutputs_[0] != nullptr && audioOutputs_[1] != nullptr) runParts(frames);
    writeOutputPorts();
}

LV2_State_Status PluginAdapter::save(LV2_State_Store_Function store,
                                     LV2_State_Handle handle) const {
    if (store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    const std::string chunk = writeStateChunk(instance_);
    // The whole state is stored as one chunk property, flagged as plain data that can move between
    // machines.
    return store(handle, urids_.stateChunk, chunk.data(), chunk.size(), urids_.atomChunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status PluginAdapter::restore(LV2_State_Retrieve_Function retrieve,
                                        LV2_State_Handle handle) {
    if (retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(handle, urids_.stateChunk, &size, &type, &flags);
    // When no chunk is stored, every saved parameter returns to its default, so restoring an empty
    // state resets it rather than keeping old values.
    if (data == nullptr) {
        for (uint32_t index = 0; index < instance_.parameterCount(); ++index) {
            const Parameter& parameter = instance_.parameter(index);
            if (isSavedParameter(parameter))
                instance_.setParameterValue(index, parameter.ranges.def);
        }
        return LV2_STATE_SUCCESS;
    }
    // Only a chunk stored as atom:Chunk is read; any other type is reported as a bad type.
    if (type != urids_.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    const StateChunkResult result =
        readStateChunk(instance_, std::string_view(static_cast<const char*>(data), size));
    return result.ok() ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

}  // namespace kit::lv2
