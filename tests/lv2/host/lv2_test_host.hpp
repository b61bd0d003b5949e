// A small LV2 host for the tests, on lilv as any LV2 host is: it loads a bundle, reads the
// plug-in's description, instantiates it with the features a host offers (each one optional
// here, so that a test can leave one out), connects every port to buffers of its own, runs
// blocks with MIDI events at their frames, serves the worker on the test's thread, and saves
// and restores state through the plug-in's interface or through lilv's state snapshots.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lv2_test {

// URIDs for the host and the plug-in: one number per URI, kept for the host's life.
class UridMap {
public:
    UridMap();
    LV2_URID map(const std::string& uri);
    std::string unmap(LV2_URID urid) const;
    LV2_URID_Map* mapFeature() noexcept { return &map_; }
    LV2_URID_Unmap* unmapFeature() noexcept { return &unmap_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// A lilv world with one bundle loaded (and the LV2 vocabularies installed on the system).
class World {
public:
    explicit World(const std::string& bundleFolder);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* lilv() const noexcept { return world_; }
    // The plug-in with this URI in the world, or null.
    const LilvPlugin* plugin(const std::string& uri) const;
    // A URI node owned by the world (freed with it).
    const LilvNode* uri(const std::string& uri);

private:
    LilvWorld* world_;
    std::vector<LilvNode*> nodes_;
};

struct HostOptions {
    double sampleRate = 48000.0;
    int32_t maxBlockFrames = 0;  // bufsz:maxBlockLength; 0 offers none
    bool offerWorker = true;
};

// An event of the atom input: MIDI bytes, or (with a type) an atom of another kind.
struct MidiEvent {
    int64_t frame;
    std::vector<uint8_t> bytes;
    LV2_URID type = 0;  // 0: midi:MidiEvent
};

// One saved property as the plug-in stores it.
struct StateProperty {
    LV2_URID key = 0;
    std::string value;
    LV2_URID type = 0;
    uint32_t flags = 0;
};

class Instance {
public:
    static constexpr uint32_t kBufferFrames = 8192;  // the longest block a test runs
    static constexpr uint32_t kAtomCapacity = 1 << 18;

    Instance(World& world, const LilvPlugin* plugin, HostOptions options = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const noexcept { return instance_ != nullptr; }
    LilvInstance* lilv() const noexcept { return instance_; }
    UridMap& urids() noexcept { return urids_; }

    void activate();
    void deactivate();
    // Control port values by symbol, as the host holds them.
    void setControl(const std::string& symbol, float value);
    float control(const std::string& symbol) const;
    // Disconnects a port (connects it to null), as a host that leaves it out would.
    void disconnect(uint32_t port);

    // Runs one block: the worker's responses first, then run with these events in the atom
    // input (in the order given), then the end of the run.
    void run(uint32_t frames, const std::vector<MidiEvent>& events = {});
    const std::vector<float>& left() const noexcept { return left_; }
    const std::vector<float>& right() const noexcept { return right_; }

    // Work the plug-in scheduled and that has not been done yet; doing it queues the responses
    // for the next run.
    size_t pendingWork() const noexcept { return work_.size(); }
    void doWork();

    // State through the plug-in's own interface.
    std::vector<StateProperty> save();
    LV2_State_Status restore(const std::vector<StateProperty>& properties);
    // The saved-state chunk alone (the value of the one property).
    std::string chunk();

    // State through lilv, as hosts keep it: a snapshot (with the input ports' values, unless
    // asked otherwise), and its restore.
    LilvState* snapshot(bool withPortValues = true);
    void restoreSnapshot(const LilvState* state);

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                          const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data);
    void fillAtoms(const std::vector<MidiEvent>& events);

    World& world_;
    const LilvPlugin* plugin_;
    UridMap urids_;
    LilvInstance* instance_ = nullptr;
    uint32_t portCount_ = 0;
    std::vector<float> controls_;  // by port index
    std::vector<float> left_, right_;
    std::vector<uint64_t> atoms_;  // the atom input, 8-byte aligned
    std::vector<std::vector<uint8_t>> work_, responses_;
    LV2_Worker_Schedule schedule_;
    int32_t maxBlock_ = 0;
    LV2_URID maxBlockKey_ = 0, atomInt_ = 0;
    std::vector<LV2_Options_Option> options_;
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> features_;
};

}  // namespace lv2_test
