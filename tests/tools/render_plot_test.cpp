// The parts of kantorel-render's picture that compute: the recorder's levels and spectrum (through
// the engine's transform, tested against a plain DFT with the room) against known signals, and
// the pairing of notes for the roll.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kantorel_render_plot.hpp"

namespace kantorel::render {
namespace {

// A full-scale sine on a bin in the left channel and silence in the right: the windows read its
// peak 1 and RMS 1/sqrt(2) on the left and 0 on the right, and the spectrum reads half of full
// scale's power (the two channels are averaged) at its bin and far less elsewhere, in blocks that
// do not divide the window or the transform.
TEST(RenderPlotRecorder, ReadsAKnownSineOnItsBinAndInItsWindows) {
    const double rate = 48000.0;
    const uint64_t frames = 48000;
    PlotRecorder recorder(rate, frames);
    const double binHz = rate / 4096.0;
    const double hz = 100 * binHz;
    std::vector<float> left(frames), right(frames, 0.0f);
    for (uint64_t frame = 0; frame < frames; ++frame)
        left[frame] =
            static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(frame) / rate));
    for (uint64_t start = 0; start < frames; start += 333) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(333, frames - start));
        recorder.addAudio(left.data() + start, right.data() + start, length);
    }
    const PlotData& data = recorder.finish();
    EXPECT_EQ(data.frames, frames);
    ASSERT_EQ(data.peak[0].size(), 50u);  // 20 ms windows
    for (size_t window = 0; window < 50; ++window) {
        EXPECT_NEAR(data.peak[0][window], 1.0, 1e-3);
        EXPECT_NEAR(data.rms[0][window], std::sqrt(0.5), 2e-3);
        EXPECT_EQ(data.peak[1][window], 0.0f);
    }
    EXPECT_DOUBLE_EQ(data.binHz, binHz);
    EXPECT_NEAR(data.spectrumPower[100], 0.5, 1e-3);
    EXPECT_LT(data.spectrumPower[90], 1e-6);
    EXPECT_LT(data.spectrumPower[400], 1e-6);
}

TEST(RenderPlotNotes, PairsEachNoteOnWithTheNextNoteOffOfItsKey) {
    const std::vector<TimedEvent> events = {
        {0.0, {0x90, 60, 100}}, {0.5, {0x91, 60, 90}},  // the same key twice, another channel
        {1.0, {0x80, 60, 0}},   {1.5, {0x90, 60, 0}},   // velocity 0 ends a note
        {2.0, {0x90, 64, 80}},  {2.5, {0xB3, 123, 0}},  // all notes off
        {3.0, {0x90, 67, 80}},                          // still held at the end
    };
    const std::vector<PlotNote> notes = notesOfEvents(events, 4.0);
    ASSERT_EQ(notes.size(), 4u);
    const double expected[4][3] = {{0.0, 1.0, 60}, {0.5, 1.5, 60}, {2.0, 2.5, 64}, {3.0, 4.0, 67}};
    for (size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(notes[index].startSeconds, expected[index][0]) << index;
        EXPECT_EQ(notes[index].endSeconds, expected[index][1]) << index;
        EXPECT_EQ(notes[index].key, expected[index][2]) << index;
    }
}

}  // namespace
}  // namespace kantorel::render
