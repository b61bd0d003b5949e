// kantorel-render's settings reach the parameters the table names: each option's saved state
// is the very chunk of a plug-in whose parameters were set in-process through the table's
// indices. A renderer that sends an option to a neighbouring index fails here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "parameters.hpp"
#include "plugin.hpp"
#include "render_smf_fixture.hpp"
#include "state_chunk.hpp"

namespace {

using kantorel::findParameter;
using kantorel::kParameterTable;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The chunk of a fresh plug-in with the given (index, value) pairs set, in order.
std::string expectedChunk(const std::vector<std::pair<uint32_t, float>>& values) {
    kit::PluginInstance instance;
    for (const auto& [index, value] : values) instance.setParameterValue(index, value);
    return kit::writeStateChunk(instance);
}

// Every stop retired but the named ones.
std::vector<std::pair<uint32_t, float>> onlyStops(std::initializer_list<const char*> symbols) {
    std::vector<std::pair<uint32_t, float>> values;
    for (const kantorel::ParameterSpec& row : kParameterTable)
        if (row.isStop()) values.emplace_back(row.index, 0.0f);
    for (const char* symbol : symbols) values.emplace_back(*findParameter(symbol), 1.0f);
    return values;
}

TEST(RenderSettings, EachOptionSetsTheParameterTheTableNames) {
    char pattern[] = "/tmp/kantorel-render-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string midiPath = directory + "/song.mid";
    kantorel::testing::writeFile(midiPath, kantorel::testing::tempoMapFile());

    using kantorel::kParameterReverbOn;
    using kantorel::kParameterReverbSize;
    using kantorel::kParameterVolume;
    std::vector<std::pair<uint32_t, float>> everything = onlyStops({"gedakt", "trabka"});
    everything.insert(
        everything.end(),
        {{kParameterVolume, 12.5f}, {kParameterReverbSize, 87.0f}, {kParameterReverbOn, 0.0f}});
    struct Case {
        const char* options;
        std::vector<std::pair<uint32_t, float>> values;
    };
    // Values away from every default and from each other, so a swap of any two shows.
    const std::vector<Case> cases = {
        {"--volume 12.5", {{kParameterVolume, 12.5f}}},
        {"--reverb-size 87", {{kParameterReverbSize, 87.0f}}},
        {"--reverb off", {{kParameterReverbOn, 0.0f}}},
        {"--stops gedakt,trabka", onlyStops({"gedakt", "trabka"})},
        {"--stops none", onlyStops({})},
        {"--stops ' gedakt , trabka'", onlyStops({"gedakt", "trabka"})},
        // Zero however it is written: saved as 0, never as -0; too small for a double is 0.
        {"--volume -0", {{kParameterVolume, 0.0f}}},
        {"--volume 1e-310", {{kParameterVolume, 0.0f}}},
        {"--stops trabka,gedakt --volume 12.5 --reverb-size 87 --reverb off", everything},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string statePath = directory + "/saved.state";
        const std::string command = std::string(KANTOREL_RENDER_EXE) + " '" + midiPath + "' -o '" +
                                    directory + "/out.wav' --tail 0 --save-state '" + statePath +
                                    "' " + c.options + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(readText(statePath), expectedChunk(c.values));
    }
    std::system(("rm -rf '" + directory + "'").c_str());
}

}  // namespace
