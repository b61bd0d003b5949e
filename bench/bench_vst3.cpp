// The VST3 adapter's own cost: one process() through the component (parameter changes, note
// events turned into MIDI bytes, the held-notes report) against the same block given to the
// plug-in directly; and writing and reading the saved-state chunk.
#include <benchmark/benchmark.h>

#include <vector>

#include "component.hpp"
#include "editor_link.hpp"
#include "state_chunk.hpp"
#include "vst3/host/vst3_test_host.hpp"

// No editor in this program.
kit::vst3::IPlugView* kit::vst3::createEditorView(EditorLink*) { return nullptr; }

namespace {

constexpr int32_t kBlock = 512;

// Eight notes pressed and released in the block and four parameter changes: a busy block.
void fillBlock(vst3_test::EventList& events, vst3_test::ParameterChanges& changes) {
    events.events.clear();
    changes.clear();
    for (int16_t key = 60; key < 68; ++key) {
        events.noteOn((key - 60) * 32, key);
        events.noteOff(256 + (key - 60) * 32, key);
    }
    changes.add(19, 0.55);
    changes.add(21, 0.33);
    changes.add(4, 1.0);
    changes.add(7, 0.0);
}

void BM_ComponentProcess(benchmark::State& state) {
    auto* component = new kit::vst3::Component();
    kit::vst3::ProcessSetup setup{kit::vst3::kRealtime, kit::vst3::kSample32, kBlock, 48000.0};
    component->setupProcessing(setup);
    component->setActive(1);
    auto* events = new vst3_test::EventList();
    auto* changes = new vst3_test::ParameterChanges();
    auto* output = new vst3_test::ParameterChanges();
    std::vector<float> left(kBlock), right(kBlock);
    // The host's lists are read, not consumed: the same busy block every time. Keys are
    // released within the block, so the held-notes output never changes and nothing piles up.
    fillBlock(*events, *changes);
    for (auto _ : state) {
        vst3_test::processBlock(component, left.data(), right.data(), kBlock, changes, output,
                                events);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    events->release();
    changes->release();
    output->release();
    component->setActive(0);
    component->release();
}
BENCHMARK(BM_ComponentProcess)->Unit(benchmark::kMicrosecond);

void BM_PluginRunDirect(benchmark::State& state) {
    kit::PluginInstance instance(kBlock, 48000.0);
    instance.activate();
    std::vector<kit::MidiEvent> midi;
    for (uint8_t key = 60; key < 68; ++key) {
        kit::MidiEvent on{static_cast<uint32_t>((key - 60) * 32), 3, {0x90, key, 100, 0}, nullptr};
        kit::MidiEvent off{
            static_cast<uint32_t>(256 + (key - 60) * 32), 3, {0x80, key, 0, 0}, nullptr};
        midi.push_back(on);
        midi.push_back(off);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        instance.setParameterValue(16, 55.0f);
        instance.setParameterValue(18, 33.0f);
        instance.setParameterValue(1, 1.0f);
        instance.setParameterValue(4, 0.0f);
        instance.run(nullptr, outputs, kBlock, midi.data(), static_cast<uint32_t>(midi.size()));
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PluginRunDirect)->Unit(benchmark::kMicrosecond);

void BM_StateChunkWrite(benchmark::State& state) {
    kit::PluginInstance instance;
    for (auto _ : state) benchmark::DoNotOptimize(kit::writeStateChunk(instance));
}
BENCHMARK(BM_StateChunkWrite);

void BM_StateChunkRead(benchmark::State& state) {
    kit::PluginInstance instance;
    const std::string chunk = kit::writeStateChunk(instance);
    for (auto _ : state) benchmark::DoNotOptimize(kit::readStateChunk(instance, chunk));
}
BENCHMARK(BM_StateChunkRead);

}  // namespace
