// The build's Turtle generator: writes manifest.ttl and <name>.ttl into the bundle folder from the
// plug-in itself (its identity and parameter records), so the bundle can never describe another
// plug-in than the binary beside it.
//   usage: kantorel_lv2_turtle BUNDLE_FOLDER PLUGIN_BINARY EDITOR_BINARY PLUGIN_TURTLE
// (the file names inside the bundle are the build's).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugin.hpp"
#include "turtle.hpp"

namespace {

// Written whole under a temporary name, then renamed: a failed build leaves no half a file.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BUNDLE_FOLDER PLUGIN_BINARY EDITOR_BINARY PLUGIN_TURTLE\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    kit::lv2::BundleNames names;
    names.pluginBinary = argv[2];
    names.editorBinary = argv[3];
    names.pluginTurtle = argv[4];

    const kit::PluginInstance instance;
    const auto problems = kit::lv2::portProblems(instance);
    for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
    if (!problems.empty()) return 1;

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!writeFile(folder / "manifest.ttl", kit::lv2::manifestTurtle(names)) ||
        !writeFile(folder / names.pluginTurtle, kit::lv2::pluginTurtle(instance))) {
        std::fprintf(stderr, "cannot write the Turtle files into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
