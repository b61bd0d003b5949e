// clap-render-scenario MODULE OUTPUT: renders the CLAP comparison scenario through MODULE and
// writes the samples to OUTPUT as raw little-endian 32-bit floats, interleaved stereo. Run under
// wine with the Windows module; the Linux test reads the file.
#include <cstdio>
#include <string>

#include "clap/clap_render_scenario.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: clap-render-scenario MODULE OUTPUT\n");
        return 2;
    }
    clap_test::Module module(argv[1]);
    std::string error;
    const std::vector<float> samples = clap_test::renderClapScenario(module, error);
    if (samples.empty()) {
        std::fprintf(stderr, "clap-render-scenario: %s\n", error.c_str());
        return 1;
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr ||
        std::fwrite(samples.data(), sizeof(float), samples.size(), file) != samples.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "clap-render-scenario: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
