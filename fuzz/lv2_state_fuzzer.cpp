// libFuzzer target for the LV2 adapter's state restore: any bytes as the stored property, of the
// chunk's type or another, or no property at all, must neither crash nor read out of bounds; the
// restore's answer must say what happened; and the instance must play on, every sample finite,
// and save a chunk that restores to itself.
//
// Input: byte 0 chooses what the host hands back (0: the bytes as a chunk, 1: the bytes as a
// string, 2: no property), byte 1 the frames of the block played after the restore (0..255);
// the rest is the stored value.
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_adapter.hpp"
#include "port_layout.hpp"
#include "state_chunk.hpp"

namespace {

constexpr uint32_t kMaxFrames = 256;

struct Stored {
    const void* value = nullptr;
    size_t size = 0;
    LV2_URID type = 0;
};

// One host with one instance for every input: making and preparing an instance costs far more
// than a restore. Freewheeling, so that a restored room is built within the block, as offline.
struct Host {
    Host() {
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            auto& ids = static_cast<Host*>(handle)->ids;
            return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
        };
        const LV2_Feature mapFeature{LV2_URID__map, &map};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        std::string error;
        adapter = kit::lv2::PluginAdapter::create(48000.0, features, error);
        if (adapter == nullptr) std::abort();
        chunkType = map.map(map.handle, LV2_ATOM__Chunk);
        stringType = map.map(map.handle, LV2_ATOM__String);
        key = map.map(map.handle, kit::lv2::stateChunkUri().c_str());
        controls.assign(kit::lv2::parameterPort(adapter->instance().parameterCount()), 0.0f);
        for (uint32_t index = 0; index < adapter->instance().parameterCount(); ++index)
            controls[kit::lv2::parameterPort(index)] = adapter->instance().getParameterValue(index);
        controls[kit::lv2::kPortFreewheel] = 1.0f;
        for (uint32_t port = kit::lv2::kPortLatency; port < controls.size(); ++port)
            adapter->connectPort(port, &controls[port]);
        adapter->connectPort(kit::lv2::kPortMidiIn, sequence);
        adapter->connectPort(kit::lv2::kPortAudioLeft, left);
        adapter->connectPort(kit::lv2::kPortAudioRight, right);
        adapter->activate();

        // Every block: all notes off, then a chord, so that what is restored is heard.
        auto* atoms = reinterpret_cast<LV2_Atom_Sequence*>(sequence);
        atoms->atom.type = map.map(map.handle, LV2_ATOM__Sequence);
        atoms->atom.size = sizeof(LV2_Atom_Sequence_Body);
        atoms->body.unit = 0;
        atoms->body.pad = 0;
        const LV2_URID midi = map.map(map.handle, LV2_MIDI__MidiEvent);
        const uint8_t messages[3][3] = {{0xB0, 123, 0}, {0x90, 60, 100}, {0x90, 67, 100}};
        for (const auto& message : messages) {
            auto* event = reinterpret_cast<LV2_Atom_Event*>(
                reinterpret_cast<uint8_t*>(&atoms->body) + atoms->atom.size);
            event->time.frames = 0;
            event->body.type = midi;
            event->body.size = 3;
            std::memcpy(event + 1, message, 3);
            atoms->atom.size += sizeof(LV2_Atom_Event) + 8;
        }
    }

    LV2_State_Status restore(const Stored& stored) {
        current = {key, stored};
        return adapter->restore(
            [](LV2_State_Handle handle, uint32_t wanted, size_t* size, uint32_t* type,
               uint32_t* flags) -> const void* {
                const auto* property = static_cast<const std::pair<LV2_URID, Stored>*>(handle);
                if (wanted != property->first || property->second.value == nullptr) return nullptr;
                *size = property->second.size;
                *type = property->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return property->second.value;
            },
            &current);
    }

    std::string save() {
        std::string saved;
        adapter->save(
            [](LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t,
               uint32_t) {
                static_cast<std::string*>(handle)->assign(static_cast<const char*>(value), size);
                return LV2_STATE_SUCCESS;
            },
            &saved);
        return saved;
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{};
    std::unique_ptr<kit::lv2::PluginAdapter> adapter;
    LV2_URID chunkType = 0, stringType = 0, key = 0;
    std::pair<LV2_URID, Stored> current;
    std::vector<float> controls;
    alignas(8) uint8_t sequence[256] = {};
    float left[kMaxFrames] = {}, right[kMaxFrames] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static Host host;
    const int kind = data[0] % 3;
    const uint32_t frames = data[1];
    const std::string value(reinterpret_cast<const char*>(data + 2), size - 2);

    // Back to the defaults first (a restore of no property), so that inputs do not meet.
    if (host.restore({}) != LV2_STATE_SUCCESS) std::abort();
    const std::string defaults = host.save();

    Stored stored;
    if (kind < 2)
        stored = {value.data(), value.size(), kind == 0 ? host.chunkType : host.stringType};
    const LV2_State_Status status = host.restore(stored);
    switch (kind) {
    case 0: {
        // The answer is the reader's: success exactly when the chunk reads whole (which does not
        // depend on the values a plug-in holds).
        static kit::PluginInstance reader;
        const bool whole = kit::readStateChunk(reader, value).ok();
        if ((status == LV2_STATE_SUCCESS) != whole || (!whole && status != LV2_STATE_ERR_UNKNOWN))
            std::abort();
        break;
    }
    case 1:  // another type is refused whole: nothing of it applied
        if (status != LV2_STATE_ERR_BAD_TYPE || host.save() != defaults) std::abort();
        break;
    default:
        if (status != LV2_STATE_SUCCESS || host.save() != defaults) std::abort();
    }

    // The instance plays on: every sample finite, the saved chunk restores to itself.
    host.adapter->run(frames);
    for (uint32_t frame = 0; frame < frames; ++frame)
        if (!std::isfinite(host.left[frame]) || !std::isfinite(host.right[frame])) std::abort();
    const std::string saved = host.save();
    if (host.restore({saved.data(), saved.size(), host.chunkType}) != LV2_STATE_SUCCESS ||
        host.save() != saved)
        std::abort();
    return 0;
}
