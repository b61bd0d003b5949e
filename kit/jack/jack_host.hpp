// The standalone host adapter: one plug-in instance run as a JACK client, with two audio outputs
// and one MIDI input.
//
// Threads and their parts:
//   [process thread]       JACK's real-time callback: MIDI events into a fixed array, then the
//                          plug-in's run on JACK's own buffers. It never waits, locks or
//                          allocates; a period with more events than the array holds is run in
//                          parts.
//   [notification thread]  JACK's sample-rate and buffer-size callbacks: the plug-in is set up
//                          again there (activation may allocate), while the process callback
//                          outputs silence. The hand-over is two atomic flags (see reconfigure).
//   [any thread]           the shutdown callbacks (jackd calls the one with a reason, PipeWire's
//                          JACK layer the plain one): they only record it and wake the owner.
//   [main thread]          open, activate, connect, close, and the parameter cells through
//                          instance().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plugin.hpp"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace kit::jack {

enum class OpenError : uint8_t {
    none,
    noServer,       // no JACK server answered
    nameTooLong,    // longer than the JACK library takes (jack_client_name_size)
    nameRejected,   // the server refused the client name
    portFailed,     // a port could not be registered
    activateFailed  // the server would not activate the client
};

struct OpenResult {
    OpenError error = OpenError::none;
    std::string message;  // one line for people; empty when ok
    bool ok() const noexcept { return error == OpenError::none; }
};

class JackHost {
public:
    // The most MIDI events handed to one run call; more in a period are run in parts.
    static constexpr uint32_t kEventCapacity = 512;

    JackHost();
    ~JackHost();  // closes the client first, so no callback reaches a half-destroyed host
    JackHost(const JackHost&) = delete;
    JackHost& operator=(const JackHost&) = delete;

    // [main thread] Connects as `clientName` (exactly that name) without starting a server,
    // registers "out_left", "out_right" and "midi_in", and sets up the plug-in at the server's
    // rate and period in real-time processing. Nothing is processed before activate().
    OpenResult open(const std::string& clientName);
    // [main thread] Starts processing.
    OpenResult activate();
    // [main thread] Links the outputs to the first two physical playback ports and every
    // physical MIDI capture port to midi_in. Returns how many links were made.
    int connectPhysicalPorts();
    // [main thread] True when the server has physical audio playback ports.
    bool hasPhysicalPorts() const;
    // [main thread] Deactivates and leaves the server (no-op when not open).
    void close();

    // [any thread] The plug-in's parameter cells; the instance itself is set up only here.
    PluginInstance& instance() noexcept { return *instance_; }
    std::string clientName() const;

    // [any thread] Set once the server shut the client down; the reason is then readable.
    bool serverGone() const noexcept { return serverGone_.load(); }
    std::string shutdownReason() const;
    // [any thread] A descriptor that becomes readable when the server goes away (for poll).
    int wakeDescriptor() const noexcept { return wakePipe_[0]; }

private:
    friend struct JackCallbacks;  // JACK's C callbacks, in the .cpp

    void process(uint32_t frames);                         // [process thread]
    void reconfigure(double sampleRate, uint32_t frames);  // [notification or main thread]
    void reportLatency(bool capture);                      // [notification thread]
    void recordShutdown(const char* reason);               // [any thread]

    std::unique_ptr<PluginInstance> instance_;
    jack_client_t* client_ = nullptr;
    jack_port_t* outputs_[2] = {nullptr, nullptr};
    jack_port_t* midiInput_ = nullptr;
    MidiEvent events_[kEventCapacity];

    // The process callback runs the plug-in only while `paused_` is clear, and holds `inRun_`
    // while it does. The set-up side raises `paused_`, then waits for `inRun_` to drop: with
    // both sequentially consistent, either the callback sees the pause or the set-up side sees
    // it running, never neither.
    std::atomic<bool> paused_{true};
    std::atomic<bool> inRun_{false};
    std::mutex setupMutex_;  // [notification and main threads] one set-up at a time

    std::atomic<bool> serverGone_{false};
    char shutdownReason_[256] = {};
    int wakePipe_[2] = {-1, -1};
};

}  // namespace kit::jack
