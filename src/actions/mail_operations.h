#pragma once
// How the application performs what the action framework hands it: encoded operations on the
// view, portal and mutable paths, the mailbox changes it carries out itself so that their server
// requests follow as a button's do, and the refresh and attachment save that finish later.
// UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/draft.h"
#include "core/engine_request.h"
#include "core/mail_action.h"
#include "platform/actionfw/action_root.h"

namespace mail {
class MailState;
namespace persist {
class Document;
}
}  // namespace mail

namespace mail::actions {

inline constexpr std::string_view kPreviewStatus = "Previewing without changing this message\u2019s read state";
inline constexpr std::string_view kRefreshFailedCode = "mail.refresh_failed";

// What the application offers the operations.
class OperationHost {
public:
    virtual ~OperationHost() = default;
    virtual MailState& mail_state() = 0;
    // Carries out the commands the state queued (as after a button press).
    virtual void carry_out_commands() = 0;
    virtual bool has_engine() const = 0;
    // Requests to the engine are outstanding.
    virtual bool busy() const = 0;
    // Refreshes the shown folder; the request's id when one was sent.
    virtual std::optional<RequestId> refresh_shown_folder() = 0;
    virtual void close_context_menu() = 0;
    virtual void request_redraw() = 0;
    // Records one of the application's own changes in the document.
    virtual Status issue(persist::Document& document, const MailAction& action) = 0;
    // Loads a draft into the composer; the error says why it cannot.
    virtual Status open_composer(const DraftData& draft) = 0;
    // Starts saving an attachment (a chooser, then the write); the error says why it cannot.
    virtual Status start_attachment_save(const StableId& message, std::size_t index) = 0;
    // Closes a save chooser that is still open.
    virtual void cancel_attachment_save() = 0;
};

class MailOperations {
public:
    explicit MailOperations(OperationHost& host) : host_(host) {}

    actionfw::OperationAnswer perform_operation(actionfw::ActionKind kind, const EncodedAction& encoded,
                                                const persist::Document& document);
    actionfw::OperationAnswer begin_portal_operation(actionfw::InvocationId invocation, actionfw::ActionKind kind,
                                                     const EncodedAction& encoded, persist::Document& document);
    actionfw::OperationAnswer perform_mutable_operation(actionfw::InvocationId invocation, actionfw::ActionKind kind,
                                                        const EncodedAction& encoded, persist::Document& document);
    std::optional<actionfw::OperationResult> take_operation_result(actionfw::InvocationId invocation, bool cancel);
    // Read, star, move and purge go through the state's own operations (the document first,
    // then the server request); the rest is left to the registry.
    actionfw::OperationAnswer perform_change(const EncodedAction& encoded, persist::Document& document);

    // An engine answer arrived (after the application applied it): `status` is the status
    // line it left.
    void request_answered(const RequestId& id, bool synced, bool failed, const std::optional<std::string>& status);
    // The attachment save of the pending invocation ended.
    void save_finished(actionfw::OperationResult result);

    bool refresh_running() const { return refresh_running_; }
    bool save_pending() const { return pending_save_.has_value(); }

private:
    struct PendingRefresh {
        actionfw::InvocationId invocation = 0;
        RequestId request;
    };
    using Finished = std::pair<actionfw::InvocationId, actionfw::OperationResult>;

    OperationHost& host_;
    std::optional<PendingRefresh> refresh_;
    bool refresh_running_ = false;
    std::optional<Finished> refresh_result_;
    std::optional<actionfw::InvocationId> pending_save_;
    std::optional<Finished> save_result_;
};

}  // namespace mail::actions
