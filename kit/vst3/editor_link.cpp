// The editor's line to the controller (see editor_link.hpp).
#include "editor_link.hpp"

#include "host_parameters.hpp"
#include "message.hpp"

namespace kit::vst3 {

tresult EditorLink::queryInterface(const TUID iid, void** object) {
    // Only IConnectionPoint and FUnknown are offered, and both resolve to this object.
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    if (offerInterface<IConnectionPoint>(iid, this, object) ||
        offerInterface<FUnknown>(iid, this, object))
        return kResultOk;
    return kNoInterface;
}

uint32 EditorLink::release() {
    // The object deletes itself when the last reference, from a port or a view, is dropped.
    const uint32 count = refCount_.drop();
    if (count == 0) delete this;
    return count;
}

void EditorLink::send(const char* id, int64 index, bool hasIndex, double value, bool hasValue,
                      const char* integerName, int64 integerValue) {
    // After the controller's port disconnects, every editor call ends here without a message.
    if (controller_ == nullptr) return;
    IMessage* message = createMessage(nullptr, id, kTargetController);
    IAttributeList* attributes = message->getAttributes();
    if (hasIndex) attributes->setInt(kAttributeIndex, index);
    if (hasValue) attributes->setFloat(kAttributeValue, value);
    // The extra integer attribute is used only by begin-edit and end-edit, to carry whether the
    // edit started.
    if (integerName != nullptr) attributes->setInt(integerName, integerValue);
    sendMessage(controller_, message);
}

void EditorLink::open(ParameterObserver observer) {
    // The observer and the open flag are set before Init goes out, because the values the
    // controller sends back are only delivered while the link is open and has an observer.
    observer_ = std::move(observer);
    open_ = true;
    // An empty list makes the controller's sendChanges see a size mismatch and send every value
    // again.
    lastSent_.clear();
    send(kMessageInit, 0, false, 0.0, false);
}

void EditorLink::idle() {
    if (open_) send(kMessageIdle, 0, false, 0.0, false);
}

void EditorLink::close() {
    // A close without a matching open sends nothing.
    if (!open_) return;
    // Close is sent while the link still counts as open; after this the observer is dropped, so no
    // more values are delivered.
    send(kMessageClose, 0, false, 0.0, false);
    open_ = false;
    observer_ = nullptr;
}

void EditorLink::beginEdit(uint32_t index) {
    // Editor indices are 0-based; the host id adds kFirstPluginParameterId.
    send(kMessageParameterEdit, index + kFirstPluginParameterId, true, 0.0, false,
         kAttributeStarted, 1);
}

void EditorLink::endEdit(uint32_t index) {
    send(kMessageParameterEdit, index + kFirstPluginParameterId, true, 0.0, false,
         kAttributeStarted, 0);
}

void EditorLink::setValue(uint32_t index, float plainValue) {
    send(kMessageParameterSet, index + kFirstPluginParameterId, true, plainValue, true);
}

tresult EditorLink::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // One controller end at a time; a second connect is refused until it disconnects.
    if (controller_ != nullptr) return kResultFalse;
    controller_ = other;
    return kResultOk;
}

tresult EditorLink::disconnect(IConnectionPoint* other) {
    if (other == nullptr || other != controller_) return kInvalidArgument;
    controller_ = nullptr;
    return kResultOk;
}

tresult EditorLink::notify(IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    if (messageInt(message, kAttributeTarget, 0) != kTargetEditor) return kResultFalse;
    if (isMessage(message, kMessageSampleRate)) {
        // The sample rate is taken even while the editor is closed; a missing value keeps the old
        // rate.
        sampleRate_ = messageFloat(message, kAttributeValue, sampleRate_);
    } else if (isMessage(message, kMessageParameterSet)) {
        const int64 id = messageInt(message, kAttributeIndex, -1);
        // Ids of the read-only parameters, or a missing index, are rejected.
        if (id < static_cast<int64>(kFirstPluginParameterId)) return kInvalidArgument;
        const double value = messageFloat(message, kAttributeValue, 0.0);
        // Values that arrive while closed or without an observer are dropped, not queued.
        if (open_ && observer_)
            observer_(static_cast<uint32_t>(id - kFirstPluginParameterId),
                      static_cast<float>(value));
    }
    // Any other message aimed at the editor is accepted and ignored.
    return kResultOk;
}

}  // namespace kit::vst3
