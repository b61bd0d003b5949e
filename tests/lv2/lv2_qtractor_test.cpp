// Qtractor as Debian ships it, under Xvfb with a private jackd and the ALSA sequencer stand-in
// (tests/hosts/qtractor/): it loads a saved session with the bundle on a MIDI track, whose saved
// state holds nothing but Kantorel's chunk; plays the track's MIDI clip through it when the
// transport rolls; and, asked to save the session, stores the very chunk it restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base64.hpp"
#include "hosts/qtractor/qtractor_session.hpp"
#include "jack/jack_test_support.hpp"
#include "kantorel_identity.hpp"
#include "lv2/host/lv2_test_host.hpp"

namespace {

using namespace kantorel::testing;

const std::string kPluginUri = kantorel::kIdentity.lv2Uri;

// The chunk inside a lilv state in Turtle: the base64 literal of the plug-in's one property.
std::string chunkOfTurtle(const std::string& turtle) {
    auto at = turtle.find(kPluginUri + "#state>");
    if (at == std::string::npos) return {};
    at = turtle.find('"', at);
    const std::string quote = turtle.compare(at, 3, "\"\"\"") == 0 ? "\"\"\"" : "\"";
    const auto end = turtle.find(quote, at + quote.size());
    if (end == std::string::npos) return {};
    return base64Decoded(turtle.substr(at + quote.size(), end - at - quote.size()));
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

TEST(Qtractor, RestoresTheChunkFromASavedSessionPlaysTheClipAndSavesTheChunkAgain) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "lv2");
    std::filesystem::create_directory_symlink(KANTOREL_LV2_BUNDLE, folder / "lv2/Kantorel.lv2");
    const std::string chunk = qtractorTestChunk();
    const std::string turtle = stateTurtle(chunk);
    ASSERT_EQ(chunkOfTurtle(turtle), chunk) << turtle;
    ASSERT_EQ(turtle.find("lv2:port"), std::string::npos) << "the state holds port values";

    // Qtractor keeps an LV2 plug-in's state as a lilv state in Turtle.
    const std::string config =
        R"(<config type="urn:qtractor:state#type" key="urn:qtractor:state#key">)" +
        base64Encoded(qtCompressed(turtle)) + "</config>";
    std::string saved;
    ASSERT_NO_FATAL_FAILURE(playAndSaveInQtractor(
        folder, qtractorSession("LV2", kPluginUri, config), {"LV2_PATH=" + folder / "lv2"}, saved));
    // The state it stores is the plug-in's chunk as restored from the session it loaded.
    const std::string stored = qtractorConfig(saved, "urn:qtractor:state#key");
    EXPECT_EQ(chunkOfTurtle(qtUncompressed(base64Decoded(stored))), chunk) << saved;
}

}  // namespace
