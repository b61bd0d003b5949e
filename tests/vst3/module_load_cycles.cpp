// Loads and unloads the built module again and again, as a host's plug-in scanner does: each
// cycle opens it, calls its entry point and factory, makes one instance in every other cycle,
// processes a block, and closes it all again. Run under valgrind by module_load_cycles_test.sh,
// which fails on any memory the cycles leave behind.
//   usage: module_load_cycles MODULE [CYCLES]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vst3/host/vst3_test_host.hpp"

using namespace vst3_test;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: module_load_cycles MODULE [CYCLES]\n");
        return 2;
    }
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 10;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Module module(argv[1]);
        if (!module.ok()) {
            std::fprintf(stderr, "cycle %d: %s\n", cycle, module.error().c_str());
            return 1;
        }
        if (cycle % 2 == 1) {
            Ref<HostApplication> host(new HostApplication());
            Ref<ComponentHandler> handler(new ComponentHandler());
            Instance instance(module, host.get, handler.get);
            if (!instance.ok()) {
                std::fprintf(stderr, "cycle %d: no instance\n", cycle);
                return 1;
            }
            ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
            instance.processor->setupProcessing(setup);
            instance.component->setActive(true);
            instance.processor->setProcessing(true);
            std::vector<float> left(256), right(256);
            Ref<EventList> events(new EventList());
            events.get->noteOn(0, 60);
            processBlock(instance.processor, left.data(), right.data(), 256, nullptr, nullptr,
                         events.get);
            instance.processor->setProcessing(false);
            instance.component->setActive(false);
        }
    }
    return 0;
}
