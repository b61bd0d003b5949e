// The VST3 edit controller (see controller.hpp).
#include "controller.hpp"

#include <optional>
#include <cmath>
#include <cstring>

#include "host_parameters.hpp"
#include "message.hpp"
#include "state_stream.hpp"

namespace kit::vst3 {

// The controller's end of one editor link: what the editor sends arrives here and is answered
// through the same link. Owned by the controller.
class Controller::EditorPort final : public IConnectionPoint {
public:
    // The port takes its own reference on the link and registers itself as the link's controller
    // end, so the link's messages arrive at this port's notify.
    EditorPort(Controller* controller, EditorLink* link) : controller_(controller), link_(link) {
        link_->addRef();
        link_->connect(this);
    }
    EditorLink* link() const noexcept { return link_; }

    // [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        if (offerInterface<IConnectionPoint>(iid, this, object) ||
            offerInterface<FUnknown>(iid, this, object))
            return kResultOk;
        return kNoInterface;
    }
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override {
        const uint32 count = refCount_.drop();
        if (count == 0) delete this;
        return count;
    }
    // [UI thread]
    tresult KIT_VST3_API connect(IConnectionPoint*) override { return kResultFalse; }
    // The port is wired to its link only by its constructor, so host-style connect and disconnect
    // requests are refused.
    tresult KIT_VST3_API disconnect(IConnectionPoint*) override { return kResultFalse; }
    tresult KIT_VST3_API notify(IMessage* message) override {
        // After detach clears controller_, messages from the editor get kNotInitialized instead of
        // reaching a controller that is being torn down.
        return controller_ != nullptr ? controller_->fromEditor(link_, message) : kNotInitialized;
    }

    // [UI thread] the controller is going away: the editor's calls do nothing from now on.
    void detach() {
        // Clearing the pointer stops notify from forwarding, and disconnecting clears the link's
        // controller end, so EditorLink::send drops every later message.
        controller_ = nullptr;
        link_->disconnect(this);
    }

private:
    // The port's reference on the link, taken in the constructor, is given back only when the port
    // itself goes away.
    ~EditorPort() { link_->release(); }
    RefCount refCount_;
    Controller* controller_;
    EditorLink* link_;
};

namespace {

// Indexed directly by host id in getParameterInfo, so its order must match the ids below
// kFirstPluginParameterId.
constexpr const char* kReadOnlyTitles[3] = {"Buffer Size", "Sample Rate", "Latency"};
constexpr const char* kReadOnlyUnit = "frames";

}  // namespace

// outputValues_ gets one slot per plug-in parameter, all zero until the host reports a value.
Controller::Controller()
    : outputValues_(instance_.parameterCount(), 0.0f), sampleRate_(instance_.getSampleRate()) {}

Controller::~Controller() {
    // Editors are detached first, so nothing they send can reach the controller while its handler,
    // component and host context are being released.
    forgetEditors();
    if (handler_ != nullptr) handler_->release();
    if (component_ != nullptr) component_->release();
    if (hostContext_ != nullptr) hostContext_->release();
}

tresult Controller::queryInterface(const TUID iid, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    // IPluginBase and FUnknown are reached through the IEditController base, so those queries
    // resolve to a single base even though several bases lead to FUnknown.
    if (offerInterface<IEditController>(iid, this, object) ||
        offerInterface<IPluginBase>(iid, static_cast<IEditController*>(this), object) ||
        offerInterface<FUnknown>(iid, static_cast<IEditController*>(this), object) ||
        offerInterface<IConnectionPoint>(iid, this, object) ||
        offerInterface<IMidiMapping>(iid, this, object))
        return kResultOk;
    return kNoInterface;
}

uint32 Controller::release() {
    const uint32 count = refCount_.drop();
    if (count == 0) delete this;
    return count;
}

tresult Controller::initialize(FUnknown* context) {
    // A second initialize is refused while a context is held; a null context is accepted but
    // leaves nothing held.
    if (hostContext_ != nullptr) return kResultFalse;
    hostContext_ = context;
    if (hostContext_ != nullptr) hostContext_->addRef();
    return kResultOk;
}

tresult Controller::terminate() {
    forgetEditors();
    // Each pointer is nulled after release so the destructor, which repeats these steps, does not
    // release it a second time.
    if (handler_ != nullptr) handler_->release();
    handler_ = nullptr;
    if (component_ != nullptr) component_->release();
    component_ = nullptr;
    if (hostContext_ != nullptr) hostContext_->release();
    hostContext_ = nullptr;
    return kResultOk;
}

// Each port is detached before its release, so an editor view that outlives the controller keeps a
// valid link whose calls do nothing.
void Controller::forgetEditors() {
    for (EditorPort* port : editors_) {
        port->detach();
        port->release();
    }
    editors_.clear();
}

// --- Parameters ---------------------------------------------------------------------------------

const Parameter* Controller::pluginParameter(ParamID id) const noexcept {
    // The lower bound is tested first so the unsigned subtraction cannot wrap; with the first
    // plug-in id at 3, id 3 maps to index 0.
    if (id < kFirstPluginParameterId || id - kFirstPluginParameterId >= instance_.parameterCount())
        return nullptr;
    return &instance_.parameters()[id - kFirstPluginParameterId];
}

double Controller::rangeMaximum(ParamID id) const noexcept {
    // Only called for ids below kFirstPluginParameterId, so any id other than buffer size or
    // sample rate is taken as latency.
    return id == kParameterIdBufferSize   ? kBufferSizeMaximum
           : id == kParameterIdSampleRate ? kSampleRateMaximum
                                          : kLatencyMaximum;
}

double Controller::readOnlyValue(ParamID id) const noexcept {
    return id == kParameterIdBufferSize   ? instance_.getBufferSize()
           : id == kParameterIdSampleRate ? sampleRate_
                                          : latency_;
}

float Controller::plainValue(uint32_t index) const {
    // Output parameters are read from the controller's own copy, which setPlainValue fills; all
    // others come from the plug-in object.
    if ((instance_.parameter(index).hints & kParameterIsOutput) != 0) return outputValues_[index];
    return instance_.getParameterValue(index);
}

void Controller::setPlainValue(uint32_t index, double normalised) {
    const Parameter& parameter = instance_.parameter(index);
    // The host's normalised value is turned into the parameter's plain range before it is stored
    // either way.
    const float plain = static_cast<float>(plainFromNormalised(parameter, normalised));
    if ((parameter.hints & kParameterIsOutput) != 0)
        outputValues_[index] = plain;
    else
        instance_.setParameterValue(index, plain);
}

int32 Controller::getParameterCount() {
    // Ids 0 up to kFirstPluginParameterId are the read-only ones, so the count is that offset plus
    // the plug-in's parameters.
    return static_cast<int32>(kFirstPluginParameterId + instance_.parameterCount());
}

tresult Controller::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    // Zeroing leaves stepCount at 0 (continuous) and flags at 0 wherever the branches below do not
    // set them.
    std::memset(&info, 0, sizeof info);
    const ParamID id = static_cast<ParamID>(paramIndex);
    info.id = id;
    info.unitId = kRootUnitId;
    const Parameter* parameter = pluginParameter(id);
    if (parameter == nullptr) {
        // pluginParameter returned nullptr for an id already known to be in range, so it is one of
        // the read-only ids and indexes the title table.
        copyUtf16(info.title, 128, kReadOnlyTitles[id]);
        copyUtf16(info.shortTitle, 128, kReadOnlyTitles[id]);
        copyUtf16(info.units, 128, kReadOnlyUnit);
        info.flags = ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden;
        return kResultOk;
    }
    copyUtf16(info.title, 128, parameter->name);
    copyUtf16(info.shortTitle, 128, parameter->shortName);
    copyUtf16(info.units, 128, parameter->unit);
    // An integer range of 0 to 12 gives 12 steps; booleans get one step; other parameters stay
    // continuous.
    if ((parameter->hints & kParameterIsBoolean) != 0)
        info.stepCount = 1;
    else if ((parameter->hints & kParameterIsInteger) != 0)
        info.stepCount = static_cast<int32>(parameter->ranges.max - parameter->ranges.min);
    info.defaultNormalizedValue = normalisedFromPlain(*parameter, parameter->ranges.def);
    // An output parameter is reported only as read-only, even when it is also marked automatable.
    if ((parameter->hints & kParameterIsOutput) != 0)
        info.flags = ParameterInfo::kIsReadOnly;
    else if ((parameter->hints & kParameterIsAutomatable) != 0)
        info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult Controller::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                          String128 string) {
    if (string == nullptr || id >= static_cast<ParamID>(getParameterCount()))
        return kInvalidArgument;
    // Goes through this controller's own conversion, so read-only ids are scaled by their range
    // maximum.
    const double plain = normalizedParamToPlain(id, valueNormalized);
    const Parameter* parameter = pluginParameter(id);
    // The three read-only ids count frames and hertz: whole numbers.
    const std::string text =
        parameter != nullptr ? parameterValueText(*parameter, plain) : valueText(plain, true);
    copyUtf16(string, 128, text);
    return kResultOk;
}

tresult Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (string == nullptr || id >= static_cast<ParamID>(getParameterCount()))
        return kInvalidArgument;
    const std::optional<double> plain = valueFromText(utf8FromUtf16(string, 128));
    // Text that does not parse leaves valueNormalized unchanged.
    if (!plain) return kResultFalse;
    valueNormalized = plainParamToNormalized(id, *plain);
    return kResultOk;
}

ParamValue Controller::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    if (const Parameter* parameter = pluginParameter(id))
        return plainFromNormalised(*parameter, valueNormalized);
    if (id < kFirstPluginParameterId) {
        // The negated test also sends NaN to 0; with a maximum of 100, an input of 0.257 clamps to
        // itself and rounds to 26.
        const double clamped = !(valueNormalized > 0.0) ? 0.0
                               : valueNormalized >= 1.0 ? 1.0
                                                        : valueNormalized;
        return std::round(clamped * rangeMaximum(id));
    }
    // Ids past the last plug-in parameter are passed through unchanged.
    return valueNormalized;
}

ParamValue Controller::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    if (const Parameter* parameter = pluginParameter(id))
        return normalisedFromPlain(*parameter, plainValue);
    if (id < kFirstPluginParameterId) {
        // The inverse of normalizedParamToPlain, clamped to 0..1 the same way, NaN included.
        const double normalised = plainValue / rangeMaximum(id);
        return !(normalised > 0.0) ? 0.0 : normalised >= 1.0 ? 1.0 : normalised;
    }
    return plainValue;
}

ParamValue Controller::getParamNormalized(ParamID id) {
    if (const Parameter* parameter = pluginParameter(id))
        return normalisedFromPlain(*parameter, plainValue(id - kFirstPluginParameterId));
    if (id < kFirstPluginParameterId) return plainParamToNormalized(id, readOnlyValue(id));
    // Unknown ids report 0.
    return 0.0;
}

tresult Controller::setParamNormalized(ParamID id, ParamValue value) {
    const Parameter* parameter = pluginParameter(id);
    // Read-only ids are refused as a failed call and unknown ids as a bad argument.
    if (parameter == nullptr) return id < kFirstPluginParameterId ? kResultFalse : kInvalidArgument;
    const uint32_t index = id - kFirstPluginParameterId;
    const double current = normalisedFromPlain(*parameter, plainValue(index));
    // The stored value changes only when hostValueChanges accepts the move from the current
    // normalised value to the new one; either way the call succeeds.
    if (hostValueChanges(*parameter, current, value)) setPlainValue(index, value);
    return kResultOk;
}

// --- State --------------------------------------------------------------------------------------

tresult Controller::setComponentState(IBStream* state) {
    if (state == nullptr) return kInvalidArgument;
    // The stream is read into the controller's own plug-in object, so plainValue below returns the
    // restored values.
    const StateChunkResult result = readStateChunk(instance_, streamReader(state));
    // An open editor sees every saved value now, not at its next idle.
    for (EditorPort* port : editors_) {
        EditorLink* link = port->link();
        // Closed editors are skipped; they receive everything through sendChanges when they next
        // open.
        if (!link->isOpen()) continue;
        std::vector<float>& last = link->lastSent();
        // Slots added here start as NaN, which never equals a value, so sendChanges treats them as
        // unsent.
        last.resize(instance_.parameterCount(), NAN);
        for (uint32_t index = 0; index < instance_.parameterCount(); ++index) {
            // Only saved parameters are pushed and recorded; the rest are left for the next idle
            // to compare.
            if (!isSavedParameter(instance_.parameter(index))) continue;
            last[index] = plainValue(index);
            sendToEditor(link, kMessageParameterSet, index + kFirstPluginParameterId, last[index]);
        }
    }
    // The editors have already been updated whatever the reading result was.
    return resultCode(result);
}

// The controller keeps no state of its own, so both directions report not implemented.
tresult Controller::setState(IBStream*) { return kNotImplemented; }

tresult Controller::getState(IBStream*) { return kNotImplemented; }

tresult Controller::setComponentHandler(IComponentHandler* handler) {
    // The new handler is referenced before the old one is released, so passing in the current
    // handler again cannot drop its last reference.
    if (handler != nullptr) handler->addRef();
    if (handler_ != nullptr) handler_->release();
    handler_ = handler;
    return kResultOk;
}

// --- Editor -------------------------------------------------------------------------------------

IPlugView* Controller::createView(FIDString name) {
    // Only the name "editor" makes a view; any other name, or none, gets nullptr.
    if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    EditorLink* link = new EditorLink();
    EditorPort* port = new EditorPort(this, link);
    IPlugView* view = createEditorView(link);
    link->release();  // the port, and the view if it keeps the link, hold it now
    // Without a view the port is detached and released at once and is never added to editors_.
    if (view == nullptr) {
        port->detach();
        port->release();
        return nullptr;
    }
    editors_.push_back(port);
    return view;
}

void Controller::sendToEditor(EditorLink* link, const char* id, int64 hostId, double value) {
    IMessage* message = createMessage(nullptr, id, kTargetEditor);
    IAttributeList* attributes = message->getAttributes();
    // A negative hostId, as used for the sample rate and ready messages, sends the value without
    // an index attribute.
    if (hostId >= 0) attributes->setInt(kAttributeIndex, hostId);
    attributes->setFloat(kAttributeValue, value);
    sendMessage(link, message);
}

void Controller::sendChanges(EditorLink* link, bool everything) {
    std::vector<float>& last = link->lastSent();
    // A size mismatch, such as the empty list left by EditorLink::open, resets every slot to NaN
    // and forces a full send.
    if (last.size() != instance_.parameterCount()) {
        last.assign(instance_.parameterCount(), NAN);
        everything = true;
    }
    for (uint32_t index = 0; index < instance_.parameterCount(); ++index) {
        const float value = plainValue(index);
        // A NaN slot never compares equal, so a value that was never sent always goes out.
        if (!everything && value == last[index]) continue;
        last[index] = value;
        sendToEditor(link, kMessageParameterSet, index + kFirstPluginParameterId, value);
    }
}

tresult Controller::fromEditor(EditorLink* link, IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    // Messages without the controller target, including those with no target attribute, are
    // declined.
    if (messageInt(message, kAttributeTarget, 0) != kTargetController) return kResultFalse;
    if (isMessage(message, kMessageInit)) {
        // The sample rate goes first so the editor's sampleRate() is already set when the observer
        // receives the values.
        sendToEditor(link, kMessageSampleRate, -1, sampleRate_);
        sendChanges(link, true);
        sendToEditor(link, kMessageReady, -1, 0.0);
        return kResultOk;
    }
    if (isMessage(message, kMessageIdle)) {
        sendChanges(link, false);
        return kResultOk;
    }
    // Closing needs no answer; the link marks itself closed on its own side.
    if (isMessage(message, kMessageClose)) return kResultOk;

    const bool edit = isMessage(message, kMessageParameterEdit);
    const bool set = isMessage(message, kMessageParameterSet);
    if (!edit && !set) return kResultFalse;
    const int64 hostId = messageInt(message, kAttributeIndex, -1);
    // The range check comes before the narrowing cast, so an id such as 2^32 + 3 is rejected
    // instead of becoming 3.
    const Parameter* parameter = hostId >= 0 && hostId <= 0xFFFFFFFF
                                     ? pluginParameter(static_cast<ParamID>(hostId))
                                     : nullptr;
    // Output parameters cannot be edited from the editor, and neither can the read-only ids or
    // unknown ids.
    if (parameter == nullptr || (parameter->hints & kParameterIsOutput) != 0)
        return kInvalidArgument;
    const ParamID id = static_cast<ParamID>(hostId);
    if (edit) {
        // Without a component handler, begin-edit and end-edit are accepted and go nowhere.
        if (handler_ == nullptr) return kResultOk;
        return messageInt(message, kAttributeStarted, 0) != 0 ? handler_->beginEdit(id)
                                                              : handler_->endEdit(id);
    }
    const uint32_t index = id - kFirstPluginParameterId;
    // A missing value attribute falls back to the range minimum; the normalised form is both
    // stored and sent to the host.
    const double normalised = normalisedFromPlain(
        *parameter, messageFloat(message, kAttributeValue, parameter->ranges.min));
    setPlainValue(index, normalised);
    std::vector<float>& last = link->lastSent();
    if (index < last.size()) last[index] = plainValue(index);  // the editor knows it: no echo
    if (handler_ != nullptr) handler_->performEdit(id, normalised);
    return kResultOk;
}

// --- Component connection -----------------------------------------------------------------------

tresult Controller::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // Only one component is held; a second connect is refused until it disconnects.
    if (component_ != nullptr) return kResultFalse;
    component_ = other;
    component_->addRef();
    return kResultOk;
}

tresult Controller::disconnect(IConnectionPoint* other) {
    // Only the component that is currently held can be disconnected.
    if (other == nullptr || other != component_) return kInvalidArgument;
    component_->release();
    component_ = nullptr;
    return kResultOk;
}

tresult Controller::notify(IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    if (messageInt(message, kAttributeTarget, 0) != kTargetController) return kResultFalse;
    if (isMessage(message, kMessageSampleRate)) {
        const double rate = messageFloat(message, kAttributeValue, sampleRate_);
        // A rate that is not positive and finite is ignored, but the message still counts as
        // handled.
        if (rate > 0.0 && std::isfinite(rate)) sampleRate_ = rate;
        return kResultOk;
    }
    if (isMessage(message, kMessageLatency)) {
        const double frames = messageFloat(message, kAttributeValue, latency_);
        // The negated test also rejects NaN, so only a value from 0 to kLatencyMaximum is kept.
        if (!(frames >= 0.0 && frames <= kLatencyMaximum)) return kInvalidArgument;
        // The fraction is truncated, so 12.7 frames becomes 12.
        const uint32_t latency = static_cast<uint32_t>(frames);
        // The host is asked to restart only on an actual change; latency_ is updated even when
        // there is no handler to tell.
        if (latency != latency_ && handler_ != nullptr) handler_->restartComponent(kLatencyChanged);
        latency_ = latency;
        return kResultOk;
    }
    return kResultFalse;
}

// Every request for a MIDI controller mapping is declined.
tresult Controller::getMidiControllerAssignment(int32, int16, CtrlNumber, ParamID&) {
    return kResultFalse;
}

}  // namespace kit::vst3
