// Real-time processing gives the same bits on every run: what the cycle does depends on the
// stream (its events, parameter changes and block sizes), never on when the room builder's
// worker finishes. Pairs of instances get one random stream of notes and automation of every
// parameter, the room included, on one thread and on two with other load running; and a state
// saved from an automated instance and restored into a fresh one plays on as the original does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plugin_host_fixture.hpp"
#include "state_chunk.hpp"

namespace kantorel {
namespace {

using testing::midiEvent;
using testing::PluginHost;

constexpr auto kRealtime = kit::ProcessMode::realtime;
constexpr double kRate = 48000.0;
constexpr int kSeeds = 8;

// One block of a host's stream: its length, its MIDI events and the parameter values written
// into the cells before it.
struct StreamBlock {
    uint32_t frames = 0;
    std::vector<kit::MidiEvent> events;
    std::vector<std::pair<uint32_t, float>> writes;
};

// A random stream: blocks of any length (a few of 0 frames), notes on random channels (at most
// eight keys held, now and then an all-notes-off), and every parameter written now and then:
// stops, volume, the held-notes output (ignored), the room switch, and the room size far, by less
// than the 0.5 that makes a change, and out of range.
class StreamMaker {
public:
    explicit StreamMaker(uint32_t seed) : random_(seed) {}

    struct Shape {
        bool notes = true;
        bool roomWrites = true;
        uint32_t fixedFrames = 0;  // every block this long; 0: any length
    };

    std::vector<StreamBlock> make(uint64_t totalFrames, Shape shape) {
        std::vector<StreamBlock> stream;
        for (uint64_t frames = 0; frames < totalFrames;) {
            StreamBlock block;
            block.frames = shape.fixedFrames != 0 ? shape.fixedFrames : blockFrames();
            if (shape.notes) addNotes(block);
            addWrites(block, shape.roomWrites);
            frames += block.frames;
            stream.push_back(std::move(block));
        }
        return stream;
    }

    float size() { return uniform(0.0f, 100.0f); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

private:
    float uniform(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random_);
    }
    uint32_t below(uint32_t count) {
        return std::uniform_int_distribution<uint32_t>(0, count - 1)(random_);
    }

    uint32_t blockFrames() {
        static constexpr uint32_t kHostSizes[] = {32, 64, 128, 256, 512, 1024, 2048};
        if (chance(0.01)) return 0;
        if (chance(0.5)) return kHostSizes[below(std::size(kHostSizes))];
        return 1 + below(1500);
    }

    void addNotes(StreamBlock& block) {
        const uint32_t span = block.frames + 1;
        const auto channel = static_cast<uint8_t>(below(16));
        if (held_.size() < 8 && chance(0.25)) {
            const auto key = static_cast<uint8_t>(30 + below(70));
            block.events.push_back(
                midiEvent(below(span), {static_cast<uint8_t>(0x90 | channel), key, 100}));
            held_.push_back(key);
        }
        if (!held_.empty() && chance(0.22)) {
            const uint32_t index = below(static_cast<uint32_t>(held_.size()));
            block.events.push_back(
                midiEvent(below(span), {static_cast<uint8_t>(0x80 | channel), held_[index], 0}));
            held_.erase(held_.begin() + index);
        }
        if (chance(0.004)) {
            block.events.push_back(midiEvent(below(span), {0xB0, 123, 0}));
            held_.clear();
        }
    }

    void addWrites(StreamBlock& block, bool roomWrites) {
        for (uint32_t stop = 0; stop < kStopCount; ++stop)
            if (chance(0.01)) block.writes.push_back({stop, chance(0.4) ? 1.0f : 0.0f});
        if (chance(0.03)) block.writes.push_back({kParameterVolume, uniform(0.0f, 100.0f)});
        if (chance(0.005)) block.writes.push_back({kParameterHeldNotes, 5.0f});
        if (!roomWrites) return;
        if (chance(0.006)) block.writes.push_back({kParameterReverbOn, chance(0.8) ? 1.0f : 0.0f});
        if (chance(0.04)) {
            float value = size();
            if (chance(0.3)) value = lastSize_ + uniform(-0.45f, 0.45f);
            if (chance(0.05)) value = uniform(-20.0f, 130.0f);
            lastSize_ = value;
            block.writes.push_back({kParameterReverbSize, value});
        }
    }

    std::mt19937 random_;
    std::vector<uint8_t> held_;
    float lastSize_ = 33.0f;
};

void play(PluginHost& host, const StreamBlock& block) {
    for (const auto& [index, value] : block.writes) host.set(index, value);
    host.run(block.frames, block.events);
}

uint64_t hashOf(const PluginHost& host) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bits of both channels
    for (const std::vector<float>* channel : {&host.left, &host.right})
        for (const float sample : *channel) {
            uint32_t bits = 0;
            std::memcpy(&bits, &sample, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    return hash;
}

// Plays the stream, keeping each block's hash, and the largest room size that played.
struct Played {
    std::vector<uint64_t> hashes;
    float largestRoom = 0.0f;
};
void playAll(PluginHost& host, const std::vector<StreamBlock>& stream, Played& played) {
    for (const StreamBlock& block : stream) {
        play(host, block);
        played.hashes.push_back(hashOf(host));
        if (host.engine().reverb.enabled)
            played.largestRoom = std::max(played.largestRoom, host.engine().reverb.size);
    }
}

size_t firstDifference(const std::vector<uint64_t>& first, const std::vector<uint64_t>& second) {
    size_t block = 0;
    while (block < first.size() && block < second.size() && first[block] == second[block]) ++block;
    return block;
}

void drawSomeStops(PluginHost& host) {
    for (uint32_t stop : {1u, 4u, 9u}) host.set(stop, 1.0f);
}

// Both instances block by block on this one thread: the workers race each other and the cycle.
TEST(RealtimeReproducible, PairsOnOneThreadGiveTheSameBitsOnEverySeed) {
    uint64_t builds = 0;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<StreamBlock> stream = StreamMaker(seed).make(3 * 48000, {});
        PluginHost first(kRate, false, kRealtime), second(kRate, false, kRealtime);
        Played playedFirst, playedSecond;
        for (PluginHost* host : {&first, &second}) {
            drawSomeStops(*host);
            host->instance.activate();
        }
        for (const StreamBlock& block : stream) {
            play(first, block);
            play(second, block);
            playedFirst.hashes.push_back(hashOf(first));
            playedSecond.hashes.push_back(hashOf(second));
        }
        ASSERT_EQ(firstDifference(playedFirst.hashes, playedSecond.hashes), stream.size());
        builds += first.plugin().roomBuilder().buildsFinished();
        EXPECT_EQ(first.plugin().roomBuildsInCycle() + second.plugin().roomBuildsInCycle(), 0u);
    }
    // The streams moved the room: the workers built, and nothing was built in the cycle.
    EXPECT_GT(builds, 3u * kSeeds);
}

// Each instance on a thread of its own, with a third thread building rooms all the while, so
// that the workers finish at other times than on one thread and mostly late.
TEST(RealtimeReproducible, PairsOnTwoThreadsWithOtherLoadGiveTheSameBitsOnEverySeed) {
    for (uint32_t seed = 101; seed < 101 + kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<StreamBlock> stream = StreamMaker(seed).make(3 * 48000, {});
        PluginHost first(kRate, false, kRealtime), second(kRate, false, kRealtime);
        for (PluginHost* host : {&first, &second}) {
            drawSomeStops(*host);
            host->instance.activate();
        }
        std::atomic<bool> done{false};
        std::thread load([&] {
            ConvolutionReverb room;
            while (!done.load()) rebuildRoom(room, true, 100.0f, kRate);
        });
        Played playedFirst, playedSecond;
        std::thread other([&] { playAll(second, stream, playedSecond); });
        playAll(first, stream, playedFirst);
        other.join();
        done.store(true);
        load.join();
        ASSERT_EQ(firstDifference(playedFirst.hashes, playedSecond.hashes), stream.size());
        EXPECT_GT(playedFirst.largestRoom, 34.0f);
    }
}

// A saved chunk carries the cells. An automated instance whose room has landed is, as far as
// the chunk can tell, a fresh instance with those cells: restored into one, it plays on with the
// same bits. What the chunk cannot carry is kept out of the original: it plays no notes before
// the save (the voices' seed, and a limiter's gain still recovering, are not in the chunk), its
// last room change has landed (a change on its way is not in it), the save falls on a 512-frame
// partition boundary of the room playing (nor is the partition step's phase), and its volume is
// one whose gain the chunk keeps exactly (the chunk holds gain x 100 in single precision, and
// multiplied back by 0.01 most volumes come back one unit in the last place off). After the
// restore both get one stream of notes and automation of everything, room included.
TEST(RealtimeReproducible, AStateRestoredIntoAFreshInstancePlaysOnAsTheOriginal) {
    for (uint32_t seed = 201; seed < 201 + kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        StreamMaker maker(seed);
        PluginHost original(kRate, true, kRealtime);
        for (const StreamBlock& block : maker.make(2 * 48000, {.notes = false}))
            play(original, block);
        // The room's last change: off, and on again at a size away from the fresh instance's
        // 33 (a size within 0.5 of it would be no change there); or left off.
        const bool on = seed % 3 != 0;
        float size = maker.size();
        if (std::fabs(size - 33.0f) < 0.5f) size += 1.0f;
        original.set(kParameterReverbOn, 0.0f);
        original.set(kParameterReverbSize, size);
        original.run(100);
        original.set(kParameterReverbOn, on ? 1.0f : 0.0f);
        const StreamMaker::Shape settle{.notes = false, .roomWrites = false, .fixedFrames = 512};
        for (const StreamBlock& block : maker.make(roomChangeDelayFrames(kRate) + 4096, settle))
            play(original, block);
        original.set(kParameterVolume, 25.0f * static_cast<float>(seed % 5));  // 0, 0.25 ... 1
        original.run(512);
        ASSERT_FALSE(original.plugin().roomChangePending());
        ASSERT_EQ(original.engine().reverb.enabled, on);
        ASSERT_EQ(original.engine().reverb.size, size);

        PluginHost restored(kRate, false, kRealtime);
        const kit::StateChunkResult result =
            kit::readStateChunk(restored.instance, kit::writeStateChunk(original.instance));
        ASSERT_TRUE(result.ok()) << result.message;
        restored.instance.activate();

        Played playedOriginal, playedRestored;
        const std::vector<StreamBlock> stream = maker.make(3 * 48000, {});
        playAll(original, stream, playedOriginal);
        playAll(restored, stream, playedRestored);
        ASSERT_EQ(firstDifference(playedOriginal.hashes, playedRestored.hashes), stream.size());
    }
}

// The fuzzer's reset between inputs: a plug-in that has played a stream and is then reset plays
// the next stream as a new instance with the same cells does, in both processing modes.
TEST(RealtimeReproducible, AResetPlugInPlaysAsANewInstance) {
    for (const kit::ProcessMode mode : {kRealtime, kit::ProcessMode::offline}) {
        SCOPED_TRACE(mode == kRealtime ? "realtime" : "offline");
        StreamMaker maker(301);
        PluginHost used(kRate, true, mode);
        for (const StreamBlock& block : maker.make(48000, {})) play(used, block);
        used.set(kParameterReverbSize, 70.0f);
        used.set(kParameterVolume, 50.0f);  // a gain the chunk keeps exactly
        used.plugin().resetToActivation();
        PluginHost fresh(kRate, false, mode);
        const std::string chunk = kit::writeStateChunk(used.instance);
        ASSERT_TRUE(kit::readStateChunk(fresh.instance, chunk).ok());
        fresh.instance.activate();
        Played playedUsed, playedFresh;
        const std::vector<StreamBlock> stream = maker.make(48000, {});
        playAll(used, stream, playedUsed);
        playAll(fresh, stream, playedFresh);
        ASSERT_EQ(firstDifference(playedUsed.hashes, playedFresh.hashes), stream.size());
    }
}

}  // namespace
}  // namespace kantorel
