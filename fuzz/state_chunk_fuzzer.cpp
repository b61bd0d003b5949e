// libFuzzer target for the saved-state chunk reader: any bytes, split into stream reads of any
// size, must neither crash nor read out of bounds, must give the same result however they are
// split, and whatever they leave in the plug-in must survive a write and a read unchanged.
//
// Input: byte 0 chooses the read size (1..64 bytes per read), the rest is the chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kantorel_identity.hpp"
#include "kit/table_plugin.hpp"
#include "state_chunk.hpp"

namespace {

using kantorel::testing::TablePlugin;

// The instrument's parameter table with plain storage, so that values read are the values
// written: what the reader passes on is all there is to check. The table's stop "flet4" is made
// an integer parameter to reach that path too.
constexpr uint32_t kIntegerIndex = *kantorel::findParameter("flet4");

// Parameters the table saves: every one but the outputs.
const uint32_t kSavedCount = [] {
    uint32_t count = 0;
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable) count += !row.isOutput();
    return count;
}();

bool sameValues(const kit::PluginInstance& first, const kit::PluginInstance& second) {
    for (uint32_t index = 0; index < first.parameterCount(); ++index) {
        const float a = first.getParameterValue(index), b = second.getParameterValue(index);
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    }
    return true;
}

// The three instances every input needs, made once: a PluginInstance is costly to make (a
// plug-in and every parameter's record with its strings) next to reading a short chunk. With
// plain storage a plug-in's whole state is its values, so setting every one back to the
// table's default leaves it as a new one; `pristine` is never read into and shows it is so.
struct Instances {
    kit::PluginInstance split, whole, back, pristine;

    void reset() {
        for (kit::PluginInstance* instance : {&split, &whole, &back})
            for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
                instance->setParameterValue(row.index, row.defaultValue);
    }
};

}  // namespace

kit::Plugin* kit::createPlugin() {
    return new TablePlugin(TablePlugin::Storage::plain, kIntegerIndex);
}

const kit::PluginIdentity& kit::pluginIdentity() { return kantorel::kIdentity; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t readSize = 1 + data[0] % 64;
    const std::string_view chunk(reinterpret_cast<const char*>(data + 1), size - 1);

    static Instances instances;
    instances.reset();
    kit::PluginInstance& split = instances.split;
    kit::PluginInstance& whole = instances.whole;
    kit::PluginInstance& back = instances.back;
    if (!sameValues(split, instances.pristine) || !sameValues(whole, instances.pristine) ||
        !sameValues(back, instances.pristine))
        std::abort();

    const kit::StateChunkResult splitResult = kit::readStateChunk(split, chunk, readSize);
    const kit::StateChunkResult wholeResult =
        kit::readStateChunk(whole, chunk, kit::kStateChunkReadSize);
    if (splitResult.error != wholeResult.error ||
        splitResult.appliedCount != wholeResult.appliedCount || !sameValues(split, whole))
        std::abort();
    if (splitResult.ok() != splitResult.message.empty()) std::abort();

    // Every value the reader can leave behind is finite, and survives a write and a read.
    for (uint32_t index = 0; index < split.parameterCount(); ++index) {
        const float value = split.getParameterValue(index);
        if (value != value || value - value != 0.0f) std::abort();
    }
    const std::string written = kit::writeStateChunk(split);
    const kit::StateChunkResult backResult = kit::readStateChunk(back, written, readSize);
    if (!backResult.ok() || backResult.appliedCount != kSavedCount || !sameValues(split, back))
        std::abort();
    return 0;
}
