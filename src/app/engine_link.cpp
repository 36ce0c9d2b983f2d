/*
 * Sends engine requests out and filters engine events back in. send records each request's id and
 * kind once the engine takes it. receive drains the engine's queue and keeps only the events whose
 * id is pending and whose type fits that kind, as event_answers decides. A Finished event removes
 * its request, so later events with that id are dropped.
 */
#include "app/engine_link.h"

#include <type_traits>

#include "platform/log/log.h"

namespace mail::app {

bool event_answers(const EngineEvent& event, RequestKind kind) {
    return std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // Event types tied to no single request kind fall through to the last branch and
            // compare their own kind field.
            if constexpr (std::is_same_v<E, event::Connected> || std::is_same_v<E, event::FoldersListed>)
                return kind == RequestKind::Connect;
            else if constexpr (std::is_same_v<E, event::FolderSynced>)
                return kind == RequestKind::RefreshFolder;
            else if constexpr (std::is_same_v<E, event::Delivered>)
                return kind == RequestKind::SendMessage;
            else if constexpr (std::is_same_v<E, event::SignedIn>)
                return kind == RequestKind::OAuthSignIn;
            else
                return kind == e.kind;
        },
        event);
}

EngineLink::EngineLink(std::optional<engine::EngineHandle> engine) : engine_(std::move(engine)) {}

EngineLink::Sent EngineLink::send(EngineRequest request) {
    if (!engine_) return Sent::NoEngine;
    const RequestId id = request_id(request);
    const RequestKind kind = request_kind(request);
    if (!engine_->send(std::move(request))) return Sent::WorkerGone;
    // Only a request the worker took is recorded, so a failed send leaves pending and busy
    // unchanged.
    pending_[id] = kind;
    busy_ = true;
    return Sent::Yes;
}

EngineLink::Batch EngineLink::receive() {
    Batch batch;
    if (!engine_) return batch;
    std::vector<EngineEvent> events = engine_->drain_events();
    batch.received = events.size();
    if (events.empty()) return batch;
    for (EngineEvent& event : events)
        if (accept(event)) batch.accepted.push_back(std::move(event));
    busy_ = !pending_.empty();
    return batch;
}

bool EngineLink::accept(const EngineEvent& event) {
    auto pending = pending_.find(event_request_id(event));
    if (pending == pending_.end() || !event_answers(event, pending->second)) {
        log::event("mail::app", log::Level::Warn, "mail: ignoring unmatched or wrong-kind engine event",
                   {{"request_id", event_request_id(event).to_string()}});
        return false;
    }
    // Answers after Finished are unmatched: the request is over.
    if (std::holds_alternative<event::Finished>(event)) pending_.erase(pending);
    return true;
}

}  // namespace mail::app
