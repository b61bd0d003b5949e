// What the Qtractor tests of every plug-in format share: a saved session with Kantorel on a MIDI
// track, whose saved state is the plug-in's own (Qt-compressed, in base64), and the run that
// opens it under a private jackd, plays its clip when the JACK transport rolls and saves it
// again. The caller gives the plug-in's element of the session and reads its saved state back.
#pragma once

#include <gtest/gtest.h>
#include <jack/transport.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_rig.hpp"
#include "jack/jack_test_support.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"
#include "tools/render_smf_fixture.hpp"

namespace kantorel::testing {

// Qt's compression, as Qtractor stores plug-in states: the length, four bytes big-endian, then
// a zlib stream.
inline std::string qtCompressed(const std::string& bytes) {
    uLongf size = compressBound(bytes.size());
    std::string packed(4 + size, '\0');
    const auto length = static_cast<uint32_t>(bytes.size());
    for (int byte = 0; byte < 4; ++byte)
        packed[byte] = static_cast<char>(length >> (24 - 8 * byte));
    compress2(reinterpret_cast<Bytef*>(packed.data() + 4), &size,
              reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9);
    packed.resize(4 + size);
    return packed;
}

inline std::string qtUncompressed(const std::string& packed) {
    if (packed.size() < 4) return {};
    uLongf length = 0;
    for (int byte = 0; byte < 4; ++byte) length = length << 8 | static_cast<uint8_t>(packed[byte]);
    std::string bytes(length, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &length,
                   reinterpret_cast<const Bytef*>(packed.data() + 4), packed.size() - 4) != Z_OK)
        return {};
    bytes.resize(length);
    return bytes;
}

// The chunk of settings no default has: the Trąbka drawn, the volume at 40, the room at 57.5.
inline std::string qtractorTestChunk() {
    kit::PluginInstance settings;
    settings.setParameterValue(settings.parameterIndex("trabka"), 1.0f);
    settings.setParameterValue(settings.parameterIndex("glosnosc"), 40.0f);
    settings.setParameterValue(settings.parameterIndex("poglos"), 57.5f);
    return kit::writeStateChunk(settings);
}

// A session at 48 kHz and 120 bpm: the track "Organ" plays the clip notes.mid (two keys within
// the first two seconds) through the plug-in of `pluginType` found at `pluginFile`, whose saved
// state is `config`, the whole <config> element.
inline std::string qtractorSession(const std::string& pluginType, const std::string& pluginFile,
                                   const std::string& config) {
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
    <plugin type=")" +
           pluginType + R"(">
     <filename>)" +
           pluginFile + R"(</filename>
     <index>0</index>
     <label>Kantorel</label>
     <activated>true</activated>
     <configs>
      )" + config +
           R"(
     </configs>
    </plugin>
    <audio-output-bus>false</audio-output-bus>
   </plugins>
  </track>
 </tracks>
</session>
)";
}

// The text of the <config> element with this key in a session file ("" when there is none).
inline std::string qtractorConfig(const std::string& session, const std::string& key) {
    const auto attribute = session.find("key=\"" + key + "\"");
    if (attribute == std::string::npos) return {};
    const auto start = session.find('>', attribute) + 1;
    return session.substr(start, session.find("</config>", start) - start);
}

// Qtractor on `session` (written as organ.qtr in `folder`, beside its clip), started by
// tests/hosts/qtractor/start_qtractor.sh with `environment` added (the plug-in's search path):
// silent while the transport stands; the organ, finite and within full scale, once JACK's
// transport rolls, which Qtractor follows; and on SIGUSR1 it saves the session, whose new text
// lands in `saved`. Run it with ASSERT_NO_FATAL_FAILURE.
inline void playAndSaveInQtractor(const TemporaryFolder& folder, const std::string& session,
                                  const std::vector<std::string>& environment, std::string& saved) {
    JackServer server{folder};
    ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
    std::filesystem::create_directories(folder / "home");
    writeFile(folder / "notes.mid", smf(0, 960,
                                        {track({{12, {0x90, 60, 100}},
                                                {188, {0x90, 64, 90}},
                                                {756, {0x80, 64, 0}},
                                                {480, {0x80, 60, 0}}})}));
    const std::string sessionPath = folder / "organ.qtr";
    std::ofstream(sessionPath) << session;
    std::vector<std::string> variables{server.environment(), "HOME=" + folder / "home",
                                       "QT_QPA_PLATFORM=xcb"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    ChildProcess qtractor(
        {"/bin/bash", KANTOREL_START_QTRACTOR, KANTOREL_QTRACTOR_STAND_IN, sessionPath}, variables,
        folder / "qtractor");
    const auto log = [&] {
        return readWholeFile(folder / "home/qtractor.log") + qtractor.standardError();
    };
    {
        Rig standing(server, {}, 48000);
        ASSERT_TRUE(standing.ok());
        ASSERT_TRUE(waitForPort(standing.client(), "Qtractor:Master/out_1", 60.0)) << log();
        ASSERT_TRUE(connectOnceActive([&] {
            return standing.connectOutputs("Qtractor:Master/out_1", "Qtractor:Master/out_2");
        }));
        ASSERT_TRUE(standing.capture(20.0));
        EXPECT_EQ(*std::max_element(standing.left().begin(), standing.left().end()), 0.0f);
    }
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
    EXPECT_GT(loudest, 0.01f) << log();
    EXPECT_LE(loudest, 1.0f);

    const std::string before = readWholeFile(sessionPath);
    qtractor.signal(SIGUSR1);
    for (const auto until = Clock::now() + std::chrono::seconds(30);
         Clock::now() < until && readWholeFile(sessionPath) == before;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The file is written in more than one piece: a moment for the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    saved = readWholeFile(sessionPath);
    ASSERT_NE(saved, before) << log();
    EXPECT_TRUE(qtractor.running()) << log();
}

}  // namespace kantorel::testing
