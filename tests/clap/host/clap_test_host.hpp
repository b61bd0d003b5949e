// A small CLAP host for the tests: loads a module exactly as a host does (clap_entry, init, the
// plug-in factory), makes instances, and offers what a plug-in may ask its host for: parameter,
// latency, tail and state services, a thread check, timer and descriptor support (each of which
// a test may withhold), event lists and memory streams. Every service call the plug-in makes is
// logged as one line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abi/clap_extensions.hpp"

namespace clap_test {

using namespace kit::clap;

// A loaded module: the library, its clap_entry initialised with the module's path, and its
// plug-in factory. deinit and unloading on destruction.
class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool ok() const noexcept { return factory_ != nullptr; }
    const std::string& error() const noexcept { return error_; }
    const PluginEntry* entry() const noexcept { return entry_; }
    const PluginFactory* factory() const noexcept { return factory_; }

private:
    void* handle_ = nullptr;
    const PluginEntry* entry_ = nullptr;
    const PluginFactory* factory_ = nullptr;
    std::string error_;
};

// The host record and its services. Set the flags before creating a plug-in.
class TestHost {
public:
    TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;
    const kit::clap::Host* record() const noexcept { return &record_; }

    bool offerTimers = true;
    bool offerDescriptors = true;
    bool offerThreadCheck = true;
    // What the thread check answers: the calls the helpers below make as the audio thread set
    // it for their duration; every other call counts as the main thread's.
    bool inAudioCall = false;
    // One line per call the plug-in made: "rescan 1", "latency changed", "request restart", ...
    std::vector<std::string> calls;
    struct Timer {
        Id id;
        uint32_t periodMs;
    };
    std::vector<Timer> timers;
    std::vector<int> descriptors;

    // How many calls of a kind were logged.
    int count(const std::string& call) const;

private:
    static TestHost& of(const kit::clap::Host* host);
    kit::clap::Host record_;
    HostParams params_;
    HostLatency latency_;
    HostTail tail_;
    HostState state_;
    HostThreadCheck threadCheck_;
    HostTimerSupport timerSupport_;
    HostPosixFdSupport fdSupport_;
    HostGui gui_;
    Id nextTimer_ = 1;
};

// Events as the host hands them to process or flush: copies of the records, in order.
class InputEventList {
public:
    InputEventList();
    const InputEvents* list() const noexcept { return &list_; }
    template <typename Record>
    void add(const Record& event) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
        events_.emplace_back(bytes, bytes + event.header.size);
    }
    void noteOn(uint32_t time, int16_t key, double velocity = 0.8, int16_t channel = 0);
    void noteOff(uint32_t time, int16_t key, int16_t channel = 0);
    void midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
    void paramValue(uint32_t time, Id id, double value);
    void clear() { events_.clear(); }
    size_t size() const noexcept { return events_.size(); }

private:
    InputEvents list_;
    std::vector<std::vector<uint8_t>> events_;
};

class OutputEventList {
public:
    explicit OutputEventList(size_t capacity = 1024);
    const OutputEvents* list() const noexcept { return &list_; }
    std::vector<std::vector<uint8_t>> events;
    // The parameter values pushed, in order, as (id, value).
    std::vector<std::pair<Id, double>> values() const;
    std::vector<std::string> describe() const;  // "value 16 55", "begin 16", "end 16"

private:
    OutputEvents list_;
    size_t capacity_;
};

class MemoryInput {
public:
    explicit MemoryInput(std::string bytes, uint64_t maxRead = UINT64_MAX, bool failAtEnd = false);
    const InputStream* stream() const noexcept { return &stream_; }

private:
    InputStream stream_;
    std::string bytes_;
    size_t position_ = 0;
    uint64_t maxRead_;
    bool failAtEnd_;
};

class MemoryOutput {
public:
    explicit MemoryOutput(uint64_t maxWrite = UINT64_MAX);
    const OutputStream* stream() const noexcept { return &stream_; }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    OutputStream stream_;
    std::string bytes_;
    uint64_t maxWrite_;
};

// One plug-in made by the factory and initialised, with its extensions looked up.
struct Instance {
    Instance(const Module& module, TestHost& host, const char* id = nullptr)
        : Instance(module.factory(), host, id) {}
    // From a factory at hand (a module linked in, as the fuzzer has it).
    Instance(const PluginFactory* factory, TestHost& host, const char* id = nullptr);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    bool ok() const noexcept { return plugin != nullptr; }
    template <typename Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin->getExtension(plugin, id));
    }
    bool activate(double rate = 48000.0, uint32_t maxFrames = 512);
    // One block of 32-bit stereo into left and right.
    int32_t process(float* left, float* right, uint32_t frames, const InputEventList* in = nullptr,
                    OutputEventList* out = nullptr);
    double value(Id id) const;  // the parameter's value, NaN when refused
    std::string save() const;
    bool load(const std::string& chunk, uint64_t maxRead = UINT64_MAX);

    TestHost& host;
    const Plugin* plugin = nullptr;
    const PluginParams* params = nullptr;
    const PluginState* state = nullptr;
    bool active = false;
};

}  // namespace clap_test
