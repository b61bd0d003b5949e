// What --plot costs kantorel-render: the demo piece rendered block by block as the tool does
// (MIDI events placed on frames, the latency taken off, no file written), without the picture and
// with everything the picture adds: the recorder fed with every block, the stages' reductions
// read after each block, and the drawing and PNG encoding at the end. The target is under 10 %.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kantorel_render.hpp"
#include "kantorel_render_plot.hpp"
#include "kantorel_render_probe.hpp"
#include "parameters.hpp"
#include "plugin.hpp"

namespace {

using namespace kantorel::render;

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;

// Cairo's PNG write callback that drops every byte and reports success, so the encoding is timed
// with no file output.
cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// The MIDI file is read once, outside the timing; each iteration then builds, configures and
// activates a fresh instance, so both variants pay the same setup.
void renderDemo(benchmark::State& state, bool plotting) {
    const MidiReadResult midi = readMidiFile(KANTOREL_DEMO_MIDI);
    if (!midi.error.empty()) {
        state.SkipWithError(midi.error.c_str());
        return;
    }
    std::vector<uint64_t> frames;
    for (const TimedEvent& event : midi.events) frames.push_back(eventFrame(event.seconds, kRate));
    // The piece runs to its last event plus a four-second tail; at 48 kHz that tail is 192000
    // frames.
    const uint64_t fileFrames = frames.back() + eventFrame(4.0, kRate);
    for (auto _ : state) {
        // The main job's registration.
        kit::PluginInstance instance(kBlock, kRate);
        // Every stop is switched off first, so only the six named below sound.
        for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
            if (row.isStop()) instance.setParameterValue(row.index, 0.0f);
        for (const char* stop : {"pryncypal", "gedakt", "oktawa", "flet4", "superoktawa", "subbas"})
            instance.setParameterValue(*kantorel::findParameter(stop), 1.0f);
        instance.setParameterValue(kantorel::kParameterReverbSize, 40.0f);
        instance.activate();
        // The instance's latency in frames: the loop renders this many extra frames and keeps them
        // out of the plot, so the picture starts with the first audible frame.
        const uint64_t dropped = instance.getLatency();
        std::unique_ptr<PlotRecorder> plot;
        if (plotting) plot = std::make_unique<PlotRecorder>(kRate, fileFrames);
        const kantorel::OutputDynamics& dynamics = kantorel::tools::outputDynamicsOf(instance);
        std::vector<float> left(kBlock), right(kBlock);
        std::vector<kit::MidiEvent> events;
        size_t next = 0;
        // The range runs past fileFrames by the latency, so fileFrames frames are left once the
        // latency is taken off; the last block may be shorter than kBlock.
        for (uint64_t start = 0; start < fileFrames + dropped; start += kBlock) {
            const uint32_t length =
                static_cast<uint32_t>(std::min<uint64_t>(kBlock, fileFrames + dropped - start));
            events.clear();
            // Each event that falls before this block's end goes into this block, at its offset
            // from the block's start; an event already behind the start lands on frame 0.
            while (next < frames.size() && frames[next] < start + length) {
                kit::MidiEvent event;
                event.frame =
                    static_cast<uint32_t>(frames[next] > start ? frames[next] - start : 0);
                // At most four bytes are copied, the size of the event's data field.
                event.size =
                    static_cast<uint32_t>(std::min<size_t>(midi.events[next].bytes.size(), 4));
                std::copy_n(midi.events[next].bytes.begin(), event.size, event.data);
                events.push_back(event);
                ++next;
            }
            float* outputs[2] = {left.data(), right.data()};
            instance.run(nullptr, outputs, length, events.data(),
                         static_cast<uint32_t>(events.size()));
            // The frames of this block that still lie inside the latency: with a latency of 600,
            // the block starting at 512 skips 88 frames and the next skips none.
            const uint32_t skipped = static_cast<uint32_t>(
                std::min<uint64_t>(length, dropped > start ? dropped - start : 0));
            benchmark::DoNotOptimize(left.data());
            if (plot) {
                if (skipped < length)
                    plot->addAudio(left.data() + skipped, right.data() + skipped, length - skipped);
                const uint64_t end = start + length;
                // Stage 1's reading is stamped stage 2's delay length later than stage 2's
                // reading. The test keeps the unsigned difference from going below zero.
                if (end + dynamics.stage2.delayLeft.size() >= dropped)
                    plot->addReduction(
                        0,
                        static_cast<double>(end + dynamics.stage2.delayLeft.size() - dropped) /
                            kRate,
                        kantorel::gainReductionDb(dynamics.stage1));
                // Stage 2's reading is stamped at the block's end less the latency, and only once
                // the end has passed the latency.
                if (end >= dropped)
                    plot->addReduction(1, static_cast<double>(end - dropped) / kRate,
                                       kantorel::gainReductionDb(dynamics.stage2));
            }
        }
        if (plot) {
            // The notes are listed over the recorded length, data.frames divided by the rate.
            const PlotData& data = plot->finish();
            cairo_surface_t* surface = drawRenderPlot(
                data, notesOfEvents(midi.events, static_cast<double>(data.frames) / kRate),
                "demo.wav  ·  37.57 s of audio", 1200);
            cairo_surface_write_to_png_stream(surface, discard, nullptr);
            // The surface is destroyed in every iteration, so no drawing outlives its pass.
            cairo_surface_destroy(surface);
        }
    }
}

// The picture's part alone, on stand-in audio of the demo's length: the recorder fed block by
// block, a reading per stage and block, the drawing and the PNG encoding.
void BM_PlotOfDemoLength(benchmark::State& state) {
    const MidiReadResult midi = readMidiFile(KANTOREL_DEMO_MIDI);
    // The same length as the render: the last event plus four seconds.
    const uint64_t fileFrames = eventFrame(midi.events.back().seconds + 4.0, kRate);
    std::vector<float> left(fileFrames), right(fileFrames);
    uint32_t noise = 1;
    for (uint64_t frame = 0; frame < fileFrames; ++frame) {
        // A linear congruential step gives cheap, repeatable noise with no library call.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits times 2^-25 fall in [0, 0.5); less 0.25 gives [-0.25, 0.25). The right
        // channel is half the left.
        left[frame] = static_cast<float>(noise >> 8) * 0x1p-25f - 0.25f;
        right[frame] = 0.5f * left[frame];
    }
    for (auto _ : state) {
        PlotRecorder plot(kRate, fileFrames);
        for (uint64_t start = 0; start < fileFrames; start += kBlock) {
            const uint32_t length =
                static_cast<uint32_t>(std::min<uint64_t>(kBlock, fileFrames - start));
            plot.addAudio(left.data() + start, right.data() + start, length);
            // Constant readings, one per stage and block, as the render makes them.
            plot.addReduction(0, static_cast<double>(start) / kRate, 1.0);
            plot.addReduction(1, static_cast<double>(start) / kRate, 0.5);
        }
        const PlotData& data = plot.finish();
        cairo_surface_t* surface = drawRenderPlot(
            data, notesOfEvents(midi.events, static_cast<double>(data.frames) / kRate),
            "demo.wav  ·  37.57 s of audio", 1200);
        cairo_surface_write_to_png_stream(surface, discard, nullptr);
        cairo_surface_destroy(surface);
    }
}

void BM_RenderDemo(benchmark::State& state) { renderDemo(state, false); }
void BM_RenderDemoWithPlot(benchmark::State& state) { renderDemo(state, true); }

}  // namespace

// Four iterations each, since every iteration renders the whole piece.
BENCHMARK(BM_RenderDemo)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_RenderDemoWithPlot)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PlotOfDemoLength)->Unit(benchmark::kMillisecond);
