#pragma once
// The one link to the engine worker: requests leave through it, and only answers to requests
// it sent, of the kind it sent, come back out of it. It knows nothing of what the answers mean;
// MailApp applies them. UI thread only; it never waits for the worker.
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "core/engine_event.h"
#include "core/engine_request.h"
#include "engine/engine.h"

namespace mail::app {

// Whether an event may answer a request of this kind; Failed and Finished carry their kind.
bool event_answers(const EngineEvent& event, RequestKind kind);

class EngineLink {
public:
    // Without an engine (launch scenes) nothing is ever sent.
    explicit EngineLink(std::optional<engine::EngineHandle> engine);

    enum class Sent { Yes, NoEngine, WorkerGone };
    // Puts the request on the engine's channel; a request that left is pending and the link
    // busy from that moment.
    Sent send(EngineRequest request);

    struct Batch {
        std::size_t received = 0;           // every event taken off the channel
        std::vector<EngineEvent> accepted;  // those answering a pending request, in arrival order
    };
    // Takes every event already queued. An event is accepted only while its request is pending
    // with a kind it may answer; the others are logged and dropped. Finished ends its request.
    // After a non-empty batch `busy` is whether anything is still pending.
    Batch receive();

    bool has_engine() const { return engine_.has_value(); }
    bool busy() const { return busy_; }
    // Launch scenes show the busy state without an engine.
    void set_busy(bool busy) { busy_ = busy; }
    const std::map<RequestId, RequestKind>& pending() const { return pending_; }

private:
    bool accept(const EngineEvent& event);

    std::optional<engine::EngineHandle> engine_;
    std::map<RequestId, RequestKind> pending_;
    bool busy_ = false;
};

}  // namespace mail::app
