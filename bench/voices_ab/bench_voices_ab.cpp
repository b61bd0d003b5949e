// Two builds of the engine side by side in one process (each a shared library from build-shim):
// the same workloads, rendered in alternating chunks, each chunk timed in the thread's CPU time;
// the figure is the median of the paired ratios, new over old, so that what the shared machine
// does to one chunk it does about as much to its pair.
//
// Usage: bench_voices_ab OLD.so NEW.so [ROUNDS]
// Prints, per workload (held, moving; room off; 48 kHz, 512 frames) and lane width (1, 4, 8):
// the median ratio of CPU time new / old, and each build's median ns per sounding voice-sample.
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Build {
    void* library = nullptr;
    void* (*make)(int moving, int roomOn) = nullptr;
    void (*render)(void* workload, int lanes, int blocks, int frames) = nullptr;
    int (*voices)(void* workload) = nullptr;
    int (*lanes)() = nullptr;
    void (*free)(void* workload) = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) std::fprintf(stderr, "bench_voices_ab: %s missing\n", name);
    return function != nullptr;
}

bool load(std::string path, Build& build) {
    // A bare name is a file here, not a library to look for on the search path.
    if (path.find('/') == std::string::npos) path = "./" + path;
    // Each library binds its own engine, not the other's.
    build.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (build.library == nullptr) {
        std::fprintf(stderr, "bench_voices_ab: %s\n", dlerror());
        return false;
    }
    return bind(build.library, "kantorelAbMake", build.make) &&
           bind(build.library, "kantorelAbRender", build.render) &&
           bind(build.library, "kantorelAbVoices", build.voices) &&
           bind(build.library, "kantorelAbLanes", build.lanes) &&
           bind(build.library, "kantorelAbFree", build.free);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

constexpr int kFrames = 512;
constexpr int kBlocksPerChunk = 24;  // about 0.26 s of audio

// One chunk of a build's workload: CPU seconds, and ns per sounding voice-sample.
double chunk(const Build& build, void* workload, int lanes, double& nsPerVoiceSample) {
    const int voices = build.voices(workload);
    const double start = threadSeconds();
    build.render(workload, lanes, kBlocksPerChunk, kFrames);
    const double seconds = threadSeconds() - start;
    const int after = build.voices(workload);
    const double samples = 0.5 * (voices + after) * kBlocksPerChunk * kFrames;
    nsPerVoiceSample = samples > 0.0 ? 1e9 * seconds / samples : 0.0;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_voices_ab OLD.so NEW.so [ROUNDS]\n");
        return 2;
    }
    Build builds[2];
    if (!load(argv[1], builds[0]) || !load(argv[2], builds[1])) return 2;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    const int widest = std::min(builds[0].lanes(), builds[1].lanes());
    std::printf("%-7s %5s %14s %16s %16s %12s %12s\n", "work", "lanes", "new/old (CPU)",
                "old ns/voice-smp", "new ns/voice-smp", "old x rt", "new x rt");
    for (const int moving : {0, 1}) {
        for (const int lanes : {1, 4, 8}) {
            if (lanes > widest) continue;
            void* workloads[2] = {builds[0].make(moving, 0), builds[1].make(moving, 0)};
            std::vector<double> ratios, ns[2], seconds[2];
            for (int round = 0; round < rounds; ++round) {
                double taken[2];
                // Alternate which build goes first.
                for (int turn = 0; turn < 2; ++turn) {
                    const int which = (round + turn) % 2;
                    double perVoice = 0.0;
                    taken[which] = chunk(builds[which], workloads[which], lanes, perVoice);
                    ns[which].push_back(perVoice);
                    seconds[which].push_back(taken[which]);
                }
                ratios.push_back(taken[1] / taken[0]);
            }
            const double audioSeconds = static_cast<double>(kBlocksPerChunk * kFrames) / 48000.0;
            std::printf("%-7s %5d %14.3f %16.2f %16.2f %12.2f %12.2f\n", moving ? "moving" : "held",
                        lanes, median(ratios), median(ns[0]), median(ns[1]),
                        audioSeconds / median(seconds[0]), audioSeconds / median(seconds[1]));
            std::fflush(stdout);
            builds[0].free(workloads[0]);
            builds[1].free(workloads[1]);
        }
    }
    return 0;
}
