// Threads lent to the engine for offline rendering: the engine cuts a step into independent
// tasks and hands them over; whoever owns the threads runs them. The engine makes no threads of
// its own, and real-time processing lends it none: there the host owns the cores, and the audio
// thread never waits for another.
//
// The bits never depend on the threads: a task writes only its own rows (its voices' scratch, a
// channel of the room), and whatever is summed across tasks is summed in the order of the plain
// form (the shares of the voice pool add their rows one after another, in pool order).
#pragma once

namespace kantorel {

// Runs task index `index` on the thread in slot `thread` (0 .. threadCount() - 1), so that a
// task may use per-thread scratch.
using RenderTask = void (*)(void* context, int index, int thread);

class RenderWorkers {
public:
    virtual ~RenderWorkers() = default;

    // The threads tasks run on, the caller's included; at least 1.
    virtual int threadCount() const = 0;

    // Runs task(context, index, thread) once for every index 0 .. count - 1, on the calling
    // thread (slot 0) and the workers, and returns when every task has returned. The tasks are
    // claimed in index order, and a thread finishes a task before it claims another, so a task
    // may wait for a task of a lower index (never a higher one): that task has been claimed and
    // is running. Tasks must not call forEach. [the rendering thread]
    virtual void forEach(int count, RenderTask task, void* context) = 0;

    // Starts task(context, 0, thread) on a worker and returns at once, so that the caller goes
    // on while it runs (without a worker it runs now, on the calling thread); waitForBackground
    // returns once it has returned. One at a time: starting another waits for the one before.
    // forEach may run meanwhile; its tasks then run on the other threads. The task must not call
    // forEach. [the rendering thread]
    virtual void startInBackground(RenderTask task, void* context) = 0;
    virtual void waitForBackground() = 0;
};

// Runs every task on the calling thread: the engine's own path when no threads are lent.
inline void forEachTask(RenderWorkers* workers, int count, RenderTask task, void* context) {
    if (workers != nullptr && workers->threadCount() > 1 && count > 1) {
        workers->forEach(count, task, context);
        return;
    }
    for (int index = 0; index < count; ++index) task(context, index, 0);
}

}  // namespace kantorel
