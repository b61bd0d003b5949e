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
#include <functional>
#include <string>
#include <vector>

#include "base64.hpp"
#include "jack/jack_test_support.hpp"
#include "kantorel_identity.hpp"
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
    return base64Decoded(turtle.substr(start + 3, end - start - 3));
}

// What a run of an Ardour tool printed, and whether it did its work.
struct ToolRun {
    bool succeeded = false;
    std::string output;
};

// Whether a Lua script got to its last line, which prints `word`.
std::function<bool(int, const std::string&)> printed(const std::string& word) {
    return [word](int, const std::string& output) {
        return output.find("\n" + word) != std::string::npos;
    };
}

// By how many frames (at most 64 either way, not 0) `shifted` is `reference` moved in time: 0
// when it is no such copy.
int displacementFrames(const WavSamples& shifted, const WavSamples& reference) {
    const std::vector<float>& moved = shifted.interleaved;
    const std::vector<float>& original = reference.interleaved;
    if (shifted.channels != 2 || reference.channels != 2) return 0;
    const auto frameCount =
        static_cast<std::ptrdiff_t>(std::min(moved.size(), original.size()) / 2);
    for (std::ptrdiff_t frames = -64; frames <= 64; ++frames) {
        if (frames == 0) continue;
        bool same = true;
        for (std::ptrdiff_t frame = std::max<std::ptrdiff_t>(0, frames);
             same && frame < std::min(frameCount, frameCount + frames); ++frame)
            same = moved[2 * frame] == original[2 * (frame - frames)] &&
                   moved[2 * frame + 1] == original[2 * (frame - frames) + 1];
        if (same) return static_cast<int>(frames);
    }
    return 0;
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

    // Runs an Ardour tool with a private home and the bundle on the LV2 path until `succeeded`
    // accepts its exit status and output. Ardour 7.3's headless tools now and then hang or crash
    // whatever the project holds: with Kantorel taken out of this test's project, its export
    // hung in 4 and crashed in 2 of 25 runs here (a hung one leaves a WAV file of silence; a
    // crash ends in "double free or corruption" or a segmentation fault). So a run gets a
    // deadline and four more tries, each after `cleanUp`.
    ToolRun run(
        const std::vector<std::string>& command,
        const std::function<bool(int status, const std::string& output)>& succeeded,
        const std::function<void()>& cleanUp = [] {}) {
        ToolRun last;
        for (int attempt = 0; attempt < 5 && !last.succeeded; ++attempt) {
            if (attempt > 0) {
                std::printf("%s failed, once more:\n%s\n", command[0].c_str(), last.output.c_str());
                cleanUp();
            }
            ChildProcess tool(
                command,
                {"HOME=" + folder / "home", "XDG_CONFIG_HOME=" + folder / "home/config",
                 "XDG_CACHE_HOME=" + folder / "home/cache", "LV2_PATH=" + folder / "lv2"},
                folder / uniqueName("ardour"));
            const int status = tool.waitForExit(60.0);
            last.output = "exit status " + std::to_string(status) + "\n" + tool.standardOutput() +
                          tool.standardError();
            last.succeeded = succeeded(status, last.output);
        }
        return last;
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

    const ToolRun created = run({lua, folder / "create.lua"}, printed("created"),
                                [&] { std::filesystem::remove_all(session); });
    ASSERT_TRUE(created.succeeded) << created.output;
    // Lua makes no MIDI region from a file: the saved project gets one, as Ardour writes them,
    // with the file among the project's MIDI files, and a session range of 2.5 s for the export.
    std::filesystem::copy_file(midiPath, session + "/interchange/session/midifiles/notes.mid");
    std::string project = readWholeFile(session + "/organ.ardour");
    const auto replace = [&](const std::string& what, const std::string& with) {
        const auto at = project.find(what);
        if (at != std::string::npos) project.replace(at, what.size(), with);
        return at != std::string::npos;
    };
    ASSERT_TRUE(replace("<Sources/>",
                        R"(<Sources><Source name="notes.mid" take-id="" type="midi" flags="" )"
                        R"(id="900001" natural-position="b0" )"
                        R"(origin="interchange/session/midifiles/notes.mid"/></Sources>)"));
    ASSERT_TRUE(replace("<Locations/>",
                        R"(<Locations><Location id="900003" name="session" start="a0" )"
                        R"(end="a705600000" flags="IsSessionRange" locked="0" timestamp="0" )"
                        R"(cue="0"/></Locations>)"));
    const auto playlist = project.find("<Playlist ");
    ASSERT_NE(playlist, std::string::npos);
    const auto playlistEnd = project.find("/>", playlist);
    ASSERT_NE(project.substr(playlist, playlistEnd - playlist).find("type=\"midi\""),
              std::string::npos);
    project.replace(
        playlistEnd, 2,
        R"(><Region name="notes" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" )"
        R"(whole-file="1" import="0" external="0" sync-marked="0" left-of-split="0" )"
        R"(right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="b0" )"
        R"(length="b7680@b0" sync-position="b0" ancestral-start="b0" ancestral-length="b0@b0" )"
        R"(stretch="1" shift="1" layering-index="0" tags="" contents="0" id="900002" )"
        R"(type="midi" first-edit="nothing" source-0="900001" master-source-0="900001"/>)"
        R"(</Playlist>)");
    const auto counter = project.find("id-counter=\"");
    ASSERT_NE(counter, std::string::npos);
    project.replace(counter, project.find('"', counter + 12) - counter + 1,
                    "id-counter=\"900010\"");
    std::ofstream(session + "/organ.ardour", std::ios::binary | std::ios::trunc) << project;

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
    ChildProcess render(
        {KANTOREL_RENDER_EXE, midiPath, "-o", reference, "--stops", "pryncypal,trabka", "--volume",
         "40", "--reverb-size", "57.5", "--tail", "1.5", "--format", "float"},
        {}, folder / "render");
    ASSERT_EQ(render.waitForExit(120.0), 0) << render.standardError();
    const WavSamples referenceWav = readWav(reference);
    // Now and then Ardour 7.3's export places the whole session a few frames off (16 frames
    // early in 3 of 46 runs here; the same project exported again is in place): an export that
    // is the reference displaced in time is made again. Any other difference fails below.
    const ToolRun exporting = run(
        {exporter, "-b", "float", "-o", exported, session, "organ"},
        [&](int status, const std::string&) {
            if (status != 0 || !std::filesystem::exists(exported)) return false;
            const int displacement = displacementFrames(readWav(exported), referenceWav);
            if (displacement != 0) std::printf("the export is %d frames off\n", displacement);
            return displacement == 0;
        },
        [&] { std::filesystem::remove(exported); });
    ASSERT_TRUE(exporting.succeeded) << exporting.output;
    const WavSamples exportedWav = readWav(exported);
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

    const ToolRun reopened = run({lua, folder / "reopen.lua"}, printed("reopened"));
    ASSERT_TRUE(reopened.succeeded) << reopened.output;
    EXPECT_EQ(savedChunk(session), chunk);
}

}  // namespace
