// One CLAP plug-in instance (see instance.hpp for its threads and the order of one cycle).
#include "instance.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "editor.hpp"
#include "host_values.hpp"
#include "note_event.hpp"
#include "parted_run.hpp"
#include "state_chunk.hpp"

namespace kit::clap {

namespace {

// Control-change number that reset() sends with status byte 0xB0 (control change on MIDI channel
// 1), which in MIDI is All Notes Off.
constexpr uint8_t kControllerAllNotesOff = 123;

// Gives null when there is no host or it has no lookup function; callers still check each function
// pointer in the record they get back.
template <typename Extension>
const Extension* hostExtension(const Host* host, const char* id) {
    if (host == nullptr || host->getExtension == nullptr) return nullptr;
    return static_cast<const Extension*>(host->getExtension(host, id));
}

// The event at `index`, when it is one of the core events and at least as long as `Record`.
template <typename Record>
const Record* coreEvent(const EventHeader* header) {
    // Events of another space, or shorter than Record, are refused before the cast, so no field of
    // Record is read past what the host handed over.
    if (header == nullptr || header->spaceId != kCoreEventSpace || header->size < sizeof(Record))
        return nullptr;
    return reinterpret_cast<const Record*>(header);
}

// The list must not be null; loops bounded by eventCount, which gives 0 for a null list, never get
// here with one.
const EventHeader* eventAt(const InputEvents* events, uint32_t index) {
    return events->get != nullptr ? events->get(events, index) : nullptr;
}

uint32_t eventCount(const InputEvents* events) {
    return events != nullptr && events->size != nullptr ? events->size(events) : 0;
}

// False when the host gave no list, or its list refused the event (for example when full);
// reportToHost then keeps the event for a later call.
bool push(const OutputEvents* out, const EventHeader& event) {
    return out != nullptr && out->tryPush != nullptr && out->tryPush(out, &event);
}

ParamValueEvent valueEvent(uint32_t index, double value) {
    ParamValueEvent event{};
    // Time 0 and no flags: the value counts from the block's first frame.
    event.header = {sizeof(ParamValueEvent), 0, kCoreEventSpace, event_type::kParamValue, 0};
    event.paramId = index;
    // In CLAP, -1 for note id, port, channel and key is the wildcard: the value applies to the
    // whole parameter, not to one voice.
    event.noteId = -1;
    event.portIndex = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

ParamGestureEvent gestureEvent(uint32_t index, bool begin) {
    ParamGestureEvent event{};
    event.header = {sizeof(ParamGestureEvent), 0, kCoreEventSpace,
                    begin ? event_type::kParamGestureBegin : event_type::kParamGestureEnd, 0};
    event.paramId = index;
    return event;
}

// Copies `text` into a host's fixed field, cut at a character boundary when it is too long.
template <size_t Capacity>
void copyName(char (&field)[Capacity], const std::string& text) {
    // Example: Capacity 8 and "abcdefé" (eight bytes, é being 0xC3 0xA9): length starts at 7,
    // text[7] is the continuation byte 0xA9, so length drops to 6 and "abcdef" is copied.
    size_t length = std::min(text.size(), Capacity - 1);
    while (length > 0 && length < text.size() &&
           (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80)
        --length;  // never half a UTF-8 character
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

// lastReported_ gets one slot per parameter here and reportToHost indexes it by parameter, so the
// parameter count must not change afterwards.
Instance::Instance(const Host* host, const PluginDescriptor* descriptor, const Plugin& functions)
    : record_(functions),
      host_(host),
      midiEvents_(kMaxMidiEvents),
      lastReported_(instance_.parameterCount()) {
    // The record carries a pointer back to this object, so the C entry points can reach the
    // instance from the Plugin pointer the host passes.
    record_.descriptor = descriptor;
    record_.pluginData = this;
    instance_.setProcessMode(renderMode_);
}

Instance::~Instance() {
    editor_.reset();  // the editor goes before the plug-in object it reads
    // Deactivating an inactive plug-in is left to the plug-in object; pluginDestroy expects the
    // host to have deactivated it already.
    instance_.deactivate();
}

bool Instance::init() {
    threads_.bind(host_);
    threads_.expect(ThreadTag::main);
    // Looked up once; each may be null, and every later use checks both the record and the
    // function it calls.
    hostParams_ = hostExtension<HostParams>(host_, kExtParams);
    hostLatency_ = hostExtension<HostLatency>(host_, kExtLatency);
    hostTail_ = hostExtension<HostTail>(host_, kExtTail);
    return true;
}

bool Instance::activate(double sampleRate, uint32_t maxFrames) {
    threads_.expect(ThreadTag::main);
    // Written as a negated range test so a NaN rate fails too: every comparison with NaN is false.
    // An instance that is already active is refused as well.
    if (instance_.isActive() || !(sampleRate >= 1.0 && sampleRate <= 1.0e7)) return false;
    // Inactive, so the plug-in is not told now: activation prepares it for the new rate.
    instance_.setBufferSize(maxFrames, false);
    instance_.setSampleRate(sampleRate, false);
    instance_.setProcessMode(renderMode_);
    instance_.activate();  // prepares the engine and reports the latency
    // Outputs are taken as reported at their current values, so the first process reports only
    // changes made after activation.
    forgetReportedOutputs();
    reportedTail_ = tail();
    // The host hears of latency only when it differs from the last value reported, not at every
    // activation.
    if (instance_.getLatency() != reportedLatency_) {
        reportedLatency_ = instance_.getLatency();
        if (hostLatency_ != nullptr && hostLatency_->changed != nullptr)
            hostLatency_->changed(host_);
    }
    return true;
}

void Instance::deactivate() {
    threads_.expect(ThreadTag::main);
    // Cleared so that editor edits again ask the host for a flush instead of waiting for a process
    // call.
    processing_.store(false);
    instance_.deactivate();
}

bool Instance::startProcessing() {
    threads_.expect(ThreadTag::audio);
    if (!instance_.isActive()) return false;
    processing_.store(true);
    return true;
}

void Instance::stopProcessing() {
    threads_.expect(ThreadTag::audio);
    processing_.store(false);
}

void Instance::reset() {
    threads_.expect(ThreadTag::audio);
    if (!instance_.isActive()) return;
    // Every held key gets its normal release, through the same cycle, without rendering and
    // without the allocation a new preparation would make on this thread.
    kit::MidiEvent allNotesOff;
    allNotesOff.size = 3;
    allNotesOff.data[0] = 0xB0;
    allNotesOff.data[1] = kControllerAllNotesOff;
    // Both channels point at one dummy sample and zero frames are run: only the event takes
    // effect.
    float silence[1] = {0.0f};
    float* channels[2] = {silence, silence};
    instance_.run(nullptr, channels, 0, &allNotesOff, 1);
}

int32_t Instance::process(const Process& process) {
    threads_.expect(ThreadTag::audio);
    const uint32_t frames = process.framesCount;
    // A block of 0 frames (a parameter and event flush) needs no buffers; the plug-in writes
    // nothing.
    float silence[1] = {0.0f};
    float* channels[2] = {silence, silence};
    if (frames > 0) {
        // The one output port must have at least two channels of 32-bit buffers; a 64-bit-only
        // buffer gives an error.
        const AudioBuffer* bus = process.audioOutputsCount >= 1 ? process.audioOutputs : nullptr;
        if (bus == nullptr || bus->channelCount < 2 || bus->data32 == nullptr ||
            bus->data32[0] == nullptr || bus->data32[1] == nullptr)
            return process_status::kError;
        channels[0] = bus->data32[0];
        channels[1] = bus->data32[1];
    }
    if (!instance_.isActive()) {
        // Called before activation: the host gets silence and an error, the plug-in nothing.
        if (frames > 0)
            for (float* channel : channels) std::fill_n(channel, frames, 0.0f);
        return process_status::kError;
    }

    // Every parameter event in the block is applied before any note is handed on, so a value takes
    // effect from the block's start, not at its time stamp.
    applyParameterEvents(process.inEvents);
    PartedRun run(instance_, channels, frames, midiEvents_.data(), kMaxMidiEvents);
    const uint32_t count = eventCount(process.inEvents);
    for (uint32_t index = 0; index < count; ++index) {
        const EventHeader* header = eventAt(process.inEvents, index);
        kit::MidiEvent midi;
        // Note and MIDI events are handed on in list order; parameter events were already taken,
        // and noteEvent refuses them.
        if (header != nullptr && header->spaceId == kCoreEventSpace && noteEvent(*header, midi))
            run.add(midi);
    }
    run.finish();
    // A mask of 0 tells the host that no output channel is constant.
    if (frames > 0) process.audioOutputs[0].constantMask = 0;

    // After rendering, so output values computed in this block are reported in it.
    reportToHost(process.outEvents);
    const uint32_t tailNow = tail();
    if (tailNow != reportedTail_) {
        reportedTail_ = tailNow;
        if (hostTail_ != nullptr && hostTail_->changed != nullptr) hostTail_->changed(host_);
    }
    return process_status::kContinue;
}

// Also the answer to the requestCallback that reportToHost makes when an output changes.
void Instance::onMainThread() {
    threads_.expect(ThreadTag::main);
    if (editor_ != nullptr) editor_->refresh();
}

// --- Events -------------------------------------------------------------------------------------

bool Instance::noteEvent(const EventHeader& header, kit::MidiEvent& midi) const noexcept {
    switch (header.type) {
    case event_type::kNoteOn:
    case event_type::kNoteOff: {
        const NoteEvent* note = coreEvent<NoteEvent>(&header);
        // Only notes for the single note port (index 0) are played.
        if (note == nullptr || note->portIndex != 0) return false;
        return noteMidiEvent(header.type == event_type::kNoteOn, note->channel, note->key,
                             note->velocity, header.time, midi);
    }
    case event_type::kMidi: {
        const RawMidiEvent* bytes = coreEvent<RawMidiEvent>(&header);
        if (bytes == nullptr || bytes->portIndex != 0) return false;
        midi.frame = header.time;
        // Always three bytes, whatever the status; the fourth is zeroed and there is no extended
        // data.
        midi.size = 3;
        std::memcpy(midi.data, bytes->data, 3);
        midi.data[3] = 0;
        midi.dataExt = nullptr;
        return true;
    }
    default: return false;  // choke, expressions, SysEx, MIDI 2 and the rest: not played here
    }
}

// --- Parameters ---------------------------------------------------------------------------------

const Parameter* Instance::parameter(Id id) const noexcept {
    // A parameter's id is its index; any id at or above the count gives null.
    return id < instance_.parameterCount() ? &instance_.parameters()[id] : nullptr;
}

void Instance::applyHostValue(Id id, double value) noexcept {
    const Parameter* target = parameter(id);
    // Unknown ids, the outputs (read-only) and values that are no number change nothing.
    if (target == nullptr || (target->hints & kParameterIsOutput) != 0 || std::isnan(value)) return;
    // The comparison is made in normalised terms on the clamped value, so repeated automation of a
    // value already set leaves the plug-in untouched.
    const double plain = plainInRange(*target, value);
    const double current = normalisedFromPlain(*target, instance_.getParameterValue(id));
    if (!hostValueChanges(*target, current, normalisedFromPlain(*target, plain))) return;
    instance_.setParameterValue(id, static_cast<float>(plain));
}

void Instance::applyParameterEvents(const InputEvents* events) noexcept {
    const uint32_t count = eventCount(events);
    for (uint32_t index = 0; index < count; ++index) {
        const EventHeader* header = eventAt(events, index);
        // Only value events here; notes are taken in process's own loop.
        if (header == nullptr || header->type != event_type::kParamValue) continue;
        if (const ParamValueEvent* event = coreEvent<ParamValueEvent>(header))
            applyHostValue(event->paramId, event->value);
    }
}

void Instance::forgetReportedOutputs() noexcept {
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index)
        lastReported_[index] =
            normalisedFromPlain(instance_.parameter(index), instance_.getParameterValue(index));
}

void Instance::reportToHost(const OutputEvents* out) noexcept {
    if (out == nullptr || out->tryPush == nullptr) return;  // kept for a call that has a list
    // Edits go out in the order queued (begin, values, end); stopping at the first refusal keeps
    // that order across calls.
    while (const Edit* edit = edits_.front()) {
        const bool sent =
            edit->kind == Edit::Kind::value
                ? push(out, valueEvent(edit->index, edit->value).header)
                : push(out, gestureEvent(edit->index, edit->kind == Edit::Kind::begin).header);
        if (!sent) break;  // the host's list is full: the rest go next time
        edits_.pop();
    }
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index) {
        const Parameter& output = instance_.parameter(index);
        if ((output.hints & kParameterIsOutput) == 0) continue;
        const float plain = instance_.getParameterValue(index);
        const double current = normalisedFromPlain(output, plain);
        if (!outputValueChanged(lastReported_[index], current)) continue;
        // On a refused push lastReported_ stays put, so the same change is tried again at the next
        // call.
        if (!push(out, valueEvent(index, plain).header)) continue;
        lastReported_[index] = current;
        // The editor shows outputs too; a host that gives it no timer calls it back for them.
        if (host_->requestCallback != nullptr) host_->requestCallback(host_);
    }
}

bool Instance::parameterInfo(uint32_t index, ParamInfo& info) const {
    threads_.expect(ThreadTag::main);
    const Parameter* source = parameter(index);
    if (source == nullptr) return false;
    info = ParamInfo{};
    info.id = index;
    // Booleans and integers are stepped; an output is read-only and never automatable, whatever
    // its hints say.
    if ((source->hints & (kParameterIsBoolean | kParameterIsInteger)) != 0)
        info.flags |= param_flag::kIsStepped;
    if ((source->hints & kParameterIsOutput) != 0)
        info.flags |= param_flag::kIsReadOnly;
    else if ((source->hints & kParameterIsAutomatable) != 0)
        info.flags |= param_flag::kIsAutomatable;
    copyName(info.name, source->name);
    info.minValue = source->ranges.min;
    info.maxValue = source->ranges.max;
    info.defaultValue = source->ranges.def;
    return true;
}

bool Instance::parameterValue(Id id, double& value) const {
    threads_.expect(ThreadTag::main);
    if (parameter(id) == nullptr) return false;
    // The plain value, in the parameter's own range, as the ranges given by parameterInfo.
    value = instance_.getParameterValue(id);
    return true;
}

bool Instance::valueToText(Id id, double value, char* text, uint32_t capacity) const {
    threads_.expect(ThreadTag::main);
    const Parameter* source = parameter(id);
    if (source == nullptr || text == nullptr || capacity == 0 || std::isnan(value)) return false;
    // The text of the value the plug-in would be given: in range, snapped, rounded.
    const std::string shown = parameterValueText(*source, plainInRange(*source, value));
    // Text too long for the host's buffer is refused rather than cut; the copy includes the
    // terminating zero.
    if (shown.size() >= capacity) return false;
    std::memcpy(text, shown.c_str(), shown.size() + 1);
    return true;
}

bool Instance::textToValue(Id id, const char* text, double& value) const {
    threads_.expect(ThreadTag::main);
    const Parameter* source = parameter(id);
    if (source == nullptr || text == nullptr) return false;
    const std::optional<double> plain = valueFromText(text);
    if (!plain) return false;
    // Clamped to the range but not snapped; applyHostValue does the rest when the value arrives.
    value = std::clamp(*plain, static_cast<double>(source->ranges.min),
                       static_cast<double>(source->ranges.max));
    return true;
}

void Instance::flush(const InputEvents* in, const OutputEvents* out) {
    // The expected thread follows the activation state, as the extension's thread tag says.
    threads_.expect(instance_.isActive() ? ThreadTag::audio : ThreadTag::main);
    applyParameterEvents(in);
    reportToHost(out);
}

void Instance::editParameter(uint32_t index, bool started) {
    threads_.expect(ThreadTag::main);
    if (parameter(index) == nullptr) return;
    // A gesture carries no value; the 0.0 is unused.
    edits_.push({started ? Edit::Kind::begin : Edit::Kind::end, index, 0.0});
    // While processing, the next process call sends the queue; otherwise the host is asked for a
    // flush, which reaches reportToHost.
    if (!processing_.load() && hostParams_ != nullptr && hostParams_->requestFlush != nullptr)
        hostParams_->requestFlush(host_);
}

void Instance::setParameterFromEditor(uint32_t index, float plain) {
    threads_.expect(ThreadTag::main);
    const Parameter* target = parameter(index);
    if (target == nullptr || (target->hints & kParameterIsOutput) != 0) return;
    // Applied to the plug-in at once, then queued for the host as an edit.
    instance_.setParameterValue(index, plain);
    edits_.push({Edit::Kind::value, index, plain});
    if (!processing_.load() && hostParams_ != nullptr && hostParams_->requestFlush != nullptr)
        hostParams_->requestFlush(host_);
}

// --- State, render mode, editor -----------------------------------------------------------------

bool Instance::saveState(const OutputStream& stream) {
    threads_.expect(ThreadTag::main);
    if (stream.write == nullptr) return false;
    return writeStateChunk(instance_,
                           [&stream](const uint8_t* data, int32_t size, int32_t* written) {
                               // A negative count or more bytes than asked is an error; a short
                               // write reports its count through written.
                               const int64_t count = stream.write(&stream, data, size);
                               if (count < 0 || count > size) return int32_t{-1};
                               *written = static_cast<int32_t>(count);
                               return int32_t{0};
                           })
        .ok();
}

bool Instance::loadState(const InputStream& stream) {
    threads_.expect(ThreadTag::main);
    if (stream.read == nullptr) return false;
    const StateChunkResult result =
        readStateChunk(instance_, [&stream](uint8_t* buffer, int32_t capacity, int32_t* read) {
            const int64_t count = stream.read(&stream, buffer, capacity);
            if (count < 0 || count > capacity) return int32_t{-1};
            *read = static_cast<int32_t>(count);
            return int32_t{0};
        });
    // A damaged chunk keeps the values applied before the fault: the host hears of them too.
    if (result.appliedCount > 0 && hostParams_ != nullptr && hostParams_->rescan != nullptr)
        hostParams_->rescan(host_, param_rescan::kValues);
    // The editor is brought up to date at once rather than at its next tick.
    if (editor_ != nullptr) editor_->refresh();
    return result.ok();
}

bool Instance::setRenderMode(int32_t mode) {
    threads_.expect(ThreadTag::main);
    if (mode != render_mode::kRealtime && mode != render_mode::kOffline) return false;
    renderMode_ = mode == render_mode::kOffline ? ProcessMode::offline : ProcessMode::realtime;
    // An inactive plug-in takes the mode now; an active one keeps its mode until reactivated, so a
    // restart is requested only when the modes differ.
    if (!instance_.isActive())
        instance_.setProcessMode(renderMode_);
    else if (renderMode_ != instance_.getProcessMode() && host_->requestRestart != nullptr)
        host_->requestRestart(host_);  // the plug-in takes a mode when it activates
    return true;
}

Editor* Instance::editor() {
    threads_.expect(ThreadTag::main);
    // Made on the first editor call; stays null when Editor::make gives none, and the gui
    // functions then refuse.
    if (editor_ == nullptr) editor_ = Editor::make(*this);
    return editor_.get();
}

}  // namespace kit::clap
