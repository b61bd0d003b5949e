// Writes every stop's comparison render (see stop_renders.hpp), stop by stop, as raw floats to the
// file named by its argument. Linked with the engine built on the standard maths library.
#include <cstdio>

#include "stop_renders.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (int stop = 0; stop < kantorel::kStopCount; ++stop) {
        const std::vector<float> samples = kantorel::testing_support::renderStop(stop);
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), file) != samples.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
