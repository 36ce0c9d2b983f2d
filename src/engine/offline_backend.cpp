/*
 * Answers every engine request with a single Failed event and does nothing else. Each request type
 * maps by overload to a stage and a message. When a startup reason was given, refuse_because
 * writes messages that name it instead. Send requests still build their MIME message, so a
 * malformed draft is reported just as the live backend would.
 */
#include "engine/offline_backend.h"

#include <string>
#include <type_traits>

#include "engine/outgoing_message.h"

namespace mail::engine {

namespace {

// Shared by the six requests that change flags, folders or purges: the message says the local
// change stands and only the server side was skipped.
constexpr const char* kLocalChangeKept = "Local change saved; it was not synchronized to IMAP";

struct Refusal {
    std::string stage;
    std::string message;
};

Refusal refuse(const Connect& r) {
    return {"offline", "IMAP is unavailable for " + r.account.email + "; rebuild with the live mail backend to connect"};
}
Refusal refuse(const RefreshFolder& r) {
    return {"offline", "Cannot refresh " + std::string(folder_display_name(r.role)) + " for " + r.account.email +
                           " while IMAP is offline"};
}
Refusal refuse(const SyncFlags&) { return {"offline", kLocalChangeKept}; }
Refusal refuse(const MoveMessage&) { return {"offline", kLocalChangeKept}; }
Refusal refuse(const MoveMessages&) { return {"offline", kLocalChangeKept}; }
Refusal refuse(const PurgeMessage&) { return {"offline", kLocalChangeKept}; }
Refusal refuse(const SyncFlagsOfMessages&) { return {"offline", kLocalChangeKept}; }
Refusal refuse(const PurgeMessages&) { return {"offline", kLocalChangeKept}; }

// Builds the message exactly as the live backend would, so a malformed one is found offline too.
Refusal refuse(const SendMessage& r) {
    // A build error takes precedence: the user sees the draft's own error under stage "send"
    // rather than the offline notice.
    auto built = build_message(sender_address(r.account), r.draft);
    if (!built) return {"send", built.error_text()};
    return {"send", "SMTP is offline; validated " + std::to_string(built->size()) + " MIME bytes locally but did not send"};
}

Refusal refuse(const OAuthSignIn& r) { return {"oauth", "OAuth sign-in for " + r.account_key + " requires the live build"}; }

// The refusal when the live backend was there to be built but could not start.
Refusal refuse_because(const EngineRequest& request, const std::string& why) {
    // Each if constexpr returns for its own type, so the final return is reached only by the
    // local-change requests. A send whose draft does not build reports that error rather than the
    // startup reason.
    return std::visit(
        [&](const auto& r) -> Refusal {
            using R = std::decay_t<decltype(r)>;
            const std::string cause = "the mail engine could not start: " + why;
            if constexpr (std::is_same_v<R, Connect>) return {"offline", "Cannot connect " + r.account.email + "; " + cause};
            if constexpr (std::is_same_v<R, RefreshFolder>)
                return {"offline", "Cannot refresh " + std::string(folder_display_name(r.role)) + " for " +
                                       r.account.email + "; " + cause};
            if constexpr (std::is_same_v<R, SendMessage>) {
                auto built = build_message(sender_address(r.account), r.draft);
                return {"send", built ? "Not sent; " + cause : built.error_text()};
            }
            if constexpr (std::is_same_v<R, OAuthSignIn>) return {"oauth", "Cannot sign in " + r.account_key + "; " + cause};
            return {"offline", std::string(kLocalChangeKept) + "; " + cause};
        },
        request);
}

}  // namespace

void OfflineBackend::handle(EngineRequest request, const Sender<EngineEvent>& events) {
    // An empty why_ means no startup reason was given, so the per-type refusals apply.
    Refusal refusal = why_.empty() ? std::visit([](const auto& r) { return refuse(r); }, request)
                                   : refuse_because(request, why_);
    // A second visit reads kind and id from the request, and the refusal's strings are moved into
    // the event.
    std::visit([&](const auto& r) { events.send(event::Failed{r.kind, r.id, std::move(refusal.stage), std::move(refusal.message)}); },
               request);
}

}  // namespace mail::engine
