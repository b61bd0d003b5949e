// The tests' CLAP host (see clap_test_host.hpp).
#include "clap/host/clap_test_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace clap_test {

// --- Module -------------------------------------------------------------------------------------

Module::Module(const std::string& path) {
#if defined(_WIN32)
    // Each byte of the path becomes one wide character, with no decoding of multibyte sequences.
    std::wstring widePath(path.begin(), path.end());
    HMODULE library = LoadLibraryW(widePath.c_str());
    if (library == nullptr) {
        error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return;
    }
    handle_ = library;
    // This may be null when the library exports no clap_entry; the shared check below handles that
    // for both platforms.
    entry_ = reinterpret_cast<const PluginEntry*>(GetProcAddress(library, "clap_entry"));
#else
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // partway through a test. RTLD_LOCAL keeps the module's symbols out of the global namespace,
    // so two loaded modules cannot bind to each other's symbols.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror's message is copied into error_ at once, because the next dl call may replace
        // it.
        error_ = dlerror();
        return;
    }
    entry_ = static_cast<const PluginEntry*>(dlsym(handle_, "clap_entry"));
#endif
    if (entry_ == nullptr) {
        error_ = "no clap_entry";
        return;
    }
    // A major version below 1 is refused without calling init. On refusal entry_ is cleared, so
    // the destructor skips deinit for an entry that never initialised, but it still unloads the
    // library.
    if (entry_->clapVersion.major < 1 || !entry_->init(path.c_str())) {
        error_ = "clap_entry.init refused";
        entry_ = nullptr;
        return;
    }
    // When the factory is missing, ok() stays false, but entry_ is kept so that deinit still runs
    // on destruction.
    factory_ = static_cast<const PluginFactory*>(entry_->getFactory(kPluginFactoryId));
    if (factory_ == nullptr) error_ = "no plug-in factory";
}

// deinit runs before the library is unloaded, because deinit is code inside that library.
Module::~Module() {
    if (entry_ != nullptr) entry_->deinit();
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

// --- Host ---------------------------------------------------------------------------------------

TestHost& TestHost::of(const kit::clap::Host* host) {
    // hostData was set to this by the constructor. Every callback below recovers its TestHost this
    // way, which is why TestHost cannot be copied.
    return *static_cast<TestHost*>(host->hostData);
}

TestHost::TestHost() {
    // Value-initialising first leaves every field that is not set below zero or null.
    record_ = kit::clap::Host{};
    record_.clapVersion = kVersion;
    record_.hostData = this;
    record_.name = "clap-test-host";
    record_.vendor = "Kantorel tests";
    record_.url = "";
    record_.version = "1";
    // Params, latency, tail, state and gui are always offered. The thread check, timers and
    // descriptors depend on their flags as they stand when the plug-in asks, so a test must set
    // the flags before the plug-in queries them.
    record_.getExtension = [](const kit::clap::Host* host, const char* id) -> const void* {
        TestHost& self = of(host);
        if (std::strcmp(id, kExtParams) == 0) return &self.params_;
        if (std::strcmp(id, kExtLatency) == 0) return &self.latency_;
        if (std::strcmp(id, kExtTail) == 0) return &self.tail_;
        if (std::strcmp(id, kExtState) == 0) return &self.state_;
        if (std::strcmp(id, kExtGui) == 0) return &self.gui_;
        if (std::strcmp(id, kExtThreadCheck) == 0 && self.offerThreadCheck)
            return &self.threadCheck_;
        if (std::strcmp(id, kExtTimerSupport) == 0 && self.offerTimers) return &self.timerSupport_;
        if (std::strcmp(id, kExtPosixFdSupport) == 0 && self.offerDescriptors)
            return &self.fdSupport_;
        return nullptr;
    };
    record_.requestRestart = [](const kit::clap::Host* host) {
        of(host).calls.push_back("request restart");
    };
    record_.requestProcess = [](const kit::clap::Host* host) {
        of(host).calls.push_back("request process");
    };
    record_.requestCallback = [](const kit::clap::Host* host) {
        of(host).calls.push_back("request callback");
    };
    params_.rescan = [](const kit::clap::Host* host, uint32_t flags) {
        of(host).calls.push_back("rescan " + std::to_string(flags));
    };
    params_.clear = [](const kit::clap::Host* host, Id id, uint32_t) {
        of(host).calls.push_back("clear " + std::to_string(id));
    };
    params_.requestFlush = [](const kit::clap::Host* host) {
        of(host).calls.push_back("request flush");
    };
    latency_.changed = [](const kit::clap::Host* host) {
        of(host).calls.push_back("latency changed");
    };
    tail_.changed = [](const kit::clap::Host* host) { of(host).calls.push_back("tail changed"); };
    state_.markDirty = [](const kit::clap::Host* host) { of(host).calls.push_back("dirty"); };
    // Both answers come from inAudioCall, which the AudioCall guard raises only around activate's
    // startProcessing and around process.
    threadCheck_.isMainThread = [](const kit::clap::Host* host) { return !of(host).inAudioCall; };
    threadCheck_.isAudioThread = [](const kit::clap::Host* host) { return of(host).inAudioCall; };
    timerSupport_.registerTimer = [](const kit::clap::Host* host, uint32_t periodMs, Id* id) {
        TestHost& self = of(host);
        *id = self.nextTimer_++;
        self.timers.push_back({*id, periodMs});
        self.calls.push_back("register timer " + std::to_string(periodMs));
        return true;
    };
    timerSupport_.unregisterTimer = [](const kit::clap::Host* host, Id id) {
        TestHost& self = of(host);
        const auto found = std::find_if(self.timers.begin(), self.timers.end(),
                                        [id](const Timer& timer) { return timer.id == id; });
        // An unknown id is refused and nothing is logged, so a double unregister shows up as a
        // missing log line.
        if (found == self.timers.end()) return false;
        self.timers.erase(found);
        self.calls.push_back("unregister timer");
        return true;
    };
    fdSupport_.registerFd = [](const kit::clap::Host* host, int fd, uint32_t flags) {
        TestHost& self = of(host);
        // The same descriptor may be recorded twice. The flags only reach the log line, not the
        // descriptors list.
        self.descriptors.push_back(fd);
        self.calls.push_back("register fd " + std::to_string(flags));
        return true;
    };
    // Modifying a descriptor is accepted without any check and is not logged.
    fdSupport_.modifyFd = [](const kit::clap::Host*, int, uint32_t) { return true; };
    fdSupport_.unregisterFd = [](const kit::clap::Host* host, int fd) {
        TestHost& self = of(host);
        const auto found = std::find(self.descriptors.begin(), self.descriptors.end(), fd);
        if (found == self.descriptors.end()) return false;
        self.descriptors.erase(found);
        self.calls.push_back("unregister fd");
        return true;
    };
    gui_.resizeHintsChanged = [](const kit::clap::Host* host) {
        of(host).calls.push_back("resize hints changed");
    };
    gui_.requestResize = [](const kit::clap::Host* host, uint32_t width, uint32_t height) {
        of(host).calls.push_back("request resize " + std::to_string(width) + "x" +
                                 std::to_string(height));
        return true;
    };
    gui_.requestShow = [](const kit::clap::Host*) { return true; };
    gui_.requestHide = [](const kit::clap::Host*) { return true; };
    gui_.closed = [](const kit::clap::Host* host, bool) { of(host).calls.push_back("closed"); };
}

int TestHost::count(const std::string& call) const {
    // Only exact matches count, so "register timer 10" and "register timer 20" are counted
    // separately.
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// --- Event lists --------------------------------------------------------------------------------

InputEventList::InputEventList() {
    // The context pointer ties the plain function table back to this object, so the lambdas below
    // need no captures.
    list_.context = this;
    list_.size = [](const InputEvents* list) {
        return static_cast<uint32_t>(static_cast<InputEventList*>(list->context)->events_.size());
    };
    list_.get = [](const InputEvents* list, uint32_t index) -> const EventHeader* {
        auto& events = static_cast<InputEventList*>(list->context)->events_;
        // An index past the end yields null rather than reading out of range.
        if (index >= events.size()) return nullptr;
        return reinterpret_cast<const EventHeader*>(events[index].data());
    };
}

void InputEventList::noteOn(uint32_t time, int16_t key, double velocity, int16_t channel) {
    // The header holds size, time, space, type and zero flags, followed by a note id of -1, port
    // 0, channel, key and velocity.
    add(NoteEvent{{sizeof(NoteEvent), time, kCoreEventSpace, event_type::kNoteOn, 0},
                  -1,
                  0,
                  channel,
                  key,
                  velocity});
}

void InputEventList::noteOff(uint32_t time, int16_t key, int16_t channel) {
    // A note off carries the same layout with a velocity of 0.
    add(NoteEvent{{sizeof(NoteEvent), time, kCoreEventSpace, event_type::kNoteOff, 0},
                  -1,
                  0,
                  channel,
                  key,
                  0.0});
}

void InputEventList::midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
    add(RawMidiEvent{{sizeof(RawMidiEvent), time, kCoreEventSpace, event_type::kMidi, 0},
                     0,
                     {status, data1, data2}});
}

void InputEventList::paramValue(uint32_t time, Id id, double value) {
    // The four -1 fields leave the value bound to no particular note id, port, channel or key.
    add(ParamValueEvent{
        {sizeof(ParamValueEvent), time, kCoreEventSpace, event_type::kParamValue, 0},
        id,
        nullptr,
        -1,
        -1,
        -1,
        -1,
        value});
}

OutputEventList::OutputEventList(size_t capacity) : capacity_(capacity) {
    list_.context = this;
    list_.tryPush = [](const OutputEvents* list, const EventHeader* event) {
        auto* self = static_cast<OutputEventList*>(list->context);
        // Once capacity is reached, the push fails and the event is dropped; a small capacity lets
        // tests check how a plug-in handles a full queue.
        if (self->events.size() >= self->capacity_) return false;
        const auto* bytes = reinterpret_cast<const uint8_t*>(event);
        // Copying event->size bytes keeps each record whole, whatever its type.
        self->events.emplace_back(bytes, bytes + event->size);
        return true;
    };
}

std::vector<std::pair<Id, double>> OutputEventList::values() const {
    std::vector<std::pair<Id, double>> found;
    for (const auto& bytes : events) {
        const auto* header = reinterpret_cast<const EventHeader*>(bytes.data());
        if (header->type != event_type::kParamValue) continue;
        ParamValueEvent event;
        // The record is copied out with memcpy because the stored bytes carry no alignment
        // guarantee for its double field.
        std::memcpy(&event, bytes.data(), sizeof event);
        found.emplace_back(event.paramId, event.value);
    }
    return found;
}

std::vector<std::string> OutputEventList::describe() const {
    std::vector<std::string> lines;
    for (const auto& bytes : events) {
        const auto* header = reinterpret_cast<const EventHeader*>(bytes.data());
        if (header->type == event_type::kParamValue) {
            ParamValueEvent event;
            std::memcpy(&event, bytes.data(), sizeof event);
            char value[32];
            // %g prints 55 rather than 55.000000, giving the short form the header's example
            // shows.
            std::snprintf(value, sizeof value, "%g", event.value);
            lines.push_back("value " + std::to_string(event.paramId) + " " + value);
        } else if (header->type == event_type::kParamGestureBegin ||
                   header->type == event_type::kParamGestureEnd) {
            ParamGestureEvent event;
            std::memcpy(&event, bytes.data(), sizeof event);
            lines.push_back((header->type == event_type::kParamGestureBegin ? "begin " : "end ") +
                            std::to_string(event.paramId));
        } else {
            // Any other event type is logged by its numeric type alone.
            lines.push_back("event " + std::to_string(header->type));
        }
    }
    return lines;
}

// --- Streams ------------------------------------------------------------------------------------

MemoryInput::MemoryInput(std::string bytes, uint64_t maxRead, bool failAtEnd)
    : bytes_(std::move(bytes)), maxRead_(maxRead), failAtEnd_(failAtEnd) {
    stream_.context = this;
    stream_.read = [](const InputStream* stream, void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<MemoryInput*>(stream->context);
        const size_t left = self->bytes_.size() - self->position_;
        // With failAtEnd set, a read at the end returns -1 instead of 0, which tests a plug-in's
        // handling of a failing stream.
        if (left == 0 && self->failAtEnd_) return -1;
        // For example, with 10 bytes left, a request for 100 and maxRead 4, the read returns 4, so
        // a plug-in must loop to read the whole chunk.
        const size_t count = static_cast<size_t>(std::min<uint64_t>({size, left, self->maxRead_}));
        std::memcpy(buffer, self->bytes_.data() + self->position_, count);
        self->position_ += count;
        return static_cast<int64_t>(count);
    };
}

MemoryOutput::MemoryOutput(uint64_t maxWrite) : maxWrite_(maxWrite) {
    stream_.context = this;
    stream_.write = [](const OutputStream* stream, const void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<MemoryOutput*>(stream->context);
        // For example, with maxWrite 3, a 10-byte write appends 3 bytes and returns 3, which
        // forces short writes.
        const size_t count = static_cast<size_t>(std::min(size, self->maxWrite_));
        self->bytes_.append(static_cast<const char*>(buffer), count);
        return static_cast<int64_t>(count);
    };
}

// --- Instance -----------------------------------------------------------------------------------

namespace {

// Marks the calls made as the audio thread, for the host's thread check.
struct AudioCall {
    // Sets the flag for the guard's scope and clears it again on destruction, even on early
    // return.
    explicit AudioCall(TestHost& host) : host(host) { host.inAudioCall = true; }
    ~AudioCall() { host.inAudioCall = false; }
    TestHost& host;
};

}  // namespace

Instance::Instance(const PluginFactory* factory, TestHost& host, const char* id) : host(host) {
    // Only a factory with exactly one plug-in is used; otherwise plugin stays null and ok() is
    // false.
    if (factory == nullptr || factory->getPluginCount(factory) != 1) return;
    // Without an id, the first descriptor's id is used.
    if (id == nullptr) id = factory->getPluginDescriptor(factory, 0)->id;
    plugin = factory->createPlugin(factory, host.record(), id);
    if (plugin == nullptr) return;
    // A plug-in whose init fails is destroyed at once, so the destructor never sees a
    // half-initialised plug-in.
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        plugin = nullptr;
        return;
    }
    // Either lookup may give null; value, save and load dereference these pointers, so they
    // require the plug-in to offer the matching extension.
    params = extension<PluginParams>(kExtParams);
    state = extension<PluginState>(kExtState);
}

Instance::~Instance() {
    if (plugin == nullptr) return;
    // deactivate is called only when activate succeeded, and always before destroy.
    if (active) plugin->deactivate(plugin);
    plugin->destroy(plugin);
}

bool Instance::activate(double rate, uint32_t maxFrames) {
    // The minimum frame count is 1 and the maximum is maxFrames. The guard is created after
    // activate, so activate is seen as a main-thread call, and startProcessing runs only when
    // activation succeeded.
    active = plugin->activate(plugin, rate, 1, maxFrames);
    AudioCall call(host);
    return active && plugin->startProcessing(plugin);
}

int32_t Instance::process(float* left, float* right, uint32_t frames, const InputEventList* in,
                          OutputEventList* out) {
    float* channels[2] = {left, right};
    // The buffer has two 32-bit channels, no 64-bit data, zero latency and a zero constant mask.
    AudioBuffer output{channels, nullptr, 2, 0, 0};
    // One shared empty list stands in for a missing input, so the plug-in never receives a null
    // event list.
    static const InputEventList empty;
    // The fields are steady time -1, the frame count, no transport, no audio inputs, one output
    // buffer and the input events. The output events are set just below.
    Process block{-1,      frames, nullptr, nullptr,
                  &output, 0,      1,       in != nullptr ? in->list() : empty.list(),
                  nullptr};
    // Events pushed into this local list are dropped when process returns.
    OutputEventList discard;
    block.outEvents = out != nullptr ? out->list() : discard.list();
    AudioCall call(host);
    return plugin->process(plugin, &block);
}

double Instance::value(Id id) const {
    double found = 0.0;
    // A refused query gives NaN, so a real value of 0 can be told apart from a refusal.
    if (!params->getValue(plugin, id, &found)) return std::numeric_limits<double>::quiet_NaN();
    return found;
}

std::string Instance::save() const {
    MemoryOutput output;
    // A failed save gives an empty string, which cannot be told apart from an empty successful
    // save.
    if (!state->save(plugin, output.stream())) return {};
    return output.bytes();
}

bool Instance::load(const std::string& chunk, uint64_t maxRead) {
    // The input owns its own copy of chunk. Setting maxRead below the chunk's size forces the
    // plug-in's load to handle partial reads.
    MemoryInput input(chunk, maxRead);
    return state->load(plugin, input.stream());
}

}  // namespace clap_test
