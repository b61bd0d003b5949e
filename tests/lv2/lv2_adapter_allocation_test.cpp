// The LV2 adapter's run allocates nothing on the audio thread in real-time processing: MIDI
// events from the atom input (more in a block than one run of the plug-in carries), control
// ports moved (the room size too, built on the plug-in's worker), blocks longer than the host
// announced. Global operator new is replaced in this program to count every allocation.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "counting_allocator.hpp"
#include "parameters.hpp"
#include "plugin_adapter.hpp"
#include "port_layout.hpp"

namespace {

using namespace kit::lv2;

std::map<std::string, LV2_URID> ids;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}

TEST(Lv2AdapterAllocation, RealTimeRunsAllocateNothingOnTheAudioThread) {
    LV2_URID_Map map{nullptr, mapUri};
    const int32_t maxBlock = 256;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof maxBlock,
         mapUri(nullptr, LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map},
        optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, nullptr};
    std::string error;
    auto adapter = PluginAdapter::create(48000.0, features, error);
    ASSERT_NE(adapter, nullptr) << error;

    std::vector<float> controls(parameterPort(kantorel::kParameterCount), 0.0f);
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
        controls[parameterPort(row.index)] = row.defaultValue;
    for (uint32_t port = kPortLatency; port < controls.size(); ++port)
        adapter->connectPort(port, &controls[port]);
    std::vector<float> left(1024), right(1024);
    adapter->connectPort(kPortAudioLeft, left.data());
    adapter->connectPort(kPortAudioRight, right.data());
    std::vector<uint64_t> atoms(1 << 16);  // 512 KB, 8-byte aligned
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms.data());
    adapter->connectPort(kPortMidiIn, sequence);
    adapter->activate();

    // The blocks' events, written into the atom buffer as a host writes them before each run.
    const LV2_URID midi = mapUri(nullptr, LV2_MIDI__MidiEvent);
    const LV2_URID sequenceType = mapUri(nullptr, LV2_ATOM__Sequence);
    const auto fill = [&](int block) {
        sequence->atom.type = sequenceType;
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body = {0, 0};
        const int count = block == 7 ? 3000 : 4;  // one block denser than a run carries
        for (int index = 0; index < count; ++index) {
            const uint8_t message[3] = {static_cast<uint8_t>(index % 2 == 0 ? 0x90 : 0x80),
                                        static_cast<uint8_t>(36 + (block * 5 + index / 2) % 48),
                                        100};
            // The event at the end of the sequence: its header, then its three bytes.
            uint8_t* end =
                reinterpret_cast<uint8_t*>(atoms.data()) + sizeof(LV2_Atom) + sequence->atom.size;
            LV2_Atom_Event header{};
            header.time.frames = index * 1024 / count;
            header.body = {3, midi};
            std::memcpy(end, &header, sizeof header);
            std::memcpy(end + sizeof header, message, 3);
            sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
        }
    };
    fill(0);
    adapter->run(1024);  // warm up: the room's transform work arrays take their size

    const long before = kantorel::testing::threadAllocationCount;
    float loudest = 0.0f;
    for (int block = 0; block < 40; ++block) {
        controls[parameterPort(static_cast<uint32_t>(block % kantorel::kStopCount))] =
            block % 2 == 0 ? 1.0f : 0.0f;
        controls[parameterPort(kantorel::kParameterVolume)] = static_cast<float>(40 + block);
        if (block % 10 == 5)  // a new room, built on the plug-in's worker
            controls[parameterPort(kantorel::kParameterReverbSize)] = static_cast<float>(block);
        fill(block);
        adapter->run(1024);
        for (const float sample : left) loudest = std::max(loudest, sample);
    }
    EXPECT_EQ(kantorel::testing::threadAllocationCount - before, 0);
    EXPECT_GT(loudest, 0.01f);  // it played
}

}  // namespace
