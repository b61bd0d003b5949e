// The plug-in's twenty parameters, each told once: index, symbol, Polish name, unit, hints, range
// and default. The plug-in's description, the saved state, the editor, the tools and the tests
// all read this table. Standard library only, so that any layer may include it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stop_table.hpp"

namespace kantorel {

// Hint bits, with the kit's values (checked where the plug-in hands them to the kit).
namespace parameter_hint {
inline constexpr uint32_t kAutomatable = 0x01;
inline constexpr uint32_t kBoolean = 0x02;
inline constexpr uint32_t kInteger = 0x04;
inline constexpr uint32_t kOutput = 0x10;
}  // namespace parameter_hint

struct ParameterSpec {
    uint32_t index;
    std::string_view symbol;   // ASCII; the saved state's key
    std::string_view name;     // Polish, UTF-8
    std::string_view footage;  // stops only: shown after the name, as in "Bourdon 16'"
    std::string_view unit;
    uint32_t hints;
    float minimum;
    float maximum;
    float defaultValue;

    bool isStop() const noexcept { return index < static_cast<uint32_t>(kStopCount); }
    bool isOutput() const noexcept { return (hints & parameter_hint::kOutput) != 0; }
    // The name as the host shows it: the stop's name and footage, or the name alone.
    std::string displayName() const {
        std::string text(name);
        if (isStop()) (text += ' ') += footage;
        return text;
    }
};

// Parameter indices. 0..15 are the stops in stop-table order.
inline constexpr uint32_t kParameterFirstStop = 0;
inline constexpr uint32_t kParameterVolume = 16;
inline constexpr uint32_t kParameterHeldNotes = 17;
inline constexpr uint32_t kParameterReverbSize = 18;
inline constexpr uint32_t kParameterReverbOn = 19;
inline constexpr uint32_t kParameterCount = 20;

// The registration a new instance starts with: the Pryncypał 8' alone.
inline constexpr int kDefaultStop = 1;

namespace detail {

constexpr std::array<ParameterSpec, kParameterCount> makeParameterTable() {
    std::array<ParameterSpec, kParameterCount> table{};
    for (uint32_t stop = 0; stop < static_cast<uint32_t>(kStopCount); ++stop) {
        const StopSpec& row = kStopTable[stop];
        table[stop] = {kParameterFirstStop + stop,
                       row.symbol,
                       row.name,
                       row.footage,
                       "",
                       parameter_hint::kAutomatable | parameter_hint::kBoolean,
                       0.0f,
                       1.0f,
                       static_cast<int>(stop) == kDefaultStop ? 1.0f : 0.0f};
    }
    table[kParameterVolume] = {
        kParameterVolume, "glosnosc", "Głośność", "", "%", parameter_hint::kAutomatable, 0.0f,
        100.0f,           70.0f};
    table[kParameterHeldNotes] = {kParameterHeldNotes,
                                  "grajace",
                                  "Grające nuty",
                                  "",
                                  "",
                                  parameter_hint::kInteger | parameter_hint::kOutput,
                                  0.0f,
                                  128.0f,
                                  0.0f};
    table[kParameterReverbSize] = {kParameterReverbSize,         "poglos", "Pogłos", "",   "",
                                   parameter_hint::kAutomatable, 0.0f,     100.0f,   33.0f};
    table[kParameterReverbOn] = {kParameterReverbOn,
                                 "poglos_wl",
                                 "Pogłos wł.",
                                 "",
                                 "",
                                 parameter_hint::kAutomatable | parameter_hint::kBoolean,
                                 0.0f,
                                 1.0f,
                                 1.0f};
    return table;
}

}  // namespace detail

inline constexpr std::array<ParameterSpec, kParameterCount> kParameterTable =
    detail::makeParameterTable();

// The row whose symbol is given, if any.
constexpr std::optional<uint32_t> findParameter(std::string_view symbol) noexcept {
    for (const ParameterSpec& row : kParameterTable)
        if (row.symbol == symbol) return row.index;
    return std::nullopt;
}

static_assert(
    [] {
        for (uint32_t index = 0; index < kParameterCount; ++index)
            if (kParameterTable[index].index != index) return false;
        return true;
    }(),
    "every row sits at its own index");

}  // namespace kantorel
