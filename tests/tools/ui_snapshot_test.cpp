// kantorel-snapshot: its options, its atomic PNG writing and its exit codes.
#include "kantorel_snapshot.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kantorel::snapshot::Options;
using kantorel::snapshot::parseOptions;

// Two parses share one Options object: the first checks a full command line, the second only that
// "--help" sets the help flag.
TEST(SnapshotOptions, GoodCommandLines) {
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions({"-o", "a.png", "--scale", "2", "--set", "glosnosc=40", "--set",
                              "grajace=3", "--set", "poglos_wl=0", "--set", "flet2=1"},
                             options, error))
        << error;
    EXPECT_EQ(options.outputPath, "a.png");
    EXPECT_EQ(options.scaleFactor, 2.0);
    // The pairs keep the order the "--set" options were given (indices 16, 17, 19, 15), not index
    // order, and each value is stored as a float.
    const std::vector<std::pair<uint32_t, float>> expected = {
        {16, 40.0f}, {17, 3.0f}, {19, 0.0f}, {15, 1.0f}};
    EXPECT_EQ(options.values, expected);
    ASSERT_TRUE(parseOptions({"--help"}, options, error));
    EXPECT_TRUE(options.help);
}

TEST(SnapshotOptions, BadCommandLinesGiveOneLineThatNamesTheProblem) {
    struct Case {
        std::vector<std::string> arguments;
        const char* mentions;
    };
    // Each case pairs a rejected command line with a piece of text its error message must contain;
    // an empty command line must name the missing "-o".
    const std::vector<Case> cases = {
        {{}, "-o"},
        {{"-o"}, "needs a value"},
        {{"-o", ""}, "empty"},
        {{"-o", "a.png", "--scale", "0"}, "'0'"},
        // A factor below 1 would be ignored: the editor never draws smaller than 720 x 340.
        {{"-o", "a.png", "--scale", "0.5"}, "from 1 to 16, not '0.5'"},
        {{"-o", "a.png", "--scale", "nan"}, "'nan'"},
        {{"-o", "a.png", "--scale", "17"}, "'17'"},
        {{"-o", "a.png", "--scale", "2x"}, "'2x'"},
        {{"-o", "a.png", "--set", "glosnosc"}, "SYMBOL=VALUE"},
        {{"-o", "a.png", "--set", "organy=1"}, "'organy'"},
        {{"-o", "a.png", "--set", "glosnosc=abc"}, "'abc'"},
        {{"-o", "a.png", "--set", "glosnosc=inf"}, "'inf'"},
        {{"-o", "a.png", "--verbose"}, "'--verbose'"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseOptions(c.arguments, options, error)) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // The error must fit on one line: it holds no newline at all.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

class SnapshotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder's name gives test runs in different processes folders of
        // their own.
        directory = std::filesystem::temp_directory_path() /
                    ("kantorel-snapshot-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::filesystem::path directory;
};

TEST_F(SnapshotFiles, ToolWritesAWholeImageOrNothing) {
    const std::string tool = KANTOREL_SNAPSHOT_EXE;
    const auto image = directory / "editor.png";
    // With "--scale 2" the 720 x 340 editor is drawn at 1440 x 680, which the PNG read back must
    // match.
    const std::string good = tool + " -o " + image.string() + " --scale 2 --set grajace=1";
    ASSERT_EQ(std::system(good.c_str()), 0);
    cairo_surface_t* png = cairo_image_surface_create_from_png(image.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1440);
    EXPECT_EQ(cairo_image_surface_get_height(png), 680);
    cairo_surface_destroy(png);

    // A bad option: exit code 2, one line on stderr, the earlier image untouched.
    const auto before = std::filesystem::file_size(image);
    const auto errors = directory / "stderr.txt";
    // stderr goes to a file in the test folder so its lines can be counted below.
    const std::string bad =
        tool + " -o " + image.string() + " --set glosnosc=x 2>" + errors.string();
    const int status = std::system(bad.c_str());
    // std::system returns a wait status; the exit code is read only after a normal exit is
    // confirmed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(errors);
    std::string first, second;
    std::getline(in, first);
    EXPECT_NE(first.find("kantorel-snapshot: "), std::string::npos);
    // A failing second getline means stderr held exactly the one line read above.
    EXPECT_FALSE(std::getline(in, second));
    EXPECT_EQ(std::filesystem::file_size(image), before);

    // A place that cannot be written: exit code 2, as for every other error, and no stray
    // temporary file.
    const std::string unwritable =
        tool + " -o " + (directory / "missing" / "x.png").string() + " 2>/dev/null";
    const int failed = std::system(unwritable.c_str());
    ASSERT_TRUE(WIFEXITED(failed));
    EXPECT_EQ(WEXITSTATUS(failed), 2);
    // Only the two files made earlier may be in the folder; any further entry would be a file left
    // behind by the failed run.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "editor.png and stderr.txt only";
}

}  // namespace
