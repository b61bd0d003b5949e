// One build of the engine behind a small C interface, so that two builds (an older commit's and
// today's) can be loaded side by side into one process by bench_voices_ab. Built into a shared
// library with the engine's sources by build-shim.
#include "engine_workload.hpp"
#include "vector_width.hpp"

using kantorel::bench::Workload;

extern "C" {

// A workload (moving or held) at 48 kHz with the room on or off, warmed up for one second.
__attribute__((visibility("default"))) void* kantorelAbMake(int moving, int roomOn) {
    auto* workload = new Workload(moving != 0, 48000.0, roomOn != 0);
    float left[512], right[512];
    for (int b = 0; b < 48000 / 512; ++b) workload->block(left, right, 512);
    return workload;
}

// Renders `blocks` blocks of `frames` (at most 4096) with the lane loops capped at `lanes`.
__attribute__((visibility("default"))) void kantorelAbRender(void* workload, int lanes, int blocks,
                                                             int frames) {
    kantorel::limitVectorLanes(lanes);
    float left[4096], right[4096];
    for (int b = 0; b < blocks; ++b)
        static_cast<Workload*>(workload)->block(left, right, static_cast<uint32_t>(frames));
    kantorel::limitVectorLanes(8);
}

// The voices sounding now.
__attribute__((visibility("default"))) int kantorelAbVoices(void* workload) {
    int count = 0;
    for (const kantorel::Voice& voice : static_cast<Workload*>(workload)->engine->voices)
        count += voice.active ? 1 : 0;
    return count;
}

// The lane width the processor runs (8, 4 or 1).
__attribute__((visibility("default"))) int kantorelAbLanes() { return kantorel::vectorLanes(); }

__attribute__((visibility("default"))) void kantorelAbFree(void* workload) {
    delete static_cast<Workload*>(workload);
}
}
