// Kantorel: description, parameters and cells, and the processing cycle.
//
// One call of run, in this order:
//   1. stop switching: each stop cell that differs from the engine's applied flag is applied to
//      the held keys (voices started in ascending key order, or that stop's voices released);
//   2. volume: the volume cell is copied into the engine, unsmoothed;
//   3. room: rebuilt when the switch differs or the size moved by 0.5 or more; in real-time
//      processing a switch-on or a new size is built by the room builder's worker and lands at
//      the first block that starts roomChangeDelayFrames or more after the block that saw it,
//      the old room playing until then (a late build is waited for there). A change seen while
//      one is on its way waits for it to land and is then compared with the landed room, so a
//      sweep gives the same rooms at the same frames on every run. Switching off is immediate;
//   4. events, in the order given: audio is rendered up to each event's frame (clamped to the
//      block; an out-of-order frame acts at the current position), then the event acts;
//   5. the rest of the block is rendered;
//   6. the number of held keys is published.
// Each input cell is loaded once per block, so a write landing mid-block counts from the next.
#include "kantorel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kantorel_identity.hpp"

namespace kantorel {

static_assert(parameter_hint::kAutomatable == kit::kParameterIsAutomatable &&
                  parameter_hint::kBoolean == kit::kParameterIsBoolean &&
                  parameter_hint::kInteger == kit::kParameterIsInteger &&
                  parameter_hint::kOutput == kit::kParameterIsOutput,
              "the table's hint bits are the kit's");

namespace {

constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusNoteOn = 0x90;
constexpr uint8_t kStatusController = 0xB0;
constexpr uint8_t kControllerAllSoundOff = 120;
constexpr uint8_t kControllerAllNotesOff = 123;

// The stop parameters' indices, kParameterFirstStop onwards, in stop-table order.
constexpr uint32_t kParameterStopsEnd = kParameterFirstStop + static_cast<uint32_t>(kStopCount);

}  // namespace

MidiAction decodeMidiEvent(const kit::MidiEvent& event) noexcept {
    if (event.size > 3) return {};
    const uint8_t status = event.data[0] & 0xF0;
    const uint8_t number = event.data[1] & 0x7F;
    const uint8_t velocity = event.data[2] & 0x7F;
    switch (status) {
    case kStatusNoteOn:
        return {velocity != 0 ? MidiAction::Kind::noteOn : MidiAction::Kind::noteOff, number};
    case kStatusNoteOff: return {MidiAction::Kind::noteOff, number};
    case kStatusController:
        // Both are a normal release of every held key: all-sound-off is not a cut here.
        if (number == kControllerAllNotesOff || number == kControllerAllSoundOff)
            return {MidiAction::Kind::allNotesOff, 0};
        return {};
    default: return {};
    }
}

Kantorel::Kantorel() : kit::Plugin(kParameterCount, 0, 0) {
    // The parameter table's defaults are the one source of the initial settings: written into
    // the cells as a host's values would be, and handed to the engine by the same rules, whose
    // flags give the stop parameters their defaults when they are described.
    for (const ParameterSpec& row : kParameterTable)
        if (!row.isOutput()) setParameterValue(row.index, row.defaultValue);
    setEngineDefaults();
}

// The cells' rules applied to the table's defaults: a switch is on above 0.5, the volume is a
// gain of value x 0.01, the size is brought into range. resetToActivation sets them again while
// the cells keep what the host gave.
void Kantorel::setEngineDefaults() noexcept {
    const auto switchedOn = [](uint32_t index) {
        return kParameterTable[index].defaultValue > 0.5f;
    };
    for (int stop = 0; stop < kStopCount; ++stop)
        engine_.stopEngaged[stop] = switchedOn(kParameterFirstStop + stop);
    engine_.volume = kParameterTable[kParameterVolume].defaultValue * 0.01f;
    engine_.reverb.enabled = switchedOn(kParameterReverbOn);
    engine_.reverb.size = roomSizeInRange(kParameterTable[kParameterReverbSize].defaultValue);
}

Kantorel::~Kantorel() = default;

const char* Kantorel::getMaker() const { return kIdentity.brand; }
const char* Kantorel::getHomePage() const { return kIdentity.homePage; }

void Kantorel::initParameter(uint32_t index, kit::Parameter& parameter) {
    if (index >= kParameterCount) return;
    const ParameterSpec& row = kParameterTable[index];
    parameter.hints = row.hints;
    parameter.name = row.displayName();
    parameter.symbol = std::string(row.symbol);
    parameter.unit = std::string(row.unit);
    parameter.ranges = {row.defaultValue, row.minimum, row.maximum};
    // A stop's default is the registration applied when it is described (the constructor's,
    // which the table's defaults state).
    if (row.isStop())
        parameter.ranges.def = engine_.stopEngaged[index - kParameterFirstStop] ? 1.0f : 0.0f;
}

float Kantorel::getParameterValue(uint32_t index) const {
    if (index < kParameterStopsEnd)
        return stopCells[index - kParameterFirstStop].load() ? 1.0f : 0.0f;
    switch (index) {
    case kParameterVolume: {
        const float gain = volumeCell.load();
        return gain * 100.0f;
    }
    case kParameterHeldNotes: return static_cast<float>(heldNotesCell.load());
    case kParameterReverbSize: return reverbSizeCell.load();
    case kParameterReverbOn: return reverbOnCell.load() ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

void Kantorel::setParameterValue(uint32_t index, float value) {
    // Strictly greater: 0.5 itself, and a NaN, switch off.
    if (index < kParameterStopsEnd) {
        stopCells[index - kParameterFirstStop].exchange(value > 0.5f);
        return;
    }
    switch (index) {
    case kParameterVolume: {
        const float gain = value * 0.01f;
        volumeCell.exchange(gain);
        break;
    }
    case kParameterReverbSize:
        // Kept exactly as given (a saved state may hold any float); the cycle brings it into
        // range when it applies it.
        reverbSizeCell.exchange(value);
        break;
    case kParameterReverbOn: reverbOnCell.exchange(value > 0.5f); break;
    default:  // the held-notes output and unknown indices ignore writes
        break;
    }
}

uint32_t Kantorel::getTailFrames() const {
    if (!reverbOnCell.load()) return 0;
    const int64_t frames =
        impulseResponseLength(roomSizeInRange(reverbSizeCell.load()), getSampleRate());
    return static_cast<uint32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
}

float Kantorel::volumeInRange(float gain) noexcept {
    // A damaged saved state can carry any float. A NaN or infinite volume would poison the
    // dynamics' state for good, so the engine gets silence until the cell is sane; a finite one
    // outside the declared range (1e9 would be +55 dBFS at the output) is held to it.
    if (!std::isfinite(gain)) return 0.0f;
    const ParameterSpec& row = kParameterTable[kParameterVolume];
    return std::clamp(gain, row.minimum * 0.01f, row.maximum * 0.01f);
}

bool Kantorel::roomDiffers(bool on, float size) const noexcept {
    const ConvolutionReverb& room = engine_.reverb;
    return on != room.enabled || std::fabs(size - room.size) >= 0.5f;
}

// The room the cells ask for is applied before the engine is prepared, by the rule of the cycle,
// and built by the preparation: the same room, and the same bits, as a first block would give
// offline, and in real-time processing the chosen room from the first frame (a restored project
// sounds as saved).
void Kantorel::applyCellsRoom() noexcept {
    const bool on = reverbOnCell.load();
    const float size = roomSizeInRange(reverbSizeCell.load());
    if (roomDiffers(on, size)) {
        engine_.reverb.enabled = on;
        engine_.reverb.size = size;
    }
}

void Kantorel::startStream() {
    enginePrepared_ = true;
    setLatency(latencyFrames(engine_));
    streamFrame_ = 0;
    roomChangePending_ = false;
    roomChangeDelayFrames_ = roomChangeDelayFrames(engine_.sampleRate);
    if (getProcessMode() == kit::ProcessMode::realtime && !roomBuilder_.isRunning())
        roomBuilder_.start(engine_.reverb, engine_.sampleRate);
}

void Kantorel::prepareEngine(double sampleRate) {
    roomBuilder_.stop();  // a build for the old rate or room is dropped
    applyCellsRoom();
    prepare(engine_, sampleRate);
    startStream();
}

void Kantorel::resetToActivation() {
    roomBuilder_.settle();  // the worker kept: a reset allocates no thread
    setEngineDefaults();
    engine_.voiceSeed = kInitialVoiceSeed;
    applyCellsRoom();
    restart(engine_);
    heldNotesCell.store(0);
    roomBuildsInCycle_ = 0;
    lateRoomBlocks_.store(0);
    startStream();
}

void Kantorel::activate() { prepareEngine(getSampleRate()); }

void Kantorel::deactivate() { roomBuilder_.stop(); }

void Kantorel::sampleRateChanged(double newSampleRate) { prepareEngine(newSampleRate); }

void Kantorel::startKey(int32_t key, int32_t stop) noexcept {
    // No voice is stolen: with a full pool the stop stays silent on this key.
    if (Voice* slot = firstFreeVoice(engine_)) startVoice(engine_, *slot, stop, key);
}

void Kantorel::releaseKey(int32_t key) noexcept {
    for (Voice& voice : engine_.voices)
        if (voice.active && !voice.releasing && voice.key == key) releaseVoice(voice);
}

void Kantorel::switchStops() noexcept {
    for (int32_t stop = 0; stop < kStopCount; ++stop) {
        const bool on = stopCells[stop].load();
        if (on == engine_.stopEngaged[stop]) continue;
        // Applied before any voice starts: voice start reads the registration.
        engine_.stopEngaged[stop] = on;
        if (on) {
            for (int32_t key = 0; key < 128; ++key)
                if (engine_.keyMap.held[key]) startKey(key, stop);
        } else {
            for (Voice& voice : engine_.voices)
                if (voice.active && !voice.releasing && voice.stop == stop && voice.key >= 0 &&
                    voice.key < 128 && engine_.keyMap.held[voice.key])
                    releaseVoice(voice);
        }
    }
}

void Kantorel::applyRoomSettings() {
    const bool on = reverbOnCell.load();
    // The cell keeps what the host gave; the room is built, and compared, with the size brought
    // into 0..100 so that a damaged value neither rebuilds every block nor makes an over-long
    // response.
    const float size = roomSizeInRange(reverbSizeCell.load());
    ConvolutionReverb& room = engine_.reverb;
    if (!roomBuilder_.isRunning()) {
        if (roomDiffers(on, size)) {
            rebuildRoom(room, on, size, engine_.sampleRate);  // allocates, by design
            if (on) ++roomBuildsInCycle_;
        }
        return;
    }
    // Real time. A change due at this block lands first; the cells are then compared with the
    // room as it now plays.
    if (roomChangePending_ && streamFrame_ >= roomLandingFrame_) {
        if (roomBuilder_.land(room)) lateRoomBlocks_.fetch_add(1);
        roomChangePending_ = false;
    } else {
        roomBuilder_.recycleStale();
    }
    if (!on) {
        // Switching off needs no build: only the gains change, at once; a change on its way is
        // dropped.
        if (roomChangePending_) roomBuilder_.cancel();
        roomChangePending_ = false;
        if (roomDiffers(on, size)) rebuildRoom(room, false, size, engine_.sampleRate);
        return;
    }
    if (!roomChangePending_ && roomDiffers(on, size)) {
        roomBuilder_.request(size);
        roomChangePending_ = true;
        roomLandingFrame_ = streamFrame_ + roomChangeDelayFrames_;
    }
}

void Kantorel::handleEvent(MidiAction action) noexcept {
    const int32_t note = action.note;
    switch (action.kind) {
    case MidiAction::Kind::noteOn:
        if (engine_.keyMap.held[note]) return;  // a second note-on of a held key starts nothing
        engine_.keyMap.held[note] = 1;
        for (int32_t stop = 0; stop < kStopCount; ++stop)
            if (engine_.stopEngaged[stop]) startKey(note, stop);
        return;
    case MidiAction::Kind::noteOff:
        if (!engine_.keyMap.held[note]) return;
        engine_.keyMap.held[note] = 0;
        releaseKey(note);
        return;
    case MidiAction::Kind::allNotesOff:
        for (int32_t key = 0; key < 128; ++key) {
            if (!engine_.keyMap.held[key]) continue;
            engine_.keyMap.held[key] = 0;
            releaseKey(key);
        }
        return;
    case MidiAction::Kind::ignore: return;
    }
}

void Kantorel::run(const float** /*inputs*/, float** outputs, uint32_t frames,
                   const kit::MidiEvent* midiEvents, uint32_t midiEventCount) {
    float* left = outputs[0];
    float* right = outputs[1];
    if (!enginePrepared_) {
        // A host that runs before activating gets silence rather than an unprepared engine.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }

    switchStops();

    engine_.volume = volumeInRange(volumeCell.load());

    applyRoomSettings();

    uint32_t position = 0;
    for (uint32_t index = 0; index < midiEventCount; ++index) {
        const kit::MidiEvent& event = midiEvents[index];
        if (event.size > 3) continue;  // neither splits the block nor acts
        const uint32_t target = std::min(event.frame, frames);
        if (position < target) {
            render(engine_, left + position, right + position, target - position);
            position = target;
        }
        handleEvent(decodeMidiEvent(event));
    }
    if (position < frames) render(engine_, left + position, right + position, frames - position);

    heldNotesCell.store(heldKeyCount(engine_.keyMap));
    streamFrame_ += frames;
}

}  // namespace kantorel

kit::Plugin* kit::createPlugin() { return new kantorel::Kantorel(); }
