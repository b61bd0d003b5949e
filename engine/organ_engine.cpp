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
                                engine.poolScratch.data(), engine.workers, engine.poolSpares.data(),
                                engine.poolCosts.data());
            else
                renderVoicePool(engine.voices.data(), kVoiceCount, dryLeft, dryRight, send, n,
                                engine.poolScratch.data());
        }
        if (afterVoices != nullptr) afterVoices(context);

        const float gain = engine.volume * 0.9f;
        const bool roomRuns = room.enabled && hasImpulseResponse(room);
        const float dryGain = room.dryGain;
        for (int i = 0; i < n; ++i) {
            WetPair wet;
            if (roomRuns) wet = processSample(room, send[i], engine.workers);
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
