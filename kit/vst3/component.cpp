// The VST3 component (see component.hpp for the order of one processing cycle).
#include "component.hpp"

#include <cmath>

#include "host_parameters.hpp"
#include "message.hpp"
#include "note_event.hpp"
#include "parted_run.hpp"
#include "module.hpp"
#include "plugin_identity.hpp"
#include "state_stream.hpp"

namespace kit::vst3 {
namespace {

// Bus names that getBusInfo writes into BusInfo::name as UTF-16.
constexpr const char* kAudioOutputName = "Audio Output";
constexpr const char* kEventInputName = "Event/MIDI Input";

// The buses are the identity's: one audio output, and one event input when it asks for one.
bool isAudioOutput(MediaType type, BusDirection direction, int32 index) {
    // Exactly one audio bus exists, at index 0; any other index, the input direction or any other
    // media type names no bus.
    return type == kAudio && direction == kOutput && index == 0;
}

bool isEventInput(MediaType type, BusDirection direction, int32 index) {
    // When the identity asks for no event input, every event query fails, so getBusCount reports 0
    // event inputs.
    return pluginIdentity().eventInput && type == kEvent && direction == kInput && index == 0;
}

// The output's channels: the identity's count, which the module has checked is the stereo pair's.
int32 outputChannelCount() { return static_cast<int32>(pluginIdentity().audioOutputChannels); }

// A sample offset before the block acts at its start.
uint32_t frameOf(int32 sampleOffset) {
    // A negative offset is clamped to 0, e.g. -12 becomes frame 0; a positive offset passes
    // through unchanged.
    return sampleOffset > 0 ? static_cast<uint32_t>(sampleOffset) : 0;
}

}  // namespace

// lastReported_ gets one slot per parameter, indexed like instance_.parameter(index); midiEvents_
// is the fixed buffer that PartedRun fills, so process allocates nothing for events.
Component::Component() : midiEvents_(kMaxMidiEvents), lastReported_(instance_.parameterCount()) {
    // Real time unless the host says offline (setupProcessing).
    instance_.setProcessMode(ProcessMode::realtime);
}

Component::~Component() {
    // Deactivates before dropping the peer and the host context; the private destructor runs only
    // from release.
    instance_.deactivate();
    dropPeer();
    if (hostContext_ != nullptr) hostContext_->release();
}

tresult Component::queryInterface(const TUID iid, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    // Every interface here derives from FUnknown, so the FUnknown and IPluginBase bases are
    // ambiguous; casting through IComponent hands out the same subobject pointer every time.
    if (offerInterface<IComponent>(iid, this, object) ||
        offerInterface<IPluginBase>(iid, static_cast<IComponent*>(this), object) ||
        offerInterface<FUnknown>(iid, static_cast<IComponent*>(this), object) ||
        offerInterface<IAudioProcessor>(iid, this, object) ||
        offerInterface<IConnectionPoint>(iid, this, object) ||
        offerInterface<IMidiMapping>(iid, this, object))
        return kResultOk;
    return kNoInterface;
}

uint32 Component::release() {
    // The object deletes itself when the last reference drops; the returned count is the count
    // after the drop.
    const uint32 count = refCount_.drop();
    if (count == 0) delete this;
    return count;
}

tresult Component::initialize(FUnknown* context) {
    // A second initialize is refused while a context is held; terminate clears it, and after that
    // initialize works again. A null context is accepted and not retained.
    if (hostContext_ != nullptr) return kResultFalse;  // initialised twice
    hostContext_ = context;
    if (hostContext_ != nullptr) hostContext_->addRef();
    return kResultOk;
}

tresult Component::terminate() {
    instance_.deactivate();
    dropPeer();
    if (hostContext_ != nullptr) hostContext_->release();
    // Clearing the pointer keeps the destructor from releasing the context a second time.
    hostContext_ = nullptr;
    return kResultOk;
}

tresult Component::getControllerClassId(TUID classId) {
    if (classId == nullptr) return kInvalidArgument;
    // TUID is 16 bytes, so the controller class id is copied whole.
    std::memcpy(classId, controllerClassId().bytes, 16);
    return kResultOk;
}

tresult Component::setIoMode(IoMode) { return kNotImplemented; }

int32 Component::getBusCount(MediaType type, BusDirection direction) {
    // Index 0 is passed so that any existing bus counts as one; e.g. (kAudio, kInput) matches
    // neither check and returns 0.
    return isAudioOutput(type, direction, 0) || isEventInput(type, direction, 0) ? 1 : 0;
}

tresult Component::getBusInfo(MediaType type, BusDirection direction, int32 index, BusInfo& bus) {
    const bool audio = isAudioOutput(type, direction, index);
    if (!audio && !isEventInput(type, direction, index)) return kInvalidArgument;
    bus = BusInfo{};
    bus.mediaType = type;
    bus.direction = direction;
    // The event bus reports one channel.
    bus.channelCount = audio ? outputChannelCount() : 1;
    copyUtf16(bus.name, 128, audio ? kAudioOutputName : kEventInputName);
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult Component::activateBus(MediaType type, BusDirection direction, int32 index, TBool state) {
    // Only the event input's state is kept: deactivating it makes process ignore input events. The
    // audio output accepts either state with no effect.
    if (isEventInput(type, direction, index))
        eventInputActive_ = state != 0;
    else if (!isAudioOutput(type, direction, index))
        return kInvalidArgument;
    return kResultOk;
}

tresult Component::setActive(TBool state) {
    if (state == 0) {
        instance_.deactivate();
        return kResultOk;
    }
    // A second activation does nothing, so the baselines below are not reset while the component
    // is already active.
    if (instance_.isActive()) return kResultOk;
    instance_.activate();  // the plug-in prepares for the current rate and reports its latency
    // Records each parameter's current normalized value as a baseline, so reportOutputs sends only
    // values that move after activation.
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index)
        lastReported_[index] =
            normalisedFromPlain(instance_.parameter(index), instance_.getParameterValue(index));
    // The controller hears about latency only when it differs from the last value sent.
    if (instance_.getLatency() != reportedLatency_) {
        reportedLatency_ = instance_.getLatency();
        tellController(kMessageLatency, reportedLatency_);
    }
    return kResultOk;
}

tresult Component::setState(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
    // Both state calls go through the shared chunk format; resultCode maps that outcome to a
    // tresult.
    return resultCode(readStateChunk(instance_, streamReader(state)));
}

tresult Component::getState(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
    return resultCode(writeStateChunk(instance_, streamWriter(state)));
}

tresult Component::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                      SpeakerArrangement* outputs, int32 numOuts) {
    // The pointer checks come first so that the comparison below never reads a null outputs array.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) ||
        (numOuts > 0 && outputs == nullptr))
        return kInvalidArgument;
    // Accepts only no inputs with a single stereo output; e.g. one output of kSpeakerL (1) gets
    // kResultFalse.
    return numIns == 0 && numOuts == 1 && outputs[0] == kStereo ? kResultOk : kResultFalse;
}

tresult Component::getBusArrangement(BusDirection direction, int32 index,
                                     SpeakerArrangement& arrangement) {
    if (direction != kOutput || index != 0) return kInvalidArgument;
    arrangement = kStereo;
    return kResultOk;
}

tresult Component::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 Component::getLatencySamples() { return instance_.getLatency(); }

tresult Component::setupProcessing(ProcessSetup& setup) {
    if (instance_.isActive()) return kResultFalse;  // only while inactive
    // The negated range test also rejects NaN, since every comparison with NaN is false; 48000
    // passes and 0.5 fails.
    if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock <= 0 ||
        !(setup.sampleRate >= 1.0 && setup.sampleRate <= 1.0e7))
        return kInvalidArgument;
    // Inactive, so the plug-in is not told now: activation prepares it for the new rate.
    instance_.setBufferSize(static_cast<uint32_t>(setup.maxSamplesPerBlock), false);
    instance_.setSampleRate(setup.sampleRate, false);
    // Prefetch is a live host's processing ahead of time: real time, like kRealtime.
    instance_.setProcessMode(setup.processMode == kOffline ? ProcessMode::offline
                                                           : ProcessMode::realtime);
    // Sent even when the rate is unchanged; tellController drops it when no peer is connected.
    tellController(kMessageSampleRate, setup.sampleRate);
    return kResultOk;
}

tresult Component::setProcessing(TBool) { return kResultOk; }

tresult Component::process(ProcessData& data) {
    // Before setActive(true), or after setActive(false), process returns kNotInitialized without
    // touching any buffer.
    if (!instance_.isActive()) return kNotInitialized;
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0) return kInvalidArgument;
    const uint32_t frames = static_cast<uint32_t>(data.numSamples);

    // A block of 0 frames (a parameter flush) needs no buffers; the plug-in writes nothing.
    float silence[1] = {0.0f};
    // Both channel pointers start at a one-sample dummy, so PartedRun always gets non-null
    // pointers; with 0 frames nothing is written to them.
    float* channels[2] = {silence, silence};
    if (frames > 0) {
        const AudioBusBuffers* bus = data.numOutputs >= 1 ? data.outputs : nullptr;
        // Requires at least outputChannelCount() channels and both of the first two buffers; any
        // further channels are left untouched.
        if (bus == nullptr || bus->numChannels < outputChannelCount() ||
            bus->channelBuffers32 == nullptr || bus->channelBuffers32[0] == nullptr ||
            bus->channelBuffers32[1] == nullptr)
            return kInvalidArgument;
        channels[0] = bus->channelBuffers32[0];
        channels[1] = bus->channelBuffers32[1];
    }

    // All parameter points are applied before any event or audio; their offsets are read but not
    // used, so the last accepted point of each queue holds for the whole block.
    applyParameterChanges(data.inputParameterChanges);
    // Almost always one part: a block with more note events than one run carries is run in
    // parts (parted_run.hpp).
    PartedRun run(instance_, channels, frames, midiEvents_.data(), kMaxMidiEvents);
    // Events are read only while the event bus is active, and only note-on and note-off events on
    // bus 0 pass noteEvent.
    if (data.inputEvents != nullptr && eventInputActive_) {
        const int32 eventCount = data.inputEvents->getEventCount();
        for (int32 index = 0; index < eventCount; ++index) {
            MidiEvent midi;
            if (noteEvent(data.inputEvents, index, midi)) run.add(midi);
        }
    }
    run.finish();
    // Clears all silence bits, so the host treats every output channel as possibly carrying sound.
    if (frames > 0) data.outputs[0].silenceFlags = 0;
    // Outputs are reported after the run so that they reflect this block's result.
    reportOutputs(data.outputParameterChanges);
    return kResultOk;
}

void Component::applyParameterChanges(IParameterChanges* changes) noexcept {
    if (changes == nullptr) return;
    const int32 queueCount = changes->getParameterCount();
    for (int32 queueIndex = 0; queueIndex < queueCount; ++queueIndex) {
        IParamValueQueue* queue = changes->getParameterData(queueIndex);
        if (queue == nullptr) continue;
        const ParamID id = queue->getParameterId();
        // Testing the lower bound first keeps the unsigned subtraction from wrapping; e.g. id
        // kFirstPluginParameterId + 3 maps to index 3.
        if (id < kFirstPluginParameterId ||
            id - kFirstPluginParameterId >= instance_.parameterCount())
            continue;  // the read-only ids and unknown ids
        const uint32_t index = id - kFirstPluginParameterId;
        const Parameter& parameter = instance_.parameter(index);
        // Output parameters are written by the plug-in, so host writes to them are dropped.
        if ((parameter.hints & kParameterIsOutput) != 0) continue;
        const int32 pointCount = queue->getPointCount();
        for (int32 point = 0; point < pointCount; ++point) {
            int32 offset = 0;
            ParamValue normalised = 0.0;
            if (queue->getPoint(point, offset, normalised) != kResultOk) continue;
            // Re-read for each point, since the previous point may have just changed the value.
            const double current =
                normalisedFromPlain(parameter, instance_.getParameterValue(index));
            // Points rejected by hostValueChanges against the current value are skipped, so they
            // cause no setParameterValue call.
            if (!hostValueChanges(parameter, current, normalised)) continue;
            const float plain = static_cast<float>(plainFromNormalised(parameter, normalised));
            instance_.setParameterValue(index, plain);
        }
    }
}

bool Component::noteEvent(IEventList* events, int32 index, MidiEvent& midi) noexcept {
    Event event{};
    // An event the list cannot return, or one from any bus other than 0, is dropped.
    if (events->getEvent(index, event) != kResultOk || event.busIndex != 0) return false;
    if (event.type == Event::kNoteOnEvent) {
        return noteMidiEvent(true, event.noteOn.channel, event.noteOn.pitch, event.noteOn.velocity,
                             frameOf(event.sampleOffset), midi);
    }
    if (event.type == Event::kNoteOffEvent) {
        return noteMidiEvent(false, event.noteOff.channel, event.noteOff.pitch,
                             event.noteOff.velocity, frameOf(event.sampleOffset), midi);
    }
    return false;  // the instrument plays notes only
}

void Component::reportOutputs(IParameterChanges* changes) noexcept {
    if (changes == nullptr) return;
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index) {
        const Parameter& parameter = instance_.parameter(index);
        if ((parameter.hints & kParameterIsOutput) == 0) continue;
        const double current = normalisedFromPlain(parameter, instance_.getParameterValue(index));
        // An unchanged value adds no queue, so a quiet block adds nothing to the output changes.
        if (!outputValueChanged(lastReported_[index], current)) continue;
        const ParamID id = index + kFirstPluginParameterId;
        int32 queueIndex = 0;
        IParamValueQueue* queue = changes->addParameterData(id, queueIndex);
        int32 pointIndex = 0;
        // Each value is written at offset 0; lastReported_ moves only when the point is accepted,
        // so a failed report is tried again on the next block.
        if (queue != nullptr && queue->addPoint(0, current, pointIndex) == kResultOk)
            lastReported_[index] = current;
    }
}

void Component::tellController(const char* messageId, double value) {
    if (peer_ == nullptr) return;
    // With no peer the message is never built; it carries the value as a float attribute.
    IMessage* message = createMessage(hostContext_, messageId, kTargetController);
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setFloat(kAttributeValue, value);
    sendMessage(peer_, message);
}

tresult Component::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // A second connect is refused until disconnect or terminate drops the first peer.
    if (peer_ != nullptr) return kResultFalse;
    peer_ = other;
    peer_->addRef();
    // The controller learns the current rate and latency at once.
    tellController(kMessageSampleRate, instance_.getSampleRate());
    tellController(kMessageLatency, instance_.getLatency());
    return kResultOk;
}

tresult Component::disconnect(IConnectionPoint* other) {
    // Only the connected peer can be disconnected; any other pointer is an invalid argument.
    if (other == nullptr || other != peer_) return kInvalidArgument;
    dropPeer();
    return kResultOk;
}

void Component::dropPeer() {
    if (peer_ != nullptr) peer_->release();
    peer_ = nullptr;
}

tresult Component::notify(IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    // A message whose target attribute is not kTargetComponent gets kResultFalse.
    if (messageInt(message, kAttributeTarget, 0) != kTargetComponent) return kResultFalse;
    // "midi" from an editor would go here; this instrument's editor sends none.
    return kResultOk;
}

tresult Component::getMidiControllerAssignment(int32, int16, CtrlNumber, ParamID&) {
    // Always returns kResultFalse, so the host maps no MIDI controller to any parameter and id is
    // left untouched.
    return kResultFalse;
}

}  // namespace kit::vst3
