// The VST3 binary interface, part 3: the edit controller, its parameters, the host's component
// handler and the MIDI-controller mapping. The view interfaces live with the editor.
// (Declarations only; see vst3_base.hpp.)
#pragma once

#include "vst3_processing.hpp"

namespace kit::vst3 {

using UnitID = int32;
using CtrlNumber = int16;
// Unit id 0, the root to which a parameter's unitId can point when it belongs to no other unit.
inline constexpr UnitID kRootUnitId = 0;

struct ParameterInfo {
    // Bit flags OR'ed into ParameterInfo::flags; bits 5 to 14 are unused here, so kIsProgramChange
    // is 0x8000 and kIsBypass is 0x10000.
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Number of discrete steps; in VST3, 0 means continuous and 1 an on/off switch.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
// Layout check: id is 4 bytes and the three 128-character UTF-16 strings are 256 bytes each, and
// stepCount adds 4, giving 776, already 8-aligned for the double; then 8 + 4 + 4 gives 792.
static_assert(sizeof(ParameterInfo) == 792);

// restartComponent flags.
inline constexpr int32 kReloadComponent = 1 << 0;
// These bits are OR'ed together into one restartComponent call, e.g. kParamValuesChanged |
// kLatencyChanged = 12.
inline constexpr int32 kIoChanged = 1 << 1;
inline constexpr int32 kParamValuesChanged = 1 << 2;
inline constexpr int32 kLatencyChanged = 1 << 3;
inline constexpr int32 kParamTitlesChanged = 1 << 4;

struct IComponentHandler : FUnknown {
    // One host-side gesture is beginEdit, then any number of performEdit calls with normalized
    // values, then endEdit for the same id.
    virtual tresult KIT_VST3_API beginEdit(ParamID id) = 0;
    virtual tresult KIT_VST3_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult KIT_VST3_API endEdit(ParamID id) = 0;
    virtual tresult KIT_VST3_API restartComponent(int32 flags) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

struct IPlugView;  // declared with the editor

struct IEditController : IPluginBase {
    // Receives the processing component's state so the controller can mirror it; setState and
    // getState carry the controller's own.
    virtual tresult KIT_VST3_API setComponentState(IBStream* state) = 0;
    virtual tresult KIT_VST3_API setState(IBStream* state) = 0;
    virtual tresult KIT_VST3_API getState(IBStream* state) = 0;
    virtual int32 KIT_VST3_API getParameterCount() = 0;
    // paramIndex runs from 0 to getParameterCount() - 1; the host indexes by position here but
    // addresses parameters by ParamID everywhere else.
    virtual tresult KIT_VST3_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult KIT_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                       String128 string) = 0;
    virtual tresult KIT_VST3_API getParamValueByString(ParamID id, TChar* string,
                                                       ParamValue& valueNormalized) = 0;
    virtual ParamValue KIT_VST3_API normalizedParamToPlain(ParamID id,
                                                           ParamValue valueNormalized) = 0;
    virtual ParamValue KIT_VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue KIT_VST3_API getParamNormalized(ParamID id) = 0;
    virtual tresult KIT_VST3_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult KIT_VST3_API setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* KIT_VST3_API createView(FIDString name) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

struct IMidiMapping : FUnknown {
    // The out-parameter id is meaningful only when the call returns kResultOk.
    virtual tresult KIT_VST3_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                             CtrlNumber midiControllerNumber,
                                                             ParamID& id) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

}  // namespace kit::vst3
