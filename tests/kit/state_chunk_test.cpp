// The saved-state chunk: its exact bytes, the reader's section rules and bad input, streams that
// split strings or fail, and independence from the process locale.
//
// Driven through a small plug-in with the instrument's parameter table and cell rules (stops as
// flags, volume kept as a fraction, an integer output that is never saved), so that these tests
// stand apart from the engine.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "kantorel_identity.hpp"
#include "kit/table_plugin.hpp"
#include "state_chunk.hpp"

namespace {

using namespace std::string_literals;
using kantorel::kParameterCount;

// The indices the cases touch, from the parameter table.
constexpr uint32_t kFirstStop = kantorel::kParameterFirstStop;
// One past the last stop index, so loops over the stops run from kFirstStop up to, but not
// including, this value.
constexpr uint32_t kStopsEnd = kFirstStop + static_cast<uint32_t>(kantorel::kStopCount);
// Looked up by symbol at compile time, so the cases name pryncypal through the table rather than
// by a position.
constexpr uint32_t kPryncypal = *kantorel::findParameter("pryncypal");
constexpr uint32_t kVolume = kantorel::kParameterVolume;
constexpr uint32_t kHeldNotes = kantorel::kParameterHeldNotes;
constexpr uint32_t kReverbSize = kantorel::kParameterReverbSize;
constexpr uint32_t kReverbOn = kantorel::kParameterReverbOn;

// The chunk spelled out from its strings: NUL after each, then 0xFE and 0x00.
std::string chunkOf(std::initializer_list<std::string> strings) {
    std::string chunk;
    for (const std::string& text : strings) chunk += text + '\0';
    // The s suffix makes the 0xFE a std::string, so that + '\0' appends a NUL byte; on a plain
    // char pointer it would be pointer arithmetic and the terminator's NUL would be lost.
    return chunk + "\xFE"s + '\0';
}

// Reads back every parameter, the held-notes output included, so whole-instance states can be
// compared index by index.
std::array<float, kParameterCount> valuesOf(const kit::PluginInstance& instance) {
    std::array<float, kParameterCount> values{};
    for (uint32_t index = 0; index < kParameterCount; ++index)
        values[index] = instance.getParameterValue(index);
    return values;
}

}  // namespace

// The plug-in factory for this test binary: each PluginInstance here runs the table plug-in in its
// cells storage mode, not the engine.
kit::Plugin* kit::createPlugin() {
    return new kantorel::testing::TablePlugin(kantorel::testing::TablePlugin::Storage::cells);
}

const kit::PluginIdentity& kit::pluginIdentity() { return kantorel::kIdentity; }

TEST(StateChunkWrite, InitialValuesGiveTheStoredBytes) {
    kit::PluginInstance instance;
    // Defaults as the chunk holds them: only pryncypal drawn, volume 70, reverb size 33 and reverb
    // on. The held-notes output has no entry because outputs are never saved.
    const std::string expected = chunkOf({"__dpf_parameters_begin__",
                                          "bourdon",
                                          "0",
                                          "pryncypal",
                                          "1",
                                          "gedakt",
                                          "0",
                                          "salicjonal",
                                          "0",
                                          "oktawa",
                                          "0",
                                          "flet4",
                                          "0",
                                          "kwinta",
                                          "0",
                                          "superoktawa",
                                          "0",
                                          "mixtura",
                                          "0",
                                          "trabka",
                                          "0",
                                          "oboj",
                                          "0",
                                          "subbas",
                                          "0",
                                          "traverso",
                                          "0",
                                          "trompeta",
                                          "0",
                                          "sesquialtera",
                                          "0",
                                          "flet2",
                                          "0",
                                          "glosnosc",
                                          "70",
                                          "poglos",
                                          "33",
                                          "poglos_wl",
                                          "1",
                                          "__dpf_parameters_end__"});
    const std::string chunk = kit::writeStateChunk(instance);
    // The 19 pairs, the two markers and their NULs come to 248 bytes; the last three, checked
    // next, are the end marker's NUL, 0xFE and the closing NUL.
    EXPECT_EQ(chunk.size(), 248u);
    EXPECT_EQ(chunk, expected);
    EXPECT_EQ(chunk.substr(245), "\0\xFE\0"s);
}

TEST(StateChunkWrite, VolumeIsSavedAsItsSinglePrecisionRoundTrip) {
    kit::PluginInstance instance;
    instance.setParameterValue(kVolume, 5.0f);
    // Volume is kept as a fraction, so 5 becomes 5 × 0.01f in single precision. Multiplied back by
    // 100 it is a little under 5, and the chunk holds that value's text, not "5".
    const float stored = 5.0f * 0.01f;
    char expected[64];
    // Same format as the writer uses: 12 significant digits of the float widened to double.
    std::snprintf(expected, sizeof expected, "%.12g", static_cast<double>(stored * 100.0f));
    ASSERT_NE(std::string(expected), "5");
    EXPECT_NE(kit::writeStateChunk(instance).find("glosnosc\0"s + expected + '\0'),
              std::string::npos);
    EXPECT_LT(std::stod(expected), 5.0);
}

// Non-integer values print 12 significant digits of the float itself (33.3f is really
// 33.2999992371…). Integer values round half away from zero (2.5 gives 3, -2.5 gives -3), clamp to
// the int32 maximum (3e9 gives 2147483647) and turn NaN into 0.
TEST(StateChunkWrite, ValueTexts) {
    struct Case {
        float value;
        bool integer;
        const char* text;
    };
    for (const Case& c :
         {Case{33.3f, false, "33.2999992371"}, Case{1e-5f, false, "9.99999974738e-06"},
          Case{2.5f, true, "3"}, Case{-2.5f, true, "-3"}, Case{2.49f, true, "2"},
          Case{3e9f, true, "2147483647"}, Case{NAN, true, "0"}})
        EXPECT_EQ(kit::formatStateValue(c.value, c.integer), c.text) << c.value;
}

TEST(StateChunkWrite, StreamWritesAreRetriedAndFailuresReported) {
    kit::PluginInstance instance;
    std::string written;
    // This stream accepts one byte per call; the writer keeps calling until all bytes are taken,
    // so the collected text must equal the chunk written to a string.
    auto oneByteAtATime = [&](const uint8_t* data, int32_t, int32_t* count) {
        written.push_back(static_cast<char>(data[0]));
        *count = 1;
        return 0;
    };
    EXPECT_TRUE(kit::writeStateChunk(instance, oneByteAtATime).ok());
    EXPECT_EQ(written, kit::writeStateChunk(instance));

    // A stream that takes nothing but reports success stops the write as malformed instead of
    // letting it retry forever.
    const auto refused =
        kit::writeStateChunk(instance, [](const uint8_t*, int32_t, int32_t* count) {
            *count = 0;
            return 0;
        });
    EXPECT_EQ(refused.error, kit::StateChunkError::malformed);
    // A nonzero return code stops the write as a stream error and is passed back unchanged in
    // streamCode.
    const auto failed = kit::writeStateChunk(instance, [](const uint8_t*, int32_t, int32_t* count) {
        *count = 0;
        return 4;
    });
    EXPECT_EQ(failed.error, kit::StateChunkError::stream);
    EXPECT_EQ(failed.streamCode, 4);
}

// One chunk per row; `values` lists the parameters expected to differ from the start state
// (which has every stop drawn, volume 20, size 50 and the reverb off, so "left as it was"
// shows).
TEST(StateChunkRead, Cases) {
    struct Case {
        const char* name;
        std::string chunk;
        kit::StateChunkError error;
        std::map<uint32_t, float> values;  // expected changes from the start state
    };
    const std::string begin = "__dpf_parameters_begin__", end = "__dpf_parameters_end__";
    // The rules these rows pin down. Pairs count only between the parameter markers, and program
    // entries or state sections outside them are skipped. A misplaced marker, a second section, a
    // missing terminator or an over-long string gives malformed, but values applied before it
    // stay. Text that is not a number reads as 0, and so do values that are not finite or lie
    // outside float range; other numbers are not clamped. Symbols are case-sensitive, a later
    // duplicate wins, and symbols of parameters that are not saved are ignored.
    const Case cases[] = {
        {"only pryncypal",
         chunkOf({begin, "pryncypal", "0", end}),
         kit::StateChunkError::none,
         {{kPryncypal, 0.0f}}},
        {"program entry and state section skipped",
         chunkOf({"__dpf_program__", "3", "__dpf_state_begin__", "glosnosc", "1", "colour", "red",
                  "__dpf_state_end__", begin, "poglos_wl", "1", "poglos", "12.5", end}),
         kit::StateChunkError::none,
         {{kReverbOn, 1.0f}, {kReverbSize, 12.5f}}},
        {"end before begin",
         chunkOf({end, begin, "glosnosc", "10", end}),
         kit::StateChunkError::malformed,
         {}},
        {"values before a misplaced marker stay",
         chunkOf({begin, "glosnosc", "10", "__dpf_state_end__", "poglos", "80", end}),
         kit::StateChunkError::malformed,
         {{kVolume, 10.0f}}},
        {"second parameter section",
         chunkOf({begin, end, begin, "poglos", "80", end}),
         kit::StateChunkError::malformed,
         {}},
        {"program entry inside the section",
         chunkOf({begin, "__dpf_program__", "1", "poglos", "80", end}),
         kit::StateChunkError::malformed,
         {}},
        {"1e2",
         chunkOf({begin, "glosnosc", "1e2", end}),
         kit::StateChunkError::none,
         {{kVolume, 100.0f}}},
        {"abc",
         chunkOf({begin, "glosnosc", "abc", end}),
         kit::StateChunkError::none,
         {{kVolume, 0.0f}}},
        {"150 unclamped",
         chunkOf({begin, "glosnosc", "150", end}),
         kit::StateChunkError::none,
         {{kVolume, 150.0f}}},
        {"not finite",
         chunkOf({begin, "glosnosc", "nan", "poglos", "-1e39", end}),
         kit::StateChunkError::none,
         {{kVolume, 0.0f}, {kReverbSize, 0.0f}}},
        {"later duplicate wins, unknown and output symbols ignored",
         chunkOf({begin, "poglos", "40", "grajace", "99", "Poglos", "1", "poglos", "60", end}),
         kit::StateChunkError::none,
         {{kReverbSize, 60.0f}}},
        {"pairs outside a section ignored",
         chunkOf({"glosnosc", "1", begin, end}),
         kit::StateChunkError::none,
         {}},
        {"terminator only", "\xFE"s, kit::StateChunkError::none, {}},
        {"no terminator keeps what was applied",
         begin + '\0' + "poglos" + '\0' + "80" + '\0',
         kit::StateChunkError::malformed,
         {{kReverbSize, 80.0f}}},
        {"empty stream", "", kit::StateChunkError::malformed, {}},
        {"oversized string",
         chunkOf({begin, "poglos", std::string(5000, '7'), end}),
         kit::StateChunkError::malformed,
         {}},
        {"0xFE inside a string is text",
         chunkOf({begin, "poglos\xFE", "80", "poglos", "81", end}),
         kit::StateChunkError::none,
         {{kReverbSize, 81.0f}}},
    };
    for (const Case& c : cases) {
        kit::PluginInstance instance;
        for (uint32_t stop = kFirstStop; stop < kStopsEnd; ++stop)
            instance.setParameterValue(stop, 1.0f);
        instance.setParameterValue(kVolume, 20.0f);
        instance.setParameterValue(kReverbSize, 50.0f);
        instance.setParameterValue(kReverbOn, 0.0f);
        // Built from the values read back after setting them, so the untouched held-notes output
        // is included, and each row then overrides only the parameters it names.
        std::array<float, kParameterCount> expected = valuesOf(instance);
        for (const auto& [index, value] : c.values) expected[index] = value;

        const kit::StateChunkResult result = kit::readStateChunk(instance, c.chunk);
        EXPECT_EQ(result.error, c.error) << c.name << ": " << result.message;
        // A message is present exactly when the read failed.
        EXPECT_EQ(result.ok(), result.message.empty()) << c.name;
        const std::array<float, kParameterCount> values = valuesOf(instance);
        for (uint32_t index = 0; index < kParameterCount; ++index)
            EXPECT_FLOAT_EQ(values[index], expected[index]) << c.name << ", parameter " << index;
    }
}

TEST(StateChunkRead, StringsSpanningReadsRoundTrip) {
    kit::PluginInstance source;
    // Every third stop drawn, pryncypal then retired, and an odd volume and size, so the chunk
    // differs from the defaults in many entries.
    for (uint32_t stop = kFirstStop; stop < kStopsEnd; stop += 3)
        source.setParameterValue(stop, 1.0f);
    source.setParameterValue(kPryncypal, 0.0f);
    source.setParameterValue(kVolume, 5.0f);
    source.setParameterValue(kReverbSize, 77.7f);
    source.setParameterValue(kReverbOn, 0.0f);
    const std::string chunk = kit::writeStateChunk(source);
    // Read sizes that split strings at many points: 24 ends just before the begin marker's NUL and
    // 25 just after it, and 4096 takes the whole chunk in one read.
    for (int32_t readSize : {1, 2, 3, 7, 24, 25, 247, 248, 4096}) {
        kit::PluginInstance target;
        const auto result = kit::readStateChunk(target, chunk, readSize);
        EXPECT_TRUE(result.ok()) << readSize << ": " << result.message;
        // 16 stops plus volume, reverb size and reverb on are the 19 saved pairs.
        EXPECT_EQ(result.appliedCount, 19u) << readSize;
        for (uint32_t index = 0; index < kParameterCount; ++index)
            if (index != kHeldNotes) {
                EXPECT_EQ(target.getParameterValue(index), source.getParameterValue(index))
                    << "read size " << readSize << ", parameter " << index;
            }
        // Writing the loaded state again must give the same bytes, whatever read size split the
        // strings.
        EXPECT_EQ(kit::writeStateChunk(target), chunk) << readSize;
    }
}

TEST(StateChunkRead, StreamErrorIsReturnedAndEarlierValuesStay) {
    kit::PluginInstance instance;
    const std::string chunk = chunkOf(
        {"__dpf_parameters_begin__", "poglos", "80", "glosnosc", "10", "__dpf_parameters_end__"});
    // The first read delivers everything before "glosnosc", so the poglos pair is complete and
    // gets applied; the second read fails with code 2.
    const size_t cut = chunk.find("glosnosc");
    bool first = true;
    const auto result =
        kit::readStateChunk(instance, [&](uint8_t* buffer, int32_t, int32_t* count) {
            if (!first) return 2;
            first = false;
            std::copy_n(chunk.data(), cut, buffer);
            *count = static_cast<int32_t>(cut);
            return 0;
        });
    EXPECT_EQ(result.error, kit::StateChunkError::stream);
    EXPECT_EQ(result.streamCode, 2);
    EXPECT_FLOAT_EQ(instance.getParameterValue(kReverbSize), 80.0f);
    // Volume never arrived and keeps its default of 70.
    EXPECT_FLOAT_EQ(instance.getParameterValue(kVolume), 70.0f);
}

TEST(StateChunkRead, StreamClaimingMoreThanAskedIsNotReadBeyondTheBuffer) {
    kit::PluginInstance instance;
    const std::string chunk = kit::writeStateChunk(instance);
    bool sent = false;
    const auto result =
        kit::readStateChunk(instance, [&](uint8_t* buffer, int32_t capacity, int32_t* count) {
            if (sent) {
                *count = 0;
                return 0;
            }
            sent = true;
            std::copy_n(chunk.data(), std::min<size_t>(chunk.size(), capacity), buffer);
            *count = 1 << 30;
            return 0;
        });
    EXPECT_TRUE(result.ok()) << result.message;
}

// A host under a decimal-comma locale (Polish, say) still writes and reads "33.5".
TEST(StateChunkLocale, DecimalCommaLocaleDoesNotLeakIn) {
    const char* name = "pl_PL.UTF-8";
    // If the system has no pl_PL locale, one is built with localedef into a temporary folder, and
    // LOCPATH points the C library at it.
    if (std::setlocale(LC_ALL, name) == nullptr) {
        const auto directory = std::filesystem::temp_directory_path() / "kantorel-locales";
        std::filesystem::create_directories(directory);
        const std::string command =
            "localedef -i pl_PL -f UTF-8 '" + (directory / name).string() + "' >/dev/null 2>&1";
        // The skip happens only if the build failed and no locale exists there from an earlier
        // run.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(directory / name))
            GTEST_SKIP() << "cannot build the pl_PL locale (package locales missing)";
        setenv("LOCPATH", directory.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 33.5);
    // Confirms that printf-style formatting really uses a comma here, so the test cannot pass
    // trivially under a dot locale.
    ASSERT_STREQ(probe, "33,5") << "the locale does not use a decimal comma";

    kit::PluginInstance instance;
    instance.setParameterValue(kReverbSize, 33.5f);
    const std::string chunk = kit::writeStateChunk(instance);
    kit::PluginInstance target;
    const auto result = kit::readStateChunk(target, chunk);
    // The C locale is restored right after the write and read, so only those two calls run under
    // the comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(chunk.find("poglos\0"s + "33.5" + '\0'), std::string::npos);
    EXPECT_TRUE(result.ok());
    EXPECT_FLOAT_EQ(target.getParameterValue(kReverbSize), 33.5f);
}
