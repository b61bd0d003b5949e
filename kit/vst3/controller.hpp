// The VST3 edit controller: the host's view of the 23 parameters (three read-only ids, then
// plug-in index + 3), their normalised conversions, the component state read back into its own
// plug-in object, and the editor's line (editor_link.hpp). Its own plug-in object receives the
// same parameter values as the component's and never runs; output values (the held-notes count)
// are kept here as the host reports them.
#pragma once

#include <vector>

#include "editor_link.hpp"
#include "plugin.hpp"
#include "vst3_controller.hpp"
#include "vst3_util.hpp"

namespace kit::vst3 {

class Controller final : public IEditController, public IConnectionPoint, public IMidiMapping {
public:
    Controller();  // [UI thread] creates the plug-in object

    // FUnknown [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override;

    // IPluginBase [UI thread]
    tresult KIT_VST3_API initialize(FUnknown* context) override;
    tresult KIT_VST3_API terminate() override;

    // IEditController [UI thread]
    tresult KIT_VST3_API setComponentState(IBStream* state) override;
    tresult KIT_VST3_API setState(IBStream* state) override;
    tresult KIT_VST3_API getState(IBStream* state) override;
    int32 KIT_VST3_API getParameterCount() override;
    tresult KIT_VST3_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult KIT_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                               String128 string) override;
    tresult KIT_VST3_API getParamValueByString(ParamID id, TChar* string,
                                               ParamValue& valueNormalized) override;
    ParamValue KIT_VST3_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue KIT_VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue KIT_VST3_API getParamNormalized(ParamID id) override;
    tresult KIT_VST3_API setParamNormalized(ParamID id, ParamValue value) override;
    tresult KIT_VST3_API setComponentHandler(IComponentHandler* handler) override;
    // "editor" makes the view through createEditorView; any other name gets nullptr.
    IPlugView* KIT_VST3_API createView(FIDString name) override;

    // IConnectionPoint [UI thread]: the component, connected by the host. Each editor link has a
    // port of its own (controller.cpp), so that answers go back to the editor that asked.
    tresult KIT_VST3_API connect(IConnectionPoint* other) override;
    tresult KIT_VST3_API disconnect(IConnectionPoint* other) override;
    tresult KIT_VST3_API notify(IMessage* message) override;

    // IMidiMapping [UI thread] no MIDI controller is mapped to any parameter.
    tresult KIT_VST3_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                     CtrlNumber midiControllerNumber,
                                                     ParamID& id) override;

private:
    ~Controller();

    // The plug-in parameter behind a host id, or nullptr for the three read-only ids and
    // unknown ids.
    const Parameter* pluginParameter(ParamID id) const noexcept;
    double rangeMaximum(ParamID id) const noexcept;  // of the three read-only ids
    double readOnlyValue(ParamID id) const noexcept;
    float plainValue(uint32_t index) const;  // current plain value of a plug-in index
    void setPlainValue(uint32_t index, double normalised);

    class EditorPort;
    friend class EditorPort;
    tresult fromEditor(EditorLink* link, IMessage* message);
    void sendChanges(EditorLink* link, bool everything);
    void sendToEditor(EditorLink* link, const char* id, int64 hostId, double value);
    void forgetEditors();

    RefCount refCount_;
    PluginInstance instance_;
    FUnknown* hostContext_ = nullptr;
    IComponentHandler* handler_ = nullptr;
    IConnectionPoint* component_ = nullptr;
    std::vector<EditorPort*> editors_;  // one per view made by createView
    std::vector<float> outputValues_;   // per plug-in index; used for output parameters
    double sampleRate_;
    uint32_t latency_ = 0;
};

}  // namespace kit::vst3
