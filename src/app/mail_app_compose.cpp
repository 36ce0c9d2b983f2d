// The composer's side of the window: opening it for the commands, and carrying out its Send and
// Save draft with the texts the user sees.
#include <algorithm>

#include "app/mail_app.h"
#include "compose/invitation.h"
#include "core/text_case.h"
#include "engine/outgoing_message.h"
#include "engine/replica_schema.h"
#include "platform/services/blobstore.h"

namespace mail::app {

namespace {

// Only content ids carrying kAttachmentContentIdPrefix are looked up, using the rest of the id as
// the blob store key. For example, a prefixed id whose remainder is missing from the store gives
// false. Passed to edit_draft as its blob lookup.
bool in_blob_store(std::string_view content_id) {
    if (!content_id.starts_with(kAttachmentContentIdPrefix)) return false;
    return services::blobstore::get(content_id.substr(kAttachmentContentIdPrefix.size())).has_value();
}

}  // namespace

// Each command variant picks a compose function, and all but Compose look the message up by id.
// When that function returns false, the composer is not told it opened, though a redraw is still
// requested.
void MailApp::open_composer(const PaneCommand& command) {
    compose::ComposeState& compose = composer_->compose();
    const bool was_open = compose.open;
    // A closed composer starts in the stored body format.
    if (!was_open) compose::set_plain_text_mode(compose, compose_plain_text_);
    bool opened = std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::Compose>) {
                compose::compose_new(compose);
                return true;
            } else if constexpr (std::is_same_v<C, command::Reply>) {
                return compose::reply(compose, state_->mailbox.find(c.id));
            } else if constexpr (std::is_same_v<C, command::ReplyAll>) {
                const MailAccount* account = state_->current_account();
                // Reply all receives the current account's address, or an empty string when no
                // account is selected.
                return compose::reply_all(compose, state_->mailbox.find(c.id), account ? account->config.email : "");
            } else if constexpr (std::is_same_v<C, command::Forward>) {
                return compose::forward(compose, state_->mailbox.find(c.id));
            } else if constexpr (std::is_same_v<C, command::EditDraft>) {
                return compose::edit_draft(compose, state_->mailbox.find(c.id), in_blob_store);
            }
            // Reached only for variants not listed above, which never open the composer.
            return false;
        },
        command);
    if (opened) composer_->opened();
    needs_redraw_ = true;
}

// Remembers the composer's current format, so a closed composer next opens in it, then asks for
// preferences to be saved if they changed.
void MailApp::store_compose_format() {
    compose_plain_text_ = composer_->compose().plain_text_mode;
    save_preferences_if_changed();
}

void MailApp::carry_out_compose_request() {
    // take_request hands over a pending request at most once, so each call acts on no more than
    // one request.
    const std::optional<compose::ComposeRequest> request = composer_->take_request();
    if (!request) return;
    needs_redraw_ = true;
    switch (*request) {
        case compose::ComposeRequest::Send: send_composed(); break;
        case compose::ComposeRequest::SaveDraft: save_composed_draft(); break;
        case compose::ComposeRequest::OpenAttachmentPicker: open_attachment_picker(); break;
        case compose::ComposeRequest::None: break;
    }
}

// A closed composer has nothing to save. With no current account, the sender comes from an empty
// config.
void MailApp::save_composed_draft() {
    compose::ComposeState& compose = composer_->compose();
    if (!compose.open) return;
    const MailAccount* account = state_->current_account();
    const MailAddress sender = compose::account_sender(account ? account->config : StoredConfig{});
    compose::SavedDraft saved = compose::save_draft(compose, sender, minute_clock_());
    // The stored draft first: the Drafts message only shows what was kept.
    if (!state_->record_change) {
        // Without a record_change hook the action waits in pending_actions, and the Drafts message
        // is still inserted below.
        state_->pending_actions.push_back(std::move(saved.action));
    } else if (Status recorded = state_->record_change(saved.action); !recorded) {
        state_->status = "Couldn\u2019t save the draft: " + recorded.error_text();
        return;
    }
    state_->insert_message(std::move(saved.message));
    state_->status = std::move(saved.status);
    state_->changed = true;
    store_compose_format();
}

void MailApp::send_composed() {
    compose::ComposeState& compose = composer_->compose();
    if (!compose.open) return;
    // The format is stored even when the send is refused by the checks below.
    store_compose_format();
    // Only one send may be in flight; finish_send clears the slot when the engine answers.
    if (send_in_flight_) {
        state_->status = "Message is still sending\u2026";
        return;
    }
    DraftData draft = compose::to_draft(compose);
    const MailAccount* account = state_->current_account();
    if (!account || trim_white_space(account->config.email).empty()) {
        state_->status = "Add a sending account before sending this message";
        return;
    }
    if (!engine_.has_engine()) {
        state_->status = "Sending is unavailable in this offline preview; save a draft instead";
        return;
    }
    const MailAddress sender = compose::account_sender(account->config);
    // Building here only checks that the draft makes a valid message. The built result is
    // discarded, and the request carries the draft itself.
    if (auto built = engine::build_message(sender, draft); !built) {
        state_->status = "Send failed: " + built.error_text();
        return;
    }
    const std::int64_t now = minute_clock_();
    // The Sent record is prepared now with a new random id and the current minute, but it is
    // inserted only once delivery is reported.
    MailMessage record = compose::drafts_message(normalise_draft(draft), sender, Uuid::random_v4(), now);
    // The Sent record keeps the subject as written: no placeholder for an empty one.
    record.subject = draft.subject;
    record.folder = FolderRole::Sent;
    SendMessage request(account->config, std::move(draft));
    const RequestId id = request.id;
    // If send_request fails, nothing is marked in flight, so a later Send is not blocked.
    if (!send_request(std::move(request))) return;
    // The id of the draft being edited travels with the request so after_send can remove that
    // draft once delivery succeeds.
    send_in_flight_ = SendInFlight{id, std::move(record), compose.editing_draft_id};
    state_->status = "Sending\u2026";
}

// Answers for another request id, or answers arriving when nothing is in flight, are ignored. A
// failure (no delivered count) clears the slot but keeps the draft and inserts no Sent record.
void MailApp::finish_send(const RequestId& id, std::optional<std::uint64_t> delivered) {
    if (!send_in_flight_ || send_in_flight_->request != id) return;
    SendInFlight done = std::move(*send_in_flight_);
    send_in_flight_.reset();
    if (!delivered) return;
    compose::AfterSend after = compose::after_send(composer_->compose(), done.editing_draft, *delivered);
    if (after.remove_draft) state_->mailbox.remove(*after.remove_draft);
    if (replica_) {
        // A replica failure is reported, but the Sent record is still inserted and shown.
        if (Status seeded = engine::seed_messages(*replica_, {done.sent_record}); !seeded)
            report_replica_failure("the sent message", seeded);
    }
    state_->insert_message(std::move(done.sent_record));
    state_->status = std::move(after.status);
    state_->changed = true;
}

// Without a replica there is nothing stored to restore. When restored_drafts_message yields
// nothing, no message is inserted.
void MailApp::restore_stored_draft() {
    if (!replica_) return;
    const MailAccount* account = state_->current_account();
    const MailAddress sender = compose::account_sender(account ? account->config : StoredConfig{});
    if (auto message = compose::restored_drafts_message(engine::read_stored_draft(*replica_), sender, minute_clock_()))
        state_->insert_message(std::move(*message));
}

void MailApp::show_draft_in_composer(const DraftData& draft) {
    compose::ComposeState& compose = composer_->compose();
    if (!compose.open) compose::set_plain_text_mode(compose, compose_plain_text_);
    compose::load_draft(compose, draft);
    // Clearing editing_draft_id makes the loaded draft count as new, so a later send passes no
    // draft id to after_send.
    compose.editing_draft_id.reset();
    composer_->opened();
    needs_redraw_ = true;
}

Result<std::string> MailApp::prepare_calendar_invitation(std::string_view to, std::string_view subject,
                                                         std::string_view body, std::string_view calendar_ics) {
    // The draft is recorded the same way as a saved draft before it is shown. A recording failure
    // returns the error and leaves the composer untouched; on success the caller receives
    // "mail.draft".
    Result<DraftData> draft = compose::invitation_draft(to, subject, body, calendar_ics);
    if (!draft) return make_error(draft.error_text());
    MailAction save{MailAction::SaveDraft{*draft}};
    if (!state_->record_change) {
        state_->pending_actions.push_back(std::move(save));
    } else if (Status recorded = state_->record_change(save); !recorded) {
        return make_error(recorded.error_text());
    }
    show_draft_in_composer(*draft);
    state_->status = std::string(compose::kInvitationPrepared);
    state_->changed = true;
    needs_redraw_ = true;
    return std::string("mail.draft");
}

}  // namespace mail::app
