// Ardour 7 as the host of a project, headless: its Lua session tool (Dummy backend, 48 kHz)
// puts the bundle on a MIDI track by its URI and sets three parameters, as the VST3 module's
// Ardour test does with the same scripts (tests/hosts/ardour/); a MIDI file becomes a region of
// the track; Ardour's export tool renders the session, which must equal kantorel-render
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
            ChildProcess tool(command, environment, folder / uniqueName("ardour"));
            const int status = tool.waitForExit(60.0);
            last.output = "exit status " + std::to_string(status) + "\n" + tool.standardOutput() +
                          tool.standardError();
            last.succeeded = succeeded(status, last.output);
        }
        return last;
    }

    TemporaryFolder folder;
    std::string lua, exporter;
    // The tools' environment: a private home, the bundle on the LV2 path, and what the scripts
    // read.
    std::vector<std::string> environment{
        "HOME=" + folder / "home", "XDG_CONFIG_HOME=" + folder / "home/config",
        "XDG_CACHE_HOME=" + folder / "home/cache", "LV2_PATH=" + folder / "lv2"};
};

TEST_F(Ardour, PlaysARegionAsKantorelRenderAndKeepsTheChunkThroughSaveAndReload) {
    const std::string midiPath = folder / "notes.mid";
    writeFile(midiPath, hostNotesFile());
    const std::string session = folder / "session";
    // The project the session tests of every format share (tests/hosts/ardour/). Ardour counts
    // an LV2 plug-in's control ports as its parameters (the latency 0, the freewheel switch 1,
    // the plug-in's from 2), and all its ports for their labels (the plug-in's from 5).
    environment.insert(
        environment.end(),
        {"KANTOREL_SESSION=" + session, "KANTOREL_PLUGIN="s + kantorel::kIdentity.lv2Uri,
         "KANTOREL_PLUGIN_TYPE=LV2", "KANTOREL_FIRST_PARAMETER=2", "KANTOREL_FIRST_LABEL=5"});
    const ToolRun created = run({lua, KANTOREL_ARDOUR_SCRIPTS "/organ_create.lua"},
                                printed("created"), [&] { std::filesystem::remove_all(session); });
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

    const ToolRun reopened =
        run({lua, KANTOREL_ARDOUR_SCRIPTS "/organ_reopen.lua"}, printed("reopened"));
    ASSERT_TRUE(reopened.succeeded) << reopened.output;
    EXPECT_EQ(savedChunk(session), chunk);
}

}  // namespace
