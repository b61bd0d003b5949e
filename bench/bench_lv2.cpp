// The LV2 adapter's run (512-frame blocks at 48 kHz, real time, the atom input read every block)
// against the plug-in's own run of the same blocks, so that what the adapter adds (control ports,
// the atom sequence, output ports) shows as the difference. Both play the same held chord.
#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "parameters.hpp"
#include "plugin.hpp"
#include "plugin_adapter.hpp"
#include "port_layout.hpp"

namespace {

// One processing cycle is 512 frames at 48 kHz, so each iteration stands for 512 / 48000 ≈ 10.7 ms
// of audio.
constexpr uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

// URIDs handed out in order of first request, starting at 1; a URI already present keeps its id
// because emplace leaves an existing entry alone. The size is read before the insertion, so the
// first URI gets 1 and the second gets 2.
std::map<std::string, LV2_URID> ids;
// The handle is ignored. The benchmark calls this directly too, so the sequence and MIDI ids it
// writes match the ones the adapter received.
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}

// The first `stops` stops drawn (Pryncypał alone when 1), room size 100, `keys` keys held from C2
// upward: the controls as ports would hold them.
std::vector<float> controlValues(int32_t stops) {
    // Every parameter starts at its table default, and then the stops and room size are written
    // over it.
    std::vector<float> values(kantorel::kParameterCount);
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
        values[row.index] = row.defaultValue;
    for (uint32_t stop = 0; stop < kantorel::kStopCount; ++stop)
        values[stop] = (stops == 1 ? stop == 1 : static_cast<int32_t>(stop) < stops) ? 1.0f : 0.0f;
    values[kantorel::kParameterReverbSize] = 100.0f;
    return values;
}

// The plug-in's own run with no adapter in between, in real-time mode to match the adapter's run.
void direct(benchmark::State& state) {
    const auto stops = static_cast<int32_t>(state.range(0));
    const auto keys = static_cast<int32_t>(state.range(1));
    kit::PluginInstance instance(kBlock, kRate);
    instance.setProcessMode(kit::ProcessMode::realtime);
    const std::vector<float> values = controlValues(stops);
    for (uint32_t index = 0; index < values.size(); ++index)
        instance.setParameterValue(index, values[index]);
    instance.activate();
    std::vector<kit::MidiEvent> chord(static_cast<size_t>(keys));
    for (int32_t key = 0; key < keys; ++key) {
        chord[static_cast<size_t>(key)].size = 3;
        const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(36 + key), 100};
        std::memcpy(chord[static_cast<size_t>(key)].data, bytes, 3);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    // The first block presses the chord. Eight empty blocks follow (4096 frames, about 85 ms)
    // before timing starts, so the timed blocks only hold keys.
    instance.run(nullptr, outputs, kBlock, chord.data(), static_cast<uint32_t>(keys));
    for (int block = 0; block < 8; ++block) instance.run(nullptr, outputs, kBlock, nullptr, 0);
    for (auto _ : state) {
        instance.run(nullptr, outputs, kBlock, nullptr, 0);
        benchmark::DoNotOptimize(left.data());
    }
    // Each iteration is 512 / 48000 s of audio, and as a rate this becomes seconds of audio per
    // second of work.
    state.counters["realtime_factor"] =
        benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void throughLv2(benchmark::State& state) {
    const auto stops = static_cast<int32_t>(state.range(0));
    const auto keys = static_cast<int32_t>(state.range(1));
    LV2_URID_Map map{nullptr, mapUri};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    std::string error;
    // If creation fails, the error text the adapter filled in becomes the reason the benchmark is
    // skipped.
    auto adapter = kit::lv2::PluginAdapter::create(kRate, features, error);
    if (adapter == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Sized to the port just past the last parameter, so every parameter port and the ports from
    // the latency port up have a float here.
    std::vector<float> controls(kit::lv2::parameterPort(kantorel::kParameterCount), 0.0f);
    const std::vector<float> values = controlValues(stops);
    for (uint32_t index = 0; index < values.size(); ++index)
        controls[kit::lv2::parameterPort(index)] = values[index];
    for (uint32_t port = kit::lv2::kPortLatency; port < controls.size(); ++port)
        adapter->connectPort(port, &controls[port]);
    std::vector<float> left(kBlock), right(kBlock);
    adapter->connectPort(kit::lv2::kPortAudioLeft, left.data());
    adapter->connectPort(kit::lv2::kPortAudioRight, right.data());
    // uint64_t storage gives the sequence 8-byte alignment; 4096 words are 32 KB.
    std::vector<uint64_t> atoms(4096);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms.data());
    sequence->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
    // An atom's size counts only its body, so an empty sequence is just the body header.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body = {0, 0};
    const LV2_URID midi = mapUri(nullptr, LV2_MIDI__MidiEvent);
    for (int32_t key = 0; key < keys; ++key) {
        // The next free byte, just past the atom header and the body written so far.
        uint8_t* end =
            reinterpret_cast<uint8_t*>(atoms.data()) + sizeof(LV2_Atom) + sequence->atom.size;
        LV2_Atom_Event header{};
        header.body = {3, midi};
        const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(36 + key), 100};
        std::memcpy(end, &header, sizeof header);
        std::memcpy(end + sizeof header, bytes, 3);
        // Each event takes its header plus 3 MIDI bytes padded to 8, since sequence events are
        // 8-byte aligned. Its zeroed header time puts every note at frame 0.
        sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
    }
    adapter->connectPort(kit::lv2::kPortMidiIn, sequence);
    adapter->activate();
    adapter->run(kBlock);
    // The keys stay held, but later blocks read no events.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);  // an empty sequence from now on
    for (int block = 0; block < 8; ++block) adapter->run(kBlock);
    for (auto _ : state) {
        adapter->run(kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(kBlock / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Full organ (16 stops, 32 keys) and one stop with four keys, room size 100.
BENCHMARK(direct)->Args({16, 32})->Args({1, 4})->Unit(benchmark::kMicrosecond);
BENCHMARK(throughLv2)->Args({16, 32})->Args({1, 4})->Unit(benchmark::kMicrosecond);
