// Files across the boundary: attaching a chosen file to the draft (into the blob store, read
// back and verified), with the chooser's outcome polled on the UI thread.
#include <string>

#include "app/attachment_staging.h"
#include "app/mail_app.h"

namespace mail::app {

// Only one attach picker may be open at a time; a second request only changes the status line. The
// redraw flag is set first so either status text gets shown.
void MailApp::open_attachment_picker() {
    needs_redraw_ = true;
    if (attach_picker_) {
        state_->status = "Attachment picker is already open";
        return;
    }
    // The chooser runs on its own named thread. Its outcome is collected by
    // poll_attachment_picker, which has to be called repeatedly from the UI loop.
    attach_picker_ = ui::PickRequest::open("Attach file", "Attach")
                         .thread_name("mail-portal-stage-attachment")
                         .filter(ui::FileFilter::all_files())
                         .send_open_file();
    state_->status = "Choose a file to attach";
}

void MailApp::poll_attachment_picker() {
    if (!attach_picker_) return;
    // try_recv does not wait: an empty optional means the user has not answered yet, and the
    // picker is kept for the next poll.
    std::optional<ui::OpenOutcome> outcome = attach_picker_->try_recv();
    if (!outcome) return;
    // Dropping the request before handling the outcome lets a new picker open even if staging
    // below fails.
    attach_picker_.reset();
    needs_redraw_ = true;
    state_->changed = true;
    std::visit(
        [&](auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, ui::PickCancelled>) {
                state_->status = "Attachment selection cancelled";
            } else if constexpr (std::is_same_v<O, ui::PickDisconnected>) {
                state_->status = "Attachment picker disconnected before selecting a file";
            } else if constexpr (std::is_same_v<O, ui::PickFailed>) {
                state_->status = "Couldn\u2019t open attachment picker: " + o.message;
            } else {
                const std::string name = o.name();
                compose::ComposeState& compose = composer_->compose();
                // The user may close the composer while the chooser is open. The chosen file is
                // then dropped rather than attached to no draft.
                if (!compose.open) {
                    state_->status = "Attachment selection cancelled because the composer was closed";
                    return;
                }
                // Staging can fail, and the composer can still reject a staged attachment, so each
                // of the three outcomes gets its own status text naming the file.
                Result<DraftAttachment> staged = stage_attachment(o.into_file(), name);
                if (!staged) {
                    state_->status = "Couldn\u2019t attach " + name + ": " + staged.error_text();
                } else if (!compose::add_attachment(compose, *staged)) {
                    state_->status = "Couldn\u2019t attach " + name + ": " + std::string(compose::kAttachmentRejected);
                } else {
                    // A successful add changes the attachment list, so the composer is asked to
                    // lay itself out again.
                    compose.needs_layout = true;
                    state_->status = "Attached " + name;
                }
            }
        },
        *outcome);
}

}  // namespace mail::app

namespace mail::app {

// At most one save runs at a time. The attachment must be loaded, downloaded and non-empty, no
// larger than kMaxAttachmentBytes, and its content length must equal its recorded size, so a stale
// or partial download is never offered for writing.
Status MailApp::save_attachment(const StableId& id, std::size_t index) {
    if (save_picker_ || pending_save_) return make_error("another attachment save is already in progress");
    const MailMessage* message = state_->mailbox.find(id);
    if (!message || index >= message->attachments.size()) return make_error("attachment is no longer loaded");
    const AttachmentRef& attachment = message->attachments[index];
    if (!attachment.downloaded || attachment.content.empty())
        return make_error("attachment content is not downloaded yet");
    if (attachment.content.size() > kMaxAttachmentBytes)
        return make_error(attachment.file_name + " is too large to save here; open it in Files instead");
    if (attachment.content.size() != attachment.size)
        return make_error("attachment metadata no longer matches its downloaded content");
    // The attachment, message id and index wait in pending_save_ until the chooser answers;
    // poll_save_picker takes them from there.
    pending_save_ = PendingSave{attachment, id, index};
    save_picker_ = ui::PickRequest::save("Save attachment", "Save", suggested_save_name(attachment.file_name))
                       .thread_name("mail-portal-save-attachment")
                       .filter(ui::FileFilter::all_files())
                       .send();
    state_->status = "Choose where to save the attachment";
    needs_redraw_ = true;
    return {};
}

void MailApp::poll_save_picker() {
    if (!save_picker_) return;
    // Non-blocking like the attach picker; nothing changes until an outcome arrives.
    std::optional<ui::PathOutcome> outcome = save_picker_->try_recv();
    if (!outcome) return;
    // Whatever the answer, the next save may start once it is handled.
    save_picker_.reset();
    // exchange empties pending_save_ while keeping its value here. Together with the reset above,
    // this releases both guards checked by save_attachment before the outcome is processed.
    std::optional<PendingSave> pending = std::exchange(pending_save_, std::nullopt);
    needs_redraw_ = true;
    state_->changed = true;
    // The action that asked for the save, if one did, learns how it ended.
    using actionfw::OperationResult;
    auto failed = [](std::string text) {
        return OperationResult{OperationResult::Kind::Failed, "mail.attachment_save_failed", std::move(text)};
    };
    OperationResult result = std::visit(
        [&](auto& o) -> OperationResult {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, ui::PickCancelled>) {
                state_->status = "Attachment save cancelled";
                // Cancellation is its own result kind rather than a failure, and carries no error
                // code.
                return {OperationResult::Kind::Cancelled, {}, "attachment save cancelled"};
            } else if constexpr (std::is_same_v<O, ui::PickDisconnected>) {
                state_->status = "Attachment save picker stopped unexpectedly";
                return failed(*state_->status);
            } else if constexpr (std::is_same_v<O, ui::PickFailed>) {
                state_->status = "Attachment save unavailable: " + o.message;
                return failed(*state_->status);
            } else {
                // Without a pending save there are no bytes to write, so a chosen path alone is
                // reported as a failure.
                if (!pending) return failed("attachment is no longer loaded");
                const std::string& name = pending->attachment.file_name;
                if (Status written = write_saved_attachment(o, pending->attachment.content); !written) {
                    state_->status = "Couldn\u2019t save " + name + ": " + written.error_text();
                    return failed(written.error_text());
                }
                state_->status = "Saved " + name + " to " + o.string();
                // The success detail names the attachment as mail.attachment, the message id and
                // the index joined by colons; index 2 gives a detail ending in ":2".
                return {OperationResult::Kind::Succeeded, {},
                        "mail.attachment:" + pending->message.to_string() + ":" + std::to_string(pending->index)};
            }
        },
        *outcome);
    // Every outcome, whether success, cancellation or failure, is handed to the operations object,
    // so an action waiting on the save can finish.
    operations_->save_finished(std::move(result));
}

// Drops the picker and the pending attachment without reporting a result. Because save_picker_ is
// empty, poll_save_picker returns at once afterwards.
void MailApp::cancel_attachment_save() {
    save_picker_.reset();
    pending_save_.reset();
    needs_redraw_ = true;
}

}  // namespace mail::app
