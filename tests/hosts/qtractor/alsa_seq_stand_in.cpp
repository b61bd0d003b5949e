// A stand-in for the ALSA sequencer, loaded with LD_PRELOAD into a host that will not start its
// MIDI engine without one (Qtractor), on machines that have no /dev/snd/seq. It answers the
// sequencer calls such a host makes as a sequencer with no other clients would: opening works,
// ports and a queue are made, events sent out are accepted and dropped, no event ever comes in
// (the poll descriptor is a pipe nobody writes to), and the queue's status is refused, so that a
// host skips its drift correction against the queue's clock. A host that plays MIDI clips into
// its plug-ins schedules them by audio frames, which this leaves untouched.
//
// Only calls that need a sequencer are replaced; the accessors of ALSA's opaque records
// (snd_seq_port_info_set_port, snd_seq_queue_tempo_sizeof, ...) and the MIDI byte coders stay
// the library's own. The handle is ours, so no call with it may reach the library.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>

extern "C" {

// ALSA's opaque types, declared here so that no development package is needed to build this.
struct _snd_seq;
struct _snd_seq_event;
struct _snd_seq_port_info;
struct _snd_seq_client_info;
struct _snd_seq_queue_status;
struct _snd_seq_queue_tempo;
struct _snd_seq_queue_timer;
struct _snd_seq_port_subscribe;
struct _snd_seq_query_subscribe;
struct _snd_seq_remove_events;
typedef struct _snd_seq snd_seq_t;
typedef struct _snd_seq_event snd_seq_event_t;
typedef struct _snd_seq_port_info snd_seq_port_info_t;
typedef struct _snd_seq_client_info snd_seq_client_info_t;
typedef struct _snd_seq_queue_status snd_seq_queue_status_t;
typedef struct _snd_seq_queue_tempo snd_seq_queue_tempo_t;
typedef struct _snd_seq_queue_timer snd_seq_queue_timer_t;
typedef struct _snd_seq_port_subscribe snd_seq_port_subscribe_t;
typedef struct _snd_seq_query_subscribe snd_seq_query_subscribe_t;
typedef struct _snd_seq_remove_events snd_seq_remove_events_t;

// The library's own, resolved in the host.
size_t snd_seq_queue_tempo_sizeof(void);
size_t snd_seq_port_info_sizeof(void);

}  // extern "C"

// One open "sequencer": its client number, the ports and queues it made, and the pipe whose
// read end stands for its poll descriptor.
struct _snd_seq {
    int client = 0;
    int nextPort = 0;
    int nextQueue = 0;
    int pipe[2] = {-1, -1};
};

namespace {

int nextClient = 128;  // the first number ALSA gives to an application's client

}  // namespace

#define STAND_IN extern "C" __attribute__((visibility("default")))

STAND_IN int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
    if (handle == nullptr) return -EINVAL;
    auto* seq = new _snd_seq;
    seq->client = __atomic_fetch_add(&nextClient, 1, __ATOMIC_SEQ_CST);
    if (::pipe2(seq->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete seq;
        return -errno;
    }
    *handle = seq;
    return 0;
}

STAND_IN int snd_seq_close(snd_seq_t* seq) {
    if (seq == nullptr) return -EINVAL;
    for (int descriptor : seq->pipe)
        if (descriptor >= 0) ::close(descriptor);
    delete seq;
    return 0;
}

STAND_IN int snd_seq_client_id(snd_seq_t* seq) { return seq != nullptr ? seq->client : -EINVAL; }
STAND_IN int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }

STAND_IN int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }
STAND_IN int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* descriptors,
                                      unsigned int space, short events) {
    if (seq == nullptr || descriptors == nullptr || space < 1) return 0;
    descriptors[0].fd = seq->pipe[0];
    descriptors[0].events = events;
    descriptors[0].revents = 0;
    return 1;
}

// Ports: numbered from 0; their information is not kept (it reads back as zeros, and a host's
// changes to it are accepted).
STAND_IN int snd_seq_create_simple_port(snd_seq_t* seq, const char*, unsigned int, unsigned int) {
    return seq != nullptr ? seq->nextPort++ : -EINVAL;
}
STAND_IN int snd_seq_delete_simple_port(snd_seq_t*, int) { return 0; }
STAND_IN int snd_seq_get_port_info(snd_seq_t*, int, snd_seq_port_info_t* info) {
    if (info != nullptr) std::memset(info, 0, snd_seq_port_info_sizeof());
    return 0;
}
STAND_IN int snd_seq_set_port_info(snd_seq_t*, int, snd_seq_port_info_t*) { return 0; }
STAND_IN int snd_seq_subscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }
STAND_IN int snd_seq_unsubscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }

// Nobody else is there: no other clients, ports or subscribers.
STAND_IN int snd_seq_query_next_client(snd_seq_t*, snd_seq_client_info_t*) { return -ENOENT; }
STAND_IN int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t*) { return -ENOENT; }
STAND_IN int snd_seq_get_any_client_info(snd_seq_t*, int, snd_seq_client_info_t*) {
    return -ENOENT;
}
STAND_IN int snd_seq_get_any_port_info(snd_seq_t*, int, int, snd_seq_port_info_t*) {
    return -ENOENT;
}
STAND_IN int snd_seq_query_port_subscribers(snd_seq_t*, snd_seq_query_subscribe_t*) {
    return -ENOENT;
}

// Queues: numbered from 0; the tempo reads back as zeros, the status is refused.
STAND_IN int snd_seq_alloc_queue(snd_seq_t* seq) {
    return seq != nullptr ? seq->nextQueue++ : -EINVAL;
}
STAND_IN int snd_seq_free_queue(snd_seq_t*, int) { return 0; }
STAND_IN int snd_seq_control_queue(snd_seq_t*, int, int, int, snd_seq_event_t*) { return 0; }
STAND_IN int snd_seq_get_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t* tempo) {
    if (tempo != nullptr) std::memset(tempo, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}
STAND_IN int snd_seq_set_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t*) { return 0; }
STAND_IN int snd_seq_set_queue_timer(snd_seq_t*, int, snd_seq_queue_timer_t*) { return 0; }
STAND_IN int snd_seq_get_queue_status(snd_seq_t*, int, snd_seq_queue_status_t*) { return -ENODEV; }

// Events out are accepted and dropped; none come in.
STAND_IN int snd_seq_event_output(snd_seq_t*, snd_seq_event_t*) { return 0; }
STAND_IN int snd_seq_event_output_direct(snd_seq_t*, snd_seq_event_t*) { return 0; }
STAND_IN int snd_seq_drain_output(snd_seq_t*) { return 0; }
STAND_IN int snd_seq_drop_output(snd_seq_t*) { return 0; }
STAND_IN int snd_seq_drop_input(snd_seq_t*) { return 0; }
STAND_IN int snd_seq_remove_events(snd_seq_t*, snd_seq_remove_events_t*) { return 0; }
STAND_IN int snd_seq_event_input(snd_seq_t*, snd_seq_event_t** event) {
    if (event != nullptr) *event = nullptr;
    return -EAGAIN;
}
STAND_IN int snd_seq_event_input_pending(snd_seq_t*, int) { return 0; }
