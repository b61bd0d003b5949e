// The built Kantorel.clap, loaded by our own small CLAP host (clap/host/) and driven as a host
// drives it: the entry and its descriptor, every extension, the audio against kantorel-render in
// both note dialects, real-time processing, the held-notes output, the saved state, the parameter
// texts against the VST3 module's, and what a careless host may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "clap/host/clap_test_host.hpp"
#include "convolution_reverb.hpp"
#include "kantorel_identity.hpp"
#include "parameters.hpp"
#include "plugin.hpp"
#if !defined(_WIN32)
#include "render_reference.hpp"
#include "tools/render_smf_fixture.hpp"
#include "vst3/host/vst3_test_host.hpp"
#endif

using namespace clap_test;
using namespace std::string_literals;

namespace {

constexpr Id kVolume = kantorel::kParameterVolume, kHeldNotes = kantorel::kParameterHeldNotes,
             kReverbSize = kantorel::kParameterReverbSize, kReverbOn = kantorel::kParameterReverbOn;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::string chunkOf(std::initializer_list<std::string> strings) {
    std::string chunk;
    for (const std::string& text : strings) chunk += text + '\0';
    return chunk + "\xFE"s + '\0';
}

const std::string kBegin = "__dpf_parameters_begin__", kEnd = "__dpf_parameters_end__";

class ClapModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error();
        instance = std::make_unique<Instance>(module, host);
        ASSERT_TRUE(instance->ok());
    }

    // Runs `blocks` blocks of `frames` with no events; returns the last block's left channel.
    std::vector<float> run(int blocks, uint32_t frames = 256) {
        std::vector<float> left(frames), right(frames);
        for (int block = 0; block < blocks; ++block)
            EXPECT_EQ(instance->process(left.data(), right.data(), frames),
                      process_status::kContinue);
        return left;
    }

    Module module{KANTOREL_CLAP_BINARY};
    TestHost host;
    std::unique_ptr<Instance> instance;
};

}  // namespace

TEST_F(ClapModuleTest, EntryAndFactoryDescribeOnePlugin) {
    const PluginEntry* entry = module.entry();
    EXPECT_EQ(entry->clapVersion.major, 1u);
    EXPECT_EQ(entry->getFactory("clap.no-such-factory"), nullptr);
    const PluginFactory* factory = module.factory();
    ASSERT_EQ(factory->getPluginCount(factory), 1u);
    EXPECT_EQ(factory->getPluginDescriptor(factory, 1), nullptr);
    const PluginDescriptor* descriptor = factory->getPluginDescriptor(factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->id, "example.halvorn.kantorel");  // published: never changes
    EXPECT_STREQ(descriptor->id, kantorel::kIdentity.clapId);
    EXPECT_STREQ(descriptor->name, "Kantorel");
    EXPECT_STREQ(descriptor->vendor, "Halvorn");
    EXPECT_STREQ(descriptor->url, kantorel::kIdentity.homePage);
    EXPECT_STREQ(descriptor->version, "1.0.0");
    EXPECT_STREQ(descriptor->description, "Kantorel: 16 rejestrów, silnik VEK.");
    std::vector<std::string> features;
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back(*feature);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));

    // Unknown ids and hosts of the development versions get no plug-in.
    EXPECT_EQ(factory->createPlugin(factory, host.record(), "example.halvorn.other"), nullptr);
    kit::clap::Host old = *host.record();
    old.clapVersion = {0, 19, 0};
    EXPECT_EQ(factory->createPlugin(factory, &old, descriptor->id), nullptr);
    EXPECT_EQ(factory->createPlugin(factory, nullptr, descriptor->id), nullptr);
}

TEST_F(ClapModuleTest, PortsAreOneStereoOutputAndOneNoteInput) {
    const Plugin* plugin = instance->plugin;
    auto* audio = instance->extension<PluginAudioPorts>(kExtAudioPorts);
    auto* notes = instance->extension<PluginNotePorts>(kExtNotePorts);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(instance->extension<void>("clap.no-such-extension"), nullptr);

    EXPECT_EQ(audio->count(plugin, true), 0u);
    ASSERT_EQ(audio->count(plugin, false), 1u);
    AudioPortInfo port{};
    ASSERT_TRUE(audio->get(plugin, 0, false, &port));
    EXPECT_EQ(port.channelCount, 2u);
    EXPECT_EQ(port.flags & kAudioPortIsMain, kAudioPortIsMain);
    EXPECT_STREQ(port.portType, kPortStereo);
    EXPECT_EQ(port.inPlacePair, kInvalidId);
    EXPECT_FALSE(audio->get(plugin, 1, false, &port));
    EXPECT_FALSE(audio->get(plugin, 0, true, &port));

    EXPECT_EQ(notes->count(plugin, false), 0u);
    ASSERT_EQ(notes->count(plugin, true), 1u);
    NotePortInfo input{};
    ASSERT_TRUE(notes->get(plugin, 0, true, &input));
    EXPECT_EQ(input.supportedDialects, note_dialect::kClap | note_dialect::kMidi);
    EXPECT_FALSE(notes->get(plugin, 1, true, &input));
}

TEST_F(ClapModuleTest, ParametersAreTheTableWithStableIds) {
    const Plugin* plugin = instance->plugin;
    ASSERT_EQ(instance->params->count(plugin), kantorel::kParameterCount);
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable) {
        SCOPED_TRACE(row.displayName());
        ParamInfo info{};
        ASSERT_TRUE(instance->params->getInfo(plugin, row.index, &info));
        EXPECT_EQ(info.id, row.index);
        EXPECT_STREQ(info.name, row.displayName().c_str());
        EXPECT_EQ(info.minValue, row.minimum);
        EXPECT_EQ(info.maxValue, row.maximum);
        EXPECT_EQ(info.defaultValue, row.defaultValue);
        EXPECT_EQ(instance->value(row.index), row.defaultValue);
        const bool switchOrCount = row.index < 16 || row.index == kReverbOn || row.isOutput();
        EXPECT_EQ((info.flags & param_flag::kIsStepped) != 0, switchOrCount);
        EXPECT_EQ((info.flags & param_flag::kIsReadOnly) != 0, row.isOutput());
        EXPECT_EQ((info.flags & param_flag::kIsAutomatable) != 0, !row.isOutput());
    }
    ParamInfo info{};
    EXPECT_STREQ((instance->params->getInfo(plugin, 6, &info), info.name), "Kwinta 2\u2154'");
    EXPECT_STREQ((instance->params->getInfo(plugin, 16, &info), info.name), "Głośność");
    EXPECT_FALSE(instance->params->getInfo(plugin, 20, &info));
    EXPECT_TRUE(std::isnan(instance->value(20)));
    EXPECT_TRUE(std::isnan(instance->value(kInvalidId)));
}

// Host values are plain: brought into range, switches snapped, NaN and the read-only and unknown
// ids ignored; whether they arrive by process or by flush, active or not.
TEST_F(ClapModuleTest, ParameterEventsApplyAsHostChanges) {
    struct Case {
        Id id;
        double value;
        double expected;
    };
    const Case cases[] = {
        {kVolume, 55.0, 55.0},
        {kVolume, 250.0, 100.0},
        {kVolume, -kInfinity, 0.0},
        {kVolume, kNaN, 70.0},  // NaN changes nothing
        {0, 0.7, 1.0},
        {1, 0.5, 0.0},  // a switch snaps; 0.5 is off
        {kReverbSize, 33.3, 33.3f},
        {kReverbOn, kInfinity, 1.0},
        {kHeldNotes, 50.0, 0.0},
        {999, 1.0, kNaN},  // read-only; unknown
    };
    const auto check = [&](const char* how, auto&& apply) {
        for (const Case& entry : cases) {
            SCOPED_TRACE(std::string(how) + " id " + std::to_string(entry.id) + " value " +
                         std::to_string(entry.value));
            Instance fresh(module, host);
            InputEventList events;
            events.paramValue(0, entry.id, entry.value);
            apply(fresh, events);
            if (std::isnan(entry.expected))
                EXPECT_TRUE(std::isnan(fresh.value(entry.id)));
            else
                EXPECT_FLOAT_EQ(fresh.value(entry.id), entry.expected);
        }
    };
    check("flush, inactive", [](Instance& fresh, const InputEventList& events) {
        fresh.params->flush(fresh.plugin, events.list(), nullptr);
    });
    check("process", [](Instance& fresh, const InputEventList& events) {
        ASSERT_TRUE(fresh.activate());
        float left[64], right[64];
        fresh.process(left, right, 64, &events);
    });
    check("flush, active", [](Instance& fresh, const InputEventList& events) {
        ASSERT_TRUE(fresh.activate());
        fresh.plugin->stopProcessing(fresh.plugin);
        OutputEventList out;
        fresh.params->flush(fresh.plugin, events.list(), out.list());
    });
}

TEST_F(ClapModuleTest, LatencyIsReportedAfterActivation) {
    auto* latency = instance->extension<PluginLatency>(kExtLatency);
    ASSERT_NE(latency, nullptr);
    ASSERT_TRUE(instance->activate(48000.0));
    EXPECT_EQ(latency->get(instance->plugin), 576u);
    EXPECT_EQ(host.count("latency changed"), 1);
    instance->plugin->stopProcessing(instance->plugin);
    instance->plugin->deactivate(instance->plugin);
    ASSERT_TRUE(instance->activate(48000.0));
    EXPECT_EQ(host.count("latency changed"), 1);  // the same latency is not news
    instance->plugin->deactivate(instance->plugin);
    ASSERT_TRUE(instance->activate(44100.0));
    EXPECT_EQ(latency->get(instance->plugin), 530u);
    EXPECT_EQ(host.count("latency changed"), 2);
    instance->plugin->deactivate(instance->plugin);
    instance->active = false;
    EXPECT_FALSE(instance->plugin->activate(instance->plugin, kNaN, 1, 512));
    EXPECT_FALSE(instance->plugin->activate(instance->plugin, 0.0, 1, 512));
}

TEST_F(ClapModuleTest, TailIsTheRoomsResponseAndChangesAreTold) {
    auto* tail = instance->extension<PluginTail>(kExtTail);
    ASSERT_NE(tail, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 256));
    EXPECT_EQ(tail->get(instance->plugin),
              static_cast<uint32_t>(kantorel::impulseResponseLength(33.0f, 48000.0)));
    InputEventList off;
    off.paramValue(0, kReverbOn, 0.0);
    float left[256], right[256];
    instance->process(left, right, 256, &off);
    EXPECT_EQ(tail->get(instance->plugin), 0u);
    EXPECT_EQ(host.count("tail changed"), 1);
    run(2);
    EXPECT_EQ(host.count("tail changed"), 1);
}

// The held-notes count reaches the host as an output value in the block it changes.
TEST_F(ClapModuleTest, HeldNotesAreReportedAndResetReleasesThem) {
    ASSERT_TRUE(instance->activate(48000.0, 256));
    InputEventList notes;
    notes.noteOn(10, 60);
    notes.midi(20, 0x91, 64, 100);
    notes.noteOn(30, 200);  // no such key
    OutputEventList out;
    float left[256], right[256];
    instance->process(left, right, 256, &notes, &out);
    EXPECT_EQ(out.describe(), (std::vector<std::string>{"value 17 2"}));
    EXPECT_EQ(instance->value(kHeldNotes), 2.0);
    OutputEventList quiet;
    instance->process(left, right, 256, nullptr, &quiet);
    EXPECT_TRUE(quiet.events.empty());

    instance->plugin->reset(instance->plugin);
    OutputEventList afterReset;
    instance->process(left, right, 256, nullptr, &afterReset);
    EXPECT_EQ(afterReset.describe(), (std::vector<std::string>{"value 17 0"}));
}

TEST_F(ClapModuleTest, StateIsTheSavedChunkBothWays) {
    const std::string initial =
        chunkOf({kBegin, "bourdon",  "0",  "pryncypal", "1",  "gedakt",       "0", "salicjonal",
                 "0",    "oktawa",   "0",  "flet4",     "0",  "kwinta",       "0", "superoktawa",
                 "0",    "mixtura",  "0",  "trabka",    "0",  "oboj",         "0", "subbas",
                 "0",    "traverso", "0",  "trompeta",  "0",  "sesquialtera", "0", "flet2",
                 "0",    "glosnosc", "70", "poglos",    "33", "poglos_wl",    "1", kEnd});
    EXPECT_EQ(instance->save(), initial);
    MemoryOutput slow(5);  // a stream that takes five bytes at a time
    ASSERT_TRUE(instance->state->save(instance->plugin, slow.stream()));
    EXPECT_EQ(slow.bytes(), initial);

    // Loaded in pieces of 7 bytes while processing; the host is told to read the values again.
    ASSERT_TRUE(instance->activate());
    const std::string chunk = chunkOf({"__dpf_program__", "0", kBegin, "pryncypal", "0", "trabka",
                                       "1", "glosnosc", "5", "poglos", "33.25", kEnd});
    ASSERT_TRUE(instance->load(chunk, 7));
    EXPECT_EQ(host.count("rescan 1"), 1);
    EXPECT_EQ(instance->value(1), 0.0);
    EXPECT_EQ(instance->value(9), 1.0);
    EXPECT_EQ(instance->value(kReverbSize), 33.25);
    Instance other(module, host);
    ASSERT_TRUE(other.load(instance->save()));
    for (Id id = 0; id < kantorel::kParameterCount; ++id)
        EXPECT_EQ(other.value(id), instance->value(id)) << "id " << id;

    // A damaged chunk fails; what came before the fault stays applied.
    Instance damaged(module, host);
    EXPECT_FALSE(damaged.load(chunkOf({kBegin, "trabka", "1", kEnd, kBegin, "oboj", "1", kEnd})));
    EXPECT_EQ(damaged.value(9), 1.0);
    EXPECT_EQ(damaged.value(10), 0.0);
    EXPECT_FALSE(damaged.load(initial.substr(0, 100)));  // ends early
    MemoryInput failing(kBegin + '\0' + "oboj"s + '\0' + "1"s + '\0', 512, true);
    EXPECT_FALSE(damaged.state->load(damaged.plugin, failing.stream()));
    EXPECT_EQ(damaged.value(10), 1.0);
}

// Offline rendering follows the cycle exactly; the render mode is taken at activation, and a
// change while active asks the host for a restart.
TEST_F(ClapModuleTest, RenderModeIsTakenAtActivation) {
    auto* render = instance->extension<PluginRender>(kExtRender);
    ASSERT_NE(render, nullptr);
    EXPECT_FALSE(render->hasHardRealtimeRequirement(instance->plugin));
    EXPECT_FALSE(render->set(instance->plugin, 7));
    EXPECT_TRUE(render->set(instance->plugin, render_mode::kOffline));
    ASSERT_TRUE(instance->activate());
    EXPECT_EQ(host.count("request restart"), 0);
    EXPECT_TRUE(render->set(instance->plugin, render_mode::kOffline));
    EXPECT_EQ(host.count("request restart"), 0);
    EXPECT_TRUE(render->set(instance->plugin, render_mode::kRealtime));
    EXPECT_EQ(host.count("request restart"), 1);
}

// Real time: a new room is built off the audio thread, so the block that changes the size still
// plays the old room, bit for bit; offline, that block already plays the new one. Blocks longer
// than the latency, so that the change block's own sound is heard within it.
TEST_F(ClapModuleTest, RealtimeProcessingBuildsTheRoomOffTheAudioThread) {
    constexpr uint32_t kFrames = 2048;
    for (const int32_t mode : {render_mode::kRealtime, render_mode::kOffline}) {
        SCOPED_TRACE(mode == render_mode::kRealtime ? "real time" : "offline");
        Instance changed(module, host), unchanged(module, host);
        for (Instance* each : {&changed, &unchanged}) {
            ASSERT_TRUE(each->extension<PluginRender>(kExtRender)->set(each->plugin, mode));
            ASSERT_TRUE(each->activate(48000.0, kFrames));
        }
        std::vector<float> left(kFrames), right(kFrames), otherLeft(kFrames), otherRight(kFrames);
        InputEventList note, change;
        note.noteOn(0, 60);
        change.paramValue(0, kReverbSize, 90.0);
        changed.process(left.data(), right.data(), kFrames, &note);
        unchanged.process(otherLeft.data(), otherRight.data(), kFrames, &note);
        ASSERT_EQ(left, otherLeft);
        changed.process(left.data(), right.data(), kFrames, &change);
        unchanged.process(otherLeft.data(), otherRight.data(), kFrames);
        EXPECT_EQ(left == otherLeft, mode == render_mode::kRealtime);
    }
}

// 5000 note events in one block, more than one run of the plug-in carries, half of them as MIDI
// bytes, some out of order: the output equals a single run with every event, and every note-off
// acts.
TEST_F(ClapModuleTest, EveryEventOfAVeryDenseBlockActs) {
    constexpr uint32_t kFrames = 4096;
    ASSERT_TRUE(instance->extension<PluginRender>(kExtRender)
                    ->set(instance->plugin, render_mode::kOffline));
    ASSERT_TRUE(instance->activate(48000.0, kFrames));
    kit::PluginInstance direct(kFrames, 48000.0);
    direct.activate();
    InputEventList events;
    std::vector<kit::MidiEvent> midi;
    for (int index = 0; index < 5000; ++index) {
        const bool on = index < 2500;
        const auto key = static_cast<int16_t>(24 + (index % 2500) % 80);
        uint32_t frame = on ? index / 2 : 1400 + (index - 2500) / 2;
        if (index % 997 == 0) frame = 300;  // out of order: acts where the run has got to
        if (index % 2 == 1)
            events.midi(frame, on ? 0x90 : 0x80, static_cast<uint8_t>(key), on ? 100 : 0);
        else if (on)
            events.noteOn(frame, key, 100.0 / 127.0);
        else
            events.noteOff(frame, key);
        kit::MidiEvent event;
        event.frame = frame;
        event.size = 3;
        event.data[0] = on ? 0x90 : 0x80;
        event.data[1] = static_cast<uint8_t>(key);
        event.data[2] = on ? 100 : 0;
        midi.push_back(event);
    }
    std::vector<float> left(kFrames), right(kFrames), directLeft(kFrames), directRight(kFrames);
    ASSERT_EQ(instance->process(left.data(), right.data(), kFrames, &events),
              process_status::kContinue);
    float* outputs[2] = {directLeft.data(), directRight.data()};
    direct.run(nullptr, outputs, kFrames, midi.data(), static_cast<uint32_t>(midi.size()));
    EXPECT_EQ(left, directLeft);
    EXPECT_EQ(right, directRight);
    EXPECT_GT(*std::max_element(directLeft.begin(), directLeft.end()), 0.01f);
    EXPECT_EQ(instance->value(kHeldNotes), 0.0);
}

// What a careless host may send: the plug-in refuses or ignores it and stays sound.
TEST_F(ClapModuleTest, BadInputGetsTheSafeBehaviour) {
    std::vector<float> left(64, 5.0f), right(64, 5.0f);
    // Before activation: silence and an error.
    EXPECT_EQ(instance->process(left.data(), right.data(), 64), process_status::kError);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    ASSERT_TRUE(instance->activate(48000.0, 64));
    // Missing buffers are refused before anything is applied.
    InputEventList volume;
    volume.paramValue(0, kVolume, 10.0);
    EXPECT_EQ(instance->process(nullptr, right.data(), 64, &volume), process_status::kError);
    EXPECT_EQ(instance->value(kVolume), 70.0);

    // Events past the block act at its end; events of other spaces, unknown types, short
    // records and other ports are skipped.
    InputEventList events;
    events.noteOn(100, 60);
    NoteEvent foreign{{sizeof(NoteEvent), 0, 7, event_type::kNoteOn, 0}, -1, 0, 0, 62, 1.0};
    events.add(foreign);
    NoteEvent otherPort{
        {sizeof(NoteEvent), 0, kCoreEventSpace, event_type::kNoteOn, 0}, -1, 1, 0, 63, 1.0};
    events.add(otherPort);
    NoteEvent shortRecord = otherPort;
    shortRecord.header.size = sizeof(EventHeader);
    shortRecord.portIndex = 0;
    events.add(shortRecord);
    EventHeader unknown{sizeof(EventHeader), 0, kCoreEventSpace, 99, 0};
    events.add(NoteEvent{unknown, -1, 0, 0, 64, 1.0});
    events.noteOff(0, -1);  // a wildcard key releases nothing here
    EXPECT_EQ(instance->process(left.data(), right.data(), 64, &events), process_status::kContinue);
    EXPECT_EQ(instance->value(kHeldNotes), 1.0);
    // The note acted after the block's last frame: the block is still silent.
    for (float sample : left) EXPECT_EQ(sample, 0.0f);
    for (int block = 0; block < 20; ++block) {
        instance->process(left.data(), right.data(), 64);
        for (float sample : left) ASSERT_TRUE(std::isfinite(sample));
    }

    // A flush with no lists, and a block of no frames without buffers.
    instance->plugin->stopProcessing(instance->plugin);
    instance->params->flush(instance->plugin, nullptr, nullptr);
    EXPECT_EQ(instance->process(nullptr, nullptr, 0), process_status::kContinue);
    // Texts: no buffer, no room, no number.
    char text[8];
    EXPECT_FALSE(instance->params->valueToText(instance->plugin, kVolume, 1.0, text, 0));
    EXPECT_FALSE(instance->params->valueToText(instance->plugin, kVolume, kNaN, text, 8));
    EXPECT_FALSE(instance->params->valueToText(instance->plugin, kVolume, 12.5, text, 3));
    EXPECT_FALSE(instance->params->valueToText(instance->plugin, 99, 1.0, text, 8));
    double value = 0.0;
    EXPECT_FALSE(instance->params->textToValue(instance->plugin, kVolume, "abc", &value));
    EXPECT_FALSE(instance->params->textToValue(instance->plugin, kVolume, "inf", &value));
    EXPECT_FALSE(instance->params->textToValue(instance->plugin, 99, "1", &value));
}

#if !defined(_WIN32)
// The same notes and settings through kantorel-render and through the module give the same
// samples, with the notes sent as CLAP note events and as MIDI bytes, the all-notes-off
// controller as MIDI bytes. The settings travel as the renderer's saved chunk.
TEST_F(ClapModuleTest, OfflineAudioMatchesKantorelRenderInBothDialects) {
    namespace t = kantorel::testing;
    // 480 ticks per quarter at 120 bpm: 1 tick = 1/960 s = 50 frames at 48 kHz. Key 60 at 0 s,
    // 64 at 0.1 s, 67 at 0.2 s; 60 off at 0.5 s; all notes off (controller 123) at 0.6 s.
    const t::Bytes file = t::smf(0, 480,
                                 {t::track({{0, {0x90, 60, 100}},
                                            {96, {0x90, 64, 90}},
                                            {96, {0x90, 67, 80}},
                                            {288, {0x80, 60, 0}},
                                            {96, {0xB0, 123, 0}}})});
    const auto reference =
        t::renderReference(KANTOREL_RENDER_EXE, std::string(file.begin(), file.end()));
    ASSERT_TRUE(reference.rendered) << reference.command;
    ASSERT_EQ(reference.wav.channels, 2);
    const std::vector<float>& rendered = reference.wav.interleaved;
    const std::string& state = reference.state;
    const int64_t frames = static_cast<int64_t>(rendered.size() / 2);
    ASSERT_EQ(frames, 28800 + 24000);

    struct Note {
        int64_t frame;
        uint8_t status, key, velocity;
    };
    const Note notes[] = {{0, 0x90, 60, 100},
                          {4800, 0x90, 64, 90},
                          {9600, 0x90, 67, 80},
                          {24000, 0x80, 60, 0},
                          {28800, 0xB0, 123, 0}};
    for (const bool clapNotes : {true, false}) {
        SCOPED_TRACE(clapNotes ? "CLAP note events" : "MIDI events");
        Instance player(module, host);
        ASSERT_TRUE(player.load(state));
        ASSERT_TRUE(player.extension<PluginRender>(kExtRender)
                        ->set(player.plugin, render_mode::kOffline));  // as the renderer is
        ASSERT_TRUE(player.activate(48000.0, 512));
        std::vector<float> left(512), right(512);
        double peak = 0.0;
        for (int64_t start = 0; start < frames; start += 512) {
            const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(512, frames - start));
            InputEventList events;
            for (const Note& note : notes) {
                if (note.frame < start || note.frame >= start + length) continue;
                const auto offset = static_cast<uint32_t>(note.frame - start);
                if (clapNotes && note.status == 0x90)
                    events.noteOn(offset, note.key, note.velocity / 127.0);
                else if (clapNotes && note.status == 0x80)
                    events.noteOff(offset, note.key);
                else
                    events.midi(offset, note.status, note.key, note.velocity);
            }
            ASSERT_EQ(player.process(left.data(), right.data(), length, &events),
                      process_status::kContinue);
            for (uint32_t frame = 0; frame < length; ++frame) {
                ASSERT_EQ(left[frame], rendered[2 * (start + frame)]) << "frame " << start + frame;
                ASSERT_EQ(right[frame], rendered[2 * (start + frame) + 1])
                    << "frame " << start + frame;
                peak = std::max(peak, static_cast<double>(std::fabs(left[frame])));
            }
        }
        EXPECT_GT(peak, 0.01);
        EXPECT_EQ(player.value(kHeldNotes), 0.0);  // released by the controller
    }
}

// Every parameter's text for a table of values is the VST3 module's for the same value, and the
// CLAP module reads each text back to the value the VST3 module reads.
TEST_F(ClapModuleTest, ParameterTextsAreTheVst3ModulesTexts) {
    using namespace kit::vst3;
    vst3_test::Module vst3(KANTOREL_VST3_BINARY);
    ASSERT_TRUE(vst3.ok()) << vst3.error();
    vst3_test::HostApplication* application = new vst3_test::HostApplication();
    vst3_test::ComponentHandler* handler = new vst3_test::ComponentHandler();
    {
        vst3_test::Instance other(vst3, application, handler);
        ASSERT_TRUE(other.ok());
        IEditController* controller = other.controller;
        for (const kantorel::ParameterSpec& row : kantorel::kParameterTable) {
            const ParamID vst3Id = row.index + 3;
            for (const double fraction : {0.0, 0.004, 0.25, 0.333, 0.5, 0.5001, 0.7, 0.999, 1.0}) {
                const double plain = row.minimum + fraction * (row.maximum - row.minimum);
                SCOPED_TRACE(row.displayName() + " at " + std::to_string(plain));
                char ours[64];
                ASSERT_TRUE(
                    instance->params->valueToText(instance->plugin, row.index, plain, ours, 64));
                String128 theirs{};
                ASSERT_EQ(controller->getParamStringByValue(
                              vst3Id, controller->plainParamToNormalized(vst3Id, plain), theirs),
                          kResultOk);
                EXPECT_EQ(ours, vst3_test::utf8(theirs, 128));
                double back = 0.0;
                ASSERT_TRUE(
                    instance->params->textToValue(instance->plugin, row.index, ours, &back));
                ParamValue theirsBack = 0.0;
                ASSERT_EQ(controller->getParamValueByString(vst3Id, theirs, theirsBack), kResultOk);
                EXPECT_NEAR(back, row.minimum + theirsBack * (row.maximum - row.minimum), 1e-9);
            }
        }
    }
    handler->release();
    application->release();
}
#endif
