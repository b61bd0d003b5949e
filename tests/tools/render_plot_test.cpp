// The parts of kantorel-render's picture that compute: the recorder's levels and spectrum (through
// the engine's transform, tested against a plain DFT with the room) against known signals, the
// pairing of notes for the roll, and the layout's text at every width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <cairo.h>

#include "canvas.hpp"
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

// Every text of the picture, at any width from the narrowest to the widest, at least 11 pixels
// high (a label's size, ascender to descender), inside the picture, clear of every other text and
// of the panels. A long title (the longest file name a folder takes) wraps inside its bar.
TEST(RenderPlotLayout, TextIsReadableAndClearOfOtherTextAtEveryWidth) {
    PlotRecorder recorder(48000.0, 48000 * 30);
    const std::vector<float> silence(48000, 0.0f);
    for (int second = 0; second < 30; ++second)
        recorder.addAudio(silence.data(), silence.data(), 48000);
    recorder.addReduction(0, 1.0, 3.0);
    const PlotData& data = recorder.finish();
    const std::string longName(255, 'n');
    const std::string figures =
        "30.00 s of audio at 48000 Hz in 3.03 s (9.9x real time), peak -5.8 dBFS, 123 samples "
        "above full scale";
    for (const uint32_t width : {480u, 560u, 800u, 1100u, 1200u, 2400u}) {
        for (const std::string& title : {"song.wav  ·  " + figures, longName + "  ·  " + figures}) {
            SCOPED_TRACE(std::to_string(width) + " pixels, a title of " +
                         std::to_string(title.size()) + " bytes");
            std::vector<kit::CanvasCall> calls;
            cairo_surface_t* surface = drawRenderPlot(data, {}, title, width, &calls);
            const PlotLayout layout = plotLayout(width, data, title);
            EXPECT_EQ(cairo_image_surface_get_width(surface), static_cast<int>(width));
            EXPECT_EQ(cairo_image_surface_get_height(surface), layout.height);
            cairo_surface_destroy(surface);

            kit::Canvas measuring;
            ASSERT_TRUE(measuring.loadSharedResources());
            const double scale = layout.pixelsPerUnit;
            struct Box {
                std::string text;
                float edges[4];  // left, top, right, bottom, in pixels
            };
            std::vector<Box> boxes;
            for (const kit::CanvasCall& call : calls) {
                if (call.op == "scale") {
                    EXPECT_FLOAT_EQ(call.args[0], static_cast<float>(scale));
                }
                if (call.op != "text") continue;
                EXPECT_GE(call.args[2] * scale, 11.0 - 1e-6) << call.text;
                Box box{call.text, {}};
                measuring.fontSize(call.args[2]);
                measuring.textAlign(static_cast<int>(call.args[3]));
                measuring.textBounds(call.args[0], call.args[1], call.text.c_str(), nullptr,
                                     box.edges);
                for (float& edge : box.edges) edge = static_cast<float>(edge * scale);
                boxes.push_back(box);
            }
            ASSERT_GT(boxes.size(), 30u);
            auto overlaps = [](const float a[4], const float b[4]) {
                return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
            };
            for (size_t index = 0; index < boxes.size(); ++index) {
                const Box& box = boxes[index];
                EXPECT_GE(box.edges[0], 0.0f) << box.text;
                EXPECT_LE(box.edges[2], static_cast<float>(width)) << box.text;
                EXPECT_GE(box.edges[1], 0.0f) << box.text;
                EXPECT_LE(box.edges[3], static_cast<float>(layout.height)) << box.text;
                for (const PlotRect& panel :
                     {layout.level, layout.roll, layout.reduction, layout.spectrum}) {
                    const float inside[4] = {static_cast<float>(panel.x),
                                             static_cast<float>(panel.y),
                                             static_cast<float>(panel.x + panel.width),
                                             static_cast<float>(panel.y + panel.height)};
                    EXPECT_FALSE(overlaps(box.edges, inside)) << box.text << " on a panel";
                }
                for (size_t other = index + 1; other < boxes.size(); ++other)
                    EXPECT_FALSE(overlaps(box.edges, boxes[other].edges))
                        << "'" << box.text << "' and '" << boxes[other].text << "'";
            }
        }
    }
}

}  // namespace
}  // namespace kantorel::render
