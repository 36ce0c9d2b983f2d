#pragma once
// The engine worker: one background thread, "mail-engine", that takes requests in order and
// answers each with its events and a closing Finished. The window never waits for it while it
// runs; only dropping the handle (at exit) waits for it to end.
#include <memory>
#include <thread>
#include <vector>

#include "core/engine_event.h"
#include "core/engine_request.h"
#include "platform/base/channel.h"
#include "platform/base/result.h"

namespace mail::engine {

// Handles one request at a time on the worker thread. Sends zero or more events, never Finished.
class MailBackend {
public:
    virtual ~MailBackend() = default;
    virtual void handle(EngineRequest request, const Sender<EngineEvent>& events) = 0;
    // Given once, before the first request. Set from another thread when the application lets
    // the engine go: the request in hand should then end as soon as it can.
    virtual void watch_stop(CancelFlag stop) { (void)stop; }
};

// What the application keeps: the request sender and the event receiver. Dropping it stops the
// engine: requests still queued are dropped, the one in hand is asked to stop, and the worker
// thread (with its backend and any threads the backend runs) has ended when the drop returns,
// so nothing of the engine is still running while the process exits.
struct EngineHandle {
    Sender<EngineRequest> requests;
    Receiver<EngineEvent> events;

    struct Worker {
        std::thread thread;
        CancelFlag stop;
    };
    std::unique_ptr<Worker> worker;

    EngineHandle(Sender<EngineRequest> r, Receiver<EngineEvent> e, std::unique_ptr<Worker> w = nullptr)
        : requests(std::move(r)), events(std::move(e)), worker(std::move(w)) {}
    EngineHandle(EngineHandle&&) noexcept = default;
    EngineHandle& operator=(EngineHandle&& other) noexcept {
        if (this != &other) {
            shut_down();
            requests = std::move(other.requests);
            events = std::move(other.events);
            worker = std::move(other.worker);
        }
        return *this;
    }
    ~EngineHandle() { shut_down(); }

    // Stops and joins the worker as described above; the handle is empty afterwards.
    void shut_down();

    // False when the worker has ended.
    bool send(EngineRequest request) const { return requests.send(std::move(request)); }
    // Every event already queued, in arrival order, without waiting. UI thread.
    std::vector<EngineEvent> drain_events() { return events.drain(); }
};

// The live backend, or the offline one (with a logged warning) when it cannot be built.
EngineHandle start_engine();

// The worker over a given backend; start_engine uses it, tests call it directly.
EngineHandle start_engine_with(std::unique_ptr<MailBackend> backend);

// The live backend: an asynchronous runtime of exactly 2 threads and the shared TLS
// configuration. Fails only when the runtime or the configuration cannot be made.
Result<std::unique_ptr<MailBackend>> build_live_backend();

}  // namespace mail::engine
