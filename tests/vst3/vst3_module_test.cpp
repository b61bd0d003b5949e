// The built Kantorel.vst3 module, loaded with dlopen and driven through the VST3 interface as a
// host drives it: the factory and its classes, buses and refusals, calls out of order, the audio
// against the plug-in driven directly and against kantorel-render, the held-notes output, the
// saved-state chunk, the controller's parameters and the MIDI mapping.
//
// KANTOREL_VST3_MODULE and KANTOREL_RENDER, when set, name another module and renderer than the
// built ones: the package tests run these cases on what a package installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "parameters.hpp"
#include "plugin.hpp"
#include "vst3/host/vst3_test_host.hpp"
#if !defined(_WIN32)
#include "render_reference.hpp"
#endif

using namespace vst3_test;
using namespace std::string_literals;

namespace {

// The class ids as stored: "DPF ", role, unique id, brand id, each word least significant byte
// first.
const std::string kComponentId =
    "\x20\x46\x50\x44\x73\x61\x6C\x63\x6C\x52\x74\x4B\x6E\x72\x76\x48"s;
const std::string kControllerId =
    "\x20\x46\x50\x44\x6C\x72\x74\x63\x6C\x52\x74\x4B\x6E\x72\x76\x48"s;

// The project's version as the factory writes it: "major.minor.micro".
const std::string kProjectVersion = std::to_string(KANTOREL_VERSION_MAJOR) + "." +
                                    std::to_string(KANTOREL_VERSION_MINOR) + "." +
                                    std::to_string(KANTOREL_VERSION_PATCH);

// Host ids are the plug-in's parameter index plus 3, and ids 0 to 2 are the hidden read-only
// Buffer Size, Sample Rate and Latency. So volume 19 is index 16, held notes 20 is the output at
// index 17, reverb size 21 is index 18 ("poglos") and the reverb switch 22 is index 19.
constexpr ParamID kVolumeId = 19, kHeldNotesId = 20, kReverbSizeId = 21, kReverbOnId = 22;
// Stops take the ids that follow the three hidden ones. For example, kStopId(1) is 4 ("Pryncypał
// 8'") and kStopId(9) is 12, the tenth name in the chunk ("trabka").
constexpr ParamID kStopId(int stop) { return static_cast<ParamID>(stop + 3); }

// Builds a state chunk the way the component writes one: each string ends with a NUL, and the
// chunk ends with a 0xFE byte and a last NUL. For example, {"a", "b"} gives "a\0b\0\xFE\0".
std::string chunkOf(std::initializer_list<std::string> strings) {
    std::string chunk;
    for (const std::string& text : strings) chunk += text + '\0';
    return chunk + "\xFE"s + '\0';
}

// The markers that bracket the name/value pairs in a chunk. chunkOf adds their NULs, and the tests
// compare the component's output with it byte for byte.
const std::string kBegin = "__dpf_parameters_begin__", kEnd = "__dpf_parameters_end__";

// A variable that is set but empty counts as unset, so an empty KANTOREL_VST3_MODULE still loads
// the built module.
std::string fromEnvironment(const char* name, const char* builtPath) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : builtPath;
}

// Each test loads the module as a member, then creates a fresh component and controller pair,
// connected to the shared host application and component handler. The handler records restart,
// begin, perform and end calls for the tests to inspect.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module is loaded before SetUp runs. If the load fails, the loader's own error text
        // is shown, and no instance is made.
        ASSERT_TRUE(module.ok()) << module.error();
        instance = std::make_unique<Instance>(module, host.get, handler.get);
        ASSERT_TRUE(instance->ok());
    }
    // Releases the plug-in's objects while the module member is still loaded, before the fixture's
    // members are destroyed.
    void TearDown() override { instance.reset(); }

    // The order a host uses: setupProcessing is accepted only while the component is inactive (it
    // returns kResultFalse once active), then the component is activated, then processing starts.
    void activate(double rate = 48000.0, int32 maxBlock = 512, int32 processMode = kRealtime) {
        ProcessSetup setup{processMode, kSample32, maxBlock, rate};
        ASSERT_EQ(instance->processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(instance->component->setActive(true), kResultOk);
        ASSERT_EQ(instance->processor->setProcessing(true), kResultOk);
    }

    // Serialises the component through getState into a fresh memory stream and returns the raw
    // chunk bytes, so tests can search or compare them.
    std::string componentState() {
        Ref stream(new MemoryStream());
        EXPECT_EQ(instance->component->getState(stream.get), kResultOk);
        return stream->bytes();
    }

    // Member order matters: the module is constructed first, and the host and handler must exist
    // before SetUp passes them to Instance.
    Module module{fromEnvironment("KANTOREL_VST3_MODULE", KANTOREL_VST3_BINARY)};
    Ref<HostApplication> host{new HostApplication()};
    Ref<ComponentHandler> handler{new ComponentHandler()};
    std::unique_ptr<Instance> instance;
};

}  // namespace

TEST_F(ModuleTest, FactoryDescribesItsTwoClasses) {
    PFactoryInfo factoryInfo{};
    ASSERT_EQ(module.factory()->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Halvorn");
    EXPECT_STRNE(factoryInfo.url, "");
    EXPECT_STREQ(factoryInfo.email, "");
    // The factory flags value is checked as a plain number, so any change to the flags the factory
    // reports shows up here.
    EXPECT_EQ(factoryInfo.flags, 16);
    ASSERT_EQ(module.factory()->countClasses(), 2);

    Ref factory2(module.factoryAs<IPluginFactory2>());
    Ref factory3(module.factoryAs<IPluginFactory3>());
    const char* categories[2] = {"Audio Module Class", "Component Controller Class"};
    const std::string* ids[2] = {&kComponentId, &kControllerId};
    // Index 0 must be the audio component and index 1 the controller. Each one is checked through
    // all three class-info calls: plain, version 2 and UTF-16.
    for (int32 index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        PClassInfo info{};
        PClassInfo2 info2{};
        PClassInfoW infoW{};
        ASSERT_EQ(module.factory()->getClassInfo(index, &info), kResultOk);
        ASSERT_EQ(factory2->getClassInfo2(index, &info2), kResultOk);
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultOk);
        EXPECT_EQ(std::string(info.cid, 16), *ids[index]);
        EXPECT_EQ(std::string(info2.cid, 16), *ids[index]);
        EXPECT_EQ(std::string(infoW.cid, 16), *ids[index]);
        for (const char* category : {info.category, info2.category, infoW.category})
            EXPECT_STREQ(category, categories[index]);
        for (int32 cardinality : {info.cardinality, info2.cardinality, infoW.cardinality})
            EXPECT_EQ(cardinality, 2147483647);
        EXPECT_STREQ(info.name, "Kantorel");
        EXPECT_STREQ(info2.name, "Kantorel");
        EXPECT_EQ(utf8(infoW.name, 64), "Kantorel");
        EXPECT_EQ(info2.classFlags, 1u);
        EXPECT_EQ(infoW.classFlags, 1u);
        EXPECT_STREQ(info2.subCategories, "Instrument|Synth");
        EXPECT_STREQ(infoW.subCategories, "Instrument|Synth");
        EXPECT_STREQ(info2.vendor, "Halvorn");
        EXPECT_EQ(utf8(infoW.vendor, 64), "Halvorn");
        EXPECT_EQ(std::string(info2.version), kProjectVersion);
        EXPECT_EQ(utf8(infoW.version, 64), kProjectVersion);
        EXPECT_STREQ(info2.sdkVersion, "VST 3.7.4");
        EXPECT_EQ(utf8(infoW.sdkVersion, 64), "VST 3.7.4");
    }
    // The component must name the controller class by the same 16 bytes the factory lists at index
    // 1.
    TUID controllerId{};
    ASSERT_EQ(instance->component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(std::string(controllerId, 16), kControllerId);
}

TEST_F(ModuleTest, UnknownClassesInterfacesAndBadArgumentsFailClosed) {
    const InterfaceId unknown = makeInterfaceId(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    // The out pointer starts as non-null, so the test can see that a refusal writes nullptr rather
    // than leaving the old value in place.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.factory()->createInstance(unknown.bytes, IComponent::iid.bytes, &object),
              kNoInterface);
    EXPECT_EQ(object, nullptr);
    // Reset again so that the second refusal has to clear the pointer itself.
    object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.factory()->createInstance(kComponentId.data(), unknown.bytes, &object),
              kNoInterface);
    EXPECT_EQ(object, nullptr);
    // A class asked for the other class's main interface is refused too.
    EXPECT_EQ(
        module.factory()->createInstance(kControllerId.data(), IComponent::iid.bytes, &object),
        kNoInterface);
    EXPECT_EQ(module.factory()->createInstance(nullptr, IComponent::iid.bytes, &object),
              kInvalidArgument);
    EXPECT_EQ(module.factory()->createInstance(kComponentId.data(), nullptr, &object),
              kInvalidArgument);
    EXPECT_EQ(module.factory()->createInstance(kComponentId.data(), IComponent::iid.bytes, nullptr),
              kInvalidArgument);
    // Index 2 is one past the last of the two classes, and negative indices are refused as well.
    PClassInfo info{};
    EXPECT_EQ(module.factory()->getClassInfo(2, &info), kInvalidArgument);
    EXPECT_EQ(module.factory()->getClassInfo(-1, &info), kInvalidArgument);
    EXPECT_EQ(module.factory()->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(module.factory()->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->component->queryInterface(unknown.bytes, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(instance->controller->queryInterface(IAudioProcessor::iid.bytes, &object),
              kNoInterface);
    EXPECT_EQ(instance->component->queryInterface(IComponent::iid.bytes, nullptr),
              kInvalidArgument);
    // Only the "editor" view name yields a view. Any other name, or none, gets nullptr.
    EXPECT_EQ(instance->controller->createView("other"), nullptr);
    EXPECT_EQ(instance->controller->createView(nullptr), nullptr);
}

TEST_F(ModuleTest, BusesAndSampleSizes) {
    struct Bus {
        MediaType type;
        BusDirection direction;
        int32 count;
    };
    // The layout of an instrument: no audio input, one audio output, one event input and no event
    // output.
    for (const Bus& bus : {Bus{kAudio, kInput, 0}, Bus{kAudio, kOutput, 1}, Bus{kEvent, kInput, 1},
                           Bus{kEvent, kOutput, 0}})
        EXPECT_EQ(instance->component->getBusCount(bus.type, bus.direction), bus.count)
            << bus.type << "/" << bus.direction;

    BusInfo info{};
    ASSERT_EQ(instance->component->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(utf8(info.name, 128), "Audio Output");
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(instance->component->getBusInfo(kEvent, kInput, 0, info), kResultOk);
    EXPECT_EQ(utf8(info.name, 128), "Event/MIDI Input");
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    // In each of these, count is used as the bus index, and every one names a bus that does not
    // exist: audio input 0, event output 0, audio output 1, event input -1, and a media type of 7.
    for (const Bus& bus : {Bus{kAudio, kInput, 0}, Bus{kEvent, kOutput, 0}, Bus{kAudio, kOutput, 1},
                           Bus{kEvent, kInput, -1}, Bus{7, kInput, 0}}) {
        EXPECT_EQ(instance->component->getBusInfo(bus.type, bus.direction, bus.count, info),
                  kInvalidArgument);
        EXPECT_EQ(instance->component->activateBus(bus.type, bus.direction, bus.count, 1),
                  kInvalidArgument);
    }

    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(instance->processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, kStereo);
    EXPECT_EQ(instance->processor->getBusArrangement(kInput, 0, arrangement), kInvalidArgument);
    // Only a stereo output with no inputs is accepted. Mono output or any input bus gives
    // kResultFalse, and a null output array with a count of 1 is an invalid argument.
    SpeakerArrangement stereo = kStereo, mono = kSpeakerL;
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(instance->processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(instance->processor->setBusArrangements(nullptr, 0, nullptr, 1), kInvalidArgument);

    // Only 32-bit float processing is offered. A 64-bit setup is refused outright, not just
    // reported as unsupported.
    EXPECT_EQ(instance->processor->canProcessSampleSize(kSample32), kResultOk);
    EXPECT_EQ(instance->processor->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup64{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(instance->processor->setupProcessing(setup64), kInvalidArgument);
}

TEST_F(ModuleTest, CallsOutOfOrderGetErrorsNotCrashes) {
    float left[64] = {}, right[64] = {};
    // process before any setup or activation must return kNotInitialized and not touch the
    // buffers.
    EXPECT_EQ(processBlock(instance->processor, left, right, 64), kNotInitialized);
    // A zero maximum block size, a zero sample rate and a NaN sample rate are each invalid.
    for (const ProcessSetup& bad : {ProcessSetup{kRealtime, kSample32, 0, 48000.0},
                                    ProcessSetup{kRealtime, kSample32, 512, 0.0},
                                    ProcessSetup{kRealtime, kSample32, 512, NAN}})
        EXPECT_EQ(instance->processor->setupProcessing(const_cast<ProcessSetup&>(bad)),
                  kInvalidArgument);
    activate(48000.0);
    ProcessSetup other{kRealtime, kSample32, 512, 96000.0};
    EXPECT_EQ(instance->processor->setupProcessing(other), kResultFalse);  // only while inactive
    EXPECT_EQ(instance->processor->getLatencySamples(), 576u);

    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    EXPECT_EQ(instance->processor->process(data), kInvalidArgument);  // no output buses
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    // The bus claims two channels but the second pointer is null, which makes the whole call
    // invalid.
    float* oneChannel[2] = {left, nullptr};
    bus.channelBuffers32 = oneChannel;
    data.numOutputs = 1;
    data.outputs = &bus;
    EXPECT_EQ(instance->processor->process(data), kInvalidArgument);
    data.numSamples = -1;
    EXPECT_EQ(instance->processor->process(data), kInvalidArgument);
    // A flush means zero samples, no outputs and no output array; it is accepted.
    data.numSamples = 0;  // a flush with no buffers at all is fine
    data.numOutputs = 0;
    data.outputs = nullptr;
    EXPECT_EQ(instance->processor->process(data), kResultOk);
    // The sample size is checked even for a flush, so a 64-bit flush is refused.
    data.symbolicSampleSize = kSample64;
    EXPECT_EQ(instance->processor->process(data), kInvalidArgument);

    EXPECT_EQ(instance->component->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->component->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->controller->setComponentState(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->component->getControllerClassId(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->componentPoint->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->componentPoint->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(instance->controllerPoint->notify(nullptr), kInvalidArgument);

    // Deactivated, processing is refused again; re-activation at another rate works.
    EXPECT_EQ(instance->component->setActive(false), kResultOk);
    // After deactivation, processing again returns kNotInitialized until the next activation.
    EXPECT_EQ(processBlock(instance->processor, left, right, 64), kNotInitialized);
    activate(96000.0);
    EXPECT_EQ(instance->processor->getLatencySamples(), 1152u);
    EXPECT_EQ(processBlock(instance->processor, left, right, 64), kResultOk);
}

TEST_F(ModuleTest, LatencyChangeReachesTheHostThroughTheController) {
    activate(48000.0);
    EXPECT_EQ(instance->processor->getLatencySamples(), 576u);
    // The handler records restartComponent as 'r', with the flags in the id field. Exactly one
    // latency restart is expected after the first activation.
    const ComponentHandler::Call restart{'r', static_cast<ParamID>(kLatencyChanged), 0.0};
    EXPECT_EQ(std::count(handler->calls.begin(), handler->calls.end(), restart), 1);
    // The component and controller exchange messages, and the count shows those messages were
    // allocated through the host application.
    EXPECT_GT(host->messagesMade, 0);  // messages were made by the host, as they should be
    // The hidden controller parameters mirror the component. Id 2 carries the latency (576) and id
    // 1 the sample rate (48000), both read back as plain values.
    EXPECT_DOUBLE_EQ(instance->controller->normalizedParamToPlain(
                         2, instance->controller->getParamNormalized(2)),
                     576.0);
    EXPECT_DOUBLE_EQ(instance->controller->normalizedParamToPlain(
                         1, instance->controller->getParamNormalized(1)),
                     48000.0);

    instance->component->setActive(false);
    // The same rate gives the same 576-sample latency. The count stays at 1, so a restart is sent
    // only when the latency actually changes.
    activate(48000.0);  // same rate, same latency: no restart
    EXPECT_EQ(std::count(handler->calls.begin(), handler->calls.end(), restart), 1);
}

namespace {

// One block of a scripted performance: note events and host parameter changes.
struct Step {
    // The block length in frames. It may be 0, as in the fifth script step, which carries only a
    // parameter change.
    int32 frames;
    std::vector<std::tuple<int32, int16, bool>> notes;  // offset, key, on
    std::vector<std::pair<ParamID, double>> changes;    // id, normalised value
};

// Corner cases are spread over the blocks: a note on the last frame of a 300-frame block, a
// 37-frame block, an empty block, an off and an on of key 64 at the same offset, and a note-off at
// offset 2000 in a 1000-frame block.
const std::vector<Step> kScript = {
    {512, {{0, 60, true}}, {{kStopId(4), 1.0}, {kVolumeId, 0.55}}},
    {300, {{100, 64, true}, {299, 67, true}}, {}},
    {512, {}, {{kStopId(9), 0.9}, {kReverbSizeId, 0.6}}},
    {37, {{5, 60, false}}, {{kVolumeId, 0.25}}},
    {0, {}, {{kStopId(1), 0.2}}},
    {512, {{0, 64, false}, {0, 64, true}}, {{kReverbOnId, 0.0}}},
    {1000, {{999, 67, false}, {2000, 64, false}}, {}},
    {512, {}, {}},
};

}  // namespace

// The module plays exactly what the plug-in plays when the same blocks, notes and values are
// given to it directly; the held-notes output is reported only when it moves. Offline, as the
// plug-in driven directly is: the room is rebuilt within the block that changes it.
TEST_F(ModuleTest, AudioMatchesThePluginDrivenDirectlyAndHeldNotesAreReported) {
    // Offline, with blocks of up to 1000 frames, so that the 1000-frame script step fits. The
    // directly driven plug-in gets the same block size and rate.
    activate(48000.0, 1000, kOffline);
    kit::PluginInstance direct(1000, 48000.0);
    direct.activate();

    std::vector<float> moduleLeft(1000), moduleRight(1000), directLeft(1000), directRight(1000);
    int heldNotes = 0;
    float peak = 0.0f;
    for (size_t block = 0; block < kScript.size(); ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const Step& step = kScript[block];
        Ref in(new ParameterChanges());
        Ref out(new ParameterChanges());
        Ref events(new EventList());
        std::vector<kit::MidiEvent> midi;
        for (const auto& [id, value] : step.changes) {
            in->add(id, value);
            // Host id minus 3 gives the plug-in index, for example kVolumeId 19 gives index 16.
            const uint32_t index = id - 3;
            const kit::Parameter& parameter = direct.parameter(index);
            // Converts a normalised value to a plain one across the parameter's range. For volume
            // (0 to 100), 0.55 gives 55; for reverb size, 0.6 gives 60.
            double plain =
                parameter.ranges.min + value * (parameter.ranges.max - parameter.ranges.min);
            // A switch becomes 1 only above 0.5. For example, kStopId(9) at 0.9 gives 1,
            // kStopId(1) at 0.2 gives 0, and kReverbOnId at 0.0 gives 0.
            if (parameter.hints & kit::kParameterIsBoolean) plain = value > 0.5 ? 1.0 : 0.0;
            direct.setParameterValue(index, static_cast<float>(plain));
        }
        for (const auto& [offset, key, on] : step.notes) {
            if (on)
                events->noteOn(offset, key, 100.0f / 127.0f, 3);
            else
                events->noteOff(offset, key);
            kit::MidiEvent event;
            event.frame = static_cast<uint32_t>(offset);
            event.size = 3;
            // A note-on gets status 0x90 | 3, matching the 3 passed to noteOn. A note-off gets
            // 0x80 with zero channel bits. The velocity byte 100 mirrors 100 / 127 on the VST3
            // side.
            event.data[0] = static_cast<uint8_t>((on ? 0x90 : 0x80) | 3 * on);
            event.data[1] = static_cast<uint8_t>(key);
            event.data[2] = on ? 100 : 0;
            midi.push_back(event);
            // A running count of held keys, counting every listed note whether or not its offset
            // falls inside the block.
            heldNotes += on ? 1 : -1;
        }
        ASSERT_EQ(processBlock(instance->processor, moduleLeft.data(), moduleRight.data(),
                               step.frames, in.get, out.get, events.get),
                  kResultOk);
        float* outputs[2] = {directLeft.data(), directRight.data()};
        direct.run(nullptr, outputs, static_cast<uint32_t>(step.frames), midi.data(),
                   static_cast<uint32_t>(midi.size()));
        // Exact float equality, not a tolerance: the module must produce bit-identical samples.
        for (int32 frame = 0; frame < step.frames; ++frame) {
            ASSERT_EQ(moduleLeft[frame], directLeft[frame]) << "frame " << frame;
            ASSERT_EQ(moduleRight[frame], directRight[frame]) << "frame " << frame;
            peak = std::max(peak, std::fabs(directLeft[frame]));
        }

        // Held keys go 0 to 1 in block 0, 1 to 3 in block 1, 3 to 2 in block 3, and 2 to 0 in
        // block 6. Block 5's off and on of key 64 net to zero, so nothing is reported there.
        const bool changed = block == 0 || block == 1 || block == 3 || block == 6;
        ValueQueue* held = out->find(kHeldNotesId);
        ASSERT_EQ(held != nullptr, changed);
        if (held != nullptr) {
            ASSERT_EQ(held->points.size(), 1u);
            // A single point per changed block, holding count / 128. For example, after block 1
            // the value is 3 / 128.
            EXPECT_DOUBLE_EQ(held->points[0].second, heldNotes / 128.0);
        }
        // The held-notes queue is the only output parameter the module may report.
        EXPECT_EQ(out->getParameterCount(), changed ? 1 : 0);
    }
    // Guards against two silent outputs matching trivially.
    EXPECT_GT(peak, 0.01f);  // the comparison was not of silence
}

TEST_F(ModuleTest, EveryEventOfAVeryDenseBlockActs) {
    // 5000 note events in one block, more than one run of the plug-in carries: 2500 note-ons,
    // then their 2500 note-offs, some out of order. The output equals a single run with every
    // event, and no key is left held.
    constexpr int32 kFrames = 4096;
    // Offline, so the 4096-frame block is processed as one piece, as the directly run plug-in
    // processes it.
    activate(48000.0, kFrames, kOffline);
    kit::PluginInstance direct(kFrames, 48000.0);
    direct.activate();
    Ref events(new EventList());
    Ref out(new ParameterChanges());
    std::vector<kit::MidiEvent> midi;
    for (int index = 0; index < 5000; ++index) {
        const bool on = index < 2500;
        // Keys cycle through 24 to 103, so the 2500 note-ons stack many presses on each key.
        // Note-ons sit at offsets 0 to 1249 and note-offs at 1400 to 2649.
        const int16 key = static_cast<int16>(24 + (index % 2500) % 80);
        int32 offset = on ? index / 2 : 1400 + (index - 2500) / 2;
        // Indices 0, 997 and 1994 (note-ons) and 2991, 3988 and 4985 (note-offs) are moved to
        // offset 300. For example, index 997 would have been at 498 and now follows events at
        // later offsets.
        if (index % 997 == 0) offset = 300;  // out of order: acts where the run has got to
        if (on)
            events->noteOn(offset, key, 100.0f / 127.0f);
        else
            events->noteOff(offset, key);
        kit::MidiEvent event;
        event.frame = static_cast<uint32_t>(offset);
        event.size = 3;
        event.data[0] = on ? 0x90 : 0x80;
        event.data[1] = static_cast<uint8_t>(key);
        event.data[2] = on ? 100 : 0;
        midi.push_back(event);
    }
    std::vector<float> moduleLeft(kFrames), moduleRight(kFrames), directLeft(kFrames),
        directRight(kFrames);
    ASSERT_EQ(processBlock(instance->processor, moduleLeft.data(), moduleRight.data(), kFrames,
                           nullptr, out.get, events.get),
              kResultOk);
    float* outputs[2] = {directLeft.data(), directRight.data()};
    direct.run(nullptr, outputs, kFrames, midi.data(), static_cast<uint32_t>(midi.size()));
    EXPECT_EQ(moduleLeft, directLeft);
    EXPECT_EQ(moduleRight, directRight);
    EXPECT_GT(*std::max_element(directLeft.begin(), directLeft.end()), 0.01f);
    // Plug-in index 17 is the held-notes output. A value of 0 means the key count balanced out
    // once all 5000 events were handled.
    EXPECT_EQ(direct.getParameterValue(17), 0.0f);  // every note-off acted
    ValueQueue* held = out->find(kHeldNotesId);
    // If the block reported held notes, its last point must be zero. If it reported nothing, that
    // is accepted too.
    EXPECT_TRUE(held == nullptr || held->points.back().second == 0.0);
}

// In real-time processing the block that changes the room still plays the old one (the new room
// is built off the audio thread); offline, that block already plays the new room. Blocks longer
// than the latency, so that the change block's own sound is heard within it.
TEST_F(ModuleTest, RealtimeProcessingKeepsTheOldRoomInTheBlockThatChangesIt) {
    // 2048 frames is longer than the 576-frame latency at 48 kHz, so the change block contains
    // sound it produced itself.
    constexpr int32 kFrames = 2048;
    activate(48000.0, kFrames, kRealtime);
    // Two reference plug-ins: "unchanged" never gets the room change, while "changed" gets it
    // before the change block, as offline processing would apply it.
    kit::PluginInstance unchanged(kFrames, 48000.0), changed(kFrames, 48000.0);
    unchanged.activate();
    changed.activate();
    std::vector<float> left(kFrames), right(kFrames), directLeft(kFrames), directRight(kFrames);
    float* outputs[2] = {directLeft.data(), directRight.data()};
    kit::MidiEvent note;
    note.size = 3;
    note.data[0] = 0x90;
    note.data[1] = 60;
    note.data[2] = 100;
    constexpr int kChangeBlock = 1;
    for (int block = 0; block <= kChangeBlock; ++block) {
        Ref in(new ParameterChanges());
        Ref events(new EventList());
        if (block == 0) events->noteOn(0, 60, 100.0f / 127.0f);
        if (block == kChangeBlock) {
            in->add(kReverbSizeId, 0.9);
            // Plain 90 on index 18 matches the normalised 0.9 sent to the module, since the reverb
            // size range is 0 to 100.
            changed.setParameterValue(kReverbSizeId - 3, 90.0f);
        }
        ASSERT_EQ(processBlock(instance->processor, left.data(), right.data(), kFrames, in.get,
                               nullptr, events.get),
                  kResultOk);
        bool differsFromChanged = false;
        for (kit::PluginInstance* direct : {&changed, &unchanged}) {
            // Both references get the note-on only in block 0, when the event count is 1, and an
            // empty event list after that.
            direct->run(nullptr, outputs, kFrames, &note, block == 0 ? 1 : 0);
            for (int32 frame = 0; frame < kFrames; ++frame) {
                // The module must match "unchanged" exactly in both blocks. The comparison with
                // "changed" only records whether any left sample differs.
                if (direct == &unchanged) {
                    ASSERT_EQ(left[frame], directLeft[frame])
                        << "block " << block << " frame " << frame;
                    ASSERT_EQ(right[frame], directRight[frame])
                        << "block " << block << " frame " << frame;
                } else {
                    differsFromChanged |= left[frame] != directLeft[frame];
                }
            }
        }
        // In block 0 the two references share all their settings, so the module must not differ
        // from "changed". In block 1 it must differ, because the old room is still playing.
        EXPECT_EQ(differsFromChanged, block == kChangeBlock);
    }
}

// What a late JACK client's reader would see: a second thread reads the host's output buffers
// while every process() call runs, with the full organ loud enough to drive the limiter. It never
// sees more than the finished samples' peak: the buffers hold nothing but finished samples.
TEST_F(ModuleTest, OutputBuffersReadDuringProcessHoldOnlyFinishedSamples) {
    constexpr int32 kFrames = 1024;
    activate(48000.0, kFrames, kRealtime);
    std::vector<float> left(kFrames), right(kFrames);
    std::atomic<int> sweeps{0};
    float seenPeak = 0.0f;
    // Reads through atomic_ref with relaxed loads so that the concurrent read of samples being
    // written is defined behaviour. seenPeak is written only by the reader, and is read here only
    // after join.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (std::vector<float>* channel : {&left, &right})
                for (float& sample : *channel)
                    seenPeak = std::max(
                        seenPeak,
                        std::fabs(std::atomic_ref<float>(sample).load(std::memory_order_relaxed)));
            sweeps.fetch_add(1, std::memory_order_relaxed);
        }
    });
    float finishedPeak = 0.0f;
    for (int block = 0; block < 40; ++block) {
        Ref in(new ParameterChanges());
        Ref events(new EventList());
        // Block 0 sets full volume, turns on every stop and presses keys 36 to 67 at full
        // velocity. The later blocks let that sound play on.
        if (block == 0) {
            in->add(kVolumeId, 1.0);
            for (int stop = 0; stop < kantorel::kStopCount; ++stop) in->add(kStopId(stop), 1.0);
            for (int16 key = 36; key < 68; ++key) events->noteOn(0, key, 1.0f);
        }
        ASSERT_EQ(processBlock(instance->processor, left.data(), right.data(), kFrames, in.get,
                               nullptr, events.get),
                  kResultOk);
        for (int32 frame = 0; frame < kFrames; ++frame)
            finishedPeak =
                std::max({finishedPeak, std::fabs(left[frame]), std::fabs(right[frame])});
    }
    reader.request_stop();
    reader.join();
    EXPECT_GT(sweeps.load(), 0);
    // The finished output must be loud, above 0.5, for the test to show anything about the
    // limiter.
    EXPECT_GT(finishedPeak, 0.5f);
    // No sample observed in the middle of a process call exceeds the peak of the finished blocks.
    EXPECT_LE(seenPeak, finishedPeak);
}

namespace {

// A format-0 MIDI file: 480 ticks per quarter note at the default 120 bpm (1 tick = 1/960 s).
std::string midiFile(const std::vector<std::tuple<uint32_t, uint8_t, uint8_t, uint8_t>>& events) {
    // Assembles one track of delta-timed channel events. Ticks are taken as absolute and turned
    // into deltas, so the events must be given in tick order, or the unsigned subtraction wraps.
    std::string track;
    uint32_t lastTick = 0;
    // Writes a MIDI variable-length quantity: 7 bits per byte, most significant group first, with
    // 0x80 set on all bytes but the last. For example, 480 becomes 0x83 0x60.
    auto variable = [&](uint32_t value) {
        std::string bytes(1, static_cast<char>(value & 0x7F));
        while ((value >>= 7) != 0)
            bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
        track += bytes;
    };
    for (const auto& [tick, status, key, velocity] : events) {
        variable(tick - lastTick);
        lastTick = tick;
        track += {static_cast<char>(status), static_cast<char>(key), static_cast<char>(velocity)};
    }
    // A delta of 0 followed by the end-of-track meta event that the MIDI file format requires.
    track += "\x00\xFF\x2F\x00"s;
    auto big32 = [](uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // The header chunk: length 6, format 0, one track, and a division of 0x01E0 (480 ticks per
    // quarter). It is followed by the track chunk with its big-endian length.
    return "MThd"s + big32(6) + "\x00\x00\x00\x01\x01\xE0"s + "MTrk" + big32(track.size()) + track;
}

}  // namespace

#if !defined(_WIN32)
// The same notes, settings and automation through kantorel-render and through the module give
// the same samples, offline and in real-time processing (kantorel-render --realtime). The
// settings travel as the renderer's saved chunk, loaded into the module by setState as a host
// loads a project; the automation, a room change at 0.3 s, as a point in the parameter queue of
// the block that holds it. In real time that room lands 0.2 s later in both. (Not in the Windows
// build, which has no kantorel-render; there the module's audio is compared with the Linux
// module's instead.)
TEST_F(ModuleTest, AudioMatchesKantorelRenderOfflineAndInRealtimeProcessing) {
    // 0.3 s × 48000 = 14400. With 512-frame blocks, the block starting at 28 × 512 = 14336 holds
    // it, at offset 64.
    constexpr int64_t kChangeFrame = 14400;  // 0.3 s: in the block that starts at 14336
    for (const int32 mode : {kOffline, kRealtime}) {
        SCOPED_TRACE(mode == kOffline ? "offline" : "realtime");
        // key 60 at 0 s, 64 at 0.1 s, 60 off at 0.5 s, 64 off at 0.6 s
        const auto reference = kantorel::testing::renderReference(
            fromEnvironment("KANTOREL_RENDER", KANTOREL_RENDER_EXE),
            midiFile(
                {{0, 0x90, 60, 100}, {96, 0x90, 64, 90}, {480, 0x80, 60, 0}, {576, 0x80, 64, 0}}),
            std::string(" --at 0.3:poglos=90") + (mode == kRealtime ? " --realtime" : ""));
        ASSERT_TRUE(reference.rendered) << reference.command;
        ASSERT_EQ(reference.wav.channels, 2);
        const std::vector<float>& rendered = reference.wav.interleaved;
        const std::string& state = reference.state;
        const int64_t frames = static_cast<int64_t>(rendered.size() / 2);
        // The last note-off is at 0.6 s, which is 28800 frames, and the render runs 24000 frames
        // (0.5 s) beyond it.
        ASSERT_EQ(frames, 28800 + 24000);

        // A fresh instance for each mode, so the room and voices of the offline pass cannot carry
        // into the real-time pass.
        instance = std::make_unique<Instance>(module, host.get, handler.get);
        Ref stream(new MemoryStream(state));
        // The renderer's saved chunk is loaded before activation, as a host restores a project
        // before it starts processing.
        ASSERT_EQ(instance->component->setState(stream.get), kResultOk);
        activate(48000.0, 512, mode);
        // Tick 96 is 0.1 s, which is 4800 frames; tick 480 is 24000 frames; tick 576 is 28800
        // frames, using 1 tick = 1/960 s.
        const std::vector<std::pair<int64_t, std::pair<int16, bool>>> notes = {
            {0, {60, true}}, {4800, {64, true}}, {24000, {60, false}}, {28800, {64, false}}};
        std::vector<float> left(512), right(512);
        double peak = 0.0;
        for (int64_t start = 0; start < frames; start += 512) {
            // 52800 frames give 103 full blocks and a final block of 52800 − 52736 = 64 frames.
            const int32 length = static_cast<int32>(std::min<int64_t>(512, frames - start));
            Ref events(new EventList());
            for (const auto& [frame, note] : notes)
                if (frame >= start && frame < start + length) {
                    if (note.second)
                        events->noteOn(static_cast<int32>(frame - start), note.first,
                                       100.0f / 127.0f);
                    else
                        events->noteOff(static_cast<int32>(frame - start), note.first);
                }
            Ref changes(new ParameterChanges());
            if (kChangeFrame >= start && kChangeFrame < start + length)
                changes->add(kReverbSizeId, 0.9, static_cast<int32>(kChangeFrame - start));
            ASSERT_EQ(processBlock(instance->processor, left.data(), right.data(), length,
                                   changes.get, nullptr, events.get),
                      kResultOk);
            for (int32 frame = 0; frame < length; ++frame) {
                // The reference WAV is interleaved, so frame n's left sample is at 2n and its
                // right sample at 2n + 1.
                ASSERT_EQ(left[frame], rendered[2 * (start + frame)]) << "frame " << start + frame;
                ASSERT_EQ(right[frame], rendered[2 * (start + frame) + 1])
                    << "frame " << start + frame;
                peak = std::max(peak, static_cast<double>(std::fabs(left[frame])));
            }
        }
        EXPECT_GT(peak, 0.01);
    }
}
#endif

TEST_F(ModuleTest, SavedStateIsTheSpecifiedChunkAndTravelsBothWays) {
    // The chunk a fresh component writes: all stops off except pryncypal, glosnosc 70, poglos 33
    // and poglos_wl 1, in the parameter table's order.
    const std::string initial =
        chunkOf({kBegin, "bourdon",  "0",  "pryncypal", "1",  "gedakt",       "0", "salicjonal",
                 "0",    "oktawa",   "0",  "flet4",     "0",  "kwinta",       "0", "superoktawa",
                 "0",    "mixtura",  "0",  "trabka",    "0",  "oboj",         "0", "subbas",
                 "0",    "traverso", "0",  "trompeta",  "0",  "sesquialtera", "0", "flet2",
                 "0",    "glosnosc", "70", "poglos",    "33", "poglos_wl",    "1", kEnd});
    ASSERT_EQ(initial.size(), 248u);
    EXPECT_EQ(componentState(), initial);

    // Loaded while processing, through a stream that gives 7 bytes per read.
    activate();
    // A program marker comes before the parameter section, and only four parameters are listed.
    // The parameters it leaves out keep their current values.
    const std::string chunk = chunkOf({"__dpf_program__", "0", kBegin, "pryncypal", "0", "trabka",
                                       "1", "glosnosc", "5", "poglos", "33.25", kEnd});
    Ref stream(new MemoryStream(chunk, 7));
    ASSERT_EQ(instance->component->setState(stream.get), kResultOk);
    EXPECT_GT(stream->readCalls, 10);
    const std::string saved = componentState();
    char volumeText[32];
    // The expected volume text comes from the same single-precision product 5 × 0.01 × 100,
    // printed with up to 12 significant digits, so it matches even if that product is not exactly
    // 5.
    std::snprintf(volumeText, sizeof volumeText, "%.12g",
                  static_cast<double>(5.0f * 0.01f * 100.0f));
    // "pryncypal 0" is immediately followed by "gedakt", which shows the saved chunk keeps table
    // order rather than the order in which values were loaded.
    EXPECT_NE(saved.find("pryncypal\0"s + "0\0"s + "gedakt"), std::string::npos);
    EXPECT_NE(saved.find("trabka\0"s + "1\0"s), std::string::npos);
    EXPECT_NE(saved.find("glosnosc\0"s + volumeText + '\0'), std::string::npos);
    EXPECT_NE(saved.find("poglos\0"s + "33.25\0"s), std::string::npos);

    // The controller reads the same chunk.
    Ref controllerStream(new MemoryStream(saved));
    // The controller reads the component's chunk directly. pryncypal 0 gives 0.0, trabka 1 gives
    // 1.0, glosnosc about 5 gives 0.05, and poglos 33.25 gives 0.3325.
    ASSERT_EQ(instance->controller->setComponentState(controllerStream.get), kResultOk);
    EXPECT_EQ(instance->controller->getParamNormalized(kStopId(1)), 0.0);
    EXPECT_EQ(instance->controller->getParamNormalized(kStopId(9)), 1.0);
    EXPECT_NEAR(instance->controller->getParamNormalized(kVolumeId), 0.05, 1e-7);
    EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(kReverbSizeId), 0.3325);
    // The controller keeps no state of its own: both of its state calls return kNotImplemented.
    EXPECT_EQ(instance->controller->getState(controllerStream.get), kNotImplemented);
    EXPECT_EQ(instance->controller->setState(controllerStream.get), kNotImplemented);

    // A damaged chunk: an internal error, the values before the fault applied, none after.
    Ref damaged(new MemoryStream(
        chunkOf({kBegin, "poglos", "80", "__dpf_state_end__", "glosnosc", "90", kEnd})));
    EXPECT_EQ(instance->component->setState(damaged.get), kInternalError);
    const std::string after = componentState();
    EXPECT_NE(after.find("poglos\0"s + "80\0"s), std::string::npos);
    EXPECT_NE(after.find("glosnosc\0"s + volumeText + '\0'), std::string::npos);
    // Ends in the middle of a name, with no terminating NUL and no end marker.
    Ref truncated(new MemoryStream(kBegin + '\0' + "poglos"));
    EXPECT_EQ(instance->controller->setComponentState(truncated.get), kInternalError);
}

TEST_F(ModuleTest, ControllerDescribesTheHostParameters) {
    IEditController* controller = instance->controller;
    // 3 hidden host parameters plus the plug-in's 20 parameters.
    ASSERT_EQ(controller->getParameterCount(), 23);
    struct Row {
        ParamID id;
        const char* title;
        const char* units;
        int32 flags;
        int32 stepCount;
        double defaultNormalised;
    };
    constexpr int32 automate = ParameterInfo::kCanAutomate, readOnly = ParameterInfo::kIsReadOnly;
    const Row rows[] = {
        {0, "Buffer Size", "frames", readOnly | ParameterInfo::kIsHidden, 0, 0.0},
        {1, "Sample Rate", "frames", readOnly | ParameterInfo::kIsHidden, 0, 0.0},
        {2, "Latency", "frames", readOnly | ParameterInfo::kIsHidden, 0, 0.0},
        {3, "Bourdon 16'", "", automate, 1, 0.0},
        {4, "Pryncypał 8'", "", automate, 1, 1.0},
        {9, "Kwinta 2⅔'", "", automate, 1, 0.0},
        {11, "Mixtura III", "", automate, 1, 0.0},
        {17, "Sesquialtera II", "", automate, 1, 0.0},
        {kVolumeId, "Głośność", "%", automate, 0, 0.7},
        {kHeldNotesId, "Grające nuty", "", readOnly, 128, 0.0},
        {kReverbSizeId, "Pogłos", "", automate, 0, 0.33},
        {kReverbOnId, "Pogłos wł.", "", automate, 1, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(static_cast<int32>(row.id), info), kResultOk);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(utf8(info.title, 128), row.title);
        EXPECT_EQ(utf8(info.units, 128), row.units);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.stepCount, row.stepCount);
        EXPECT_NEAR(info.defaultNormalizedValue, row.defaultNormalised, 1e-7);
        // Ids 0 to 2 are skipped here. Every plug-in parameter starts at its default normalised
        // value.
        if (row.id >= 3) {
            EXPECT_NEAR(controller->getParamNormalized(row.id), row.defaultNormalised, 1e-7);
        }
    }
    // Every plug-in parameter, the rows above and the rest, as the parameter table states it.
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable) {
        SCOPED_TRACE(std::string(row.symbol));
        // Walks the parameter table so that each row's host id, title, unit, flags, steps and
        // default are derived from the table itself.
        const ParamID id = row.index + 3;
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(static_cast<int32>(id), info), kResultOk);
        EXPECT_EQ(info.id, id);
        EXPECT_EQ(utf8(info.title, 128), row.displayName());
        EXPECT_EQ(utf8(info.units, 128), row.unit);
        EXPECT_EQ(info.flags, row.isOutput() ? readOnly : automate);
        // A switch has one step, a count one per whole number of its range, the rest none.
        const bool isSwitch = (row.hints & kantorel::parameter_hint::kBoolean) != 0;
        const bool isCount = (row.hints & kantorel::parameter_hint::kInteger) != 0;
        // A count parameter such as held notes (0 to 128) has 128 steps. A continuous parameter
        // such as volume has 0.
        const int32 steps = isSwitch  ? 1
                            : isCount ? static_cast<int32>(row.maximum - row.minimum)
                                      : 0;
        EXPECT_EQ(info.stepCount, steps);
        // The default's position in the range. For example, volume (70 − 0) / (100 − 0) = 0.7.
        EXPECT_NEAR(info.defaultNormalizedValue,
                    (row.defaultValue - row.minimum) / (row.maximum - row.minimum), 1e-7);
    }
    ParameterInfo info{};
    // 23 is one past the last index, and -1 is below the first.
    EXPECT_EQ(controller->getParameterInfo(23, info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, info), kInvalidArgument);
}

TEST_F(ModuleTest, HostValuesSnapRoundAndClamp) {
    struct Case {
        ParamID id;
        double normalised;
        double plain;
    };
    // A switch turns on only strictly above 0.5, and negative or NaN values give 0. Volume scales
    // to 0 to 100 and clamps. Held notes rounds to the nearest count: 3.5 gives 4, 3.49 gives 3,
    // and 1.0 gives 128.
    const Case cases[] = {
        {kStopId(1), 0.5, 0.0},         {kStopId(1), 0.5000001, 1.0},    {kStopId(1), -3.0, 0.0},
        {kStopId(1), NAN, 0.0},         {kReverbOnId, 0.51, 1.0},        {kVolumeId, 0.05, 5.0},
        {kVolumeId, -0.2, 0.0},         {kVolumeId, 1.7, 100.0},         {kVolumeId, NAN, 0.0},
        {kHeldNotesId, 3.5 / 128, 4.0}, {kHeldNotesId, 3.49 / 128, 3.0}, {kHeldNotesId, 1.0, 128.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(instance->controller->normalizedParamToPlain(c.id, c.normalised), c.plain)
            << "id " << c.id << ", normalised " << c.normalised;
    }
    // 150 lies above the 0 to 100 range and clamps to 1.0. 32 held notes out of 128 gives 0.25.
    EXPECT_DOUBLE_EQ(instance->controller->plainParamToNormalized(kVolumeId, 150.0), 1.0);
    EXPECT_DOUBLE_EQ(instance->controller->plainParamToNormalized(kVolumeId, 25.0), 0.25);
    EXPECT_DOUBLE_EQ(instance->controller->plainParamToNormalized(kHeldNotesId, 32.0), 0.25);

    String128 text{};
    // 0.255 normalised is plain 25.5, shown with two decimals, and parsing that text returns the
    // same normalised value.
    ASSERT_EQ(instance->controller->getParamStringByValue(kVolumeId, 0.255, text), kResultOk);
    EXPECT_EQ(utf8(text, 128), "25.50");
    double normalised = 0.0;
    ASSERT_EQ(instance->controller->getParamValueByString(kVolumeId, text, normalised), kResultOk);
    EXPECT_DOUBLE_EQ(normalised, 0.255);
    // Text that is not a number is refused with kResultFalse.
    copyUtf16(text, 128, "abc");
    EXPECT_EQ(instance->controller->getParamValueByString(kVolumeId, text, normalised),
              kResultFalse);
}

// A host value within 0.0000001 of the current normalised value leaves the parameter as it is,
// on the component and on the controller alike; a larger step changes it.
TEST_F(ModuleTest, HostValuesThatChangeNothingAreNotPassedOn) {
    activate();
    float left[16], right[16];
    Ref tiny(new ParameterChanges());
    // 5e-8 is within the 1e-7 threshold, so the saved chunk still holds poglos as exactly "33".
    tiny->add(kReverbSizeId, 0.33 + 5e-8);
    ASSERT_EQ(processBlock(instance->processor, left, right, 16, tiny.get), kResultOk);
    EXPECT_NE(componentState().find("poglos\0"s + "33\0"s), std::string::npos);
    Ref step(new ParameterChanges());
    // 5e-6 is beyond the threshold, so the value changes and the text "33\0" disappears from the
    // chunk.
    step->add(kReverbSizeId, 0.33 + 5e-6);
    ASSERT_EQ(processBlock(instance->processor, left, right, 16, step.get), kResultOk);
    EXPECT_EQ(componentState().find("poglos\0"s + "33\0"s), std::string::npos);

    // The controller applies the same threshold: 0.33 + 5e-8 reads back as 0.33, while 0.34 is
    // taken.
    ASSERT_EQ(instance->controller->setParamNormalized(kReverbSizeId, 0.33 + 5e-8), kResultOk);
    EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(kReverbSizeId), 0.33);
    ASSERT_EQ(instance->controller->setParamNormalized(kReverbSizeId, 0.34), kResultOk);
    EXPECT_DOUBLE_EQ(instance->controller->getParamNormalized(kReverbSizeId), 0.34);
    // Outputs and the read-only ids are not set by the host through the component.
    Ref output(new ParameterChanges());
    // The held-notes output, hidden id 2 and unknown id 4000 arriving in the component's input
    // queue are ignored, and the block still succeeds.
    output->add(kHeldNotesId, 0.5);
    output->add(2, 0.5);
    output->add(4000, 0.5);
    ASSERT_EQ(processBlock(instance->processor, left, right, 16, output.get), kResultOk);
    // On the controller, a read-only id returns kResultFalse and an unknown id returns
    // kInvalidArgument.
    EXPECT_EQ(instance->controller->setParamNormalized(2, 0.5), kResultFalse);
    EXPECT_EQ(instance->controller->setParamNormalized(4000, 0.5), kInvalidArgument);
}

TEST_F(ModuleTest, NoMidiControllerIsMapped) {
    IMidiMapping* mappings[2] = {nullptr, nullptr};
    void* object = nullptr;
    // Both the component and the controller answer for IMidiMapping.
    ASSERT_EQ(instance->component->queryInterface(IMidiMapping::iid.bytes, &object), kResultOk);
    mappings[0] = static_cast<IMidiMapping*>(object);
    ASSERT_EQ(instance->controller->queryInterface(IMidiMapping::iid.bytes, &object), kResultOk);
    mappings[1] = static_cast<IMidiMapping*>(object);
    for (IMidiMapping* mapping : mappings) {
        // The id starts as a non-zero value, and each refusal must return kResultFalse.
        ParamID id = 12345;
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, id), kResultFalse);
        // 16 channels by controller numbers 0 to 129, and all 2080 combinations are refused.
        for (int16 channel = 0; channel < 16; ++channel)
            for (CtrlNumber controller = 0; controller < 130; ++controller)
                ASSERT_EQ(mapping->getMidiControllerAssignment(0, channel, controller, id),
                          kResultFalse);
        // Gives back the reference that the successful queryInterface added.
        mapping->release();
    }
}
