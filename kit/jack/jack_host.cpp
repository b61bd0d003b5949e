// The standalone host adapter on JACK. One process callback, in this order:
//   1. if a set-up is under way (paused), both outputs are silence and nothing else happens;
//   2. the period's MIDI events are copied into the fixed array with their frames, at most
//      kEventCapacity at a time; when more remain, the part ends at the next event's frame;
//   3. the plug-in runs each part on JACK's own output buffers (the same run the VST3
//      component calls), offset to the part's first frame.
#include "jack_host.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace kit::jack {

namespace {

constexpr const char* kPortNames[2] = {"out_left", "out_right"};
constexpr const char* kMidiPortName = "midi_in";

// libjack prints its own messages ("Cannot connect to server socket ..."); ours say it once.
void quietJack(const char*) {}

}  // namespace

struct JackCallbacks {
    static int process(jack_nframes_t frames, void* self) {
        static_cast<JackHost*>(self)->process(frames);
        return 0;
    }
    static int sampleRate(jack_nframes_t rate, void* self) {
        auto* host = static_cast<JackHost*>(self);
        host->reconfigure(static_cast<double>(rate), host->instance_->getBufferSize());
        return 0;
    }
    static int bufferSize(jack_nframes_t frames, void* self) {
        auto* host = static_cast<JackHost*>(self);
        host->reconfigure(host->instance_->getSampleRate(), frames);
        return 0;
    }
    static void latency(jack_latency_callback_mode_t mode, void* self) {
        static_cast<JackHost*>(self)->reportLatency(mode == JackCaptureLatency);
    }
    static void shutdown(jack_status_t, const char* reason, void* self) {
        static_cast<JackHost*>(self)->recordShutdown(reason);
    }
    static void plainShutdown(void* self) {
        static_cast<JackHost*>(self)->recordShutdown("the server closed the connection");
    }
};

JackHost::JackHost() : instance_(std::make_unique<PluginInstance>()) {
    instance_->setProcessMode(ProcessMode::realtime);
}

JackHost::~JackHost() {
    close();
    for (int& descriptor : wakePipe_) {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }
}

OpenResult JackHost::open(const std::string& clientName) {
    if (wakePipe_[0] < 0 && ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return {OpenError::noServer, "cannot create a pipe: " + std::string(std::strerror(errno))};
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    // A name the library cannot take is otherwise refused as if no server were running.
    // jack_client_name_size() counts the final NUL, but jackd2 answers 65 and takes names of at
    // most 63 bytes; one byte more is kept back, so PipeWire's 257 allows 255 (it takes 256).
    const size_t longestName = static_cast<size_t>(std::max(jack_client_name_size(), 2)) - 2;
    if (clientName.size() > longestName)
        return {OpenError::nameTooLong,
                "the client name '" + clientName + "' is " + std::to_string(clientName.size()) +
                    " bytes long; JACK takes at most " + std::to_string(longestName) +
                    " (choose a shorter one with --name)"};
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               &status);
    if (client_ == nullptr) {
        // The server does not always say why; one that accepts a name of its own choosing is
        // running, so it refused ours.
        bool nameRefused = (status & (JackNameNotUnique | JackInvalidOption)) != 0;
        if (!nameRefused) {
            jack_client_t* probe = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
            nameRefused = probe != nullptr;
            if (probe != nullptr) jack_client_close(probe);
        }
        if (nameRefused) {
            return {OpenError::nameRejected,
                    "the JACK server refused the client name '" + clientName +
                        "' (is another Kantorel running? choose another name with --name)"};
        }
        return {OpenError::noServer,
                "no JACK server is running; start one first, for example `jackd -d alsa` (or "
                "`jackd -d dummy` without a sound card), or run under PipeWire's JACK layer "
                "(`pw-jack kantorel`)"};
    }
    for (int channel = 0; channel < 2; ++channel) {
        outputs_[channel] = jack_port_register(client_, kPortNames[channel],
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (outputs_[channel] == nullptr) {
            close();
            return {OpenError::portFailed, "the JACK server refused to register the port '" +
                                               std::string(kPortNames[channel]) + "'"};
        }
    }
    midiInput_ =
        jack_port_register(client_, kMidiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (midiInput_ == nullptr) {
        close();
        return {OpenError::portFailed, "the JACK server refused to register the port '" +
                                           std::string(kMidiPortName) + "'"};
    }
    // Set up before the callbacks exist: the first period then finds the plug-in active.
    reconfigure(static_cast<double>(jack_get_sample_rate(client_)), jack_get_buffer_size(client_));
    jack_set_process_callback(client_, JackCallbacks::process, this);
    jack_set_sample_rate_callback(client_, JackCallbacks::sampleRate, this);
    jack_set_buffer_size_callback(client_, JackCallbacks::bufferSize, this);
    jack_set_latency_callback(client_, JackCallbacks::latency, this);
    // Both: jackd calls only the one with a reason when both are there, PipeWire's JACK layer
    // only the plain one.
    jack_on_shutdown(client_, JackCallbacks::plainShutdown, this);
    jack_on_info_shutdown(client_, JackCallbacks::shutdown, this);
    return {};
}

OpenResult JackHost::activate() {
    if (client_ == nullptr || jack_activate(client_) != 0)
        return {OpenError::activateFailed, "the JACK server would not start processing Kantorel"};
    return {};
}

bool JackHost::hasPhysicalPorts() const {
    if (client_ == nullptr) return false;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
    const bool found = ports != nullptr && ports[0] != nullptr;
    if (ports != nullptr) jack_free(ports);
    return found;
}

int JackHost::connectPhysicalPorts() {
    if (client_ == nullptr) return 0;
    int links = 0;
    if (const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsPhysical | JackPortIsInput)) {
        for (int channel = 0; channel < 2 && playback[channel] != nullptr; ++channel)
            links +=
                jack_connect(client_, jack_port_name(outputs_[channel]), playback[channel]) == 0;
        jack_free(playback);
    }
    if (const char** capture = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                              JackPortIsPhysical | JackPortIsOutput)) {
        for (int port = 0; capture[port] != nullptr; ++port)
            links += jack_connect(client_, capture[port], jack_port_name(midiInput_)) == 0;
        jack_free(capture);
    }
    return links;
}

void JackHost::close() {
    if (client_ == nullptr) return;
    // After a shutdown the server is gone; closing only frees the library's side.
    if (!serverGone_.load()) jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    outputs_[0] = outputs_[1] = midiInput_ = nullptr;
    std::lock_guard<std::mutex> lock(setupMutex_);
    if (instance_->isActive()) instance_->deactivate();
}

std::string JackHost::clientName() const {
    return client_ != nullptr ? std::string(jack_get_client_name(client_)) : std::string();
}

std::string JackHost::shutdownReason() const {
    return serverGone_.load() ? std::string(shutdownReason_) : std::string();
}

void JackHost::process(uint32_t frames) {
    float* outputs[2] = {static_cast<float*>(jack_port_get_buffer(outputs_[0], frames)),
                         static_cast<float*>(jack_port_get_buffer(outputs_[1], frames))};
    inRun_.store(true);
    if (paused_.load()) {
        inRun_.store(false);
        for (float* output : outputs) std::fill_n(output, frames, 0.0f);
        return;
    }
    void* midi = jack_port_get_buffer(midiInput_, frames);
    const uint32_t eventCount = jack_midi_get_event_count(midi);
    uint32_t nextEvent = 0;
    uint32_t partStart = 0;
    do {
        uint32_t partEvents = 0;
        for (; nextEvent < eventCount && partEvents < kEventCapacity; ++nextEvent) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, midi, nextEvent) != 0) continue;
            MidiEvent& copy = events_[partEvents++];
            copy.frame = event.time > partStart ? event.time - partStart : 0;
            copy.size = static_cast<uint32_t>(event.size);
            std::memset(copy.data, 0, MidiEvent::kDataSize);
            std::memcpy(copy.data, event.buffer,
                        std::min<size_t>(event.size, MidiEvent::kDataSize));
            copy.dataExt = event.size > MidiEvent::kDataSize ? event.buffer : nullptr;
        }
        // More events than the array holds: this part ends where the first left over begins.
        uint32_t partEnd = frames;
        jack_midi_event_t leftOver;
        if (nextEvent < eventCount && jack_midi_event_get(&leftOver, midi, nextEvent) == 0)
            partEnd = std::clamp<uint32_t>(leftOver.time, partStart, frames);
        float* partOutputs[2] = {outputs[0] + partStart, outputs[1] + partStart};
        instance_->run(nullptr, partOutputs, partEnd - partStart, events_, partEvents);
        partStart = partEnd;
    } while (nextEvent < eventCount);
    inRun_.store(false);
}

void JackHost::reconfigure(double sampleRate, uint32_t frames) {
    std::lock_guard<std::mutex> lock(setupMutex_);
    paused_.store(true);
    while (inRun_.load()) std::this_thread::yield();
    // A new period size is only news to the plug-in (its run takes any length); a new rate
    // prepares the engine again.
    if (instance_->isActive() && sampleRate != instance_->getSampleRate()) instance_->deactivate();
    instance_->setSampleRate(sampleRate);
    instance_->setBufferSize(frames);
    if (!instance_->isActive()) instance_->activate();
    paused_.store(false);
}

void JackHost::reportLatency(bool capture) {
    uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> lock(setupMutex_);
        latency = instance_->getLatency();
    }
    jack_latency_range_t range{};
    if (capture) {
        // Sound leaves the outputs `latency` frames after the note that caused it came in.
        jack_port_get_latency_range(midiInput_, JackCaptureLatency, &range);
        range.min += latency;
        range.max += latency;
        for (jack_port_t* output : outputs_)
            jack_port_set_latency_range(output, JackCaptureLatency, &range);
        return;
    }
    // A note coming in is heard `latency` frames later than the outputs' own playback latency.
    jack_latency_range_t widest{};
    for (jack_port_t* output : outputs_) {
        jack_port_get_latency_range(output, JackPlaybackLatency, &range);
        widest.min = std::max(widest.min, range.min);
        widest.max = std::max(widest.max, range.max);
    }
    widest.min += latency;
    widest.max += latency;
    jack_port_set_latency_range(midiInput_, JackPlaybackLatency, &widest);
}

void JackHost::recordShutdown(const char* reason) {
    const char* text = reason != nullptr && reason[0] != '\0' ? reason : "no reason given";
    std::strncpy(shutdownReason_, text, sizeof shutdownReason_ - 1);
    serverGone_.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe_[1], &byte, 1);
}

}  // namespace kit::jack
