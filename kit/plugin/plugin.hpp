// Our plug-in kit: the base a plug-in derives from, its parameter records and MIDI events, and
// the host-side instance that every front end (VST3 component, offline renderer, tests) drives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin_identity.hpp"

namespace kit {

// Parameter hint bits.
inline constexpr uint32_t kParameterIsAutomatable = 0x01;
inline constexpr uint32_t kParameterIsBoolean = 0x02;
inline constexpr uint32_t kParameterIsInteger = 0x04;
inline constexpr uint32_t kParameterIsOutput = 0x10;
inline constexpr uint32_t kParameterIsTrigger = 0x20 | kParameterIsBoolean;

struct ParameterRanges {
    float def = 0.0f;
    float min = 0.0f;
    float max = 1.0f;
};

struct Parameter {
    uint32_t hints = 0x0;
    std::string name;
    std::string shortName;
    std::string symbol;
    std::string unit;
    std::string description;
    ParameterRanges ranges;
};

inline bool isSavedParameter(const Parameter& parameter) {
    return (parameter.hints & kParameterIsOutput) == 0 &&
           (parameter.hints & kParameterIsTrigger) != kParameterIsTrigger;
}

struct MidiEvent {
    static constexpr uint32_t kDataSize = 4;
    uint32_t frame = 0;                // offset within the block
    uint32_t size = 0;                 // bytes
    uint8_t data[kDataSize] = {};      // inline bytes for events of up to kDataSize bytes
    const uint8_t* dataExt = nullptr;  // larger events
};

// How the host processes: in real time (a live host; nothing may take longer than its block) or
// offline (exports, freezes, renders; a block may take as long as it needs).
enum class ProcessMode : uint8_t { realtime, offline };

class PluginInstance;

class Plugin {
public:
    // Programs and state keys are not offered by the kit: their counts must be 0.
    Plugin(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // [any thread] what the host last set up.
    double getSampleRate() const noexcept { return sampleRate_; }
    uint32_t getBufferSize() const noexcept { return bufferSize_; }
    // [any thread] how the host processes; changes only while inactive.
    ProcessMode getProcessMode() const noexcept { return processMode_; }
    // [activation or audio thread] tells the host the plug-in's latency in frames.
    void setLatency(uint32_t frames) noexcept { latency_ = frames; }

    // Description. [any thread] getName, getVersion and getUniqueId answer pluginIdentity()'s
    // by default.
    virtual const char* getName() const;
    virtual const char* getMaker() const = 0;
    virtual const char* getHomePage() const { return ""; }
    virtual uint32_t getVersion() const;  // (major << 16) | (minor << 8) | micro
    virtual int64_t getUniqueId() const;

    // [construction] fills the record for one index; called once per index.
    virtual void initParameter(uint32_t index, Parameter& parameter) = 0;
    // [any thread]
    virtual float getParameterValue(uint32_t index) const = 0;
    virtual void setParameterValue(uint32_t index, float value) = 0;

    // [activation; never during run]
    virtual void activate() {}
    virtual void deactivate() {}
    // [audio thread]
    virtual void run(const float** inputs, float** outputs, uint32_t frames,
                     const MidiEvent* midiEvents, uint32_t midiEventCount) = 0;
    // [any thread] How long the plug-in keeps sounding, in frames, once its notes are released
    // (a room's reverberation, say), so that hosts do not cut it off. 0 by default.
    virtual uint32_t getTailFrames() const { return 0; }

    // [activation; never during run]
    virtual void bufferSizeChanged(uint32_t newBufferSize) { (void)newBufferSize; }
    virtual void sampleRateChanged(double newSampleRate) { (void)newSampleRate; }

    uint32_t parameterCount() const noexcept { return parameterCount_; }

private:
    friend class PluginInstance;
    uint32_t parameterCount_;
    double sampleRate_ = 44100.0;
    uint32_t bufferSize_ = 512;
    uint32_t latency_ = 0;
    ProcessMode processMode_ = ProcessMode::offline;
};

// Defined by the plug-in: a new instance of it.
Plugin* createPlugin();

// The host side of one plug-in object: creates it, describes its parameters once, and forwards
// the host's calls, keeping activation and the sample rate consistent.
class PluginInstance {
public:
    // Creates the plug-in with createPlugin() and the given initial buffer size and rate.
    PluginInstance(uint32_t bufferSize = 512, double sampleRate = 44100.0);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    Plugin& plugin() noexcept { return *plugin_; }
    const Plugin& plugin() const noexcept { return *plugin_; }

    uint32_t parameterCount() const noexcept { return static_cast<uint32_t>(parameters_.size()); }
    const Parameter& parameter(uint32_t index) const { return parameters_.at(index); }
    const std::vector<Parameter>& parameters() const noexcept { return parameters_; }
    // Index of the parameter with a symbol, or -1.
    int32_t parameterIndex(const std::string& symbol) const;

    float getParameterValue(uint32_t index) const;        // [any thread]; 0 for a bad index
    void setParameterValue(uint32_t index, float value);  // [any thread]; ignores a bad index

    bool isActive() const noexcept { return active_; }
    void activate();    // [activation] no-op when active
    void deactivate();  // [activation] no-op when inactive
    // [activation] stores the rate; calls sampleRateChanged when it changed and notify is set.
    void setSampleRate(double sampleRate, bool notify = true);
    void setBufferSize(uint32_t bufferSize, bool notify = true);
    double getSampleRate() const noexcept { return plugin_->sampleRate_; }
    uint32_t getBufferSize() const noexcept { return plugin_->bufferSize_; }
    uint32_t getLatency() const noexcept { return plugin_->latency_; }
    // [activation, while inactive] Offline until set; the plug-in reads it when it activates.
    void setProcessMode(ProcessMode mode) noexcept { plugin_->processMode_ = mode; }
    ProcessMode getProcessMode() const noexcept { return plugin_->processMode_; }

    // [audio thread] precondition: active.
    void run(const float** inputs, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
             uint32_t midiEventCount);

private:
    std::unique_ptr<Plugin> plugin_;
    std::vector<Parameter> parameters_;
    bool active_ = false;
};

}  // namespace kit
