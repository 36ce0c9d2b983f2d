#include <pthread.h>

#include <system_error>
#include <thread>

#include "engine/engine.h"
#include "engine/offline_backend.h"
#include "platform/base/fatal.h"
#include "platform/log/log.h"

namespace mail::engine {

namespace {

void worker_loop(std::unique_ptr<MailBackend> backend, Receiver<EngineRequest> requests, Sender<EngineEvent> events,
                 CancelFlag stop) {
    pthread_setname_np(pthread_self(), "mail-engine");
    // recv answers nothing once the request side is closed: the loop ends after the request in
    // hand, and the backend goes with it. Requests still queued when the application let the
    // engine go are not carried out: nobody is left to hear their answer.
    while (auto request = requests.recv()) {
        if (stop.is_cancelled()) break;
        const RequestKind kind = request_kind(*request);
        const RequestId id = request_id(*request);
        backend->handle(std::move(*request), events);
        events.send(event::Finished{id, kind});  // lost when the application is gone: fine
    }
}

}  // namespace

void EngineHandle::shut_down() {
    if (!worker) return;
    // The flag first: a request the worker takes from now on is dropped, not carried out.
    worker->stop.cancel();
    requests = Sender<EngineRequest>();
    if (worker->thread.joinable()) worker->thread.join();
    worker.reset();
    events = Receiver<EngineEvent>();
}

EngineHandle start_engine_with(std::unique_ptr<MailBackend> backend) {
    auto request_channel = make_channel<EngineRequest>();
    auto event_channel = make_channel<EngineEvent>();
    auto worker = std::make_unique<EngineHandle::Worker>();
    backend->watch_stop(worker->stop);
    try {
        worker->thread = std::thread(worker_loop, std::move(backend), std::move(request_channel.receiver),
                                     std::move(event_channel.sender), worker->stop);
    } catch (const std::system_error&) {
        fatal("spawn mail engine worker");
    }
    return EngineHandle(std::move(request_channel.sender), std::move(event_channel.receiver), std::move(worker));
}

EngineHandle start_engine() {
    auto live = build_live_backend();
    if (live) return start_engine_with(std::move(*live));
    log::event("mail::engine", log::Level::Warn, "mail: live engine unavailable, using offline backend",
               {{"error", live.error_text()}});
    // Each refusal says why, so a stale trust file is not mistaken for a build without network.
    return start_engine_with(std::make_unique<OfflineBackend>(live.error_text()));
}

}  // namespace mail::engine
