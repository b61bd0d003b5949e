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

#include "state_chunk.hpp"

namespace {

const char* const kSymbols[20] = {
    "bourdon", "pryncypal", "gedakt", "salicjonal", "oktawa", "flet4", "kwinta",
    "superoktawa", "mixtura", "trabka", "oboj", "subbas", "traverso", "trompeta",
    "sesquialtera", "flet2", "glosnosc", "grajace", "poglos", "poglos_wl"};

// The instrument's parameter table with plain storage, so that values read are the values
// written: what the reader passes on is all there is to check. Index 17 is the output; index 5
// is made an integer parameter to reach that path too.
class TablePlugin final : public kit::Plugin {
public:
    TablePlugin() : kit::Plugin(20, 0, 0) {}
    const char* getLabel() const override { return "Fuzz"; }
    const char* getMaker() const override { return "Fuzz"; }
    const char* getLicense() const override { return "Fuzz"; }
    uint32_t getVersion() const override { return 0; }
    void initParameter(uint32_t index, kit::Parameter& parameter) override {
        parameter.symbol = kSymbols[index];
        parameter.hints = index == 17  ? kit::kParameterIsOutput | kit::kParameterIsInteger
                          : index == 5 ? kit::kParameterIsAutomatable | kit::kParameterIsInteger
                                       : kit::kParameterIsAutomatable;
    }
    float getParameterValue(uint32_t index) const override { return values_[index]; }
    void setParameterValue(uint32_t index, float value) override { values_[index] = value; }
    void run(const float**, float**, uint32_t, const kit::MidiEvent*, uint32_t) override {}

private:
    float values_[20] = {};
};

bool sameValues(const kit::PluginInstance& first, const kit::PluginInstance& second) {
    for (uint32_t index = 0; index < first.parameterCount(); ++index) {
        const float a = first.getParameterValue(index), b = second.getParameterValue(index);
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    }
    return true;
}

}  // namespace

kit::Plugin* kit::createPlugin() { return new TablePlugin(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t readSize = 1 + data[0] % 64;
    const std::string_view chunk(reinterpret_cast<const char*>(data + 1), size - 1);

    kit::PluginInstance split;
    const kit::StateChunkResult splitResult = kit::readStateChunk(split, chunk, readSize);
    kit::PluginInstance whole;
    const kit::StateChunkResult wholeResult = kit::readStateChunk(whole, chunk, kit::kStateChunkReadSize);
    if (splitResult.error != wholeResult.error || splitResult.appliedCount != wholeResult.appliedCount ||
        !sameValues(split, whole))
        std::abort();
    if (splitResult.ok() != splitResult.message.empty()) std::abort();

    // Every value the reader can leave behind is finite, and survives a write and a read.
    for (uint32_t index = 0; index < split.parameterCount(); ++index) {
        const float value = split.getParameterValue(index);
        if (value != value || value - value != 0.0f) std::abort();
    }
    const std::string written = kit::writeStateChunk(split);
    kit::PluginInstance back;
    const kit::StateChunkResult backResult = kit::readStateChunk(back, written, readSize);
    if (!backResult.ok() || backResult.appliedCount != 19 || !sameValues(split, back)) std::abort();
    return 0;
}
