// Qtractor as Debian ships it, under Xvfb with a private jackd and the ALSA sequencer stand-in
// (tests/hosts/qtractor/): it loads a saved session with the bundle on a MIDI track, whose saved
// state holds nothing but Kantorel's chunk; plays the track's MIDI clip through it when the
// transport rolls; and, asked to save the session, stores the very chunk it restored.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "jack/jack_rig.hpp"
#include "jack/jack_test_support.hpp"
#include "kantorel_identity.hpp"
#include "lv2/base64.hpp"
#include "lv2/host/lv2_test_host.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"
#include "tools/render_smf_fixture.hpp"

namespace {

using namespace kantorel::testing;
using namespace std::string_literals;

const std::string kPluginUri = kantorel::kIdentity.lv2Uri;

// Qtractor keeps an LV2 plug-in's state as a lilv state in Turtle, compressed as Qt compresses
// (the length, four bytes big-endian, then a zlib stream) and written in base64.
std::string qtCompressed(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::string packed(4 + size, '\0');
    const auto length = static_cast<uint32_t>(text.size());
    for (int byte = 0; byte < 4; ++byte)
        packed[byte] = static_cast<char>(length >> (24 - 8 * byte));
    compress2(reinterpret_cast<Bytef*>(packed.data() + 4), &size,
              reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    packed.resize(4 + size);
    return packed;
}

std::string qtUncompressed(const std::string& packed) {
    if (packed.size() < 4) return {};
    uLongf length = 0;
    for (int byte = 0; byte < 4; ++byte) length = length << 8 | static_cast<uint8_t>(packed[byte]);
    std::string text(length, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
                   reinterpret_cast<const Bytef*>(packed.data() + 4), packed.size() - 4) != Z_OK)
        return {};
    text.resize(length);
    return text;
}

// The chunk inside a lilv state in Turtle: the base64 literal of the plug-in's one property.
std::string chunkOfTurtle(const std::string& turtle) {
    auto at = turtle.find(kPluginUri + "#state>");
    if (at == std::string::npos) return {};
    at = turtle.find('"', at);
    const std::string quote = turtle.compare(at, 3, "\"\"\"") == 0 ? "\"\"\"" : "\"";
    const auto end = turtle.find(quote, at + quote.size());
    if (end == std::string::npos) return {};
    return lv2_test::base64Decoded(turtle.substr(at + quote.size(), end - at - quote.size()));
}

// A lilv state of the plug-in that holds only its chunk, for these settings: no port values,
// so that only the plug-in's own restore can bring them back.
std::string stateTurtle(const std::string& chunk) {
    lv2_test::World world(KANTOREL_LV2_BUNDLE);
    lv2_test::Instance instance(world, world.plugin(kPluginUri));
    if (!instance.ok()) return {};
    instance.restore({{instance.urids().map(kPluginUri + "#state"), chunk,
                       instance.urids().map("http://lv2plug.in/ns/ext/atom#Chunk"), 0}});
    LilvState* state = instance.snapshot(false);
    char* text = lilv_state_to_string(world.lilv(), instance.urids().mapFeature(),
                                      instance.urids().unmapFeature(), state,
                                      "urn:kantorel:qtractor-test", nullptr);
    const std::string turtle = text != nullptr ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return turtle;
}

std::string session(const std::string& config) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="organ">
 <properties>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>false</monitor>
    <channels>2</channels>
    <auto-connect>false</auto-connect>
   </audio-bus>
  </audio-engine>
  <midi-engine>
   <midi-bus name="Master" mode="duplex">
    <monitor>false</monitor>
   </midi-bus>
  </midi-engine>
 </devices>
 <tracks>
  <track name="Organ" type="midi">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
    <midi-omni>true</midi-omni>
    <midi-channel>0</midi-channel>
   </properties>
   <state>
    <mute>false</mute>
    <solo>false</solo>
    <record>false</record>
    <monitor>false</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips>
    <clip name="notes">
     <properties>
      <name>notes</name>
      <start>0</start>
      <offset>0</offset>
      <length>96000</length>
      <gain>1</gain>
      <panning>0</panning>
      <mute>false</mute>
     </properties>
     <midi-clip>
      <filename>notes.mid</filename>
      <track-channel>0</track-channel>
     </midi-clip>
    </clip>
   </clips>
   <plugins>
    <plugin type="LV2">
     <filename>)" +
           kPluginUri +
           R"(</filename>
     <index>0</index>
     <label>Kantorel</label>
     <activated>true</activated>
     <configs>
      <config type="urn:qtractor:state#type" key="urn:qtractor:state#key">)" +
           config + R"(</config>
     </configs>
    </plugin>
    <audio-output-bus>false</audio-output-bus>
   </plugins>
  </track>
 </tracks>
</session>
)";
}

TEST(Qtractor, RestoresTheChunkFromASavedSessionPlaysTheClipAndSavesTheChunkAgain) {
    TemporaryFolder folder;
    JackServer server{folder};
    ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
    std::filesystem::create_directories(folder / "lv2");
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directory_symlink(KANTOREL_LV2_BUNDLE, folder / "lv2/Kantorel.lv2");

    // Settings no default has: the Trąbka drawn, the volume at 40, the room at 57.5.
    kit::PluginInstance settings;
    settings.setParameterValue(settings.parameterIndex("trabka"), 1.0f);
    settings.setParameterValue(settings.parameterIndex("glosnosc"), 40.0f);
    settings.setParameterValue(settings.parameterIndex("poglos"), 57.5f);
    const std::string chunk = kit::writeStateChunk(settings);
    const std::string turtle = stateTurtle(chunk);
    ASSERT_EQ(chunkOfTurtle(turtle), chunk) << turtle;
    ASSERT_EQ(turtle.find("lv2:port"), std::string::npos) << "the state holds port values";

    writeFile(folder / "notes.mid", smf(0, 960,
                                        {track({{12, {0x90, 60, 100}},
                                                {188, {0x90, 64, 90}},
                                                {756, {0x80, 64, 0}},
                                                {480, {0x80, 60, 0}}})}));
    const std::string sessionPath = folder / "organ.qtr";
    std::ofstream(sessionPath) << session(lv2_test::base64Encoded(qtCompressed(turtle)));

    ChildProcess qtractor(
        {"/bin/bash", KANTOREL_START_QTRACTOR, KANTOREL_QTRACTOR_STAND_IN, sessionPath},
        {server.environment(), "HOME=" + folder / "home", "LV2_PATH=" + folder / "lv2",
         "QT_QPA_PLATFORM=xcb"},
        folder / "qtractor");
    {
        // Silence while the transport stands.
        Rig standing(server, {}, 48000);
        ASSERT_TRUE(standing.ok());
        ASSERT_TRUE(waitForPort(standing.client(), "Qtractor:Master/out_1", 60.0))
            << readWholeFile(folder / "home/qtractor.log") << qtractor.standardError();
        ASSERT_TRUE(connectOnceActive([&] {
            return standing.connectOutputs("Qtractor:Master/out_1", "Qtractor:Master/out_2");
        }));
        ASSERT_TRUE(standing.capture(20.0));
        EXPECT_EQ(*std::max_element(standing.left().begin(), standing.left().end()), 0.0f);
    }
    // The organ, once the transport rolls: Qtractor follows JACK's.
    Rig playing(server, {}, 3 * 48000);
    ASSERT_TRUE(playing.ok());
    ASSERT_TRUE(playing.connectOutputs("Qtractor:Master/out_1", "Qtractor:Master/out_2"));
    jack_transport_locate(playing.client(), 0);
    jack_transport_start(playing.client());
    ASSERT_TRUE(playing.capture(20.0));
    jack_transport_stop(playing.client());
    float loudest = 0.0f;
    for (const float sample : playing.left()) {
        ASSERT_TRUE(std::isfinite(sample));
        loudest = std::max(loudest, std::fabs(sample));
    }
    EXPECT_GT(loudest, 0.01f) << readWholeFile(folder / "home/qtractor.log");
    EXPECT_LE(loudest, 1.0f);

    // Qtractor saves its session on SIGUSR1; the state it stores is the plug-in's chunk as
    // restored from the session it loaded.
    const std::string before = readWholeFile(sessionPath);
    qtractor.signal(SIGUSR1);
    for (const auto until = Clock::now() + std::chrono::seconds(30);
         Clock::now() < until && readWholeFile(sessionPath) == before;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string saved = readWholeFile(sessionPath);
    ASSERT_NE(saved, before) << readWholeFile(folder / "home/qtractor.log");
    const auto key = saved.find("key=\"urn:qtractor:state#key\"");
    ASSERT_NE(key, std::string::npos) << saved;
    const auto start = saved.find('>', key) + 1;
    const std::string stored = saved.substr(start, saved.find("</config>", start) - start);
    EXPECT_EQ(chunkOfTurtle(qtUncompressed(lv2_test::base64Decoded(stored))), chunk);
    EXPECT_TRUE(qtractor.running());
}

}  // namespace
