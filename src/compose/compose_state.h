#pragma once
// The composer's state and the operations that fill, save and close it. Everything here works
// on plain records (messages in, a draft and a Drafts-folder message out); the owner looks
// messages up, writes the results into the mailbox and the replica, and shows the status texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/wysiwyg_editor.h"
#include "core/draft.h"
#include "core/mail_action.h"
#include "core/mail_message.h"
#include "core/stable_id.h"
#include "core/stored_config.h"
#include "platform/ui/text_input.h"

namespace mail::compose {

inline constexpr std::string_view kNewMessageTitle = "New message";
inline constexpr std::string_view kNoSubject = "(no subject)";
inline constexpr std::string_view kDraftSaved = "Draft saved to Drafts";
inline constexpr std::string_view kAttachmentRejected =
    "Attachment is invalid, duplicated, or exceeds Mail's draft limits";
inline constexpr std::string_view kLinkPromptStart = "https://";

// Which field has the keyboard; the numbers are the fields' order.
enum class ComposeFocus : std::uint8_t { None = 0, To = 1, Cc = 2, Bcc = 3, Subject = 4, Body = 5 };

// The inputs' accessible keys are "mail.compose:" and the control id (compose_controls.h).
struct ComposeState {
    // The starting body format comes from the stored preference.
    explicit ComposeState(bool plain_text_mode = false);

    ui::TextInput to;
    ui::TextInput cc;
    ui::TextInput bcc;
    ui::TextInput subject;
    WysiwygEditor editor;    // the body in HTML mode
    ui::TextInput plain_body;  // the body in plain-text mode
    bool plain_text_mode = false;
    bool show_cc_bcc = false;
    std::vector<DraftAttachment> attachments;  // always normalised
    bool open = false;
    std::string title;
    std::optional<StableId> editing_draft_id;  // the Drafts message this composer edits
    ComposeFocus focus = ComposeFocus::None;
    bool link_prompt_open = false;
    ui::TextInput link_prompt;
    bool needs_layout = false;
};

// The title bar's text: the title, or "New message" when it is empty.
std::string_view window_title(const ComposeState& state);

// Moves the keyboard to one field (or none), the inputs' and the editor's focus following.
void set_focus(ComposeState& state, ComposeFocus focus);

// Empties and opens the composer, focus on To; the edited draft is kept (callers decide).
void reset(ComposeState& state);
// Reset with no draft being edited: the Compose button.
void compose_new(ComposeState& state);

// The draft as the composer holds it; no calendar payload.
DraftData to_draft(const ComposeState& state);
// Reset, then the draft's fields. In HTML mode the body is read from the HTML form when that
// form holds the same text as the plain body, so formatting survives saving and reopening;
// otherwise (and in plain-text mode) it goes in as plain paragraphs.
void load_draft(ComposeState& state, const DraftData& draft);

// Appends when the list stays within the draft limits; false (list unchanged) otherwise, and the
// caller shows kAttachmentRejected.
bool add_attachment(ComposeState& state, const DraftAttachment& attachment);

// Text pieces of replies and forwards.
std::string reply_subject(std::string_view subject);
std::string forward_subject(std::string_view subject);
// "{Mon} {day}, {year}, {HH}:{MM}" of a minute count, with no time-zone shift.
std::string attribution_date(std::int64_t minutes);
// The first line that is not blank, trimmed, with its runs of white space made single spaces.
std::string quoted_line(std::string_view body);
std::string reply_body(const MailMessage& message);
// The Cc of a reply to all: the message's To and Cc without the account's own address, the
// sender, empty addresses and repeats (ignoring ASCII case), joined with ", ".
std::string reply_all_cc(const MailMessage& message, std::string_view account_address);
std::string forward_body(const MailMessage& message);

// Each does nothing and answers false when the message is not loaded (null).
bool reply(ComposeState& state, const MailMessage* message);
bool reply_all(ComposeState& state, const MailMessage* message, std::string_view account_address);
bool forward(ComposeState& state, const MailMessage* message);

// Whether the blob store holds content with this content id.
using BlobLookup = std::function<bool(std::string_view content_id)>;
// A Drafts-folder message as a draft: "(no subject)" back to empty, its HTML body kept for the
// formatting, only attachments whose content is in the blob store.
DraftData draft_from_message(const MailMessage& message, const BlobLookup& in_blob_store);
bool edit_draft(ComposeState& state, const MailMessage* message, const BlobLookup& in_blob_store);
// The stored draft into the composer, editing no Drafts message.
void reveal_draft(ComposeState& state, const DraftData& stored);

// The account's display name and address, as a sender.
MailAddress account_sender(const StoredConfig& account);
// A draft attachment as an attachment of a local message; its content stays in the blob store.
AttachmentRef message_attachment(const DraftAttachment& attachment);
// The local Drafts-folder message of a (normalised) draft.
MailMessage drafts_message(const DraftData& draft, const MailAddress& sender, StableId id, std::int64_t now);
// At start-up: the Drafts message of the stored draft when its To, Subject or body holds text.
std::optional<MailMessage> restored_drafts_message(const DraftData& stored, const MailAddress& sender,
                                                   std::int64_t now);

struct SavedDraft {
    MailAction action;    // SaveDraft with the normalised draft, for the action framework
    MailMessage message;  // put into the Drafts folder, replacing one with the same id
    std::string status;
};
// Builds the draft, the action and the Drafts message, remembers the message's id as the one
// being edited, and closes the composer.
SavedDraft save_draft(ComposeState& state, const MailAddress& sender, std::int64_t now);

// Closes the composer; its fields, the stored draft and the Drafts message stay as they are.
void discard(ComposeState& state);

struct AfterSend {
    std::optional<StableId> remove_draft;  // the Drafts message the sent mail was written in
    std::string status;
};
// A send has been delivered: `editing_at_send` is the edited draft's id as it was when the send
// started. Closes the composer.
AfterSend after_send(ComposeState& state, std::optional<StableId> editing_at_send, std::uint64_t bytes);

// The HTML / plain-text switch: the body goes across (formatting is lost through plain text)
// and keeps the keyboard if it had it.
void set_plain_text_mode(ComposeState& state, bool plain_text);

// The inline link prompt: opened with "https://", committed with Add or Enter, cancelled with
// Cancel or Escape. A committed address becomes a link only in HTML mode.
void open_link_prompt(ComposeState& state);
void commit_link_prompt(ComposeState& state);
void cancel_link_prompt(ComposeState& state);

}  // namespace mail::compose
