// The Windows module seen from Linux: its audio under wine against the Linux module's, and its
// editor window under wine and Xvfb against the editor drawn here with cairo.
//
// The Windows programs (built by cross_build.sh) run under wine with the prefix that the
// wine_prefix fixture made; WINEPREFIX and the program paths come from the test's environment,
// and KANTOREL_WIN_MODULE, when set, names another module than the built one as wine sees it
// (the package tests: the module the installer put down).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clap/clap_render_scenario.hpp"
#include "kantorel_snapshot.hpp"
#include "render_scenario.hpp"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The Windows build's files as wine sees them (drive Z: is the Unix root).
std::string windowsPath(const std::string& path) { return "Z:" + path; }

std::string windowsModule() {
    const std::string chosen = environment("KANTOREL_WIN_MODULE");
    if (!chosen.empty()) return chosen;
    return windowsPath(environment("KANTOREL_WIN_BUILD") +
                       "/Kantorel.vst3/Contents/x86_64-win/Kantorel.vst3");
}

std::string windowsProgram(const char* name) {
    return environment("KANTOREL_WIN_BUILD") + "/tests/win/" + name;
}

std::filesystem::path scratchDirectory(const char* name) {
    const auto directory = std::filesystem::temp_directory_path() /
                           (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    return directory;
}

}  // namespace

namespace {

// Runs a Windows scenario program under wine on a module (as wine names it) and reads the
// samples it wrote.
std::vector<float> windowsScenario(const char* program, const std::string& module) {
    const auto directory = scratchDirectory("kantorel-win-audio");
    const auto rawPath = directory / "scenario.raw";
    const std::string command = "wine '" + windowsProgram(program) + "' '" + module + "' '" +
                                windowsPath(rawPath.string()) + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(rawPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::filesystem::remove_all(directory);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The two renders sample for sample: every sample bit-identical.
void expectSameBits(const std::vector<float>& windows, const std::vector<float>& linux) {
    ASSERT_EQ(windows.size(), linux.size());
    size_t identical = 0, worstIndex = 0, firstDifference = linux.size();
    double worst = 0.0, peak = 0.0;
    for (size_t index = 0; index < linux.size(); ++index) {
        ASSERT_TRUE(std::isfinite(windows[index])) << "sample " << index;
        if (std::memcmp(&windows[index], &linux[index], sizeof(float)) == 0)
            ++identical;
        else if (firstDifference == linux.size())
            firstDifference = index;
        const double difference = std::fabs(static_cast<double>(windows[index]) - linux[index]);
        if (difference > worst) {
            worst = difference;
            worstIndex = index;
        }
        peak = std::max(peak, std::fabs(static_cast<double>(linux[index])));
    }
    std::printf(
        "%zu of %zu samples bit-identical; first difference at sample %zu, largest %.3g at %zu\n",
        identical, linux.size(), firstDifference, worst, worstIndex);
    ::testing::Test::RecordProperty("identical_samples", static_cast<int>(identical));
    ::testing::Test::RecordProperty("samples", static_cast<int>(linux.size()));
    EXPECT_EQ(identical, linux.size()) << "first difference at sample " << firstDifference;
    EXPECT_GT(peak, 0.01);  // the comparison was not of silence
}

}  // namespace

// The same scenario through the Windows module under wine and the Linux module here: the same
// samples, bit for bit (the engine takes no elementary function from the platform's library).
TEST(WindowsModule, AudioUnderWineMatchesTheLinuxModule) {
    const std::vector<float> windows = windowsScenario("render-scenario.exe", windowsModule());
    vst3_test::Module module(KANTOREL_VST3_BINARY);
    std::string error;
    const std::vector<float> linux = vst3_test::renderScenario(module, error);
    ASSERT_FALSE(linux.empty()) << error;
    expectSameBits(windows, linux);
}

// The CLAP scenario through the Windows Kantorel.clap under wine, loaded by the same test host
// cross-built, and through the Linux module here: the same bits.
TEST(WindowsModule, ClapAudioUnderWineMatchesTheLinuxModule) {
    const std::vector<float> windows =
        windowsScenario("clap-render-scenario.exe",
                        windowsPath(environment("KANTOREL_WIN_BUILD") + "/Kantorel.clap"));
    clap_test::Module module(KANTOREL_CLAP_BINARY);
    std::string error;
    const std::vector<float> linux = clap_test::renderClapScenario(module, error);
    ASSERT_FALSE(linux.empty()) << error;
    expectSameBits(windows, linux);
}

namespace {

struct Rgb {
    int red, green, blue;
};

Rgb referencePixel(const unsigned char* data, int stride, int x, int y) {
    uint32_t pixel;
    std::memcpy(&pixel, data + y * stride + x * 4, 4);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

int channelDistance(const Rgb& a, const Rgb& b) {
    return std::max(
        {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Writes what the screen showed, for a look after a failure.
void saveScreen(XImage* image, int width, int height, const std::filesystem::path& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
            std::memcpy(data + y * stride + x * 4, &pixel, 4);
        }
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

}  // namespace

// The editor in a Windows window under wine: the host program checks the view, its window class,
// mouse and scale from inside; here the screen is read back and compared with the Linux
// picture, pixel by pixel, away from the edges of text and shapes (where two rasterisers may
// place a smooth edge differently).
namespace {

// Runs a Windows editor host program (`program` MODULE STOPFILE) under wine, reads the screen
// once it says "shown", and compares it with the editor drawn here.
void editorUnderWineShowsThePanel(const char* program, const std::string& module) {
    const char* displayName = std::getenv("DISPLAY");
    ASSERT_NE(displayName, nullptr) << "run under xvfb-run";
    const auto directory = scratchDirectory("kantorel-win-editor");
    const auto stopFile = directory / "stop";
    const std::string command = "wine '" + windowsProgram(program) + "' '" + module + "' '" +
                                windowsPath(stopFile.string()) + "' 2>&1";
    std::FILE* host = popen(command.c_str(), "r");
    ASSERT_NE(host, nullptr);
    std::string transcript;
    char line[512];
    bool shown = false;
    while (!shown && std::fgets(line, sizeof line, host) != nullptr) {
        transcript += line;
        shown = std::strncmp(line, "shown ", 6) == 0;
    }

    XImage* screen = nullptr;
    constexpr int kWidth = 720, kHeight = 340;
    if (shown) {
        Display* display = XOpenDisplay(nullptr);
        if (display != nullptr) {
            screen = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight,
                               AllPlanes, ZPixmap);
            XCloseDisplay(display);
        }
    }
    std::ofstream(stopFile) << "stop\n";
    while (std::fgets(line, sizeof line, host) != nullptr) transcript += line;
    const int status = pclose(host);
    EXPECT_TRUE(shown) << transcript;
    EXPECT_EQ(status, 0) << transcript;
    EXPECT_NE(transcript.find("all passed"), std::string::npos) << transcript;
    ASSERT_NE(screen, nullptr) << "the screen could not be read";

    // The reference: the editor with the values the host program changed while it was open
    // (volume 40, three keys held, the room off), drawn by the Linux canvas.
    cairo_surface_t* reference =
        kantorel::snapshot::drawEditor(1.0, {{16, 40.0f}, {17, 3.0f}, {19, 0.0f}});
    ASSERT_EQ(cairo_image_surface_get_width(reference), kWidth);
    cairo_surface_flush(reference);
    const unsigned char* data = cairo_image_surface_get_data(reference);
    const int stride = cairo_image_surface_get_stride(reference);

    constexpr int kEdgeContrast = 24;  // a neighbour this different marks an edge
    constexpr int kTolerance = 10;     // per colour channel, out of 255
    int compared = 0, mismatched = 0, worst = 0;
    for (int y = 1; y < kHeight - 1; ++y)
        for (int x = 1; x < kWidth - 1; ++x) {
            const Rgb expected = referencePixel(data, stride, x, y);
            int contrast = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    contrast = std::max(
                        contrast,
                        channelDistance(expected, referencePixel(data, stride, x + dx, y + dy)));
            if (contrast > kEdgeContrast) continue;
            const auto pixel = static_cast<uint32_t>(XGetPixel(screen, x, y));
            const Rgb shownPixel{static_cast<int>((pixel >> 16) & 0xFF),
                                 static_cast<int>((pixel >> 8) & 0xFF),
                                 static_cast<int>(pixel & 0xFF)};
            const int distance = channelDistance(expected, shownPixel);
            ++compared;
            worst = std::max(worst, distance);
            if (distance > kTolerance) ++mismatched;
        }
    std::printf(
        "editor under wine: %d pixels compared away from edges, %d beyond %d/255 "
        "(largest difference %d)\n",
        compared, mismatched, kTolerance, worst);
    if (mismatched > 0) {
        saveScreen(screen, kWidth, kHeight, directory / "wine-screen.png");
        cairo_surface_write_to_png(reference, (directory / "linux-reference.png").c_str());
        std::printf("screen and reference saved in %s\n", directory.c_str());
    } else {
        std::filesystem::remove_all(directory);
    }
    EXPECT_GT(compared, kWidth * kHeight * 3 / 4);
    // A few stray pixels are allowed where thin strokes meet gradients; a missing or misplaced
    // element changes thousands.
    EXPECT_LE(mismatched, compared / 500);
    cairo_surface_destroy(reference);
    XDestroyImage(screen);
}

}  // namespace

TEST(WindowsModule, EditorWindowUnderWineShowsThePanel) {
    editorUnderWineShowsThePanel("editor-window-host.exe", windowsModule());
}

// The CLAP module's editor in a Windows host window under wine: the same panel.
TEST(WindowsModule, ClapEditorWindowUnderWineShowsThePanel) {
    editorUnderWineShowsThePanel("clap-editor-window-host.exe",
                                 windowsPath(environment("KANTOREL_WIN_BUILD") + "/Kantorel.clap"));
}
