// A small VST3 host for the tests: loads a module with dlopen exactly as a host does (entry
// point, factory, classes), and offers the host-side objects a plug-in is handed: the host
// application (which makes messages), a component handler that records edits, a memory stream,
// parameter changes with their value queues, and an event list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3_controller.hpp"
#include "vst3_util.hpp"

namespace vst3_test {

using namespace kit::vst3;

// Reference counting for host objects made on the heap; release at 0 deletes.
#define VST3_TEST_REFCOUNT                                            \
    uint32 KIT_VST3_API addRef() override { return refCount_.add(); } \
    uint32 KIT_VST3_API release() override {                          \
        const uint32 count = refCount_.drop();                        \
        if (count == 0) delete this;                                  \
        return count;                                                 \
    }                                                                 \
    RefCount refCount_

// Holds one reference of a host object, released when it goes.
template <typename T>
struct Ref {
    explicit Ref(T* object) : get(object) {}
    ~Ref() { get->release(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return get; }
    T* get;
};

class HostApplication final : public IHostApplication {
public:
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    tresult KIT_VST3_API getName(String128 name) override;
    tresult KIT_VST3_API createInstance(TUID cid, TUID iid, void** object) override;
    int messagesMade = 0;
    VST3_TEST_REFCOUNT;
};

class ComponentHandler final : public IComponentHandler {
public:
    struct Call {
        char kind;  // 'b' begin, 'p' perform, 'e' end, 'r' restart
        ParamID id;
        double value;
        bool operator==(const Call&) const = default;
    };
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    tresult KIT_VST3_API beginEdit(ParamID id) override;
    tresult KIT_VST3_API performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult KIT_VST3_API endEdit(ParamID id) override;
    tresult KIT_VST3_API restartComponent(int32 flags) override;
    std::vector<Call> calls;
    VST3_TEST_REFCOUNT;
};

class MemoryStream final : public IBStream {
public:
    explicit MemoryStream(std::string bytes = {}, int32 maxChunk = 0x7FFFFFFF)
        : bytes_(std::move(bytes)), maxChunk_(maxChunk) {}
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    tresult KIT_VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult KIT_VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult KIT_VST3_API seek(int64 position, int32 mode, int64* result) override;
    tresult KIT_VST3_API tell(int64* position) override;
    const std::string& bytes() const noexcept { return bytes_; }
    int32 readCalls = 0;
    VST3_TEST_REFCOUNT;

private:
    std::string bytes_;
    int64 position_ = 0;
    int32 maxChunk_;  // most bytes one read or write moves
};

class ValueQueue final : public IParamValueQueue {
public:
    explicit ValueQueue(ParamID id) : id_(id) {}
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    ParamID KIT_VST3_API getParameterId() override { return id_; }
    int32 KIT_VST3_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult KIT_VST3_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult KIT_VST3_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;
    std::vector<std::pair<int32, double>> points;
    VST3_TEST_REFCOUNT;

private:
    ParamID id_;
};

class ParameterChanges final : public IParameterChanges {
public:
    ~ParameterChanges();
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    int32 KIT_VST3_API getParameterCount() override { return static_cast<int32>(queues_.size()); }
    IParamValueQueue* KIT_VST3_API getParameterData(int32 index) override;
    IParamValueQueue* KIT_VST3_API addParameterData(const ParamID& id, int32& index) override;
    void add(ParamID id, double value, int32 offset = 0);
    void clear();
    ValueQueue* find(ParamID id) const;
    VST3_TEST_REFCOUNT;

private:
    std::vector<ValueQueue*> queues_;
};

class EventList final : public IEventList {
public:
    tresult KIT_VST3_API queryInterface(const TUID iid, void** object) override;
    int32 KIT_VST3_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult KIT_VST3_API getEvent(int32 index, Event& event) override;
    tresult KIT_VST3_API addEvent(Event& event) override;
    void noteOn(int32 offset, int16 pitch, float velocity = 0.8f, int16 channel = 0);
    void noteOff(int32 offset, int16 pitch, float velocity = 0.0f, int16 channel = 0);
    std::vector<Event> events;
    VST3_TEST_REFCOUNT;
};

// A loaded module: dlopen, ModuleEntry, GetPluginFactory; the reverse on destruction.
class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool ok() const noexcept { return factory_ != nullptr; }
    const std::string& error() const noexcept { return error_; }
    IPluginFactory* factory() const noexcept { return factory_; }
    // The factory's interfaces 2 and 3 (nullptr when missing); the caller releases them.
    template <typename Interface>
    Interface* factoryAs() const {
        void* object = nullptr;
        if (factory_->queryInterface(Interface::iid.bytes, &object) != kResultOk) return nullptr;
        return static_cast<Interface*>(object);
    }
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    IPluginFactory* factory_ = nullptr;
    std::string error_;
};

// One plug-in instance as a host sets it up: component and controller made from the factory,
// initialised with the host context, connected to each other, the handler given.
struct Instance {
    Instance(Module& module, HostApplication* host, ComponentHandler* handler);
    ~Instance();
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    bool ok() const {
        return component && processor && controller && componentPoint && controllerPoint;
    }
};

// Process one block of 32-bit stereo.
tresult processBlock(IAudioProcessor* processor, float* left, float* right, int32 frames,
                     IParameterChanges* in = nullptr, IParameterChanges* out = nullptr,
                     IEventList* events = nullptr);

std::string utf8(const char16* text, size_t capacity);

}  // namespace vst3_test
