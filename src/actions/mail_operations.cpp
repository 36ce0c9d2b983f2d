/*
 * Decodes framework-encoded mail operations and mailbox actions and carries them out through the
 * OperationHost, answering done, failed, pending or not handled. perform_mutable_operation takes
 * the invitation and open-message cases and passes the rest to begin_portal_operation. That method
 * starts the two long-running operations, refresh and attachment save, and otherwise falls back to
 * perform_operation. Each long-running operation records its invocation; request_answered and
 * save_finished turn the host's later news into a stored result, which take_operation_result hands
 * out once and clears. perform_change applies read, star, move and purge to each loaded message
 * through MailState, then lets the host run the queued commands.
 */
#include "actions/mail_operations.h"

#include <algorithm>

#include "compose/invitation.h"
#include "core/mail_operation.h"
#include "core/mail_state.h"
#include "core/text_case.h"
#include "engine/mail_reducer.h"
#include "engine/replica_schema.h"
#include "platform/base/utf8.h"

namespace mail::actions {

namespace {

using actionfw::ActionKind;
using actionfw::OperationAnswer;
using actionfw::OperationResult;

// Shared failure texts: kInvalidId when the id text does not parse as a Uuid, kNotLoaded when it
// parses but the mailbox no longer holds it, kAlreadyRunning when the host is busy or a refresh
// result has not yet been collected.
constexpr std::string_view kInvalidId = "invalid message id";
constexpr std::string_view kNotLoaded = "message is no longer loaded";
constexpr std::string_view kAlreadyRunning = "a mail operation is already running";

OperationAnswer failed(std::string_view text) { return OperationAnswer::failed(std::string(text)); }

// Decodes a "mail.operation" payload; anything else is not this application's to perform.
std::optional<Result<MailOperation>> decode(const EncodedAction& encoded) {
    // A matching type whose payload fails to read yields an error Result, which callers turn into
    // a failed answer rather than not handled.
    if (encoded.operation_type != kMailOperationType) return std::nullopt;
    return read_mail_operation_json(encoded.payload);
}

}  // namespace

OperationAnswer MailOperations::perform_operation(ActionKind kind, const EncodedAction& encoded,
                                                  const persist::Document& document) {
    auto decoded = decode(encoded);
    if (!decoded) return OperationAnswer::not_handled();
    if (!*decoded) return OperationAnswer::failed(decoded->error_text());
    const MailOperation& operation = **decoded;
    MailState& state = host_.mail_state();

    // Effects reach here directly or as begin_portal_operation's fallback. A refresh started here
    // drops the returned request id, so nothing waits for its answer. Save attachment is refused
    // because begin_portal_operation, which tracks the invocation, is where it is handled.
    if (kind == ActionKind::Effect) {
        if (std::holds_alternative<MailOperation::RefreshCurrentFolder>(operation.value)) {
            if (!host_.has_engine()) return failed("no connected mail account is available");
            host_.refresh_shown_folder();
            return OperationAnswer::done();
        }
        if (std::holds_alternative<MailOperation::SaveAttachment>(operation.value))
            return failed("Save attachment must use the admitted portal operation path");
        return OperationAnswer::not_handled();
    }
    // Past the Effect branch, only View kinds go on; every other kind is not this method's.
    if (kind != ActionKind::View) return OperationAnswer::not_handled();

    // Reply, reply all and forward share their checks.
    auto compose_about = [&](const std::string& id_text, auto make_command) -> OperationAnswer {
        auto id = Uuid::parse(id_text);
        if (!id) return failed(kInvalidId);
        if (!state.mailbox.contains(*id)) return failed(kNotLoaded);
        state.queue_command(make_command(*id));
        host_.carry_out_commands();
        return OperationAnswer::done();
    };
    // Dispatches on the operation's alternative at compile time. Alternatives not listed, such as
    // RefreshCurrentFolder, SaveAttachment or PrepareCalendarInvitation, fall through to not
    // handled.
    return std::visit(
        [&](const auto& o) -> OperationAnswer {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, MailOperation::ComposeNew>) {
                state.queue_command(command::Compose{});
                host_.carry_out_commands();
                return OperationAnswer::done();
            } else if constexpr (std::is_same_v<T, MailOperation::RevealFolder>) {
                // A folder text that parse_folder_role does not recognise is reported as a folder
                // that no longer exists.
                auto role = parse_folder_role(o.folder);
                if (!role) return failed("folder no longer exists");
                state.select_folder(*role);
                host_.carry_out_commands();
                return OperationAnswer::done();
            } else if constexpr (std::is_same_v<T, MailOperation::RevealAccount>) {
                // Accounts are matched by id. The match's position in state.accounts is what
                // select_account_folder takes, and it opens that account's Inbox.
                auto it = std::find_if(state.accounts.begin(), state.accounts.end(),
                                       [&](const MailAccount& a) { return a.id == o.id; });
                if (it == state.accounts.end()) return failed("account no longer exists");
                state.select_account_folder(static_cast<std::size_t>(it - state.accounts.begin()), FolderRole::Inbox);
                host_.carry_out_commands();
                return OperationAnswer::done();
            } else if constexpr (std::is_same_v<T, MailOperation::RevealMessage>) {
                // Opening is refused on this path; perform_mutable_operation handles RevealMessage
                // for View kinds.
                return failed("Open message must use the admitted mutable operation path");
            } else if constexpr (std::is_same_v<T, MailOperation::InspectMessage>) {
                auto id = Uuid::parse(o.id);
                if (!id) return failed(kInvalidId);
                // preview fails for an id that is not loaded. On success the status line is
                // replaced with kPreviewStatus before the commands run.
                if (!state.preview(*id)) return failed(kNotLoaded);
                state.status = std::string(kPreviewStatus);
                host_.carry_out_commands();
                return OperationAnswer::done();
            } else if constexpr (std::is_same_v<T, MailOperation::Reply>) {
                return compose_about(o.id, [](const StableId& id) { return command::Reply{id}; });
            } else if constexpr (std::is_same_v<T, MailOperation::ReplyAll>) {
                return compose_about(o.id, [](const StableId& id) { return command::ReplyAll{id}; });
            } else if constexpr (std::is_same_v<T, MailOperation::Forward>) {
                return compose_about(o.id, [](const StableId& id) { return command::Forward{id}; });
            } else if constexpr (std::is_same_v<T, MailOperation::RevealDraft>) {
                // The draft is read from the document passed in, not from MailState. An
                // open_composer error passes through as the failed text. On success no commands
                // are carried out: the context menu is closed and a redraw is requested.
                if (Status opened = host_.open_composer(engine::read_stored_draft(document)); !opened)
                    return OperationAnswer::failed(opened.error_text());
                host_.close_context_menu();
                host_.request_redraw();
                return OperationAnswer::done();
            } else {
                return OperationAnswer::not_handled();
            }
        },
        operation.value);
}

OperationAnswer MailOperations::begin_portal_operation(actionfw::InvocationId invocation, ActionKind kind,
                                                       const EncodedAction& encoded, persist::Document& document) {
    // Only effects can be long-running. Any other kind is answered not handled, which also ends
    // the view operations that perform_mutable_operation passes down.
    if (kind != ActionKind::Effect) return OperationAnswer::not_handled();
    auto decoded = decode(encoded);
    if (!decoded) return OperationAnswer::not_handled();
    if (!*decoded) return OperationAnswer::failed(decoded->error_text());
    const MailOperation& operation = **decoded;

    // The save is started before the busy test, so it can begin while engine requests or a refresh
    // are outstanding. Its answer stays pending until save_finished stores a result or
    // take_operation_result cancels it.
    if (const auto* save = std::get_if<MailOperation::SaveAttachment>(&operation.value)) {
        auto id = Uuid::parse(save->message_id);
        if (!id) return failed(kInvalidId);
        if (Status started = host_.start_attachment_save(*id, static_cast<std::size_t>(save->index)); !started)
            return OperationAnswer::failed(started.error_text());
        pending_save_ = invocation;
        return OperationAnswer::pending();
    }
    // refresh_running_ stays true from a refresh's start until take_operation_result collects its
    // result, even after the answer has arrived. Any refresh or other effect reaching this test in
    // between is refused.
    if (host_.busy() || refresh_running_) return failed(kAlreadyRunning);
    if (std::holds_alternative<MailOperation::RefreshCurrentFolder>(operation.value)) {
        // Without a request id, request_answered could never match the answer, so the refresh
        // fails instead of staying pending.
        std::optional<RequestId> request = host_.refresh_shown_folder();
        if (!request) return failed("mail refresh could not be queued");
        refresh_ = PendingRefresh{invocation, *request};
        refresh_running_ = true;
        refresh_result_.reset();
        return OperationAnswer::pending();
    }
    // Refresh and save are settled above, so perform_operation's Effect branch answers any
    // remaining effect not handled, once the busy test has passed.
    return perform_operation(ActionKind::Effect, encoded, document);
}

OperationAnswer MailOperations::perform_mutable_operation(actionfw::InvocationId invocation, ActionKind kind,
                                                          const EncodedAction& encoded, persist::Document& document) {
    auto decoded = decode(encoded);
    if (!decoded) return OperationAnswer::not_handled();
    if (!*decoded) return OperationAnswer::failed(decoded->error_text());
    const MailOperation& operation = **decoded;
    MailState& state = host_.mail_state();

    // Only an Effect invitation is taken here. The draft must first be saved to the document
    // through issue; only then is the composer opened, and that step's failure is ignored.
    if (const auto* invite = std::get_if<MailOperation::PrepareCalendarInvitation>(&operation.value);
        invite && kind == ActionKind::Effect) {
        Result<DraftData> draft = compose::invitation_draft(invite->to, invite->subject, invite->body, invite->calendar_ics);
        if (!draft) return OperationAnswer::failed(draft.error_text());
        if (Status saved = host_.issue(document, MailAction::SaveDraft{*draft}); !saved)
            return OperationAnswer::failed(saved.error_text());
        // The stored draft holds the invitation whether or not a composer can show it now.
        (void)host_.open_composer(*draft);
        state.status = std::string(compose::kInvitationPrepared);
        state.changed = true;
        host_.request_redraw();
        return OperationAnswer::done();
    }
    // Opening goes through state.open and is only taken for View kinds. Every other case here goes
    // on to begin_portal_operation.
    if (const auto* reveal = std::get_if<MailOperation::RevealMessage>(&operation.value);
        reveal && kind == ActionKind::View) {
        auto id = Uuid::parse(reveal->id);
        if (!id) return failed(kInvalidId);
        if (!state.open(*id)) return failed(kNotLoaded);
        host_.carry_out_commands();
        return OperationAnswer::done();
    }
    return begin_portal_operation(invocation, kind, encoded, document);
}

std::optional<OperationResult> MailOperations::take_operation_result(actionfw::InvocationId invocation, bool cancel) {
    // Results are matched by invocation and handed out once. Taking the refresh result is what
    // clears refresh_running_, which lets the next refresh or effect start.
    if (refresh_result_ && refresh_result_->first == invocation) {
        OperationResult result = std::move(refresh_result_->second);
        refresh_result_.reset();
        refresh_running_ = false;
        return result;
    }
    if (save_result_ && save_result_->first == invocation) {
        OperationResult result = std::move(save_result_->second);
        save_result_.reset();
        return result;
    }
    // Cancelling only reaches a save that is still pending. A finished save is returned above even
    // when cancel is set, and a running refresh is not cancelled here, so its call returns
    // nullopt.
    if (cancel && pending_save_ == invocation) {
        host_.cancel_attachment_save();
        pending_save_.reset();
        return OperationResult{OperationResult::Kind::Cancelled, {}, "attachment save cancelled"};
    }
    return std::nullopt;
}

OperationAnswer MailOperations::perform_change(const EncodedAction& encoded, persist::Document&) {
    // Only mail actions are read. Every other type, and every action alternative not listed below,
    // is answered not handled and left to the registry.
    if (encoded.operation_type != kMailActionType) return OperationAnswer::not_handled();
    auto decoded = read_mail_action_json(encoded.payload);
    if (!decoded) return OperationAnswer::failed(decoded.error_text());
    const MailAction& action = *decoded;
    MailState& state = host_.mail_state();

    // The loaded messages the action names, in its order, each once.
    auto loaded = [&](const std::vector<std::string>& raw) {
        std::vector<StableId> ids;
        for (const std::string& text : engine::clean_id_list(raw))
            if (auto id = Uuid::parse(text); id && state.mailbox.contains(*id) &&
                                             std::find(ids.begin(), ids.end(), *id) == ids.end())
                ids.push_back(*id);
        return ids;
    };
    auto run = [&](const std::vector<std::string>& raw, auto&& apply) -> OperationAnswer {
        const std::vector<StableId> ids = loaded(raw);
        // A list that is empty after filtering fails outright. apply stops at the first id it
        // cannot change, but carry_out_commands still runs so the ids already changed get their
        // requests. The failure text is the status line apply left, or a default.
        if (ids.empty()) return failed("none of these messages is loaded");
        for (const StableId& id : ids) {
            if (!apply(id)) {
                host_.carry_out_commands();
                return OperationAnswer::failed(state.status.value_or("the change could not be saved"));
            }
        }
        host_.carry_out_commands();
        return OperationAnswer::done();
    };
    return std::visit(
        [&](const auto& a) -> OperationAnswer {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, MailAction::SetRead>) {
                return run(a.ids, [&](const StableId& id) { return state.set_read(id, a.read); });
            } else if constexpr (std::is_same_v<T, MailAction::SetStarred>) {
                return run(a.ids, [&](const StableId& id) {
                    // A message whose star already matches counts as success without a call, so
                    // the toggle only runs when it moves towards the wanted value. Example:
                    // starred true on a flagged message does nothing.
                    return state.mailbox.find(id)->flagged == a.starred || state.toggle_star(id);
                });
            } else if constexpr (std::is_same_v<T, MailAction::Move>) {
                auto role = parse_folder_role(a.folder);
                // An unrecognised folder text is answered not handled rather than failed, leaving
                // the move to the registry.
                if (!role) return OperationAnswer::not_handled();
                return run(a.ids, [&](const StableId& id) {
                    // A message already in the target folder counts as moved without calling
                    // move_message.
                    return state.mailbox.find(id)->folder == *role || state.move_message(id, *role);
                });
            } else if constexpr (std::is_same_v<T, MailAction::Purge>) {
                // All or nothing, as the document's own purge: every id loaded and in Trash.
                const std::vector<StableId> ids = loaded(a.ids);
                // Example: two loaded ids, one of them in Inbox, fail all_of. Three cleaned ids
                // with one not loaded give two loaded against three and are refused. In both cases
                // nothing is deleted.
                const bool all_trashed =
                    !ids.empty() && ids.size() == engine::clean_id_list(a.ids).size() &&
                    std::all_of(ids.begin(), ids.end(),
                                [&](const StableId& id) { return state.mailbox.find(id)->folder == FolderRole::Trash; });
                if (!all_trashed) return failed(engine::kPurgeRefusal);
                // run filters the raw list again and gets the same ids just checked.
                return run(a.ids, [&](const StableId& id) { return state.delete_message(id); });
            } else {
                return OperationAnswer::not_handled();
            }
        },
        action.value);
}

void MailOperations::request_answered(const RequestId& id, bool synced, bool failed,
                                      const std::optional<std::string>& status) {
    // An answer is ignored when no refresh is pending, when it is for another request, or when it
    // neither synced nor failed; in those cases the refresh stays pending.
    if (!refresh_ || refresh_->request != id || (!synced && !failed)) return;
    OperationResult result;
    // A synced answer stores a default-constructed result. A failure carries kRefreshFailedCode
    // and the status line, or an empty text when none was left. refresh_running_ stays set until
    // the result is taken.
    if (failed) result = OperationResult{OperationResult::Kind::Failed, std::string(kRefreshFailedCode), status.value_or("")};
    refresh_result_ = Finished{refresh_->invocation, std::move(result)};
    refresh_.reset();
}

void MailOperations::save_finished(OperationResult result) {
    // A save that ends after being cancelled, or with nothing pending, is dropped.
    if (!pending_save_) return;
    save_result_ = Finished{*pending_save_, std::move(result)};
    pending_save_.reset();
}

}  // namespace mail::actions
