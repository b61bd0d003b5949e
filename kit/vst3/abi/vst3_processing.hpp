// The VST3 binary interface, part 2: the component and its buses, the audio processor, process
// setup and data, events and parameter changes. (Declarations only; see vst3_base.hpp.)
#pragma once

#include "vst3_base.hpp"

namespace kit::vst3 {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using TQuarterNotes = double;

// MediaType and BusDirection pick which bus list getBusCount, getBusInfo and activateBus address.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;

// Each speaker has one bit, and an arrangement's channel count is its number of set bits, so
// kStereo = 3 has two channels.
inline constexpr SpeakerArrangement kSpeakerL = 1 << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1 << 1;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// symbolicSampleSize values: they decide which member of AudioBusBuffers' union is valid.
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;

// processMode values; kPrefetch is still a live, time-bound mode.
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;

struct BusInfo {
    // kDefaultActive tells the host that the bus starts enabled without an activateBus call.
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
// 4 + 4 + 4 + 256 + 4 + 4 = 276, with no padding, since every field is 4-byte aligned.
static_assert(sizeof(BusInfo) == 276);

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct IComponent : IPluginBase {
    virtual tresult KIT_VST3_API getControllerClassId(TUID classId) = 0;
    virtual tresult KIT_VST3_API setIoMode(IoMode mode) = 0;
    virtual int32 KIT_VST3_API getBusCount(MediaType type, BusDirection direction) = 0;
    virtual tresult KIT_VST3_API getBusInfo(MediaType type, BusDirection direction, int32 index,
                                            BusInfo& bus) = 0;
    virtual tresult KIT_VST3_API getRoutingInfo(RoutingInfo& in, RoutingInfo& out) = 0;
    virtual tresult KIT_VST3_API activateBus(MediaType type, BusDirection direction, int32 index,
                                             TBool state) = 0;
    virtual tresult KIT_VST3_API setActive(TBool state) = 0;
    virtual tresult KIT_VST3_API setState(IBStream* state) = 0;
    virtual tresult KIT_VST3_API getState(IBStream* state) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

// --- Events -------------------------------------------------------------------------------------

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    // The event does not own these bytes; size gives how many there are.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

// One timed event; type selects which union member is valid, so reading noteOn when type is
// kNoteOffEvent yields unrelated values.
struct Event {
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kNoteExpressionIntValueEvent = 8,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    // The frame within the current block at which the event acts.
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
    };
};
// The header's 20 bytes are padded to 24 so that the union lands on an 8-byte boundary; its widest
// member, NoteExpressionTextEvent, is 24 bytes with an 8-byte pointer, so 24 + 24 = 48.
static_assert(sizeof(Event) == 48);

struct IEventList : FUnknown {
    virtual int32 KIT_VST3_API getEventCount() = 0;
    // Copies the event at index 0 to getEventCount() - 1 into the caller's Event.
    virtual tresult KIT_VST3_API getEvent(int32 index, Event& event) = 0;
    virtual tresult KIT_VST3_API addEvent(Event& event) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// --- Parameter changes --------------------------------------------------------------------------

struct IParamValueQueue : FUnknown {
    // One queue carries all of one parameter's points within the block.
    virtual ParamID KIT_VST3_API getParameterId() = 0;
    virtual int32 KIT_VST3_API getPointCount() = 0;
    // Points are read by index from 0 to getPointCount() - 1; sampleOffset places each value
    // within the block.
    virtual tresult KIT_VST3_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult KIT_VST3_API addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

// A set of queues, one per parameter; addParameterData returns the queue for id together with its
// index, and is used for writing output values.
struct IParameterChanges : FUnknown {
    virtual int32 KIT_VST3_API getParameterCount() = 0;
    virtual IParamValueQueue* KIT_VST3_API getParameterData(int32 index) = 0;
    virtual IParamValueQueue* KIT_VST3_API addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

// --- Processing ---------------------------------------------------------------------------------

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};
// 4 + 4 + 4, padded to 16 for the double, gives 24.
static_assert(sizeof(ProcessSetup) == 24);

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel; a set bit n marks channel n as silent.
    uint64 silenceFlags;
    // Which pointer is meaningful depends on ProcessData::symbolicSampleSize; each one points to
    // numChannels channel buffers.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};
// The 4-byte count is padded to 8, then 8 and 8 follow, giving 24.
static_assert(sizeof(AudioBusBuffers) == 24);

struct ProcessContext;  // transport state; this instrument does not read it

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0, for a block that only carries parameter changes.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
// Five int32 values take 20 bytes, padded to 24, then seven 8-byte pointers follow, giving 80 on a
// 64-bit target.
static_assert(sizeof(ProcessData) == 80);

struct IAudioProcessor : FUnknown {
    virtual tresult KIT_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                    SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult KIT_VST3_API getBusArrangement(BusDirection direction, int32 index,
                                                   SpeakerArrangement& arrangement) = 0;
    virtual tresult KIT_VST3_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 KIT_VST3_API getLatencySamples() = 0;
    // Called before activation; process then receives at most maxSamplesPerBlock frames.
    virtual tresult KIT_VST3_API setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult KIT_VST3_API setProcessing(TBool state) = 0;
    // Runs one block; a pointer in data is null for any part the host does not supply.
    virtual tresult KIT_VST3_API process(ProcessData& data) = 0;
    virtual uint32 KIT_VST3_API getTailSamples() = 0;
    static constexpr InterfaceId iid =
        makeInterfaceId(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

}  // namespace kit::vst3
