// A plug-in made of the instrument's parameter table and nothing else, for the saved-state
// chunk's tests and fuzzer: they stand apart from the engine, yet see the symbols, hints and
// ranges the instrument describes. A program that uses it defines kit::createPlugin and
// kit::pluginIdentity itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "parameters.hpp"
#include "plugin.hpp"

namespace kantorel::testing {

class TablePlugin final : public kit::Plugin {
public:
    enum class Storage {
        // The instrument's cell rules: stops and the reverb switch kept as flags (on above
        // 0.5), the volume as a fraction (x 0.01 in, x 100 out, in single precision), the size
        // as given; the held-notes output holds a count of its own and ignores writes.
        cells,
        // Every value kept exactly as written, so that the values read are the values written.
        plain,
    };

    // `integerIndex` adds the integer hint to that row: no saved parameter of the instrument
    // has it, so this is the only way to reach the reader's integer path.
    explicit TablePlugin(Storage storage, std::optional<uint32_t> integerIndex = std::nullopt)
        : kit::Plugin(kParameterCount, 0, 0), storage_(storage), integerIndex_(integerIndex) {
        for (const ParameterSpec& row : kParameterTable) {
            values_[row.index] = row.defaultValue;
            if (storage_ == Storage::cells && !row.isOutput())
                setParameterValue(row.index, row.defaultValue);
        }
    }

    const char* getMaker() const override { return "Table"; }

    void initParameter(uint32_t index, kit::Parameter& parameter) override {
        const ParameterSpec& row = kParameterTable.at(index);
        parameter.hints = row.hints;
        if (integerIndex_ == index) parameter.hints |= kit::kParameterIsInteger;
        parameter.name = row.displayName();
        parameter.symbol = std::string(row.symbol);
        parameter.unit = std::string(row.unit);
        parameter.ranges = {row.defaultValue, row.minimum, row.maximum};
    }

    float getParameterValue(uint32_t index) const override {
        if (storage_ == Storage::plain) return values_.at(index);
        switch (index) {
        case kParameterVolume: return volume_ * 100.0f;
        case kParameterHeldNotes: return static_cast<float>(kHeldNotes);
        case kParameterReverbSize: return size_;
        default: return flags_.at(index) ? 1.0f : 0.0f;  // the stops and the reverb switch
        }
    }

    void setParameterValue(uint32_t index, float value) override {
        if (storage_ == Storage::plain) {
            values_.at(index) = value;
            return;
        }
        switch (index) {
        case kParameterVolume: volume_ = value * 0.01f; break;
        case kParameterHeldNotes: break;
        case kParameterReverbSize: size_ = value; break;
        default: flags_.at(index) = value > 0.5f;
        }
    }

    void run(const float**, float**, uint32_t, const kit::MidiEvent*, uint32_t) override {}

    // What the output reads with cell rules: not 0, so that a chunk that held it would show.
    static constexpr int32_t kHeldNotes = 5;

private:
    Storage storage_;
    std::optional<uint32_t> integerIndex_;
    std::array<float, kParameterCount> values_{};  // plain storage
    std::array<bool, kParameterCount> flags_{};    // cells: stops and reverb switch by index
    float volume_ = 0.0f;
    float size_ = 0.0f;
};

}  // namespace kantorel::testing
