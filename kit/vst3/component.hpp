// The VST3 component: the processing side of one instance. It owns its own plug-in object
// through kit::PluginInstance, offers one stereo output bus and one event input bus, and reads
// and writes the saved-state chunk.
//
// One processing cycle (process), in this order:
//   1. refuse what cannot be processed (inactive, 64-bit samples, missing output buffers) before
//      anything is applied;
//   2. the block's parameter changes, normalised -> plain, each queue's points in order, skipping
//      values that would not change the parameter;
//   3. note-on / note-off events of event bus 0 turned into MIDI bytes at their sample offsets;
//   4. the plug-in's run over the whole block;
//   5. output parameters (the held-notes count) reported when they moved by at least the
//      single-precision epsilon, normalised over their range.
#pragma once

#include <bit>
#include <vector>

#include "plugin.hpp"
#include "vst3_controller.hpp"
#include "vst3_util.hpp"

namespace kit::vst3 {

class Component final : public IComponent,
                        public IAudioProcessor,
                        public IConnectionPoint,
                        public IMidiMapping {
public:
    // Most note events one call of the plug-in's run carries. A block with more is run in parts,
    // each part ending where its next event acts, so that every event the host sends acts.
    static constexpr size_t kMaxMidiEvents = 2048;
    // The output bus has one layout, stereo: the module refuses to load for a plug-in whose
    // identity names another channel count (initModule).
    static constexpr uint32_t kOutputChannels = std::popcount(kStereo);

    Component();  // [UI thread] creates the plug-in object

    // FUnknown [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override;

    // IPluginBase [UI thread]
    tresult KIT_VST3_API initialize(FUnknown* context) override;
    tresult KIT_VST3_API terminate() override;

    // IComponent [UI thread]
    tresult KIT_VST3_API getControllerClassId(TUID classId) override;
    tresult KIT_VST3_API setIoMode(IoMode mode) override;
    int32 KIT_VST3_API getBusCount(MediaType type, BusDirection direction) override;
    tresult KIT_VST3_API getBusInfo(MediaType type, BusDirection direction, int32 index,
                                    BusInfo& bus) override;
    tresult KIT_VST3_API getRoutingInfo(RoutingInfo& in, RoutingInfo& out) override;
    tresult KIT_VST3_API activateBus(MediaType type, BusDirection direction, int32 index,
                                     TBool state) override;
    // [activation; never during process]
    tresult KIT_VST3_API setActive(TBool state) override;
    // [UI thread; may overlap process: values reach the plug-in through its atomic cells]
    tresult KIT_VST3_API setState(IBStream* state) override;
    tresult KIT_VST3_API getState(IBStream* state) override;

    // IAudioProcessor
    // [UI thread, inactive]
    tresult KIT_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                            SpeakerArrangement* outputs, int32 numOuts) override;
    tresult KIT_VST3_API getBusArrangement(BusDirection direction, int32 index,
                                           SpeakerArrangement& arrangement) override;
    // [any thread]
    tresult KIT_VST3_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 KIT_VST3_API getLatencySamples() override;
    // [UI thread, inactive]
    tresult KIT_VST3_API setupProcessing(ProcessSetup& setup) override;
    // [audio thread or UI thread, active]
    tresult KIT_VST3_API setProcessing(TBool state) override;
    // [audio thread, active]
    tresult KIT_VST3_API process(ProcessData& data) override;
    // [any thread]
    uint32 KIT_VST3_API getTailSamples() override { return 0; }

    // IConnectionPoint [UI thread]
    tresult KIT_VST3_API connect(IConnectionPoint* other) override;
    tresult KIT_VST3_API disconnect(IConnectionPoint* other) override;
    tresult KIT_VST3_API notify(IMessage* message) override;

    // IMidiMapping [UI thread] no MIDI controller is mapped to any parameter.
    tresult KIT_VST3_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                     CtrlNumber midiControllerNumber,
                                                     ParamID& id) override;

    // [tests, benchmarks; never during process] The plug-in object this component runs, for
    // the figures and the voices a soak or a benchmark looks at. No part of the interface.
    PluginInstance& pluginInstance() noexcept { return instance_; }
    const PluginInstance& pluginInstance() const noexcept { return instance_; }

private:
    ~Component();

    void applyParameterChanges(IParameterChanges* changes) noexcept;
    bool noteEvent(IEventList* events, int32 index, MidiEvent& midi) noexcept;
    void reportOutputs(IParameterChanges* changes) noexcept;
    void tellController(const char* messageId, double value);
    void dropPeer();

    RefCount refCount_;
    PluginInstance instance_;
    FUnknown* hostContext_ = nullptr;
    IConnectionPoint* peer_ = nullptr;
    bool eventInputActive_ = true;
    uint32_t reportedLatency_ = 0;
    std::vector<MidiEvent> midiEvents_;  // sized at construction, kMaxMidiEvents
    std::vector<double> lastReported_;   // per parameter: last output value sent to the host
};

}  // namespace kit::vst3
