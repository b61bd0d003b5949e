// Qtractor as Debian ships it, under Xvfb with a private jackd and the ALSA sequencer stand-in
// (tests/hosts/qtractor/): it loads a saved session with Kantorel.clap on a MIDI track, whose
// saved state is Kantorel's chunk; plays the track's MIDI clip through it when the transport
// rolls; and, asked to save the session, stores the very chunk it restored.
#include <gtest/gtest.h>

#include <string>

#include "base64.hpp"
#include "hosts/qtractor/qtractor_session.hpp"
#include "jack/jack_test_support.hpp"

namespace {

using namespace kantorel::testing;

TEST(Qtractor, RestoresTheChunkFromASavedSessionPlaysTheClipAndSavesTheChunkAgain) {
    TemporaryFolder folder;
    const std::string chunk = qtractorTestChunk();
    ASSERT_EQ(qtUncompressed(base64Decoded(base64Encoded(qtCompressed(chunk)))), chunk);

    // Qtractor keeps a CLAP plug-in's state as the plug-in saved it.
    const std::string config =
        "<config key=\"state\">" + base64Encoded(qtCompressed(chunk)) + "</config>";
    std::string saved;
    ASSERT_NO_FATAL_FAILURE(playAndSaveInQtractor(
        folder, qtractorSession("CLAP", KANTOREL_CLAP_BINARY, config), {}, saved));
    // The state it stores is the plug-in's chunk as restored from the session it loaded.
    EXPECT_EQ(qtUncompressed(base64Decoded(qtractorConfig(saved, "state"))), chunk) << saved;
}

}  // namespace
