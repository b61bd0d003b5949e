// Whole renders of every stop with the engine's own maths against the same renders with the
// standard library's (a second build of the engine, run as its own program): within 1e-6.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stop_renders.hpp"

namespace kantorel {
namespace {

TEST(EngineMathsRender, EveryStopWithinOneMillionthOfTheStandardLibrary) {
    const std::string path = ::testing::TempDir() + "kantorel_std_maths_renders.raw";
    // The path is wrapped in single quotes for the shell; the other build is expected to write
    // every stop's render, one after another, into that file.
    const std::string command = std::string(KANTOREL_STD_MATHS_RENDER_EXE) + " '" + path + "'";
    // Any non-zero status stops the test before the file is opened.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;

    float overall = 0.0f;
    for (int stop = 0; stop < kStopCount; ++stop) {
        const std::vector<float> ours = testing_support::renderStop(stop);
        std::vector<float> standard(ours.size());
        // Reads exactly as many floats as our render of this stop holds; a short read means the
        // two builds disagree on length or stop count.
        ASSERT_EQ(std::fread(standard.data(), sizeof(float), standard.size(), file),
                  standard.size())
            << "stop " << stop;
        float worst = 0.0f, peak = 0.0f;
        size_t worstAt = 0, identical = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // The bound is on the absolute difference, not relative to the sample's size.
            const float difference = std::fabs(ours[i] - standard[i]);
            if (difference > worst) {
                worst = difference;
                worstAt = i;
            }
            identical += ours[i] == standard[i] ? 1 : 0;
            peak = std::max(peak, std::fabs(standard[i]));
        }
        std::printf("stop %2d: peak %.3f, max difference %.3g at %zu, %.1f %% identical\n", stop,
                    peak, worst, worstAt, 100.0 * identical / ours.size());
        // Without this check, a silent stop in both builds would pass the difference bound
        // trivially.
        EXPECT_GT(peak, 0.001f) << "stop " << stop << " is silent";
        EXPECT_LE(worst, 1e-6f) << "stop " << stop << " at sample " << worstAt;
        overall = std::max(overall, worst);
    }
    std::fclose(file);
    std::remove(path.c_str());
    std::printf("all stops: max difference %.3g\n", overall);
}

}  // namespace
}  // namespace kantorel
