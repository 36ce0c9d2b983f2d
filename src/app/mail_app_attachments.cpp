// Files across the boundary: attaching a chosen file to the draft (into the blob store, read
// back and verified), with the chooser's outcome polled on the UI thread.
#include <string>

#include "app/attachment_staging.h"
#include "app/mail_app.h"

namespace mail::app {

void MailApp::open_attachment_picker() {
    needs_redraw_ = true;
    if (attach_picker_) {
        state_->status = "Attachment picker is already open";
        return;
    }
    attach_picker_ = ui::PickRequest::open("Attach file", "Attach")
                         .thread_name("mail-portal-stage-attachment")
                         .filter(ui::FileFilter::all_files())
                         .send_open_file();
    state_->status = "Choose a file to attach";
}

void MailApp::poll_attachment_picker() {
    if (!attach_picker_) return;
    std::optional<ui::OpenOutcome> outcome = attach_picker_->try_recv();
    if (!outcome) return;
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
                if (!compose.open) {
                    state_->status = "Attachment selection cancelled because the composer was closed";
                    return;
                }
                Result<DraftAttachment> staged = stage_attachment(o.into_file(), name);
                if (!staged) {
                    state_->status = "Couldn\u2019t attach " + name + ": " + staged.error_text();
                } else if (!compose::add_attachment(compose, *staged)) {
                    state_->status = "Couldn\u2019t attach " + name + ": " + std::string(compose::kAttachmentRejected);
                } else {
                    compose.needs_layout = true;
                    state_->status = "Attached " + name;
                }
            }
        },
        *outcome);
}

}  // namespace mail::app
