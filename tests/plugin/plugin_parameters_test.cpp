// What the plug-in tells the host about itself and its parameters, and the rules by which
// parameter values travel into the cells and back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plugin_host_fixture.hpp"

namespace kantorel {
namespace {

using testing::PluginHost;

struct ParameterRow {
    const char* name;  // UTF-8 bytes, spelled out where the letters are not ASCII
    const char* symbol;
    const char* unit;
    uint32_t hints;
    float minimum, maximum, def;
};

// Written out by hand, not derived from the stop table, so a wrong table row shows here.
const ParameterRow kExpected[kParameterCount] = {
    {"Bourdon 16'", "bourdon", "", 0x03, 0, 1, 0},
    {"Pryncypa\xC5\x82 8'", "pryncypal", "", 0x03, 0, 1, 1},
    {"Gedakt 8'", "gedakt", "", 0x03, 0, 1, 0},
    {"Salicjona\xC5\x82 8'", "salicjonal", "", 0x03, 0, 1, 0},
    {"Oktawa 4'", "oktawa", "", 0x03, 0, 1, 0},
    {"Flet 4'", "flet4", "", 0x03, 0, 1, 0},
    {"Kwinta 2\xE2\x85\x94'", "kwinta", "", 0x03, 0, 1, 0},
    {"Superoktawa 2'", "superoktawa", "", 0x03, 0, 1, 0},
    {"Mixtura III", "mixtura", "", 0x03, 0, 1, 0},
    {"Tr\xC4\x85"
     "bka 8'",
     "trabka", "", 0x03, 0, 1, 0},
    {"Ob\xC3\xB3j 8'", "oboj", "", 0x03, 0, 1, 0},
    {"Subbas 16'", "subbas", "", 0x03, 0, 1, 0},
    {"Traverso 8'", "traverso", "", 0x03, 0, 1, 0},
    {"Trompeta 8'", "trompeta", "", 0x03, 0, 1, 0},
    {"Sesquialtera II", "sesquialtera", "", 0x03, 0, 1, 0},
    {"Flet 2'", "flet2", "", 0x03, 0, 1, 0},
    {"G\xC5\x82o\xC5\x9Bno\xC5\x9B\xC4\x87", "glosnosc", "%", 0x01, 0, 100, 70},
    {"Graj\xC4\x85"
     "ce nuty",
     "grajace", "", 0x14, 0, 128, 0},
    {"Pog\xC5\x82os", "poglos", "", 0x01, 0, 100, 33},
    {"Pog\xC5\x82os w\xC5\x82.", "poglos_wl", "", 0x03, 0, 1, 1},
};

TEST(PluginParameters, DescribedExactlyAsTheHostMustSeeThem) {
    PluginHost host(48000.0, false);
    ASSERT_EQ(host.instance.parameterCount(), kParameterCount);
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        SCOPED_TRACE("parameter " + std::to_string(index));
        const kit::Parameter& parameter = host.instance.parameter(index);
        const ParameterRow& row = kExpected[index];
        EXPECT_EQ(parameter.name, row.name);
        EXPECT_EQ(parameter.symbol, row.symbol);
        EXPECT_EQ(parameter.unit, row.unit);
        EXPECT_EQ(parameter.hints, row.hints);
        EXPECT_EQ(parameter.ranges.min, row.minimum);
        EXPECT_EQ(parameter.ranges.max, row.maximum);
        EXPECT_EQ(parameter.ranges.def, row.def);
        // Only these fields are filled; the rest keep the kit's defaults.
        EXPECT_EQ(parameter.shortName, "");
        EXPECT_EQ(parameter.description, "");
        // Straight after construction every parameter reads its default.
        EXPECT_EQ(host.get(index), row.def);
    }
}

// The table is what every other reader (the saved state, the editor, the tools) takes the
// parameters from: what the host is told must be the table, row for row.
TEST(PluginParameters, DescribedAsTheTableStatesThem) {
    PluginHost host(48000.0, false);
    for (const ParameterSpec& row : kParameterTable) {
        SCOPED_TRACE(std::string(row.symbol));
        const kit::Parameter& parameter = host.instance.parameter(row.index);
        EXPECT_EQ(parameter.name, row.displayName());
        EXPECT_EQ(parameter.symbol, row.symbol);
        EXPECT_EQ(parameter.unit, row.unit);
        EXPECT_EQ(parameter.hints, row.hints);
        EXPECT_EQ(parameter.ranges.min, row.minimum);
        EXPECT_EQ(parameter.ranges.max, row.maximum);
        EXPECT_EQ(parameter.ranges.def, row.defaultValue);
        EXPECT_EQ(host.instance.parameterIndex(std::string(row.symbol)),
                  static_cast<int32_t>(row.index));
    }
}

TEST(PluginParameters, DescriptionAndIdentity) {
    PluginHost host(48000.0, false);
    const kit::Plugin& plugin = host.instance.plugin();
    EXPECT_STREQ(plugin.getName(), "Kantorel");
    EXPECT_STREQ(plugin.getMaker(), "Halvorn");
    EXPECT_STRNE(plugin.getHomePage(), "");
    // The project's version, packed as the kit packs it.
    EXPECT_EQ(plugin.getVersion(), (KANTOREL_VERSION_MAJOR << 16) | (KANTOREL_VERSION_MINOR << 8) |
                                       KANTOREL_VERSION_PATCH);
    EXPECT_EQ(plugin.getUniqueId(), 0x4B74526C);  // 'K' 't' 'R' 'l', first in the top byte
}

// The table's defaults are what a new plug-in hands its engine and shows its host: the
// Pryncypał 8' alone, volume 70 % (the gain 0.7f), the room on at size 33.
TEST(PluginParameters, ANewPlugInStartsItsEngineAndCellsAtTheTableDefaults) {
    kit::PluginInstance instance;
    auto& plugin = static_cast<Kantorel&>(instance.plugin());
    const OrganEngine& engine = plugin.engine();
    for (int stop = 0; stop < kStopCount; ++stop) {
        EXPECT_EQ(engine.stopEngaged[stop], stop == 1) << stop;
        EXPECT_EQ(plugin.getParameterValue(kParameterFirstStop + stop), stop == 1 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(engine.volume, 0.7f);
    EXPECT_EQ(plugin.getParameterValue(kParameterVolume), 0.7f * 100.0f);
    EXPECT_TRUE(engine.reverb.enabled);
    EXPECT_EQ(engine.reverb.size, 33.0f);
    EXPECT_EQ(plugin.getParameterValue(kParameterReverbSize), 33.0f);
    EXPECT_EQ(plugin.getParameterValue(kParameterReverbOn), 1.0f);
}

TEST(PluginParameters, StopDefaultsFollowTheEngineFlagsAtDescription) {
    // The defaults are read from the applied registration when the host describes them.
    kit::PluginInstance instance;
    auto& plugin = static_cast<Kantorel&>(instance.plugin());
    plugin.engine().stopEngaged[1] = false;
    plugin.engine().stopEngaged[7] = true;
    kit::Parameter described;
    plugin.initParameter(1, described);
    EXPECT_EQ(described.ranges.def, 0.0f);
    plugin.initParameter(7, described);
    EXPECT_EQ(described.ranges.def, 1.0f);
}

struct ValueCase {
    const char* what;
    uint32_t index;
    float written;
    float readBack;
};

class HostValueRules : public ::testing::TestWithParam<ValueCase> {};

TEST_P(HostValueRules, StoreAndReadBack) {
    const ValueCase& c = GetParam();
    PluginHost host(48000.0, false);
    host.set(c.index, c.written);
    const float read = host.get(c.index);
    // Bitwise where the rule is exact.
    EXPECT_EQ(read, c.readBack) << c.what;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kAboveHalf = std::nextafter(0.5f, 1.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, HostValueRules,
    ::testing::Values(
        ValueCase{"stop at exactly 0.5 switches off", 1, 0.5f, 0.0f},
        ValueCase{"stop just above 0.5 switches on", 0, kAboveHalf, 1.0f},
        ValueCase{"stop NaN switches off", 1, kNaN, 0.0f},
        ValueCase{"stop above range switches on", 15, 7.0f, 1.0f},
        ValueCase{"volume 70 reads back 70", kParameterVolume, 70.0f, 70.0f},
        ValueCase{"volume 5 reads back in single precision", kParameterVolume, 5.0f,
                  (5.0f * 0.01f) * 100.0f},
        ValueCase{"volume out of range is stored, not clamped", kParameterVolume, 150.0f,
                  (150.0f * 0.01f) * 100.0f},
        ValueCase{"output parameter ignores writes", kParameterHeldNotes, 12.0f, 0.0f},
        ValueCase{"reverb size stored unscaled", kParameterReverbSize, 33.3f, 33.3f},
        ValueCase{"reverb size out of range kept as given", kParameterReverbSize, 250.0f, 250.0f},
        ValueCase{"reverb switch at 0.5 is off", kParameterReverbOn, 0.5f, 0.0f},
        ValueCase{"reverb switch above 0.5 is on", kParameterReverbOn, 0.75f, 1.0f}));

TEST(PluginParameters, VolumeFiveReadsBackJustBelowFive) {
    PluginHost host(48000.0, false);
    host.set(kParameterVolume, 5.0f);
    const float read = host.get(kParameterVolume);
    float fewUlpsBelow = 5.0f;
    for (int step = 0; step < 4; ++step) fewUlpsBelow = std::nextafter(fewUlpsBelow, 0.0f);
    EXPECT_LT(read, 5.0f);
    EXPECT_GE(read, fewUlpsBelow);
    // The cell holds the gain factor, which the cycle copies into the engine.
    host.instance.activate();
    host.run(16);
    EXPECT_EQ(host.engine().volume, 5.0f * 0.01f);
}

TEST(PluginParameters, SettingsSurviveReactivationAndRateChanges) {
    PluginHost host;
    host.set(4, 1.0f);
    host.set(kParameterVolume, 40.0f);
    host.set(kParameterReverbSize, 60.0f);
    host.set(kParameterReverbOn, 0.0f);
    host.run(64);
    host.instance.deactivate();
    host.instance.setSampleRate(44100.0);
    host.instance.activate();
    host.run(64);
    EXPECT_EQ(host.get(4), 1.0f);
    EXPECT_EQ(host.get(kParameterVolume), (40.0f * 0.01f) * 100.0f);
    EXPECT_EQ(host.get(kParameterReverbSize), 60.0f);
    EXPECT_EQ(host.get(kParameterReverbOn), 0.0f);
    EXPECT_TRUE(host.engine().stopEngaged[4]);
    EXPECT_FALSE(host.engine().reverb.enabled);
    EXPECT_EQ(host.engine().reverb.size, 60.0f);
}

}  // namespace
}  // namespace kantorel
