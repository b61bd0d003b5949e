// Ardour 7 as the host of a project, headless: its Lua session tool (Dummy backend, 48 kHz)
// puts the bundle on a MIDI track by its URI and sets three parameters; a MIDI file becomes a
// region of the track; Ardour's export tool renders the session, which must equal kantorel-render
// of the same notes and settings; a second run reopens the project, finds the settings back and
// saves it again with the very same chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jack/jack_test_support.hpp"
#include "kantorel_identity.hpp"
#include "lv2/base64.hpp"
#include "tools/render_smf_fixture.hpp"
#include "wav_samples.hpp"

namespace {

using namespace kantorel::testing;
using namespace std::string_literals;

// The newest of Ardour's Lua and export tools installed (ardour7-lua, ardour7-export).
std::string ardourTool(const std::string& suffix) {
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/bin")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ardour", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            entry.path().string() > found)
            found = entry.path().string();
    }
    return found;
}

// The saved chunk in the newest state Ardour keeps for the project's one plug-in: the base64
// literal of its property in plugins/<id>/state<N>/state.ttl.
std::string savedChunk(const std::filesystem::path& session) {
    std::filesystem::path newest;
    int newestNumber = -1;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session / "plugins")) {
        const std::string folder = entry.path().parent_path().filename().string();
        if (entry.path().filename() != "state.ttl" || folder.rfind("state", 0) != 0) continue;
        const int number = std::stoi(folder.substr(5));
        if (number > newestNumber) {
            newestNumber = number;
            newest = entry.path();
        }
    }
    const std::string turtle = readWholeFile(newest);
    const auto start = turtle.find("\"\"\"");
    const auto end = turtle.find("\"\"\"", start + 3);
    if (start == std::string::npos || end == std::string::npos) return {};
    return lv2_test::base64Decoded(turtle.substr(start + 3, end - start - 3));
}

class Ardour : public ::testing::Test {
protected:
    void SetUp() override {
        lua = ardourTool("-lua");
        exporter = ardourTool("-export");
        ASSERT_FALSE(lua.empty() || exporter.empty())
            << "Ardour's tools not found (package ardour)";
        std::filesystem::create_directories(folder / "lv2");
        std::filesystem::create_directory_symlink(KANTOREL_LV2_BUNDLE, folder / "lv2/Kantorel.lv2");
    }

    // Runs an Ardour tool with a private home and the bundle on the LV2 path; its output.
    std::string run(const std::vector<std::string>& command, int& status) {
        ChildProcess tool(command,
                          {"HOME=" + folder / "home", "XDG_CONFIG_HOME=" + folder / "home/config",
                           "XDG_CACHE_HOME=" + folder / "home/cache", "LV2_PATH=" + folder / "lv2"},
                          folder / uniqueName("ardour"));
        status = tool.waitForExit(240.0);
        return tool.standardOutput() + tool.standardError();
    }

    TemporaryFolder folder;
    std::string lua, exporter;
};

TEST_F(Ardour, PlaysARegionAsKantorelRenderAndKeepsTheChunkThroughSaveAndReload) {
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, hostNotesFile());
    const std::string session = folder / "session";
    const std::string uri = kantorel::kIdentity.lv2Uri;
    // Ardour's parameter numbers count the control ports: latency 0, freewheel 1, then the
    // plug-in's parameters from 2 (Trąbka 11, volume 18, room size 20, room switch 21).
    std::ofstream(folder / "create.lua") << R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
create_session(")lua" + session + R"lua(", "organ", 48000)
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Organ",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local proc = ARDOUR.LuaAPI.new_plugin(Session, ")lua" +
                                                uri + R"lua(", ARDOUR.PluginType.LV2, "")
assert(not proc:isnil(), "Ardour could not instantiate Kantorel")
assert(tracks:front():add_processor_by_index(proc, 0, nil, true) == 0, "the track refused Kantorel")
local plugin = proc:to_insert():plugin(0)
assert(plugin:parameter_label(6) == "Pryncypał 8'", "port 6: " .. plugin:parameter_label(6))
assert(ARDOUR.LuaAPI.get_processor_param(proc, 18, true) == 70, "volume does not start at 70")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 11, 1.0), "cannot draw Trąbka")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 18, 40.0), "cannot set the volume")
assert(ARDOUR.LuaAPI.set_processor_param(proc, 20, 57.5), "cannot set the room size")
ARDOUR.LuaAPI.usleep(300000)
assert(proc:signal_latency() == 576, "latency " .. proc:signal_latency())
assert(Session:save_state("", false, false, false, false, false) == 0, "saving failed")
close_session()
-- Lua makes no MIDI region from a file; the saved state gets one, as Ardour writes them, with the
-- file among the session's MIDI files and a session range of 2.5 s for the export.
local function slurp(path) local f = assert(io.open(path, "rb")); local t = f:read("*a"); f:close(); return t end
local function spill(path, text) local f = assert(io.open(path, "wb")); f:write(text); f:close() end
spill(")lua" + session + R"lua(/interchange/session/midifiles/notes.mid", slurp(")lua" +
                                                midiPath + R"lua("))
local file = ")lua" + session + R"lua(/organ.ardour"
local state = slurp(file)
local count
state, count = state:gsub("<Sources/>", '<Sources><Source name="notes.mid" take-id="" type="midi" flags="" id="900001" natural-position="b0" origin="interchange/session/midifiles/notes.mid"/></Sources>', 1)
assert(count == 1, "no empty sources")
state, count = state:gsub('(<Playlist [^>]-type="midi"[^>]-)/>', '%1><Region name="notes" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="1" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="b0" length="b7680@b0" sync-position="b0" ancestral-start="b0" ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags="" contents="0" id="900002" type="midi" first-edit="nothing" source-0="900001" master-source-0="900001"/></Playlist>', 1)
assert(count == 1, "no empty MIDI playlist")
state, count = state:gsub("<Locations/>", '<Locations><Location id="900003" name="session" start="a0" end="a705600000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>', 1)
assert(count == 1, "no empty locations")
state = state:gsub('id%-counter="%d+"', 'id-counter="900010"', 1)
spill(file, state)
print("created")
)lua";
    std::ofstream(folder / "reopen.lua") << R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the dummy engine did not start")
load_session(")lua" + session + R"lua(", "organ")
local proc = Session:route_by_name("Organ"):nth_plugin(0)
assert(not proc:isnil() and proc:name() == "Kantorel", "Kantorel is not back on its track")
local function near(index, expected)
  local value = ARDOUR.LuaAPI.get_processor_param(proc, index, true)
  assert(math.abs(value - expected) < 1e-4, "parameter " .. index .. " is " .. value .. ", not " .. expected)
end
near(3, 1.0)    -- Pryncypał, untouched
near(11, 1.0)   -- Trąbka
near(18, 40.0)  -- volume
near(20, 57.5)  -- room size
near(21, 1.0)   -- room switch, untouched
ARDOUR.LuaAPI.usleep(300000)
assert(Session:save_state("", false, false, false, false, false) == 0, "saving again failed")
print("reopened")
)lua";

    int status = -1;
    std::string output = run({lua, folder / "create.lua"}, status);
    ASSERT_NE(output.find("\ncreated"), std::string::npos) << output;
    const std::string chunk = savedChunk(session);
    for (const std::string& expected : {"__dpf_parameters_begin__\0bourdon\0"s
                                        "0\0pryncypal\0"s
                                        "1\0"s,
                                        "\0trabka\0"s
                                        "1\0"s,
                                        "\0glosnosc\0"s
                                        "39.9999961853\0poglos\0"s
                                        "57.5\0poglos_wl\0"s
                                        "1\0"s
                                        "__dpf_parameters_end__\0\xFE\0"s})
        EXPECT_NE(chunk.find(expected), std::string::npos) << "the chunk lacks " << expected;

    // The export freewheels: Kantorel processes offline, as kantorel-render does.
    const std::string exported = folder / "export.wav", reference = folder / "render.wav";
    output = run({exporter, "-b", "float", "-o", exported, session, "organ"}, status);
    ASSERT_EQ(status, 0) << output;
    ChildProcess render(
        {KANTOREL_RENDER_EXE, midiPath, "-o", reference, "--stops", "pryncypal,trabka", "--volume",
         "40", "--reverb-size", "57.5", "--tail", "1.5", "--format", "float"},
        {}, folder / "render");
    ASSERT_EQ(render.waitForExit(120.0), 0) << render.standardError();
    const WavSamples exportedWav = readWav(exported), referenceWav = readWav(reference);
    ASSERT_EQ(exportedWav.channels, 2);
    ASSERT_EQ(referenceWav.channels, 2);
    const std::vector<float>& fromArdour = exportedWav.interleaved;
    const std::vector<float>& fromRenderer = referenceWav.interleaved;
    ASSERT_EQ(fromArdour.size(), 2u * 120000);  // the session range
    ASSERT_GE(fromRenderer.size(), fromArdour.size());
    size_t firstDifference = fromArdour.size();
    float loudest = 0.0f;
    for (size_t sample = 0; sample < fromArdour.size(); ++sample) {
        loudest = std::max(loudest, std::fabs(fromRenderer[sample]));
        if (fromArdour[sample] != fromRenderer[sample] && firstDifference == fromArdour.size())
            firstDifference = sample;
    }
    EXPECT_EQ(firstDifference, fromArdour.size())
        << "frame " << firstDifference / 2 << ": " << fromArdour[firstDifference] << " vs "
        << fromRenderer[firstDifference];
    EXPECT_GT(loudest, 0.01f);

    output = run({lua, folder / "reopen.lua"}, status);
    ASSERT_NE(output.find("\nreopened"), std::string::npos) << output;
    EXPECT_EQ(savedChunk(session), chunk);
}

}  // namespace
