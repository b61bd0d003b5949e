// The LV2 test host (see lv2_test_host.hpp).
#include "lv2_test_host.hpp"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2_test {

// Hosts one LV2 plugin through lilv for tests. A UridMap hands out URIDs; a World loads the
// specifications and one bundle, and keeps every URI node it makes until it is destroyed; an
// Instance instantiates a plugin with the map, unmap and options features and, when asked, the
// worker schedule feature. Instance ties every port to its own buffers, turns each run's events
// into an atom sequence and delivers queued worker responses before running. Work scheduled during
// a run is only carried out when doWork is called, and its responses reach the plugin at the next
// run. State passes through save and restore as raw properties, or through lilv snapshots that may
// carry input control values.
UridMap::UridMap() {
    // URIDs are indices into uris_, so this empty entry keeps 0 free as the no-URID value, which
    // both unmap paths reject.
    uris_.emplace_back();  // 0 is no URID
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->map(uri);
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char* {
        auto* self = static_cast<UridMap*>(handle);
        // Takes the same lock as map, so it never reads uris_ while map appends to it.
        std::lock_guard<std::mutex> lock(self->mutex_);
        return urid < self->uris_.size() && urid > 0 ? self->uris_[urid].c_str() : nullptr;
    };
}

LV2_URID UridMap::map(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = ids_.find(uri);
    if (found != ids_.end()) return found->second;
    // A new URI gets the next index: with the empty entry at 0 and two URIs mapped, the third gets
    // 3.
    const auto urid = static_cast<LV2_URID>(uris_.size());
    uris_.push_back(uri);
    ids_.emplace(uri, urid);
    return urid;
}

std::string UridMap::unmap(LV2_URID urid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 and unknown URIDs give an empty string rather than a fault.
    return urid > 0 && urid < uris_.size() ? uris_[urid] : std::string();
}

World::World(const std::string& bundleFolder) : world_(lilv_world_new()) {
    lilv_world_load_specifications(world_);  // the LV2 vocabularies installed with lv2-dev
    lilv_world_load_plugin_classes(world_);
    std::string path = bundleFolder;
    // A bundle URI names a folder, so it must end in a slash: "plugin.lv2" becomes "plugin.lv2/".
    if (path.empty() || path.back() != '/') path += '/';
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, path.c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
}

World::~World() {
    for (LilvNode* node : nodes_) lilv_node_free(node);
    lilv_world_free(world_);
}

const LilvPlugin* World::plugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return found;
}

const LilvNode* World::uri(const std::string& uri) {
    // Each call makes a new node, kept in nodes_ so the pointer stays valid until the World is
    // destroyed; repeated calls, as in snapshot's port callback, keep adding nodes.
    nodes_.push_back(lilv_new_uri(world_, uri.c_str()));
    return nodes_.back();
}

Instance::Instance(World& world, const LilvPlugin* plugin, HostOptions options)
    : world_(world),
      plugin_(plugin),
      left_(kBufferFrames, 0.0f),
      right_(kBufferFrames, 0.0f),
      atoms_(kAtomCapacity / sizeof(uint64_t), 0) {
    // Without a plugin the instance stays empty: no ports, no features and a null instance_.
    if (plugin_ == nullptr) return;
    portCount_ = lilv_plugin_get_num_ports(plugin_);
    controls_.assign(portCount_, 0.0f);
    std::vector<float> defaults(portCount_, 0.0f);
    // lilv writes NAN for ports without a default; those ports keep 0.
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    for (uint32_t port = 0; port < portCount_; ++port)
        if (!std::isnan(defaults[port])) controls_[port] = defaults[port];

    featureStore_.push_back({LV2_URID__map, urids_.mapFeature()});
    featureStore_.push_back({LV2_URID__unmap, urids_.unmapFeature()});
    maxBlock_ = options.maxBlockFrames;
    maxBlockKey_ = urids_.map(LV2_BUF_SIZE__maxBlockLength);
    atomInt_ = urids_.map(LV2_ATOM__Int);
    // maxBlockLength is offered only for a positive size; maxBlock_ is a member because the option
    // holds its address.
    if (maxBlock_ > 0)
        options_.push_back(
            {LV2_OPTIONS_INSTANCE, 0, maxBlockKey_, sizeof(int32_t), atomInt_, &maxBlock_});
    // A zeroed entry ends the options array; options_ must not grow after this, as the feature
    // holds options_.data().
    options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    featureStore_.push_back({LV2_OPTIONS__options, options_.data()});
    schedule_ = {this, scheduleWork};
    if (options.offerWorker) featureStore_.push_back({LV2_WORKER__schedule, &schedule_});
    // featureStore_ is complete before its addresses are taken, since a later push_back could move
    // its elements; the trailing nullptr ends the list lilv expects.
    for (const LV2_Feature& feature : featureStore_) features_.push_back(&feature);
    features_.push_back(nullptr);

    instance_ = lilv_plugin_instantiate(plugin_, options.sampleRate, features_.data());
    // If instantiation fails, no port is connected and instance_ stays null.
    if (instance_ == nullptr) return;
    const LilvNode* audio = world_.uri(LILV_URI_AUDIO_PORT);
    const LilvNode* atom = world_.uri(LV2_ATOM__AtomPort);
    for (uint32_t port = 0; port < portCount_; ++port) {
        const LilvPort* description = lilv_plugin_get_port_by_index(plugin_, port);
        // Control ports, inputs and outputs alike, read and write their own slot in controls_.
        void* buffer = &controls_[port];
        // Port 1 gets the left buffer and every other audio port the right one, so with more than
        // two audio ports some share a buffer.
        if (lilv_port_is_a(plugin_, description, audio))
            buffer = (port == 1 ? left_ : right_).data();
        else if (lilv_port_is_a(plugin_, description, atom))
            buffer = atoms_.data();
        lilv_instance_connect_port(instance_, port, buffer);
    }
}

Instance::~Instance() {
    if (instance_ != nullptr) lilv_instance_free(instance_);
}

void Instance::activate() { lilv_instance_activate(instance_); }
void Instance::deactivate() { lilv_instance_deactivate(instance_); }

void Instance::setControl(const std::string& symbol, float value) {
    LilvNode* node = lilv_new_string(world_.lilv(), symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
    lilv_node_free(node);
    // An unknown symbol changes nothing.
    if (port != nullptr) controls_[lilv_port_get_index(plugin_, port)] = value;
}

float Instance::control(const std::string& symbol) const {
    LilvNode* node = lilv_new_string(world_.lilv(), symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
    lilv_node_free(node);
    // An unknown symbol reads as NaN, which compares unequal to any expected value.
    return port != nullptr ? controls_[lilv_port_get_index(plugin_, port)] : 0.0f / 0.0f;
}

void Instance::disconnect(uint32_t port) { lilv_instance_connect_port(instance_, port, nullptr); }

void Instance::fillAtoms(const std::vector<MidiEvent>& events) {
    // atoms_ holds uint64_t, so the sequence starts 8-byte aligned as atoms require.
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_.data());
    sequence->atom.type = urids_.map(LV2_ATOM__Sequence);
    // The size counts the body from its unit and pad fields: 8 bytes with no events yet.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = urids_.map(LV2_ATOM__frameTime);
    sequence->body.pad = 0;
    const LV2_URID midi = urids_.map(LV2_MIDI__MidiEvent);
    for (const MidiEvent& event : events) {
        const auto size = static_cast<uint32_t>(event.bytes.size());
        // Each event is written where the current size ends, in the order given, so callers pass
        // events with ascending frames.
        LV2_Atom_Event* added = lv2_atom_sequence_end(&sequence->body, sequence->atom.size);
        added->time.frames = event.frame;
        // A type of 0 means a MIDI event.
        added->body.type = event.type != 0 ? event.type : midi;
        added->body.size = size;
        std::memcpy(added + 1, event.bytes.data(), size);
        // A 3-byte note adds a 16-byte event header and a body padded to 8, so one note makes the
        // size 8 + 24 = 32.
        sequence->atom.size += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size);
    }
}

void Instance::run(uint32_t frames, const std::vector<MidiEvent>& events) {
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    // Responses from the last doWork reach the plugin before this run, in the same context as run.
    if (worker != nullptr && worker->work_response != nullptr)
        for (const auto& response : responses_)
            worker->work_response(lilv_instance_get_handle(instance_),
                                  static_cast<uint32_t>(response.size()), response.data());
    responses_.clear();
    fillAtoms(events);
    // Audio buffers start each run at zero, so a plugin that writes nothing leaves silence.
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    lilv_instance_run(instance_, frames);
    if (worker != nullptr && worker->end_run != nullptr)
        worker->end_run(lilv_instance_get_handle(instance_));
}

LV2_Worker_Status Instance::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                         const void* data) {
    auto* self = static_cast<Instance*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The request is copied, since its bytes belong to the plugin only for this call; it waits in
    // work_ until doWork.
    self->work_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                    const void* data) {
    auto* self = static_cast<Instance*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Responses wait in responses_ until the next run hands them to work_response.
    self->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

void Instance::doWork() {
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    // Runs queued requests in order on the calling thread, passing respond with this instance as
    // its handle.
    for (const auto& request : work_)
        worker->work(lilv_instance_get_handle(instance_), respond, this,
                     static_cast<uint32_t>(request.size()), request.data());
    work_.clear();
}

std::vector<StateProperty> Instance::save() {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    std::vector<StateProperty> properties;
    // store appends every property in the order the plugin saves them, duplicate keys included;
    // save is called with flags 0.
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                          uint32_t type, uint32_t flags) {
        static_cast<std::vector<StateProperty>*>(handle)->push_back(
            {key, std::string(static_cast<const char*>(value), size), type, flags});
        return LV2_STATE_SUCCESS;
    };
    // A plugin without the state interface saves nothing, giving an empty list.
    if (state != nullptr)
        state->save(lilv_instance_get_handle(instance_), store, &properties, 0, features_.data());
    return properties;
}

LV2_State_Status Instance::restore(const std::vector<StateProperty>& properties) {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void* {
        // The first property with the key wins; a key never saved gives nullptr. Returned values
        // point into properties, which must outlive the restore call.
        for (const StateProperty& property :
             *static_cast<const std::vector<StateProperty>*>(handle)) {
            if (property.key != key) continue;
            *size = property.value.size();
            *type = property.type;
            *flags = property.flags;
            return property.value.data();
        }
        return nullptr;
    };
    return state->restore(lilv_instance_get_handle(instance_), retrieve,
                          const_cast<std::vector<StateProperty>*>(&properties), 0,
                          features_.data());
}

std::string Instance::chunk() {
    const std::vector<StateProperty> properties = save();
    // The chunk is the value of the only saved property; no property, or more than one, gives an
    // empty string.
    return properties.size() == 1 ? properties[0].value : std::string();
}

LilvState* Instance::snapshot(bool withPortValues) {
    const auto getValue = [](const char* symbol, void* self, uint32_t* size,
                             uint32_t* type) -> const void* {
        auto* instance = static_cast<Instance*>(self);
        LilvNode* node = lilv_new_string(instance->world_.lilv(), symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(instance->plugin_, node);
        lilv_node_free(node);
        const LilvNode* input = instance->world_.uri(LILV_URI_INPUT_PORT);
        const LilvNode* control = instance->world_.uri(LILV_URI_CONTROL_PORT);
        // Only input control ports give a value; nullptr for any other port leaves it out of the
        // state.
        if (port == nullptr || !lilv_port_is_a(instance->plugin_, port, input) ||
            !lilv_port_is_a(instance->plugin_, port, control))
            return nullptr;
        *size = sizeof(float);
        *type = instance->urids_.map(LV2_ATOM__Float);
        return &instance->controls_[lilv_port_get_index(instance->plugin_, port)];
    };
    // Without port values the getter is null, so the state holds only what the plugin saves.
    return lilv_state_new_from_instance(
        plugin_, instance_, urids_.mapFeature(), nullptr, nullptr, nullptr, nullptr,
        withPortValues ? static_cast<LilvGetPortValueFunc>(getValue) : nullptr, this,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

void Instance::restoreSnapshot(const LilvState* state) {
    const auto setValue = [](const char* symbol, void* self, const void* value, uint32_t size,
                             uint32_t) {
        // Only float-sized values are applied, by symbol through setControl, so unknown symbols
        // are ignored.
        if (size == sizeof(float))
            static_cast<Instance*>(self)->setControl(symbol, *static_cast<const float*>(value));
    };
    lilv_state_restore(state, instance_, setValue, this, 0, features_.data());
}

}  // namespace lv2_test
