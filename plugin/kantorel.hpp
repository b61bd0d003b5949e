// Kantorel, the plug-in: what it tells the host, its twenty parameters and the atomic cells that
// carry them between threads, and the processing cycle that turns MIDI and parameter changes into
// work for the engine it owns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "organ_engine.hpp"
#include "parameters.hpp"
#include "plugin.hpp"
#include "room_builder.hpp"

namespace kantorel {

// What one MIDI event asks of the cycle, decoded apart from rendering so that the masking rules
// can be checked on their own.
struct MidiAction {
    enum class Kind : uint8_t { ignore, noteOn, noteOff, allNotesOff };
    Kind kind = Kind::ignore;
    uint8_t note = 0;  // 0..127; meaningful for noteOn and noteOff
};

// Reads only the size and the first three inline bytes; never the external data. Events longer
// than three bytes decode to ignore. The channel nibble is dropped, note and controller numbers
// are masked to 7 bits, velocity 0 on a note-on is a note-off, controllers 120 and 123 release
// every key. [any thread]
MidiAction decodeMidiEvent(const kit::MidiEvent& event) noexcept;

class Kantorel final : public kit::Plugin {
public:
    Kantorel();
    ~Kantorel() override;

    // Description. [any thread]
    const char* getMaker() const override;
    const char* getHomePage() const override;

    // [construction] builds strings; never called while processing.
    void initParameter(uint32_t index, kit::Parameter& parameter) override;
    // [any thread] one atomic load or exchange each; no lock, no allocation.
    float getParameterValue(uint32_t index) const override;
    void setParameterValue(uint32_t index, float value) override;

    // [activation; never during run] prepare the engine, with the room the cells ask for, and
    // report the latency; in real-time processing also start the room builder.
    void activate() override;
    void sampleRateChanged(double newSampleRate) override;
    // [activation; never during run] stops the room builder.
    void deactivate() override;
    // [any thread] the length of the room's response for the switch and size in the cells at
    // the current rate: the room the cycle plays, or is about to build. 0 with the room off.
    uint32_t getTailFrames() const override;
    // [audio thread]
    void run(const float** inputs, float** outputs, uint32_t frames,
             const kit::MidiEvent* midiEvents, uint32_t midiEventCount) override;

    // The engine, for tests and tools that inspect voices and keys. Touch it only where the
    // cycle could not be running (same thread as run, or before activation).
    OrganEngine& engine() noexcept { return engine_; }
    const OrganEngine& engine() const noexcept { return engine_; }
    // The room builder of real-time processing, for tests that follow the hand-over.
    RoomBuilder& roomBuilder() noexcept { return roomBuilder_; }
    // Room builds the cycle has run itself, synchronously (offline processing). [audio thread]
    uint64_t roomBuildsInCycle() const noexcept { return roomBuildsInCycle_; }
    // Real-time processing: blocks in which a room change was due but its build not finished,
    // so that the cycle waited for the worker. [any thread]
    uint64_t lateRoomBlocks() const noexcept { return lateRoomBlocks_.load(); }
    // Real-time processing: whether a room change is on its way to the frame where it lands,
    // and the frames run since activation, which that frame is counted in. [audio thread]
    bool roomChangePending() const noexcept { return roomChangePending_; }
    uint64_t streamFrame() const noexcept { return streamFrame_; }

    // [tests, fuzzing; never during run] Makes an activated plug-in what a new instance with
    // the same cells is after its activation at this rate, keeping the wavetables that the
    // activation built: the registration, volume and voice seed of a new instance, voices and
    // keys gone, the dynamics and the room (the cells' room) afresh, nothing on its way.
    void resetToActivation();

private:
    static float volumeInRange(float gain) noexcept;
    void switchStops() noexcept;
    // Whether the room's applied switch and size differ from these by the cycle's rule.
    bool roomDiffers(bool on, float size) const noexcept;
    void applyRoomSettings();
    void handleEvent(MidiAction action) noexcept;
    void startKey(int32_t key, int32_t stop) noexcept;
    void releaseKey(int32_t key) noexcept;
    void prepareEngine(double sampleRate);
    void applyCellsRoom() noexcept;
    void startStream();
    void setEngineDefaults() noexcept;

    OrganEngine engine_;
    bool enginePrepared_ = false;
    uint64_t roomBuildsInCycle_ = 0;
    // Real-time processing: the worker that builds, and the change on its way. A change lands
    // at the first block that starts at or after landingFrame, counted in frames of the stream
    // since activation, so that where a room lands depends on the stream alone.
    RoomBuilder roomBuilder_;
    uint64_t streamFrame_ = 0;
    uint64_t roomChangeDelayFrames_ = 0;
    bool roomChangePending_ = false;
    uint64_t roomLandingFrame_ = 0;
    std::atomic<uint64_t> lateRoomBlocks_{0};

    // The cells: the only state shared between threads. Sequentially consistent loads and
    // exchanges, independent of one another.
    std::array<std::atomic<bool>, kStopCount> stopCells;
    std::atomic<float> volumeCell{0.0f};      // gain factor = host value x 0.01
    std::atomic<int32_t> heldNotesCell{0};    // written by the audio thread only
    std::atomic<float> reverbSizeCell{0.0f};  // exactly as the host gave it
    std::atomic<bool> reverbOnCell{false};
};

}  // namespace kantorel
