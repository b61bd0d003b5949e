// The processing cycle: stop switching against held keys, MIDI decoding and placement within the
// block, the room rebuild test, the published held-key count, and activation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plugin_host_fixture.hpp"

namespace kantorel {
namespace {

using testing::midiEvent;
using testing::noteOff;
using testing::noteOn;
using testing::PluginHost;
using Kind = MidiAction::Kind;

// Stop indices, used both as the parameter index that draws a stop and as the value stored in
// Voice::stop. A fresh host sounds only kPryncypal, as the first note test shows with one voice
// per key.
constexpr int32_t kPryncypal = 1;
constexpr int32_t kOktawa = 4;

// ---- decoding -------------------------------------------------------------------------------

struct DecodeCase {
    // The label printed when a case fails.
    const char* what;
    kit::MidiEvent event;
    Kind kind;
    // Checked only when the expected kind is noteOn or noteOff; the controller and ignored cases
    // carry 0, which is never compared.
    uint8_t note;
};

class MidiDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Runs once per DecodeCase below, so each decoding rule has its own named case.
TEST_P(MidiDecoding, Decodes) {
    const DecodeCase& c = GetParam();
    const MidiAction action = decodeMidiEvent(c.event);
    EXPECT_EQ(action.kind, c.kind) << c.what;
    if (c.kind == Kind::noteOn || c.kind == Kind::noteOff) {
        EXPECT_EQ(action.note, c.note) << c.what;
    }
}

// Lets a case claim a length other than the bytes midiEvent wrote. A three-byte note-on marked as
// 4 bytes must then be ignored, so the decoder judges an event by its size first and only
// afterwards by its status byte.
kit::MidiEvent sized(kit::MidiEvent event, uint32_t size) {
    event.size = size;
    return event;
}

// Worked masks: 0xBC & 0x7F is 0x3C, key 60; 0xFB & 0x7F is 123, all notes off; velocity 0x80 &
// 0x7F is 0, a note off. The low nibble of the status byte (0x99, 0x93, 0x8F, 0xB5) never changes
// the result, so every channel is heard.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiDecoding,
    ::testing::Values(
        DecodeCase{"note on", midiEvent(0, {0x90, 60, 100}), Kind::noteOn, 60},
        DecodeCase{"note on, channel 10", midiEvent(0, {0x99, 61, 1}), Kind::noteOn, 61},
        DecodeCase{"note on velocity 0 is note off", midiEvent(0, {0x93, 62, 0}), Kind::noteOff,
                   62},
        DecodeCase{"velocity masked to 7 bits: 0x80 is 0", midiEvent(0, {0x90, 62, 0x80}),
                   Kind::noteOff, 62},
        DecodeCase{"note number masked to 7 bits", midiEvent(0, {0x90, 0xBC, 100}), Kind::noteOn,
                   60},
        DecodeCase{"note off with any velocity", midiEvent(0, {0x8F, 64, 127}), Kind::noteOff, 64},
        DecodeCase{"all notes off", midiEvent(0, {0xB0, 123, 0}), Kind::allNotesOff, 0},
        DecodeCase{"all sound off is a normal release", midiEvent(0, {0xB5, 120, 99}),
                   Kind::allNotesOff, 0},
        DecodeCase{"controller number masked: 0xFB is 123", midiEvent(0, {0xB0, 0xFB, 0}),
                   Kind::allNotesOff, 0},
        DecodeCase{"sustain pedal ignored", midiEvent(0, {0xB0, 64, 127}), Kind::ignore, 0},
        DecodeCase{"program change ignored", midiEvent(0, {0xC0, 5}), Kind::ignore, 0},
        DecodeCase{"pitch bend ignored", midiEvent(0, {0xE0, 0, 64}), Kind::ignore, 0},
        DecodeCase{"poly pressure ignored", midiEvent(0, {0xA0, 60, 10}), Kind::ignore, 0},
        DecodeCase{"four bytes ignored", sized(midiEvent(0, {0x90, 60, 100}), 4), Kind::ignore, 0},
        DecodeCase{"sysex ignored", sized(midiEvent(0, {0xF0, 0x7E, 0x7F, 0x09}), 6), Kind::ignore,
                   0}));

// ---- notes ----------------------------------------------------------------------------------

TEST(PluginCycle, NoteOnStartsOneVoicePerDrawnStopAndARepeatStartsNothing) {
    PluginHost host;
    // One voice, because only Pryncypał is drawn in a fresh host.
    host.run(64, {noteOn(0, 60)});
    EXPECT_EQ(host.activeVoices(), 1);
    const Voice& first = host.engine().voices[0];
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.stop, kPryncypal);
    EXPECT_EQ(first.key, 60);
    EXPECT_EQ(host.get(kParameterHeldNotes), 1.0f);

    // A second note-on for a key that is already held starts no second voice, even at a later
    // frame.
    host.run(64, {noteOn(3, 60)});
    EXPECT_EQ(host.activeVoices(), 1);

    // Drawing Oktawa adds one voice for the held key 60 and two for the new key 67, so the count
    // goes from 1 to 4 while the held-key count goes to 2.
    host.set(kOktawa, 1.0f);
    host.run(64, {noteOn(0, 67)});
    // Stop order within a key: Pryncypał before Oktawa; Oktawa also joined the held key 60.
    EXPECT_EQ(host.sounding(kPryncypal, 67), 1);
    EXPECT_EQ(host.sounding(kOktawa, 67), 1);
    EXPECT_EQ(host.sounding(kOktawa, 60), 1);
    EXPECT_EQ(host.activeVoices(), 4);
    EXPECT_EQ(host.get(kParameterHeldNotes), 2.0f);
}

TEST(PluginCycle, NoteOffsByVelocityZeroAndOnAnyChannel) {
    PluginHost host;
    host.run(64, {noteOn(0, 60, 0), noteOn(0, 62, 3)});
    ASSERT_EQ(host.get(kParameterHeldNotes), 2.0f);

    // The raw 0x93 event with velocity 0 releases key 62 just as the explicit note-off releases
    // key 60.
    host.run(64, {noteOff(0, 60, 9), midiEvent(1, {0x93, 62, 0})});
    EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
    EXPECT_EQ(host.releasing(kPryncypal, 60), 1);
    EXPECT_EQ(host.releasing(kPryncypal, 62), 1);

    // A note off for a key that is not held touches nothing.
    host.run(64, {noteOn(0, 64)});
    // Slots 0 and 1 still hold the releasing voices of 60 and 62, so key 64 lands in slot 2. The
    // voice is copied by value so that its release time can be compared after the next run.
    const Voice before = host.engine().voices[2];
    // A zero-frame block still processes its events; a note-off for key 65, which is not held,
    // must leave key 64's voice untouched.
    host.run(0, {noteOff(0, 65)});
    EXPECT_EQ(host.sounding(kPryncypal, 64), 1);
    EXPECT_EQ(host.engine().voices[2].releaseStartTime, before.releaseStartTime);
}

TEST(PluginCycle, VoicesFadeOutAndFreeTheirSlots) {
    PluginHost host;
    host.run(512, {noteOn(0, 60)});
    host.run(512, {noteOff(0, 60)});
    // Right after the note-off the voice keeps its slot while it releases; only the end of the
    // release frees it.
    EXPECT_EQ(host.activeVoices(), 1);
    for (int block = 0; block < 8; ++block) host.run(512);  // 85 ms > the 70 ms release
    EXPECT_EQ(host.activeVoices(), 0);
}

TEST(PluginCycle, SameFrameOnAndOffReleasesBeforeTheFirstSample) {
    PluginHost host;
    // Both events sit on frame 20. The off acts before the voice renders a sample, so its clock
    // and level are still at 0 when the release starts.
    host.run(64, {noteOn(20, 60), noteOff(20, 60)});
    EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
    ASSERT_EQ(host.releasing(kPryncypal, 60), 1);
    const Voice& voice = host.engine().voices[0];
    EXPECT_EQ(voice.releaseStartTime, 0.0);
    EXPECT_EQ(voice.releaseStartLevel, 0.0f);
}

TEST(PluginCycle, AllNotesControllersReleaseEveryHeldKey) {
    // Controller 123 (all notes off) and 120 (all sound off) must behave identically.
    for (uint8_t controller : {uint8_t{123}, uint8_t{120}}) {
        SCOPED_TRACE(static_cast<int>(controller));
        PluginHost host;
        host.set(kOktawa, 1.0f);
        host.run(64, {noteOn(0, 48), noteOn(0, 60), noteOn(0, 72)});
        ASSERT_EQ(host.activeVoices(), 6);
        // Sent on channel 5 (0xB4), which shows that the controller is heard on any channel.
        host.run(64, {midiEvent(10, {0xB4, controller, 0})});
        EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
        // Released, not cut: every voice is still sounding its release.
        EXPECT_EQ(host.activeVoices(), 6);
        for (const Voice& voice : host.engine().voices)
            if (voice.active) {
                EXPECT_TRUE(voice.releasing);
            }
        // A note-on after the controller in the same block counts again.
        host.run(64, {midiEvent(0, {0xB0, controller, 0}), noteOn(5, 50)});
        EXPECT_EQ(host.get(kParameterHeldNotes), 1.0f);
    }
}

// ---- placement within the block -------------------------------------------------------------

// How many frames a voice has rendered, from its clock.
int64_t framesRendered(const Voice& voice, double sampleRate) {
    // The voice clock is in seconds. For example, 54 frames at 48 kHz is 0.001125 s, which
    // multiplied back gives 54.
    return std::llround(voice.time * sampleRate);
}

// A voice renders from the frame it starts on to the block end: a start at frame 10 of 64 renders
// 54 frames. Frames of 64 or more are clamped to the end and render 0. An event earlier than one
// already handled acts at the current position, so {10, 5} renders 54 and 54.
TEST(PluginCycle, EventsActAtTheirFrameClampedAndInOrder) {
    struct Case {
        const char* what;
        std::vector<uint32_t> frames;   // note-ons for keys 60, 61, ... at these frames
        std::vector<int64_t> rendered;  // frames each voice has rendered by the end of the block
    };
    const Case cases[] = {
        {"inside the block", {10}, {54}},
        {"at frame 0", {0}, {64}},
        {"on the last frame", {63}, {1}},
        {"beyond the block acts after all of it", {100}, {0}},
        {"exactly at the block's end", {64}, {0}},
        {"out of order: the later event acts at the current position", {10, 5}, {54, 54}},
        {"in order", {5, 10}, {59, 54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginHost host;
        std::vector<kit::MidiEvent> events;
        for (size_t index = 0; index < c.frames.size(); ++index)
            events.push_back(noteOn(c.frames[index], static_cast<uint8_t>(60 + index)));
        // Each case gets a fresh host, so voices[index] is the voice of key 60 + index in order of
        // arrival.
        host.run(64, events);
        for (size_t index = 0; index < c.rendered.size(); ++index)
            EXPECT_EQ(framesRendered(host.engine().voices[index], 48000.0), c.rendered[index]);
        // Every frame of both channels was written (the host's buffers came in poisoned).
        for (uint32_t frame = 0; frame < 64; ++frame) {
            ASSERT_NE(host.left[frame], -1.0f) << frame;
            ASSERT_NE(host.right[frame], -1.0f) << frame;
        }
    }
}

TEST(PluginCycle, LongEventsAreIgnoredEntirely) {
    PluginHost host;
    // The first three bytes of both events form a valid note-on. The test passes only if a size
    // above three bytes, whether the bytes are inline or behind dataExt, rules the event out
    // before any note is read.
    kit::MidiEvent sysex = midiEvent(10, {0x90, 60, 100});
    sysex.size = 4;
    const uint8_t external[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    kit::MidiEvent longSysex = midiEvent(12, {0x90, 61, 100});
    longSysex.size = sizeof external;
    longSysex.dataExt = external;
    host.run(64, {sysex, longSysex});
    EXPECT_EQ(host.activeVoices(), 0);
    EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
}

// With 3000 frames, blocks of 1000 make 3 runs, and blocks of 7 make 428 runs plus a final one of
// 4 frames (428 × 7 = 2996).
TEST(PluginCycle, OutputDoesNotDependOnHowTheHostCutsBlocks) {
    // The same performance in one 1000-frame block and in blocks of 7: every event lands on the
    // same absolute frame, so the two outputs are identical sample for sample.
    const uint32_t total = 3000;
    struct Timed {
        uint32_t frame;
        kit::MidiEvent event;
    };
    const std::vector<Timed> performance = {{0, noteOn(0, 60)},
                                            {130, noteOn(0, 64)},
                                            {131, noteOn(0, 67)},
                                            {900, noteOff(0, 60)},
                                            {1500, midiEvent(0, {0xB0, 123, 0})},
                                            {2100, noteOn(0, 55)}};
    auto play = [&](uint32_t block) {
        PluginHost host;
        std::vector<float> out;
        for (uint32_t start = 0; start < total; start += block) {
            const uint32_t length = std::min(block, total - start);
            std::vector<kit::MidiEvent> events;
            for (const Timed& timed : performance)
                if (timed.frame >= start && timed.frame < start + length) {
                    kit::MidiEvent event = timed.event;
                    event.frame = timed.frame - start;
                    events.push_back(event);
                }
            host.run(length, events);
            // Samples are interleaved left, right, which is why the failure message halves the
            // index to report a frame.
            for (uint32_t frame = 0; frame < length; ++frame) {
                out.push_back(host.left[frame]);
                out.push_back(host.right[frame]);
            }
        }
        return out;
    };
    const std::vector<float> whole = play(1000);
    const std::vector<float> pieces = play(7);
    ASSERT_EQ(whole.size(), pieces.size());
    size_t firstDifference = whole.size();
    for (size_t index = 0; index < whole.size(); ++index)
        if (whole[index] != pieces[index]) {
            firstDifference = index;
            break;
        }
    EXPECT_EQ(firstDifference, whole.size()) << "first differing sample " << firstDifference / 2;
    // And the performance was heard.
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 0.01f);
}

// ---- stop switching -------------------------------------------------------------------------

TEST(PluginCycle, DrawingAndRetiringAStopActsOnHeldKeysAtTheNextBlock) {
    PluginHost host;
    host.run(64, {noteOn(0, 60), noteOn(0, 64)});
    ASSERT_EQ(host.activeVoices(), 2);

    // Setting the parameter only writes the cell; the stop is applied to held keys at the top of
    // the next run.
    host.set(kOktawa, 1.0f);
    EXPECT_EQ(host.sounding(kOktawa, 60), 0);  // not before the next block
    host.run(64);
    EXPECT_EQ(host.sounding(kOktawa, 60), 1);
    EXPECT_EQ(host.sounding(kOktawa, 64), 1);
    // Voices started at the top of the block have rendered all of it.
    for (const Voice& voice : host.engine().voices)
        if (voice.active && voice.stop == kOktawa) {
            // Voices started at frame 0 of a 64-frame block have rendered exactly 64 frames.
            EXPECT_EQ(framesRendered(voice, 48000.0), 64);
        }

    // Retiring Oktawa releases its voices, while Pryncypał keeps sounding and the two keys stay
    // held.
    host.set(kOktawa, 0.0f);
    host.run(64);
    EXPECT_EQ(host.sounding(kOktawa, 60), 0);
    EXPECT_EQ(host.sounding(kOktawa, 64), 0);
    EXPECT_EQ(host.releasing(kOktawa, 60), 1);
    EXPECT_EQ(host.releasing(kOktawa, 64), 1);
    EXPECT_EQ(host.sounding(kPryncypal, 60), 1);
    EXPECT_EQ(host.sounding(kPryncypal, 64), 1);
    EXPECT_EQ(host.get(kParameterHeldNotes), 2.0f);
}

TEST(PluginCycle, StopChangedAndChangedBackBetweenBlocksDoesNothing) {
    // Only the value standing at the start of the block counts: each stop ends where it began, so
    // no voice is started or released.
    PluginHost host;
    host.run(64, {noteOn(0, 60)});
    host.set(kOktawa, 1.0f);
    host.set(kOktawa, 0.0f);
    host.set(kPryncypal, 0.0f);
    host.set(kPryncypal, 1.0f);
    host.run(64);
    EXPECT_EQ(host.activeVoices(), 1);
    EXPECT_EQ(host.sounding(kPryncypal, 60), 1);
}

// Stops set before the block apply before its first event, so the note-on at frame 30 sounds
// Oktawa alone.
TEST(PluginCycle, StopSwitchedInTheSameBlockAppliesToItsNoteOns) {
    PluginHost host;
    host.set(kPryncypal, 0.0f);
    host.set(kOktawa, 1.0f);
    host.run(64, {noteOn(30, 60)});
    EXPECT_EQ(host.sounding(kOktawa, 60), 1);
    EXPECT_EQ(host.activeVoices(), 1);
}

// Stop switching, events and the published held-key count all happen even when the block has no
// frames to render.
TEST(PluginCycle, AZeroFrameBlockStillSwitchesStopsAndPublishes) {
    PluginHost host;
    host.run(64, {noteOn(0, 60)});
    host.set(kOktawa, 1.0f);
    host.run(0);
    EXPECT_EQ(host.sounding(kOktawa, 60), 1);
    host.run(0, {midiEvent(0, {0xB0, 123, 0})});
    EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
}

TEST(PluginCycle, AFullPoolMarksKeysHeldButSoundsNothing) {
    PluginHost host;
    // Every stop is drawn. The 32 keys 20..51 are enough to fill all kVoiceCount slots, so the
    // extra key 80 counts as held (33 in all) but finds no slot.
    for (uint32_t stop = 0; stop < kStopCount; ++stop) host.set(stop, 1.0f);
    std::vector<kit::MidiEvent> keys;
    for (uint8_t key = 20; key < 52; ++key) keys.push_back(noteOn(0, key));
    host.run(64, keys);
    ASSERT_EQ(host.activeVoices(), kVoiceCount);

    host.run(64, {noteOn(0, 80)});
    EXPECT_EQ(host.get(kParameterHeldNotes), 33.0f);
    for (const Voice& voice : host.engine().voices) EXPECT_NE(voice.key, 80);

    // Releasing voices keep their slots: a release frees nothing for the waiting key.
    host.run(64, {noteOff(0, 20)});
    EXPECT_EQ(host.activeVoices(), kVoiceCount);
    // Once the releases end, slots are free, but key 80 is not retried...
    for (int block = 0; block < 80; ++block) host.run(64);
    EXPECT_EQ(host.activeVoices(), kVoiceCount - kStopCount);
    for (const Voice& voice : host.engine().voices) EXPECT_NE(voice.key, 80);
    // ...only a stop drawn while it is held starts a voice for it (once the retired stop's
    // releases have ended there are slots for every held key).
    host.set(kOktawa, 0.0f);
    for (int block = 0; block < 80; ++block) host.run(64);
    host.set(kOktawa, 1.0f);
    host.run(64);
    EXPECT_EQ(host.sounding(kOktawa, 80), 1);
    EXPECT_EQ(host.sounding(kOktawa, 21), 1);
}

// ---- volume and room ------------------------------------------------------------------------

TEST(PluginCycle, RoomRebuildsOnlyWhenTheSwitchOrTheSizeReallyChanged) {
    // Each step writes a size and the switch, then checks whether the room was rebuilt and what
    // size it applied.
    struct Step {
        float size;
        float on;
        bool rebuilds;
        float appliedSize;
    };
    // From the applied 33.0.
    const Step steps[] = {
        {33.4f, 1, false, 33.0f},  // drifts below 0.5 are ignored
        {33.5f, 1, true, 33.5f},   // a difference of exactly 0.5 rebuilds
        {33.0f, 1, true, 33.0f},
        {32.6f, 1, false, 33.0f},
        {32.6f, 0, true, 32.6f},     // switching off rebuilds
        {32.6f, 1, true, 32.6f},     // and on again
        {250.0f, 1, true, 100.0f},   // a damaged size is applied in range...
        {250.0f, 1, false, 100.0f},  // ...and does not rebuild on every block
        {std::numeric_limits<float>::quiet_NaN(), 1, true, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1, false, 0.0f},
        {-5.0f, 1, false, 0.0f},
    };
    PluginHost host;
    host.run(100);  // the room's partition position now stands at 100
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "size " << step.size << " on " << step.on);
        // A rebuild restarts the partition position, so after a 100-frame run it reads 100.
        // Otherwise it advances by 100 modulo kRoomBlock.
        const int32_t positionBefore = host.engine().reverb.blockPos;
        host.set(kParameterReverbSize, step.size);
        host.set(kParameterReverbOn, step.on);
        host.run(100);
        const ConvolutionReverb& room = host.engine().reverb;
        EXPECT_EQ(room.size, step.appliedSize);
        EXPECT_EQ(room.enabled, step.on > 0.5f);
        // The position is checked only while the room is on.
        if (room.enabled) {
            // A rebuild clears the convolution state; otherwise it runs on.
            const int32_t expected = step.rebuilds ? 100 : (positionBefore + 100) % kRoomBlock;
            EXPECT_EQ(room.blockPos, expected);
        }
    }
    // The cell keeps what it was given.
    EXPECT_EQ(host.get(kParameterReverbSize), -5.0f);
}

// The room is off, so the peak comes from the voice alone.
TEST(PluginCycle, VolumeIsCopiedEachBlockAndANonFiniteOneSilencesWithoutHarm) {
    PluginHost host;
    host.set(kParameterReverbOn, 0.0f);
    host.run(2048, {noteOn(0, 60)});
    const float loud = *std::max_element(host.left.begin(), host.left.end());
    ASSERT_GT(loud, 0.01f);

    // A NaN or infinite volume may only silence or limit the output; no sample may become
    // non-finite.
    host.set(kParameterVolume, std::numeric_limits<float>::quiet_NaN());
    host.run(2048);
    for (float sample : host.left) ASSERT_TRUE(std::isfinite(sample));
    host.set(kParameterVolume, std::numeric_limits<float>::infinity());
    host.run(2048);
    for (float sample : host.left) ASSERT_TRUE(std::isfinite(sample));

    // Back to a sane value, the organ sounds again: nothing was poisoned.
    host.set(kParameterVolume, 70.0f);
    for (int block = 0; block < 4; ++block) host.run(2048);
    // The cell's 70 reaches the engine scaled by 0.01, as 0.7.
    EXPECT_EQ(host.engine().volume, 0.7f);
    const float again = *std::max_element(host.left.begin(), host.left.end());
    EXPECT_GT(again, 0.5f * loud);
    for (float sample : host.left) ASSERT_TRUE(std::isfinite(sample));
}

TEST(PluginCycle, AHostileVolumeIsHeldToItsRange) {
    // Values a damaged state can carry: the cell keeps each, the engine plays the nearest end of
    // 0..100, bit for bit as a render at that end.
    struct Case {
        float written;
        float playsAs;
    };
    const float largest = std::numeric_limits<float>::max();
    for (const Case& c : {Case{1e9f, 100.0f}, Case{-1e9f, 0.0f}, Case{largest, 100.0f},
                          Case{-largest, 0.0f}, Case{100.5f, 100.0f}, Case{-0.001f, 0.0f}}) {
        PluginHost hostile, reference;
        for (PluginHost* host : {&hostile, &reference}) {
            host->set(kParameterReverbOn, 0.0f);
            // Both hosts draw the same extra stop with the room off, so only the written volume
            // differs between them.
            host->set(kParameterFirstStop + 9, 1.0f);
        }
        hostile.set(kParameterVolume, c.written);
        reference.set(kParameterVolume, c.playsAs);
        hostile.run(4096, {noteOn(0, 48), noteOn(0, 60), noteOn(0, 67)});
        reference.run(4096, {noteOn(0, 48), noteOn(0, 60), noteOn(0, 67)});
        // The expected read-back repeats the float steps of scaling by 0.01 and back by 100, so it
        // matches bit for bit whatever rounding those two steps bring.
        EXPECT_EQ(hostile.get(kParameterVolume), c.written * 0.01f * 100.0f) << c.written;
        EXPECT_EQ(hostile.left, reference.left) << c.written;
        EXPECT_EQ(hostile.right, reference.right) << c.written;
        const float peak = *std::max_element(hostile.left.begin(), hostile.left.end());
        EXPECT_LE(peak, 1.0f) << c.written;
    }
}

TEST(PluginCycle, SilenceIsExactlyZeroWithTheRoomOff) {
    PluginHost host;
    // With the room off and no notes, the output must be exact zeros, not tiny residues.
    host.set(kParameterReverbOn, 0.0f);
    host.run(1500);
    for (float sample : host.left) ASSERT_EQ(sample, 0.0f);
    for (float sample : host.right) ASSERT_EQ(sample, 0.0f);
}

// ---- activation ----------------------------------------------------------------------------

TEST(PluginCycle, LatencyIsReportedAfterEveryPreparation) {
    struct Case {
        double rate;
        uint32_t latency;
    };
    // All three latencies equal 12 ms of frames; 529.2 frames at 44.1 kHz is reported as 530.
    for (Case c : {Case{44100.0, 530}, Case{48000.0, 576}, Case{96000.0, 1152}}) {
        PluginHost host(c.rate);
        EXPECT_EQ(host.instance.getLatency(), c.latency) << c.rate;
    }
    PluginHost host(48000.0);
    host.instance.setSampleRate(96000.0);  // sampleRateChanged prepares again
    EXPECT_EQ(host.instance.getLatency(), 1152u);
    // Preparation also hands the new rate to the engine.
    EXPECT_EQ(host.engine().sampleRate, 96000.0);
}

TEST(PluginCycle, PreparationForgetsHeldKeysButKeepsTheRegistration) {
    PluginHost host;
    host.set(kOktawa, 1.0f);
    host.run(64, {noteOn(0, 60)});
    ASSERT_EQ(host.activeVoices(), 2);
    // Preparing again drops every voice and held key, while the drawn stops (Oktawa and Pryncypał)
    // stay registered.
    host.instance.setSampleRate(44100.0);
    EXPECT_EQ(host.activeVoices(), 0);
    host.run(64, {noteOff(0, 60)});  // finds the key clear: nothing to release
    EXPECT_EQ(host.activeVoices(), 0);
    EXPECT_EQ(host.get(kParameterHeldNotes), 0.0f);
    // Both drawn stops sound the new key, showing that the registration survived.
    host.run(64, {noteOn(0, 62)});
    EXPECT_EQ(host.sounding(kOktawa, 62), 1);
    EXPECT_EQ(host.sounding(kPryncypal, 62), 1);
}

TEST(PluginCycle, RunningBeforeActivationGivesSilence) {
    // The false argument leaves the instance unactivated, so even a note-on must produce exact
    // silence.
    PluginHost host(48000.0, false);
    host.run(256, {noteOn(0, 60)});
    for (float sample : host.left) ASSERT_EQ(sample, 0.0f);
    for (float sample : host.right) ASSERT_EQ(sample, 0.0f);
}

}  // namespace
}  // namespace kantorel
