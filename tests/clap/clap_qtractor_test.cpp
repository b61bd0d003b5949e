// Qtractor as Debian ships it, under Xvfb with a private jackd and the ALSA sequencer stand-in
// (tests/hosts/qtractor/): it loads a saved session with Kantorel.clap on a MIDI track, whose
// saved state is Kantorel's chunk; plays the track's MIDI clip through it when the transport
// rolls; and, asked to save the session, stores the very chunk it restored.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_test_support.hpp"
#include "plugin.hpp"
#include "state_chunk.hpp"
#include "tools/render_smf_fixture.hpp"

namespace {

using namespace kantorel::testing;

// Qtractor keeps a CLAP plug-in's state as Qt compresses it (the length, four bytes big-endian,
// then a zlib stream), written in base64 with line breaks.
std::string qtCompressed(const std::string& bytes) {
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

std::string qtUncompressed(const std::string& packed) {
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

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encoded(const std::string& bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - at);
        uint32_t group = 0;
        for (size_t index = 0; index < 3; ++index)
            group = group << 8 | (index < count ? static_cast<uint8_t>(bytes[at + index]) : 0u);
        for (size_t digit = 0; digit < 4; ++digit)
            text += digit <= count ? kBase64[(group >> (18 - 6 * digit)) & 0x3F] : '=';
    }
    return text;
}

// Skips anything that is no base64 digit (Qtractor breaks and indents the text).
std::string base64Decoded(const std::string& text) {
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char character : text) {
        const char* digit = std::strchr(kBase64, character);
        if (character == '\0' || digit == nullptr) continue;
        group = group << 6 | static_cast<uint32_t>(digit - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

std::string session(const std::string& state) {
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
    <plugin type="CLAP">
     <filename>)" KANTOREL_CLAP_BINARY R"(</filename>
     <index>0</index>
     <label>Kantorel</label>
     <activated>true</activated>
     <configs>
      <config key="state">)" +
           state + R"(</config>
     </configs>
    </plugin>
    <audio-output-bus>false</audio-output-bus>
   </plugins>
  </track>
 </tracks>
</session>
)";
}

// Records both inputs of a JACK client of its own for a number of frames.
class Recorder {
public:
    Recorder(JackServer& server, size_t frames) : left_(frames), right_(frames) {
        client_ = server.open(uniqueName("recorder"));
        if (client_ == nullptr) return;
        ports_[0] =
            jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] =
            jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::process, this);
        if (jack_activate(client_) != 0) close();
    }
    ~Recorder() { close(); }
    bool ok() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    // Qtractor's ports exist a moment before they take connections: tried for a while.
    bool connect(const std::string& left, const std::string& right) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        bool linked[2] = {false, false};
        while (Clock::now() < until && !(linked[0] && linked[1])) {
            for (int channel = 0; channel < 2; ++channel)
                linked[channel] =
                    linked[channel] || jack_connect(client_, (channel == 0 ? left : right).c_str(),
                                                    jack_port_name(ports_[channel])) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return linked[0] && linked[1];
    }
    // Starts recording and waits until the buffers are full.
    bool record(double seconds) {
        recording_.store(true);
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until && filled_.load() < left_.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        recording_.store(false);
        return filled_.load() >= left_.size();
    }
    const std::vector<float>& left() const { return left_; }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto* recorder = static_cast<Recorder*>(self);
        if (!recorder->recording_.load()) return 0;
        const size_t at = recorder->filled_.load();
        const size_t count = std::min<size_t>(frames, recorder->left_.size() - at);
        const auto* left =
            static_cast<const float*>(jack_port_get_buffer(recorder->ports_[0], frames));
        const auto* right =
            static_cast<const float*>(jack_port_get_buffer(recorder->ports_[1], frames));
        std::copy_n(left, count, recorder->left_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(right, count, recorder->right_.begin() + static_cast<std::ptrdiff_t>(at));
        recorder->filled_.store(at + count);
        return 0;
    }
    void close() {
        if (client_ != nullptr) jack_client_close(client_);
        client_ = nullptr;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::vector<float> left_, right_;
    std::atomic<size_t> filled_{0};
    std::atomic<bool> recording_{false};
};

}  // namespace

TEST(Qtractor, RestoresTheChunkFromASavedSessionPlaysTheClipAndSavesTheChunkAgain) {
    TemporaryFolder folder;
    JackServer server{folder};
    ASSERT_TRUE(server.waitUntilReady()) << "jackd did not start";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run under xvfb-run";
    std::filesystem::create_directories(folder / "home");

    // Settings no default has: the Trąbka drawn, the volume at 40, the room at 57.5.
    kit::PluginInstance settings;
    settings.setParameterValue(settings.parameterIndex("trabka"), 1.0f);
    settings.setParameterValue(settings.parameterIndex("glosnosc"), 40.0f);
    settings.setParameterValue(settings.parameterIndex("poglos"), 57.5f);
    const std::string chunk = kit::writeStateChunk(settings);
    ASSERT_EQ(qtUncompressed(base64Decoded(base64Encoded(qtCompressed(chunk)))), chunk);

    writeFile(folder / "notes.mid", smf(0, 960,
                                        {track({{12, {0x90, 60, 100}},
                                                {188, {0x90, 64, 90}},
                                                {756, {0x80, 64, 0}},
                                                {480, {0x80, 60, 0}}})}));
    const std::string sessionPath = folder / "organ.qtr";
    std::ofstream(sessionPath) << session(base64Encoded(qtCompressed(chunk)));

    ChildProcess qtractor(
        {"/bin/bash", KANTOREL_START_QTRACTOR, KANTOREL_QTRACTOR_STAND_IN, sessionPath},
        {server.environment(), "HOME=" + folder / "home", "QT_QPA_PLATFORM=xcb"},
        folder / "qtractor");
    Recorder recorder(server, 3 * 48000);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(waitForPort(recorder.client(), "Qtractor:Master/out_1", 60.0))
        << readWholeFile(folder / "home/qtractor.log") << qtractor.standardError();
    ASSERT_TRUE(recorder.connect("Qtractor:Master/out_1", "Qtractor:Master/out_2"));
    // The organ, once the transport rolls: Qtractor follows JACK's.
    jack_transport_locate(recorder.client(), 0);
    jack_transport_start(recorder.client());
    ASSERT_TRUE(recorder.record(20.0));
    jack_transport_stop(recorder.client());
    float loudest = 0.0f;
    for (const float sample : recorder.left()) {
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
    const auto key = saved.find("key=\"state\"");
    ASSERT_NE(key, std::string::npos) << saved;
    const auto start = saved.find('>', key) + 1;
    const std::string stored = saved.substr(start, saved.find("</config>", start) - start);
    EXPECT_EQ(qtUncompressed(base64Decoded(stored)), chunk);
    EXPECT_TRUE(qtractor.running());
    qtractor.signal(SIGKILL);
}
