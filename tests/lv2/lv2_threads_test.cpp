// The LV2 adapter's threads, built with the thread sanitizer: the audio thread runs blocks and
// switches between real-time and offline processing as the freewheel port says, the host's
// worker thread sets the instance up for real time again meanwhile, and a third thread saves the
// state throughout. Any unsynchronised access between them fails the run.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parameters.hpp"
#include "plugin_adapter.hpp"
#include "port_layout.hpp"

namespace {

using namespace kit::lv2;

std::mutex idsMutex;
std::map<std::string, LV2_URID> ids;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    std::lock_guard<std::mutex> lock(idsMutex);
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}

// A host's worker: requests from run are done on a thread of their own, responses go back to
// the audio thread before its next run.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<uint8_t>> requests, responses;
    bool stopping = false;
    PluginAdapter* adapter = nullptr;
    std::atomic<int> done{0};

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data) {
        auto* self = static_cast<Worker*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->requests.emplace_back(bytes, bytes + size);
        self->wake.notify_one();
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data) {
        auto* self = static_cast<Worker*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !requests.empty(); });
            if (stopping) return;
            std::vector<uint8_t> request = std::move(requests.front());
            requests.pop_front();
            lock.unlock();
            adapter->work(respond, this, static_cast<uint32_t>(request.size()), request.data());
            done.fetch_add(1);
            lock.lock();
        }
    }
    void deliver() {
        std::deque<std::vector<uint8_t>> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(responses);
        }
        for (const auto& response : ready)
            adapter->workResponse(static_cast<uint32_t>(response.size()), response.data());
    }
};

TEST(Lv2Threads, FreewheelSwitchesWorkerAndSavesRunTogetherWithoutARace) {
    LV2_URID_Map map{nullptr, mapUri};
    Worker worker;
    LV2_Worker_Schedule schedule{&worker, Worker::schedule};
    const LV2_Feature mapFeature{LV2_URID__map, &map},
        scheduleFeature{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[] = {&mapFeature, &scheduleFeature, nullptr};
    std::string error;
    auto adapter = PluginAdapter::create(48000.0, features, error);
    ASSERT_NE(adapter, nullptr) << error;
    worker.adapter = adapter.get();

    std::vector<float> controls(parameterPort(kantorel::kParameterCount), 0.0f);
    for (const kantorel::ParameterSpec& row : kantorel::kParameterTable)
        controls[parameterPort(row.index)] = row.defaultValue;
    for (uint32_t port = kPortLatency; port < controls.size(); ++port)
        adapter->connectPort(port, &controls[port]);
    std::vector<float> left(256), right(256);
    adapter->connectPort(kPortAudioLeft, left.data());
    adapter->connectPort(kPortAudioRight, right.data());
    alignas(8) uint8_t atoms[256] = {};
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms);
    sequence->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
    const LV2_URID midi = mapUri(nullptr, LV2_MIDI__MidiEvent);
    adapter->connectPort(kPortMidiIn, sequence);
    adapter->activate();

    std::thread workerThread([&] { worker.loop(); });
    std::atomic<bool> finished{false};
    std::atomic<long> saves{0};
    std::thread saver([&] {
        while (!finished.load()) {
            std::string chunk;
            adapter->save(
                [](LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t,
                   uint32_t) {
                    static_cast<std::string*>(handle)->assign(static_cast<const char*>(value),
                                                              size);
                    return LV2_STATE_SUCCESS;
                },
                &chunk);
            if (!chunk.empty()) saves.fetch_add(1);
        }
    });

    // Notes and the volume all along; freewheeling twice for 20 blocks, each time followed by
    // real-time blocks until the worker has set the instance up again (slow under the sanitizer)
    // and a few more.
    int block = 0;
    const auto runBlock = [&](bool freewheel) {
        controls[kPortFreewheel] = freewheel ? 1.0f : 0.0f;
        controls[parameterPort(kantorel::kParameterVolume)] = static_cast<float>(30 + block % 50);
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body = {0, 0};
        LV2_Atom_Event header{};
        header.time.frames = block % 256;
        header.body = {3, midi};
        const uint8_t message[3] = {static_cast<uint8_t>(block % 2 ? 0x80 : 0x90),
                                    static_cast<uint8_t>(48 + block % 12), 100};
        std::memcpy(atoms + sizeof(LV2_Atom) + sequence->atom.size, &header, sizeof header);
        std::memcpy(atoms + sizeof(LV2_Atom) + sequence->atom.size + sizeof header, message, 3);
        sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
        worker.deliver();
        adapter->run(256);
        ++block;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a period's pace
    };
    for (int round = 1; round <= 2; ++round) {
        for (int count = 0; count < 20; ++count) runBlock(true);
        for (int count = 0; count < 4000 && worker.done.load() < round; ++count) runBlock(false);
        for (int count = 0; count < 5; ++count) runBlock(false);
    }
    finished.store(true);
    saver.join();
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.stopping = true;
        worker.wake.notify_one();
    }
    workerThread.join();
    EXPECT_EQ(worker.done.load(), 2);  // back to real time twice, on the worker
    EXPECT_GT(saves.load(), 0);
    adapter->deactivate();
}

}  // namespace
