// The LV2 bundle as an LV2 host sees it, through lilv: its description against the parameter
// table, its audio against the plug-in driven directly and against kantorel-render, offline and
// in real time, its state, and the host mistakes it must survive.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/port-props/port-props.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kantorel_identity.hpp"
#include "lv2/host/lv2_test_host.hpp"
#include "parameters.hpp"
#include "plugin.hpp"
#include "render_reference.hpp"
#include "state_chunk.hpp"

namespace {

using namespace std::string_literals;
using lv2_test::HostOptions;
using lv2_test::Instance;
using lv2_test::MidiEvent;
using lv2_test::World;

constexpr uint32_t kFirstParameterPort = 5;
const std::string kPluginUri = kantorel::kIdentity.lv2Uri;

MidiEvent noteOn(int64_t frame, uint8_t key) { return {frame, {0x90, key, 100}}; }
MidiEvent noteOff(int64_t frame, uint8_t key) { return {frame, {0x80, key, 0}}; }

kit::MidiEvent kitEvent(const MidiEvent& event) {
    kit::MidiEvent converted;
    converted.frame = static_cast<uint32_t>(std::max<int64_t>(event.frame, 0));
    converted.size = static_cast<uint32_t>(event.bytes.size());
    std::copy_n(event.bytes.begin(), std::min<size_t>(event.bytes.size(), 4), converted.data);
    return converted;
}

// The plug-in driven directly by the kit, as kantorel-render drives it.
struct Direct {
    explicit Direct(double rate = 48000.0, kit::ProcessMode mode = kit::ProcessMode::offline)
        : instance(1024, rate) {
        instance.setProcessMode(mode);
        instance.activate();
    }
    // As a host's switch of processing mode does it: deactivate, set up, activate.
    void setUp(kit::ProcessMode mode) {
        instance.deactivate();
        instance.setProcessMode(mode);
        instance.activate();
    }
    void run(uint32_t frames, const std::vector<MidiEvent>& events = {}) {
        std::vector<kit::MidiEvent> converted;
        for (const MidiEvent& event : events) converted.push_back(kitEvent(event));
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        instance.run(nullptr, outputs, frames, converted.data(),
                     static_cast<uint32_t>(converted.size()));
    }
    kit::PluginInstance instance;
    std::vector<float> left, right;
};

// The first frame where the LV2 instance's last block differs from the direct one's, or -1.
int64_t firstDifference(const Instance& lv2, const Direct& direct, uint32_t frames) {
    for (uint32_t frame = 0; frame < frames; ++frame)
        if (lv2.left()[frame] != direct.left[frame] || lv2.right()[frame] != direct.right[frame])
            return frame;
    return -1;
}

float peak(const std::vector<float>& samples, uint32_t frames) {
    float largest = 0.0f;
    for (uint32_t frame = 0; frame < frames; ++frame)
        largest = std::max(largest, std::fabs(samples[frame]));
    return largest;
}

class Lv2Host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "no " << kPluginUri << " in the bundle"; }

    // A new instance, offline (freewheeling) unless asked otherwise, activated.
    std::unique_ptr<Instance> start(HostOptions options = {}, bool freewheel = true) {
        auto instance = std::make_unique<Instance>(world, plugin, options);
        if (!instance->ok()) return nullptr;
        instance->setControl("freewheel", freewheel ? 1.0f : 0.0f);
        instance->activate();
        return instance;
    }

    World world{KANTOREL_LV2_BUNDLE};
    const LilvPlugin* plugin = world.plugin(kPluginUri);
};

TEST_F(Lv2Host, PortsAreTheParameterTableAndTheFixedPorts) {
    LilvNodes* types =
        lilv_plugin_get_value(plugin, world.uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    EXPECT_TRUE(lilv_nodes_contains(types, world.uri(LV2_CORE__InstrumentPlugin)));
    lilv_nodes_free(types);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Kantorel");
    lilv_node_free(name);

    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kFirstParameterPort + kantorel::kParameterCount);
    struct Fixed {
        uint32_t index;
        const char* symbol;
        const char* type;
        bool input;
        const char* designation;
    };
    for (const Fixed& fixed :
         {Fixed{0, "midi_in", LV2_ATOM__AtomPort, true, LV2_CORE__control},
          Fixed{1, "out_left", LV2_CORE__AudioPort, false, nullptr},
          Fixed{2, "out_right", LV2_CORE__AudioPort, false, nullptr},
          Fixed{3, "latency", LV2_CORE__ControlPort, false, LV2_CORE__latency},
          Fixed{4, "freewheel", LV2_CORE__ControlPort, true, LV2_CORE__freeWheeling}}) {
        SCOPED_TRACE(fixed.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, fixed.index);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), fixed.symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, world.uri(fixed.type)));
        EXPECT_TRUE(lilv_port_is_a(
            plugin, port, world.uri(fixed.input ? LV2_CORE__InputPort : LV2_CORE__OutputPort)));
        if (fixed.designation != nullptr) {
            EXPECT_EQ(
                lilv_plugin_get_port_by_designation(
                    plugin, world.uri(fixed.input ? LV2_CORE__InputPort : LV2_CORE__OutputPort),
                    world.uri(fixed.designation)),
                port);
        }
    }
    const LilvPort* midi = lilv_plugin_get_port_by_index(plugin, 0);
    EXPECT_TRUE(lilv_port_supports_event(plugin, midi, world.uri(LV2_MIDI__MidiEvent)));
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), 3u);

    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable) {
        SCOPED_TRACE(std::string(row.symbol));
        const LilvPort* port =
            lilv_plugin_get_port_by_index(plugin, kFirstParameterPort + row.index);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                     std::string(row.symbol).c_str());
        LilvNode* portName = lilv_port_get_name(plugin, port);
        EXPECT_EQ(std::string(lilv_node_as_string(portName)), row.displayName());  // UTF-8
        lilv_node_free(portName);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, world.uri(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(
            plugin, port, world.uri(row.isOutput() ? LV2_CORE__OutputPort : LV2_CORE__InputPort)));
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(min), row.minimum);
        EXPECT_EQ(lilv_node_as_float(max), row.maximum);
        if (!row.isOutput()) {
            EXPECT_EQ(lilv_node_as_float(def), row.defaultValue);
        }
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        const bool toggled = (row.hints & kantorel::parameter_hint::kBoolean) != 0;
        const bool integer = (row.hints & kantorel::parameter_hint::kInteger) != 0;
        EXPECT_EQ(lilv_port_has_property(plugin, port, world.uri(LV2_CORE__toggled)), toggled);
        EXPECT_EQ(lilv_port_has_property(plugin, port, world.uri(LV2_CORE__integer)), integer);
        LilvNodes* units = lilv_port_get_value(plugin, port, world.uri(LV2_UNITS__unit));
        EXPECT_EQ(units != nullptr && lilv_nodes_contains(units, world.uri(LV2_UNITS__pc)),
                  row.unit == "%");
        lilv_nodes_free(units);
    }

    // urid:map is all it needs; the state and the worker are what it offers.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    ASSERT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_STREQ(lilv_node_as_string(lilv_nodes_get(required, lilv_nodes_begin(required))),
                 LV2_URID__map);
    lilv_nodes_free(required);
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, world.uri(LV2_STATE__interface)));
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, world.uri(LV2_WORKER__interface)));

    // The editor: an X11 UI in its own binary beside the plug-in's.
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_EQ(std::string(lilv_node_as_uri(lilv_ui_get_uri(ui))), kPluginUri + "#editor");
    EXPECT_TRUE(lilv_ui_is_a(ui, world.uri(LV2_UI__X11UI)));
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
    lilv_free(binary);
    lilv_uis_free(uis);
}

// The same notes and settings through kantorel-render and through the bundle, freewheeling as
// an export does, give the same samples. The settings travel as the renderer's saved chunk,
// restored through the plug-in's state interface as a host restores a project.
TEST_F(Lv2Host, FreewheelingAudioMatchesKantorelRender) {
    // 480 ticks per quarter at 120 bpm: a tick is 100 frames. Key 60 at 0, 64 at 0.1 s, 60 off
    // at 0.5 s, 64 off at 0.6 s.
    const std::string track =
        "\x00\x90\x3C\x64"
        "\x60\x90\x40\x5A"
        "\x83\x00\x80\x3C\x00"
        "\x60\x80\x40\x00"
        "\x00\xFF\x2F\x00"s;
    const auto reference = kantorel::testing::renderReference(
        KANTOREL_RENDER_EXE, "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0"s + "MTrk\x00\x00\x00"s +
                                 static_cast<char>(track.size()) + track);
    ASSERT_TRUE(reference.rendered) << reference.command;
    ASSERT_EQ(reference.wav.channels, 2);
    const std::vector<float>& rendered = reference.wav.interleaved;
    const std::string& state = reference.state;
    const int64_t frames = static_cast<int64_t>(rendered.size() / 2);
    ASSERT_EQ(frames, 28800 + 24000);

    Instance lv2(world, plugin, {.maxBlockFrames = 512});
    ASSERT_TRUE(lv2.ok());
    lv2.setControl("freewheel", 1.0f);
    ASSERT_EQ(lv2.restore({{lv2.urids().map(kPluginUri + "#state"), state,
                            lv2.urids().map(LV2_ATOM__Chunk), 0}}),
              LV2_STATE_SUCCESS);
    lv2.activate();
    const std::vector<MidiEvent> notes = {
        noteOn(0, 60), {4800, {0x90, 64, 90}}, noteOff(24000, 60), noteOff(28800, 64)};
    double loudest = 0.0;
    for (int64_t start = 0; start < frames; start += 512) {
        const auto length = static_cast<uint32_t>(std::min<int64_t>(512, frames - start));
        std::vector<MidiEvent> block;
        for (const MidiEvent& note : notes)
            if (note.frame >= start && note.frame < start + length)
                block.push_back({note.frame - start, note.bytes});
        lv2.run(length, block);
        for (uint32_t frame = 0; frame < length; ++frame) {
            ASSERT_EQ(lv2.left()[frame], rendered[2 * (start + frame)])
                << "frame " << start + frame;
            ASSERT_EQ(lv2.right()[frame], rendered[2 * (start + frame) + 1])
                << "frame " << start + frame;
            loudest = std::max(loudest, static_cast<double>(std::fabs(lv2.left()[frame])));
        }
    }
    EXPECT_GT(loudest, 0.01);
}

// In real time, while the room stands, the output is the offline output: the worker that builds
// rooms changes nothing else. Blocks of several lengths, notes at their frames, parameters moved
// through the ports between blocks.
TEST_F(Lv2Host, RealTimeAudioMatchesTheOfflinePlugInWhileTheRoomStands) {
    auto lv2 = start({}, false);
    ASSERT_NE(lv2, nullptr);
    Direct direct;
    struct Block {
        uint32_t frames;
        std::vector<MidiEvent> events;
        const char* symbol;  // a port moved before the block, or null
        float value;
    };
    const std::vector<Block> blocks = {
        {256, {noteOn(0, 60)}, "oktawa", 1.0f},
        {300, {noteOn(100, 64), noteOn(299, 67)}, "glosnosc", 40.0f},
        {1000, {noteOff(5, 60), {999, {0x90, 67, 0}}}, "trabka", 1.0f},
        {0, {}, "pryncypal", 0.0f},
        {512, {noteOff(0, 64), noteOn(0, 64)}, nullptr, 0.0f},
        {64, {}, "poglos_wl", 0.0f},
    };
    float loudest = 0.0f;
    for (size_t index = 0; index < blocks.size(); ++index) {
        SCOPED_TRACE("block " + std::to_string(index));
        const Block& block = blocks[index];
        if (block.symbol != nullptr) {
            lv2->setControl(block.symbol, block.value);
            direct.instance.setParameterValue(direct.instance.parameterIndex(block.symbol),
                                              block.value);
        }
        lv2->run(block.frames, block.events);
        direct.run(block.frames, block.events);
        EXPECT_EQ(firstDifference(*lv2, direct, block.frames), -1);
        loudest = std::max(loudest, peak(direct.left, block.frames));
        EXPECT_EQ(lv2->control("grajace"), direct.instance.getParameterValue(17));
    }
    EXPECT_GT(loudest, 0.01f);
    EXPECT_EQ(lv2->pendingWork(), 0u);  // nothing asked of the host's worker
}

// In real time the block that changes the room still plays the old one (the new room is built
// off the audio thread); freewheeling, that block plays the new room already.
TEST_F(Lv2Host, OnlyFreewheelingRebuildsTheRoomWithinTheBlockThatChangesIt) {
    for (const bool freewheel : {false, true}) {
        SCOPED_TRACE(freewheel ? "freewheeling" : "real time");
        auto lv2 = start({}, freewheel);
        ASSERT_NE(lv2, nullptr);
        Direct unchanged, changed;
        for (int block = 0; block < 2; ++block) {
            const std::vector<MidiEvent> events =
                block == 0 ? std::vector<MidiEvent>{noteOn(0, 60)} : std::vector<MidiEvent>{};
            if (block == 1) {
                lv2->setControl("poglos", 90.0f);
                changed.instance.setParameterValue(kantorel::kParameterReverbSize, 90.0f);
            }
            lv2->run(2048, events);
            unchanged.run(2048, events);
            changed.run(2048, events);
            const bool newRoom = block == 1 && freewheel;
            EXPECT_EQ(firstDifference(*lv2, newRoom ? changed : unchanged, 2048), -1)
                << "block " << block;
        }
        EXPECT_NE(changed.left, unchanged.left);  // the change is heard in that block
    }
}

// Freewheeling starts an export: the instance is set up for offline processing before that
// block, as a VST3 host's switch to offline processing sets it up. Back in real time the set-up
// runs on the host's worker while the outputs are silent; without a worker the instance stays
// offline. A plug-in driven directly, set up the same way at the same blocks, is the reference.
TEST_F(Lv2Host, FreewheelSwitchesProcessingAndTheWorkerSwitchesBack) {
    for (const bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "with a worker" : "without a worker");
        auto lv2 = start({.offerWorker = worker}, false);
        ASSERT_NE(lv2, nullptr);
        Direct mirror(48000.0, kit::ProcessMode::realtime);
        lv2->run(1024, {noteOn(0, 48)});  // a note sounding in real time
        mirror.run(1024, {noteOn(0, 48)});
        EXPECT_EQ(firstDifference(*lv2, mirror, 1024), -1);
        EXPECT_GT(peak(lv2->left(), 1024), 0.0f);

        lv2->setControl("freewheel", 1.0f);
        mirror.setUp(kit::ProcessMode::offline);
        lv2->run(2048, {noteOn(100, 60)});
        mirror.run(2048, {noteOn(100, 60)});
        EXPECT_EQ(firstDifference(*lv2, mirror, 2048), -1);

        lv2->setControl("freewheel", 0.0f);
        lv2->run(256, {noteOn(0, 64)});
        EXPECT_EQ(lv2->pendingWork(), worker ? 1u : 0u);
        if (worker) {
            EXPECT_EQ(peak(lv2->left(), 256), 0.0f);  // silent while the worker sets up
            lv2->run(256);
            EXPECT_EQ(peak(lv2->left(), 256), 0.0f);  // the work has not been done yet
            lv2->doWork();
            mirror.setUp(kit::ProcessMode::realtime);
        } else {
            mirror.run(256, {noteOn(0, 64)});  // still processing, offline
            EXPECT_EQ(firstDifference(*lv2, mirror, 256), -1);
        }
        // A room change tells real time (the old room plays on in the block) from offline (the
        // new room within the block).
        lv2->setControl("poglos", 90.0f);
        mirror.instance.setParameterValue(kantorel::kParameterReverbSize, 90.0f);
        lv2->run(2048, {noteOn(0, 60)});
        mirror.run(2048, {noteOn(0, 60)});
        EXPECT_EQ(firstDifference(*lv2, mirror, 2048), -1);
        EXPECT_EQ(lv2->control("latency"), 576.0f);
    }
}

// A block longer than the host announced, or with more events than one run of the plug-in
// carries, is run in parts; the output is that of one run with every event.
TEST_F(Lv2Host, LongAndDenseBlocksGiveTheOutputOfASingleRun) {
    struct Case {
        const char* name;
        int32_t announced;  // 0: no bufsz:maxBlockLength
        uint32_t frames;
        int events;
    };
    for (const Case& test : {Case{"longer than announced", 256, 3000, 40},
                             Case{"longer than the default", 0, 5000, 40},
                             Case{"denser than a run carries", 4096, 4096, 5000},
                             Case{"both at once", 512, 6000, 5000}}) {
        SCOPED_TRACE(test.name);
        auto lv2 = start({.maxBlockFrames = test.announced});
        ASSERT_NE(lv2, nullptr);
        Direct direct;
        std::vector<MidiEvent> events;
        for (int index = 0; index < test.events; ++index) {
            const bool on = index < test.events / 2;
            const auto key = static_cast<uint8_t>(24 + (index % (test.events / 2)) % 80);
            int64_t frame = (on ? index : test.events / 2 + index) * test.frames /
                            (2 * static_cast<int64_t>(test.events));
            if (index % 997 == 13) frame = 300;  // out of order: acts where the run has got to
            events.push_back(on ? noteOn(frame, key) : noteOff(frame, key));
        }
        events.push_back(noteOn(test.frames, 90));  // at the very end: after the last frame
        lv2->run(test.frames, events);
        direct.run(test.frames, events);
        EXPECT_EQ(firstDifference(*lv2, direct, test.frames), -1);
        EXPECT_GT(peak(direct.left, test.frames), 0.01f);
        EXPECT_EQ(lv2->control("grajace"), 1.0f);  // every note-off acted; the last note is held
    }
}

TEST_F(Lv2Host, LatencyAndHeldNotesReachTheOutputPorts) {
    for (const auto& [rate, latency] :
         {std::pair{48000.0, 576.0f}, std::pair{44100.0, 530.0f}, std::pair{96000.0, 1152.0f}}) {
        auto lv2 = start({.sampleRate = rate});
        ASSERT_NE(lv2, nullptr);
        lv2->run(0);  // hosts read the latency after a run of no frames
        EXPECT_EQ(lv2->control("latency"), latency) << rate;
    }
    auto lv2 = start();
    lv2->run(64, {noteOn(0, 60), noteOn(10, 62), noteOn(20, 64)});
    EXPECT_EQ(lv2->control("grajace"), 3.0f);
    lv2->run(64, {noteOff(0, 62), {1, {0xB0, 123, 0}}});
    EXPECT_EQ(lv2->control("grajace"), 0.0f);
}

// A control value outside its range is clamped; a NaN is no value and changes nothing; a port
// the host leaves alone does not undo a restored state.
TEST_F(Lv2Host, ControlPortsAreClampedAndOnlyChangesAreApplied) {
    auto lv2 = start();
    ASSERT_NE(lv2, nullptr);
    auto saved = [&](const std::string& symbol) {
        auto fresh = std::make_unique<kit::PluginInstance>();
        kit::readStateChunk(*fresh, lv2->chunk());
        return fresh->getParameterValue(fresh->parameterIndex(symbol));
    };
    lv2->setControl("glosnosc", 1000.0f);
    lv2->setControl("poglos", -5.0f);
    lv2->run(16);
    EXPECT_EQ(saved("glosnosc"), 100.0f);
    EXPECT_EQ(saved("poglos"), 0.0f);
    lv2->setControl("glosnosc", std::nanf(""));
    lv2->run(16);
    EXPECT_EQ(saved("glosnosc"), 100.0f);

    // The state sets the room size; the port still holds the value it had and is not applied
    // again, until the host moves it.
    kit::PluginInstance other;
    other.setParameterValue(kantorel::kParameterReverbSize, 70.0f);
    ASSERT_EQ(lv2->restore({{lv2->urids().map(kPluginUri + "#state"), kit::writeStateChunk(other),
                             lv2->urids().map(LV2_ATOM__Chunk), 0}}),
              LV2_STATE_SUCCESS);
    lv2->run(16);
    EXPECT_EQ(saved("poglos"), 70.0f);
    lv2->setControl("poglos", 20.0f);
    lv2->run(16);
    EXPECT_EQ(saved("poglos"), 20.0f);
}

// A host's snapshot (port values and the chunk, written out as Turtle and read back) restores a
// fresh instance to the very same chunk.
TEST_F(Lv2Host, StateTravelsThroughLilvSnapshotsBitIdentical) {
    auto first = start();
    ASSERT_NE(first, nullptr);
    first->setControl("trabka", 1.0f);
    first->setControl("glosnosc", 40.0f);
    first->setControl("poglos", 57.5f);
    first->setControl("poglos_wl", 0.0f);
    first->run(64);
    const std::string chunk = first->chunk();
    EXPECT_NE(chunk.find("glosnosc\0"s
                         "39.9999961853\0"s),
              std::string::npos);
    EXPECT_NE(chunk.find("trabka\0"s
                         "1\0"s),
              std::string::npos);

    LilvState* snapshot = first->snapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(lilv_state_get_num_properties(snapshot), 1u);
    char* text = lilv_state_to_string(world.lilv(), first->urids().mapFeature(),
                                      first->urids().unmapFeature(), snapshot,
                                      "urn:kantorel:test-state", nullptr);
    lilv_state_free(snapshot);
    ASSERT_NE(text, nullptr);
    auto second = start();
    LilvState* read = lilv_state_new_from_string(world.lilv(), second->urids().mapFeature(), text);
    lilv_free(text);
    ASSERT_NE(read, nullptr);
    second->restoreSnapshot(read);
    lilv_state_free(read);
    second->run(64);
    EXPECT_EQ(second->chunk(), chunk);
    EXPECT_EQ(second->control("poglos"), 57.5f);
}

// A chunk of another type is refused whole; a damaged chunk is applied up to its fault, as the
// VST3 state is; no chunk at all resets the saved parameters. Each time the instance plays on.
TEST_F(Lv2Host, BadStatesAreRefusedOrAppliedUpToTheirFault) {
    const std::string damaged =
        "__dpf_parameters_begin__\0glosnosc\0"s
        "20\0"s
        "__dpf_state_end__\0poglos\0"s
        "80\0"s
        "__dpf_parameters_end__\0\xFE\0"s;
    struct Case {
        const char* name;
        std::string value;
        const char* type;  // null: no property at all
        LV2_State_Status status;
        float volume, roomSize;
    };
    for (const Case& test :
         {Case{"a string, not a chunk", "__dpf_parameters_begin__", LV2_ATOM__String,
               LV2_STATE_ERR_BAD_TYPE, 55.0f, 44.0f},
          Case{"a marker out of order", damaged, LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN, 20.0f,
               44.0f},
          Case{"cut short",
               "__dpf_parameters_begin__\0glosnosc\0"s
               "30"s,
               LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN, 55.0f, 44.0f},
          Case{"nothing stored", "", nullptr, LV2_STATE_SUCCESS, 70.0f, 33.0f}}) {
        SCOPED_TRACE(test.name);
        auto lv2 = start();
        ASSERT_NE(lv2, nullptr);
        lv2->setControl("glosnosc", 55.0f);
        lv2->setControl("poglos", 44.0f);
        lv2->run(16);
        std::vector<lv2_test::StateProperty> properties;
        if (test.type != nullptr)
            properties.push_back({lv2->urids().map(kPluginUri + "#state"), test.value,
                                  lv2->urids().map(test.type), 0});
        EXPECT_EQ(lv2->restore(properties), test.status);
        kit::PluginInstance applied;
        kit::readStateChunk(applied, lv2->chunk());
        const float volume = applied.getParameterValue(kantorel::kParameterVolume);
        EXPECT_NEAR(volume, test.volume, 1e-4f);
        EXPECT_NEAR(applied.getParameterValue(kantorel::kParameterReverbSize), test.roomSize,
                    1e-4f);
        lv2->run(4096, {noteOn(0, 60)});
        EXPECT_GT(peak(lv2->left(), 4096), 0.0f);
        EXPECT_TRUE(std::isfinite(peak(lv2->left(), 4096)));
    }
}

// Host mistakes: no atom input connected, no outputs connected, events that are no MIDI; and
// what a host can get wrong at instantiation, which must give no instance rather than a crash.
TEST_F(Lv2Host, HostMistakesGiveSilenceOrNoInstanceNotACrash) {
    auto lv2 = start();
    ASSERT_NE(lv2, nullptr);
    lv2->disconnect(0);
    lv2->run(512);
    EXPECT_EQ(peak(lv2->left(), 512), 0.0f);
    EXPECT_EQ(lv2->control("latency"), 576.0f);

    auto again = start();
    again->run(256, {{10, {1, 2, 3, 4}, again->urids().map(LV2_ATOM__Int)},
                     {20, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}});  // an int; a SysEx message
    EXPECT_EQ(peak(again->left(), 256), 0.0f);
    EXPECT_EQ(again->control("grajace"), 0.0f);
    again->disconnect(1);
    again->run(256, {noteOn(0, 60)});  // nowhere to play: dropped

    void* library =
        dlopen(lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr),
               RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    const auto descriptorOf =
        reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(descriptorOf, nullptr);
    const LV2_Descriptor* descriptor = descriptorOf(0);
    EXPECT_EQ(descriptorOf(1), nullptr);
    EXPECT_EQ(std::string(descriptor->URI), kPluginUri);
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(descriptor->instantiate(descriptor, 48000.0, "", none), nullptr);  // no urid:map
    lv2_test::UridMap urids;
    const LV2_Feature map{LV2_URID__map, urids.mapFeature()};
    const LV2_Feature* withMap[] = {&map, nullptr};
    EXPECT_EQ(descriptor->instantiate(descriptor, 0.0, "", withMap), nullptr);
    EXPECT_EQ(descriptor->instantiate(descriptor, std::nan(""), "", withMap), nullptr);
    LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, "", withMap);
    ASSERT_NE(handle, nullptr);
    descriptor->run(handle, 64);  // before activation, with nothing connected
    descriptor->cleanup(handle);
    dlclose(library);
}

}  // namespace
