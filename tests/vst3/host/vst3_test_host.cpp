// The tests' small VST3 host (see vst3_test_host.hpp).
#include "vst3_test_host.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>

#include "message.hpp"

namespace vst3_test {

namespace {

// Shared queryInterface body for the host objects below. It nulls *result first, so a failed
// lookup leaves the caller holding nullptr. It then offers the object as Interface or as FUnknown
// and returns kNoInterface for any other iid.
template <typename Interface, typename Object>
tresult answer(Object* object, const TUID iid, void** result) {
    if (result == nullptr) return kInvalidArgument;
    *result = nullptr;
    if (offerInterface<Interface>(iid, object, result) ||
        offerInterface<FUnknown>(iid, object, result))
        return kResultOk;
    return kNoInterface;
}

}  // namespace

tresult HostApplication::queryInterface(const TUID iid, void** object) {
    return answer<IHostApplication>(this, iid, object);
}

tresult HostApplication::getName(String128 name) {
    // 128 is the size of a String128, so the name is copied within the buffer the plug-in passes.
    copyUtf16(name, 128, "Kantorel test host");
    return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** object) {
    if (object == nullptr) return kInvalidArgument;
    *object = nullptr;
    // The host makes only one kind of object: a Message, and only when both cid and iid are
    // IMessage's id. Each one made raises messagesMade, so tests can count how many messages a
    // plug-in asked for.
    if (sameId(cid, IMessage::iid) && sameId(iid, IMessage::iid)) {
        *object = static_cast<IMessage*>(new Message());
        ++messagesMade;
        return kResultOk;
    }
    return kNoInterface;
}

tresult ComponentHandler::queryInterface(const TUID iid, void** object) {
    return answer<IComponentHandler>(this, iid, object);
}
tresult ComponentHandler::beginEdit(ParamID id) {
    // Each callback appends one Call in arrival order. Begin, end and restart store 0.0 as the
    // value, so tests can compare whole Call sequences with ==.
    calls.push_back({'b', id, 0.0});
    return kResultOk;
}
tresult ComponentHandler::performEdit(ParamID id, ParamValue value) {
    calls.push_back({'p', id, value});
    return kResultOk;
}
tresult ComponentHandler::endEdit(ParamID id) {
    calls.push_back({'e', id, 0.0});
    return kResultOk;
}
tresult ComponentHandler::restartComponent(int32 flags) {
    // The restart flags are stored in the id field, cast to ParamID.
    calls.push_back({'r', static_cast<ParamID>(flags), 0.0});
    return kResultOk;
}

tresult MemoryStream::queryInterface(const TUID iid, void** object) {
    return answer<IBStream>(this, iid, object);
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    // The counter rises before the arguments are checked, so rejected calls are counted too.
    ++readCalls;
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    const int64 available = static_cast<int64>(bytes_.size()) - position_;
    // The count is the smallest of numBytes, maxChunk_ and the bytes left, floored at 0. Example:
    // 10 bytes, position 8, numBytes 5, maxChunk 4 gives available 2 and count 2. A position past
    // the end makes available negative, so count is 0 and the read still returns kResultOk.
    const int32 count =
        static_cast<int32>(std::max<int64>(0, std::min<int64>({numBytes, maxChunk_, available})));
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (numBytesRead != nullptr) *numBytesRead = count;
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
    // Writes also move at most maxChunk_ bytes. The caller learns how many through
    // numBytesWritten.
    const int32 count = std::min(numBytes, maxChunk_);
    // Writing past the end grows the string, and std::string::resize fills any gap with zero
    // bytes. Example: 4 bytes, position 6, write 3 gives size 9, with bytes 4 and 5 zero.
    if (static_cast<size_t>(position_) + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    if (numBytesWritten != nullptr) *numBytesWritten = count;
    return kResultOk;
}

tresult MemoryStream::seek(int64 position, int32 mode, int64* result) {
    // Any mode other than kIBSeekSet or kIBSeekCur counts from the end.
    const int64 base = mode == kIBSeekSet   ? 0
                       : mode == kIBSeekCur ? position_
                                            : static_cast<int64>(bytes_.size());
    // A negative target is refused and leaves the position unchanged. A target past the end is
    // allowed; a later read returns 0 bytes and a later write pads the gap.
    if (base + position < 0) return kInvalidArgument;
    position_ = base + position;
    if (result != nullptr) *result = position_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* position) {
    if (position == nullptr) return kInvalidArgument;
    *position = position_;
    return kResultOk;
}

tresult ValueQueue::queryInterface(const TUID iid, void** object) {
    return answer<IParamValueQueue>(this, iid, object);
}

tresult ValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    // The index must lie within the points added so far.
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points[index].first;
    value = points[index].second;
    return kResultOk;
}

tresult ValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Points are appended in call order, with no sorting or merging by sample offset. The index
    // returned is the new point's position.
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

// Releases every queue this object holds.
ParameterChanges::~ParameterChanges() { clear(); }

tresult ParameterChanges::queryInterface(const TUID iid, void** object) {
    return answer<IParameterChanges>(this, iid, object);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < getParameterCount() ? queues_[index] : nullptr;
}

// Keeps one queue per parameter id. Asking again for an id returns its existing queue and
// position, so repeated add() calls for one id gather their points in a single queue.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (size_t position = 0; position < queues_.size(); ++position)
        if (queues_[position]->getParameterId() == id) {
            index = static_cast<int32>(position);
            return queues_[position];
        }
    index = getParameterCount();
    queues_.push_back(new ValueQueue(id));
    return queues_.back();
}

// Convenience for tests; the queue and point indices it receives are discarded.
void ParameterChanges::add(ParamID id, double value, int32 offset) {
    int32 index = 0, point = 0;
    addParameterData(id, index)->addPoint(offset, value, point);
}

void ParameterChanges::clear() {
    // Each queue is released once. Emptying the vector stops the destructor, or a later clear,
    // from releasing them again.
    for (ValueQueue* queue : queues_) queue->release();
    queues_.clear();
}

// Returns the queue without adding a reference; the pointer stays valid only until clear() or
// destruction.
ValueQueue* ParameterChanges::find(ParamID id) const {
    for (ValueQueue* queue : queues_)
        if (queue->getParameterId() == id) return queue;
    return nullptr;
}

tresult EventList::queryInterface(const TUID iid, void** object) {
    return answer<IEventList>(this, iid, object);
}

tresult EventList::getEvent(int32 index, Event& event) {
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    // Copies the event out by value.
    event = events[index];
    return kResultOk;
}

tresult EventList::addEvent(Event& event) {
    events.push_back(event);
    return kResultOk;
}

void EventList::noteOn(int32 offset, int16 pitch, float velocity, int16 channel) {
    Event event{};
    event.sampleOffset = offset;
    event.type = Event::kNoteOnEvent;
    // The NoteOnEvent fields in order are channel, pitch, tuning 0, velocity, length 0 and noteId
    // -1.
    event.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, 0, -1};
    events.push_back(event);
}

void EventList::noteOff(int32 offset, int16 pitch, float velocity, int16 channel) {
    Event event{};
    event.sampleOffset = offset;
    event.type = Event::kNoteOffEvent;
    // The NoteOffEvent fields in order are channel, pitch, velocity, noteId -1 and tuning 0.
    event.noteOff = NoteOffEvent{channel, pitch, velocity, -1, 0.0f};
    events.push_back(event);
}

#if defined(_WIN32)
// Windows: LoadLibrary, then InitDll and GetPluginFactory, as Windows hosts do.
Module::Module(const std::string& path) {
    // The zeroed buffer and the 1023 limit keep the wide path terminated.
    wchar_t widePath[1024] = {};
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, widePath, 1023);
    handle_ = LoadLibraryW(widePath);
    if (handle_ == nullptr) {
        error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return;
    }
    // Both entry points are looked up before either is called. If one is missing, factory_ stays
    // null and ok() reports false.
    auto entry = reinterpret_cast<bool(KIT_VST3_API*)()>(symbol("InitDll"));
    auto getFactory =
        reinterpret_cast<IPluginFactory*(KIT_VST3_API*)()>(symbol("GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr) {
        error_ = "entry points missing";
        return;
    }
    if (!entry()) {
        error_ = "InitDll failed";
        return;
    }
    // error_ is set on every failure path; ok() checks only factory_.
    factory_ = getFactory();
    if (factory_ == nullptr) error_ = "no factory";
}

Module::~Module() {
    // The factory is released before the exit function runs and the library is unloaded, because
    // its code lives in the library. ExitDll runs whenever the library loaded and exports it.
    if (factory_ != nullptr) factory_->release();
    if (handle_ == nullptr) return;
    if (auto exit = reinterpret_cast<bool(KIT_VST3_API*)()>(symbol("ExitDll"))) exit();
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Module::symbol(const char* name) const {
    // Returns nullptr once loading has failed.
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name))
                   : nullptr;
}
#else
Module::Module(const std::string& path) {
    // RTLD_NOW resolves every symbol at load, so unresolved symbols show up here as a dlerror
    // message. RTLD_LOCAL keeps the module's symbols out of later lookups.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(symbol("GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr) {
        error_ = "entry points missing";
        return;
    }
    // ModuleEntry receives the library handle, and GetPluginFactory is only called after it
    // succeeds.
    if (!entry(handle_)) {
        error_ = "ModuleEntry failed";
        return;
    }
    factory_ = getFactory();
    if (factory_ == nullptr) error_ = "no factory";
}

Module::~Module() {
    // Same teardown order as on Windows: factory released, then ModuleExit, then dlclose.
    if (factory_ != nullptr) factory_->release();
    if (handle_ == nullptr) return;
    if (auto exit = reinterpret_cast<bool (*)()>(symbol("ModuleExit"))) exit();
    dlclose(handle_);
}

void* Module::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
#endif

Instance::Instance(Module& module, HostApplication* host, ComponentHandler* handler) {
    PClassInfo info{};
    TUID componentId{}, controllerId{};
    // The class at index 0 of the factory is taken as the component. Every failure below returns
    // early and leaves the later pointers null, so ok() is false.
    module.factory()->getClassInfo(0, &info);
    std::memcpy(componentId, info.cid, 16);
    void* object = nullptr;
    if (module.factory()->createInstance(componentId, IComponent::iid.bytes, &object) != kResultOk)
        return;
    component = static_cast<IComponent*>(object);
    component->initialize(host);
    // The audio processor is another interface of the same component object.
    if (component->queryInterface(IAudioProcessor::iid.bytes, &object) == kResultOk)
        processor = static_cast<IAudioProcessor*>(object);
    if (component->getControllerClassId(controllerId) != kResultOk) return;
    if (module.factory()->createInstance(controllerId, IEditController::iid.bytes, &object) !=
        kResultOk)
        return;
    controller = static_cast<IEditController*>(object);
    controller->initialize(host);
    // The handler is optional; passing nullptr gives the controller no component handler.
    if (handler != nullptr) controller->setComponentHandler(handler);
    if (component->queryInterface(IConnectionPoint::iid.bytes, &object) == kResultOk)
        componentPoint = static_cast<IConnectionPoint*>(object);
    if (controller->queryInterface(IConnectionPoint::iid.bytes, &object) == kResultOk)
        controllerPoint = static_cast<IConnectionPoint*>(object);
    // Both sides are connected to each other, and only when both expose a connection point.
    if (componentPoint && controllerPoint) {
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }
}

Instance::~Instance() {
    // Teardown runs in reverse: disconnect, drop the extra interface pointers, then terminate and
    // release the controller before the component. setActive(false) is called even if the
    // component was never activated.
    if (componentPoint && controllerPoint) {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
    }
    if (componentPoint) componentPoint->release();
    if (controllerPoint) controllerPoint->release();
    if (processor) processor->release();
    if (controller) {
        controller->terminate();
        controller->release();
    }
    if (component) {
        component->setActive(false);
        component->terminate();
        component->release();
    }
}

tresult processBlock(IAudioProcessor* processor, float* left, float* right, int32 frames,
                     IParameterChanges* in, IParameterChanges* out, IEventList* events) {
    // Builds one stereo output bus over the caller's buffers; the plug-in writes into left and
    // right in place. There are no input buses, and the in, out and events arguments are passed
    // through unchanged, so they may be null.
    float* channels[2] = {left, right};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputParameterChanges = in;
    data.outputParameterChanges = out;
    data.inputEvents = events;
    return processor->process(data);
}

// Converts a fixed-capacity UTF-16 buffer, such as a String128 field, by delegating to
// utf8FromUtf16.
std::string utf8(const char16* text, size_t capacity) { return utf8FromUtf16(text, capacity); }

}  // namespace vst3_test
