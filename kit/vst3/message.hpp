// Messages between the component, the controller and the editor: our own IMessage and
// IAttributeList (used when the host offers none, and between controller and editor), and the
// names of the messages and attributes the three sides exchange.
//
// Every message carries the integer attribute "__dpf_msg_target__" naming the side it is meant
// for. The editor side sends "init", "idle", "close", "parameter-edit" ("rindex" = host id,
// "started" = 0 or 1) and "parameter-set" ("rindex", "value" = plain value as a double). The
// controller answers "init" with "sample-rate" ("value"), "parameter-set" for every parameter and
// "ready"; each "idle" with "parameter-set" for the values that changed since last sent. The
// component tells the controller its "sample-rate" and, when it changed, "latency" ("value").
#pragma once

#include <map>
#include <string>
#include <variant>

#include "vst3_util.hpp"

namespace kit::vst3 {

inline constexpr const char* kAttributeTarget = "__dpf_msg_target__";
inline constexpr const char* kAttributeIndex = "rindex";
inline constexpr const char* kAttributeStarted = "started";
inline constexpr const char* kAttributeValue = "value";

inline constexpr int64 kTargetComponent = 1;
inline constexpr int64 kTargetController = 2;
inline constexpr int64 kTargetEditor = 3;

inline constexpr const char* kMessageInit = "init";
inline constexpr const char* kMessageIdle = "idle";
inline constexpr const char* kMessageClose = "close";
inline constexpr const char* kMessageReady = "ready";
inline constexpr const char* kMessageParameterEdit = "parameter-edit";
inline constexpr const char* kMessageParameterSet = "parameter-set";
inline constexpr const char* kMessageSampleRate = "sample-rate";
inline constexpr const char* kMessageLatency = "latency";

class AttributeList final : public IAttributeList {
public:
    // [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override;
    // [UI thread] all of them: messages are built and read on the host's UI thread.
    tresult KIT_VST3_API setInt(AttrID id, int64 value) override;
    tresult KIT_VST3_API getInt(AttrID id, int64& value) override;
    tresult KIT_VST3_API setFloat(AttrID id, double value) override;
    tresult KIT_VST3_API getFloat(AttrID id, double& value) override;
    tresult KIT_VST3_API setString(AttrID id, const TChar* string) override;
    tresult KIT_VST3_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult KIT_VST3_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult KIT_VST3_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

private:
    using Value = std::variant<int64, double, std::u16string, std::string>;
    RefCount refCount_;
    std::map<std::string, Value, std::less<>> values_;
};

class Message final : public IMessage {
public:
    Message();
    // [any thread]
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); }
    uint32 KIT_VST3_API release() override;
    // [UI thread]
    FIDString KIT_VST3_API getMessageID() override { return id_.c_str(); }
    void KIT_VST3_API setMessageID(FIDString id) override { id_ = id != nullptr ? id : ""; }
    IAttributeList* KIT_VST3_API getAttributes() override { return attributes_; }

private:
    ~Message();
    RefCount refCount_;
    std::string id_;
    AttributeList* attributes_;
};

// A new message with its id and target set: made by the host when it can (the host may route
// messages between processes), else our own. The caller owns one reference. [UI thread]
IMessage* createMessage(FUnknown* hostContext, const char* id, int64 target);

// Sends a message to a peer and drops the caller's reference. [UI thread]
void sendMessage(IConnectionPoint* peer, IMessage* message);

// The message's id equals `id`; false for a null message or id. [UI thread]
bool isMessage(IMessage* message, const char* id);

// Reads an attribute, giving `fallback` when the message or attribute is missing. [UI thread]
int64 messageInt(IMessage* message, AttrID id, int64 fallback);
double messageFloat(IMessage* message, AttrID id, double fallback);

}  // namespace kit::vst3
