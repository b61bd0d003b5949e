// Engine preparation and the per-chunk mix bus.
#include "organ_engine.hpp"

#include <algorithm>

#include "subnormal.hpp"

namespace kantorel {

void prepare(OrganEngine& engine, double sampleRate) {
    engine.sampleRate = sampleRate;
    clear(engine.wavetableCache);
    restart(engine);
    for (int32_t stop = 0; stop < kStopCount; ++stop)
        for (int32_t key = 0; key < 128; ++key) prepareTables(engine, stop, key);
}

void lendWorkers(OrganEngine& engine, RenderWorkers* workers) {
    finishPartitionStep(engine.reverb);
    engine.workers = workers;
    engine.poolSpares.clear();
    engine.poolCosts.clear();
    if (workers == nullptr) return;
    engine.poolSpares.resize(static_cast<size_t>(workers->threadCount()));
    engine.poolCosts.assign(kVoiceCount, 0.0f);
}

void restart(OrganEngine& engine) {
    for (Voice& voice : engine.voices) voice.active = false;
    engine.keyMap = KeyMap{};
    configureOutputDynamics(engine.dynamics, engine.sampleRate);
    restartRoom(engine.reverb, engine.sampleRate);
}

uint32_t latencyFrames(const OrganEngine& engine) {
    return static_cast<uint32_t>(engine.dynamics.stage1.delayLeft.size() +
                                 engine.dynamics.stage2.delayLeft.size());
}

Voice* firstFreeVoice(OrganEngine& engine) {
    for (Voice& voice : engine.voices)
        if (!voice.active) return &voice;
    return nullptr;
}

namespace {

// Offline, the partition step that the chunk's last sample ends can run on a worker while this
// thread renders the next chunk's voices (on its own: the worker is busy), rather than split by
// channel within the mix. That pays while neither takes much longer than the other: with very
// few voices the split step is sooner done, and with many the voices gain more from sharing the
// threads. Measured on 2 cores, by sounding voices against the room's partitions: 32, 64 and 128
// against 276 (room 33) ran 1.14, 1.4 and 1.3 times as fast alongside, 256 against 609 (room 100)
// 1.1 times; 4 and 256 against 276, and 128 against 609, about as fast; 499 against 276 and 609
// 1.3 and 1.1 times slower.
bool stepAlongsideVoices(const OrganEngine& engine) {
    if (engine.workers == nullptr || engine.workers->threadCount() < 2) return false;
    int sounding = 0;
    for (const Voice& voice : engine.voices) sounding += voice.active ? 1 : 0;
    const int32_t partitions = engine.reverb.partitionCount;
    return 20 * sounding > partitions && 5 * sounding < 3 * partitions;
}

template <bool Reference>
void renderChunks(OrganEngine& engine, float* left, float* right, uint32_t frames,
                  void (*afterVoices)(void*) = nullptr, void* context = nullptr) {
    ConvolutionReverb& room = engine.reverb;
    float* dryLeft = engine.dryLeft.data();
    float* dryRight = engine.dryRight.data();
    float* send = engine.sendBuffer.data();
    while (frames > 0) {
        const int n = static_cast<int>(std::min<uint32_t>(frames, kChunkFrames));
        std::fill(dryLeft, dryLeft + n, 0.0f);
        std::fill(dryRight, dryRight + n, 0.0f);
        std::fill(send, send + n, 0.0f);

        if (Reference) {
            for (Voice& voice : engine.voices)
                if (voice.active) renderVoiceReference(voice, dryLeft, dryRight, send, n);
        } else {
            if (engine.workers != nullptr)
                renderVoicePool(engine.voices.data(), kVoiceCount, dryLeft, dryRight, send, n,
                                engine.poolScratch.data(),
                                room.stepInBackground != nullptr ? nullptr : engine.workers,
                                engine.poolSpares.data(), engine.poolCosts.data());
            else
                renderVoicePool(engine.voices.data(), kVoiceCount, dryLeft, dryRight, send, n,
                                engine.poolScratch.data());
        }
        if (afterVoices != nullptr) afterVoices(context);

        finishPartitionStep(room);
        const float gain = engine.volume * 0.9f;
        const bool roomRuns = room.enabled && hasImpulseResponse(room);
        const float dryGain = room.dryGain;
        const bool alongside = roomRuns && stepAlongsideVoices(engine);
        for (int i = 0; i < n; ++i) {
            WetPair wet;
            if (roomRuns)
                wet = processSample(room, send[i], engine.workers, alongside && i == n - 1);
            StereoSample mix{dryLeft[i] * dryGain + wet.left, dryRight[i] * dryGain + wet.right};
            mix = process(engine.dynamics.stage1, mix.left, mix.right);
            mix = process(engine.dynamics.stage2, mix.left * gain, mix.right * gain);
            left[i] = flushSubnormal(mix.left);
            right[i] = flushSubnormal(mix.right);
        }
        left += n;
        right += n;
        frames -= static_cast<uint32_t>(n);
    }
}

}  // namespace

void render(OrganEngine& engine, float* left, float* right, uint32_t frames) {
    renderChunks<false>(engine, left, right, frames);
}

void renderObserved(OrganEngine& engine, float* left, float* right, uint32_t frames,
                    void (*afterVoices)(void* context), void* context) {
    renderChunks<false>(engine, left, right, frames, afterVoices, context);
}

void renderReference(OrganEngine& engine, float* left, float* right, uint32_t frames) {
    renderChunks<true>(engine, left, right, frames);
}

}  // namespace kantorel
