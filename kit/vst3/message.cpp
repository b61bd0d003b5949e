// Our own message objects and the helpers around them (see message.hpp).
#include "message.hpp"

#include <cstring>

#include "vst3_util.hpp"

namespace kit::vst3 {

// The output is cleared before matching, so a refused query leaves null behind; only
// IAttributeList and FUnknown are offered.
tresult AttributeList::queryInterface(const TUID iid, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    if (offerInterface<IAttributeList>(iid, this, object) ||
        offerInterface<FUnknown>(iid, this, object))
        return kResultOk;
    return kNoInterface;
}

uint32 AttributeList::release() {
    // The count returned is the one after the drop; at zero the list deletes itself and must not
    // be touched again.
    const uint32 count = refCount_.drop();
    if (count == 0) delete this;
    return count;
}

tresult AttributeList::setInt(AttrID id, int64 value) {
    if (id == nullptr) return kInvalidArgument;
    // Assigning through the map replaces any earlier value under this id whatever its type, so
    // setFloat after setInt makes getInt on that id return kResultFalse.
    values_[id] = value;
    return kResultOk;
}

tresult AttributeList::getInt(AttrID id, int64& value) {
    if (id == nullptr) return kInvalidArgument;
    // The lookup uses a string_view without building a std::string, which the map's transparent
    // std::less<> comparator allows.
    const auto found = values_.find(std::string_view(id));
    // No conversion between types: a value stored by setFloat is not readable through getInt.
    if (found == values_.end() || !std::holds_alternative<int64>(found->second))
        return kResultFalse;
    value = std::get<int64>(found->second);
    return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value) {
    if (id == nullptr) return kInvalidArgument;
    values_[id] = value;
    return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double& value) {
    if (id == nullptr) return kInvalidArgument;
    const auto found = values_.find(std::string_view(id));
    if (found == values_.end() || !std::holds_alternative<double>(found->second))
        return kResultFalse;
    value = std::get<double>(found->second);
    return kResultOk;
}

tresult AttributeList::setString(AttrID id, const TChar* string) {
    if (id == nullptr || string == nullptr) return kInvalidArgument;
    values_[id] = std::u16string(string);
    return kResultOk;
}

tresult AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    // The buffer must hold at least the terminating zero.
    if (id == nullptr || string == nullptr || sizeInBytes < sizeof(TChar)) return kInvalidArgument;
    const auto found = values_.find(std::string_view(id));
    if (found == values_.end() || !std::holds_alternative<std::u16string>(found->second))
        return kResultFalse;
    const std::u16string& text = std::get<std::u16string>(found->second);
    const size_t capacity = sizeInBytes / sizeof(TChar);
    // The text is cut to leave room for the terminator: sizeInBytes 10 gives capacity 5, so at
    // most 4 characters plus the zero.
    const size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(string, text.data(), count * sizeof(TChar));
    string[count] = 0;
    return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // A null pointer is accepted only with size 0, which stores an empty byte string.
    if (id == nullptr || (data == nullptr && sizeInBytes != 0)) return kInvalidArgument;
    values_[id] = std::string(static_cast<const char*>(data), sizeInBytes);
    return kResultOk;
}

tresult AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (id == nullptr) return kInvalidArgument;
    const auto found = values_.find(std::string_view(id));
    if (found == values_.end() || !std::holds_alternative<std::string>(found->second))
        return kResultFalse;
    const std::string& bytes = std::get<std::string>(found->second);
    // The pointer is into the stored string, so it stays valid only until this id is set again or
    // the list is deleted.
    data = bytes.data();
    sizeInBytes = static_cast<uint32>(bytes.size());
    return kResultOk;
}

// The message holds one reference to its attribute list and drops it in the destructor.
Message::Message() : attributes_(new AttributeList()) {}

Message::~Message() { attributes_->release(); }

tresult Message::queryInterface(const TUID iid, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    if (offerInterface<IMessage>(iid, this, object) || offerInterface<FUnknown>(iid, this, object))
        return kResultOk;
    return kNoInterface;
}

// The destructor is private, so release reaching zero is the only way a Message is deleted.
uint32 Message::release() {
    const uint32 count = refCount_.drop();
    if (count == 0) delete this;
    return count;
}

// Asks the host for a message through IHostApplication and falls back to the kit's own Message
// when the context, the interface or the creation fails.
IMessage* createMessage(FUnknown* hostContext, const char* id, int64 target) {
    IMessage* message = nullptr;
    IHostApplication* host = nullptr;
    if (hostContext != nullptr &&
        hostContext->queryInterface(IHostApplication::iid.bytes, reinterpret_cast<void**>(&host)) ==
            kResultOk &&
        host != nullptr) {
        InterfaceId classId = IMessage::iid;
        InterfaceId interfaceId = IMessage::iid;
        void* made = nullptr;
        if (host->createInstance(classId.bytes, interfaceId.bytes, &made) == kResultOk)
            message = static_cast<IMessage*>(made);
        // The host reference from queryInterface is released whether or not creation succeeded.
        host->release();
    }
    if (message == nullptr) message = new Message();
    message->setMessageID(id);
    // A message with no attribute list is returned without its target.
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setInt(kAttributeTarget, target);
    return message;
}

// A null peer still consumes the caller's reference, so the message is released on every path once
// it is non-null.
void sendMessage(IConnectionPoint* peer, IMessage* message) {
    if (message == nullptr) return;
    if (peer != nullptr) peer->notify(message);
    message->release();
}

bool isMessage(IMessage* message, const char* id) {
    if (message == nullptr) return false;
    const char* own = message->getMessageID();
    return own != nullptr && std::strcmp(own, id) == 0;
}

int64 messageInt(IMessage* message, AttrID id, int64 fallback) {
    IAttributeList* attributes = message != nullptr ? message->getAttributes() : nullptr;
    int64 value = fallback;
    // On a failed read the fallback is returned directly rather than whatever the getter left in
    // value.
    if (attributes == nullptr || attributes->getInt(id, value) != kResultOk) return fallback;
    return value;
}

double messageFloat(IMessage* message, AttrID id, double fallback) {
    IAttributeList* attributes = message != nullptr ? message->getAttributes() : nullptr;
    double value = fallback;
    // Same rule as messageInt for double attributes.
    if (attributes == nullptr || attributes->getFloat(id, value) != kResultOk) return fallback;
    return value;
}

}  // namespace kit::vst3
