/*
 * Holds the composer's state changes, and builds replies, forwards, draft data and Drafts
 * messages. reset reopens an empty composer. prefill, load_draft and the reply, forward and edit
 * entries build on reset and then place focus. close hides the composer without clearing it.
 * set_focus is the one place that keeps the focus value in step with each input's focused flag.
 * The body lives either in plain_body or in the editor, chosen by plain_text_mode, and every body
 * reader or writer picks by that flag. editing_draft_id links the composer to the Drafts message a
 * save reuses. New compositions and revealed drafts clear it.
 */
#include "compose/compose_state.h"

#include <cstdio>
#include <utility>

#include "core/civil_date.h"
#include "core/text_case.h"
#include "platform/base/utf8.h"

namespace mail::compose {
namespace {

ui::TextInput field(std::string id, std::string label, ui::TextInputKind kind = ui::TextInputKind::Plain) {
    return ui::TextInput::local(std::move(id)).with_label(std::move(label)).with_kind(kind);
}

// Puts a body into whichever input the current mode writes in.
void set_body(ComposeState& state, std::string_view body) {
    // HTML mode writes through the editor's plain-text reading, which drops any earlier
    // formatting.
    if (state.plain_text_mode) state.plain_body.set_text(std::string(body));
    else state.editor.set_plain_text(body);
}

void prefill(ComposeState& state, std::string to, std::string subject, std::string_view body) {
    // reset runs first, so fields, attachments, the editor and the link prompt start empty before
    // the prefilled values go in.
    reset(state);
    state.to.set_text(std::move(to));
    state.subject.set_text(subject);
    state.title = std::move(subject);
    set_body(state, body);
    set_focus(state, ComposeFocus::Body);
    // A save from a prefilled composer then gets a new id instead of reusing an earlier draft's.
    state.editing_draft_id.reset();
}

void close(ComposeState& state) {
    // Closing hides the composer but leaves every field's text in place.
    state.open = false;
    state.link_prompt_open = false;
    state.link_prompt.set_focused(false);
    set_focus(state, ComposeFocus::None);
    state.needs_layout = true;
}

}  // namespace

ComposeState::ComposeState(bool plain_text)
    : to(field("mail.compose:to", "To", ui::TextInputKind::Email)),
      cc(field("mail.compose:cc", "Cc", ui::TextInputKind::Email)),
      bcc(field("mail.compose:bcc", "Bcc", ui::TextInputKind::Email)),
      subject(field("mail.compose:subject", "Subject")),
      plain_body(field("mail.compose:body", "Message body", ui::TextInputKind::Multiline)),
      plain_text_mode(plain_text),
      // The prompt has no accessible node of its own; its key only has to differ from the fields'.
      link_prompt(field("mail.compose.prompt:link", "Link", ui::TextInputKind::Url)) {}

std::string_view window_title(const ComposeState& state) {
    // An empty title falls back to kNewMessageTitle.
    return state.title.empty() ? kNewMessageTitle : std::string_view(state.title);
}

// At most one input ends up focused. The body maps to plain_body or the editor by mode, and None
// unfocuses all of them.
void set_focus(ComposeState& state, ComposeFocus focus) {
    state.focus = focus;
    state.to.set_focused(focus == ComposeFocus::To);
    state.cc.set_focused(focus == ComposeFocus::Cc);
    state.bcc.set_focused(focus == ComposeFocus::Bcc);
    state.subject.set_focused(focus == ComposeFocus::Subject);
    const bool body = focus == ComposeFocus::Body;
    state.plain_body.set_focused(body && state.plain_text_mode);
    state.editor.set_focused(body && !state.plain_text_mode);
    state.needs_layout = true;
}

void reset(ComposeState& state) {
    // reset leaves plain_text_mode and editing_draft_id as they are. compose_new and the callers
    // clear the id where needed.
    state.open = true;
    state.to.set_text({});
    state.cc.set_text({});
    state.bcc.set_text({});
    state.subject.set_text({});
    state.plain_body.set_text({});
    state.title.clear();
    state.show_cc_bcc = false;
    state.attachments.clear();
    // A fresh editor drops both the text and any formatting.
    state.editor = WysiwygEditor();
    state.link_prompt_open = false;
    state.link_prompt.set_focused(false);
    set_focus(state, ComposeFocus::To);
}

void compose_new(ComposeState& state) {
    reset(state);
    state.editing_draft_id.reset();
}

DraftData to_draft(const ComposeState& state) {
    DraftData draft;
    draft.to = state.to.text();
    draft.cc = state.cc.text();
    draft.bcc = state.bcc.text();
    draft.subject = state.subject.text();
    // Plain mode leaves html_body at DraftData's default. HTML mode stores the plain form and the
    // HTML together.
    if (state.plain_text_mode) {
        draft.body = state.plain_body.text();
    } else {
        draft.body = state.editor.plain_text();
        draft.html_body = state.editor.html();
    }
    draft.attachments = state.attachments;
    return draft;
}

void load_draft(ComposeState& state, const DraftData& draft) {
    reset(state);
    state.to.set_text(draft.to);
    state.cc.set_text(draft.cc);
    state.bcc.set_text(draft.bcc);
    state.subject.set_text(draft.subject);
    // The Cc and Bcc rows open when either one has text.
    state.show_cc_bcc = !draft.cc.empty() || !draft.bcc.empty();
    state.attachments = normalise_attachments(draft.attachments);
    set_body(state, draft.body);
    // The formatting comes back from the HTML form when that form holds this very text (saving
    // trims both forms, so they are compared trimmed); otherwise the plain paragraphs stand.
    if (!state.plain_text_mode && draft.html_body) {
        WysiwygEditor formatted;
        formatted.set_html(*draft.html_body);
        // If the HTML form's text differs from the body even after trimming, the HTML is dropped
        // and the plain paragraphs set above remain.
        if (trim_white_space(formatted.plain_text()) == trim_white_space(draft.body)) {
            state.editor = std::move(formatted);
        }
    }
    // An empty subject leaves the title cleared by reset, so window_title shows the new-message
    // title.
    if (!draft.subject.empty()) state.title = draft.subject;
    set_focus(state, ComposeFocus::Body);
}

// The attachment is accepted only if normalising the list keeps every entry. If
// normalise_attachments drops one, the sizes differ and state stays untouched.
bool add_attachment(ComposeState& state, const DraftAttachment& attachment) {
    std::vector<DraftAttachment> appended = state.attachments;
    appended.push_back(attachment);
    std::vector<DraftAttachment> kept = normalise_attachments(appended);
    if (kept.size() != appended.size()) return false;
    state.attachments = std::move(kept);
    state.needs_layout = true;
    return true;
}

std::string reply_subject(std::string_view subject) {
    // The check ignores case, so "RE: Plan" stays as it is and "Plan" becomes "Re: Plan".
    if (starts_with_ascii_ci(subject, "re:")) return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string forward_subject(std::string_view subject) {
    std::string_view base = trim_white_space(subject);
    // Prefixes are stripped repeatedly until none match. "Re: Fwd: FW: Plan" loses "re:", then
    // "fwd:", then "fw:", leaving "Fwd: Plan".
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
            if (starts_with_ascii_ci(base, prefix)) {
                base = trim_white_space_start(base.substr(prefix.size()));
                stripped = true;
                break;
            }
        }
    }
    return "Fwd: " + std::string(base);
}

std::string attribution_date(std::int64_t minutes) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Floor division by parts, so no product can overflow even for the extreme counts a
    // malformed date may give.
    std::int64_t days = minutes / 1440;
    // Integer division truncates toward zero, so negative counts are corrected. For −1: days 0 and
    // minute −1 become minute 1439 of day −1, that is 23:59 on the day before day zero.
    std::int64_t minute_of_day = minutes % 1440;
    if (minute_of_day < 0) {
        minute_of_day += 1440;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    char out[64];
    // The civil month 1–12 indexes the names. Minute 90 of a day prints as "01:30".
    std::snprintf(out, sizeof out, "%s %u, %lld, %02lld:%02lld", kMonths[date.month - 1], date.day,
                  static_cast<long long>(date.year), static_cast<long long>(minute_of_day / 60),
                  static_cast<long long>(minute_of_day % 60));
    return out;
}

// Returns the first non-blank line with each run of white space collapsed to one space. "\n  Hi \t
// there\nmore" gives "Hi there". An all-blank or empty body gives an empty string.
std::string quoted_line(std::string_view body) {
    std::size_t start = 0;
    // The <= comparison lets the last line, which has no newline, be read. After it, start becomes
    // size + 1 and the loop ends.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = trim_white_space(body.substr(start, end - start));
        if (!line.empty()) {
            std::string out;
            bool space = false;
            for (std::size_t at = 0; at < line.size();) {
                const std::size_t from = at;
                const char32_t c = utf8::next(line, at);
                // White space is judged on decoded code points. Other characters are copied as
                // their original bytes.
                if (utf8::is_white_space(c)) {
                    space = true;
                    continue;
                }
                if (space) out += ' ';
                space = false;
                out.append(line.substr(from, at - from));
            }
            return out;
        }
        start = end + 1;
    }
    return {};
}

std::string reply_body(const MailMessage& message) {
    // An empty display name counts as absent, and the bare address is used.
    const std::string& sender = message.from.name && !message.from.name->empty() ? *message.from.name
                                                                                  : message.from.address;
    // Only the first non-blank line of the original body is quoted.
    return "\n\nOn " + attribution_date(message.date) + ", " + sender + " wrote:\n> " + quoted_line(message.body);
}

// The own account and the sender are dropped by comparing bare addresses, ignoring case.
// Duplicates are judged on the lower-cased formatted form. To entries come before Cc entries, each
// in its original order.
std::string reply_all_cc(const MailMessage& message, std::string_view account_address) {
    const std::string own = to_ascii_lower(account_address);
    const std::string sender = to_ascii_lower(message.from.address);
    std::vector<std::string> kept;
    std::vector<std::string> kept_lower;
    auto consider = [&](const MailAddress& address) {
        const std::string lower = to_ascii_lower(address.address);
        if (lower.empty() || lower == own || lower == sender) return;
        std::string formatted = format_address(address);
        std::string formatted_lower = to_ascii_lower(formatted);
        for (const std::string& seen : kept_lower) {
            if (seen == formatted_lower) return;
        }
        kept.push_back(std::move(formatted));
        kept_lower.push_back(std::move(formatted_lower));
    };
    for (const MailAddress& address : message.to) consider(address);
    for (const MailAddress& address : message.cc) consider(address);
    std::string joined;
    for (const std::string& entry : kept) {
        if (!joined.empty()) joined += ", ";
        joined += entry;
    }
    return joined;
}

std::string forward_body(const MailMessage& message) {
    return "\n\n---------- Forwarded message ----------\nFrom: " + format_address(message.from) +
           "\nSubject: " + message.subject + "\n\n" + message.body;
}

bool reply(ComposeState& state, const MailMessage* message) {
    if (!message) return false;
    prefill(state, format_address(message->from), reply_subject(message->subject), reply_body(*message));
    return true;
}

bool reply_all(ComposeState& state, const MailMessage* message, std::string_view account_address) {
    // Cc is filled, and its rows shown, only when some address is left after filtering.
    if (!reply(state, message)) return false;
    std::string cc = reply_all_cc(*message, account_address);
    if (!trim_white_space(cc).empty()) {
        state.cc.set_text(std::move(cc));
        state.show_cc_bcc = true;
    }
    return true;
}

bool forward(ComposeState& state, const MailMessage* message) {
    if (!message) return false;
    // A forward starts with an empty To field.
    prefill(state, {}, forward_subject(message->subject), forward_body(*message));
    return true;
}

DraftData draft_from_message(const MailMessage& message, const BlobLookup& in_blob_store) {
    DraftData draft;
    draft.to = format_address_list(message.to);
    draft.cc = format_address_list(message.cc);
    // The kNoSubject placeholder turns back into an empty subject, so it is never edited as real
    // text.
    draft.subject = message.subject == kNoSubject ? std::string() : message.subject;
    draft.body = message.body;
    draft.html_body = message.html_body;
    std::vector<DraftAttachment> attachments;
    for (const AttachmentRef& attachment : message.attachments) {
        // An attachment is kept only when it has a content id and the lookup finds it in the blob
        // store. An empty lookup drops them all.
        if (!attachment.content_id || !in_blob_store || !in_blob_store(*attachment.content_id)) continue;
        attachments.push_back(
            DraftAttachment{*attachment.content_id, attachment.file_name, attachment.mime_type, attachment.size});
    }
    draft.attachments = normalise_attachments(attachments);
    return draft;
}

bool edit_draft(ComposeState& state, const MailMessage* message, const BlobLookup& in_blob_store) {
    if (!message) return false;
    load_draft(state, draft_from_message(*message, in_blob_store));
    // Set after load_draft, so a save of this composer reuses the edited Drafts message's id.
    state.editing_draft_id = message->id;
    return true;
}

void reveal_draft(ComposeState& state, const DraftData& stored) {
    load_draft(state, stored);
    // A revealed draft is not tied to any Drafts message, so its first save takes a new id.
    state.editing_draft_id.reset();
}

MailAddress account_sender(const StoredConfig& account) {
    MailAddress sender{account.email, std::nullopt};
    if (!account.display_name.empty()) sender.name = account.display_name;
    return sender;
}

AttachmentRef message_attachment(const DraftAttachment& attachment) {
    AttachmentRef out;
    out.file_name = attachment.filename;
    out.mime_type = attachment.mime;
    out.content_id = attachment.content_id;
    out.size = attachment.size;
    return out;
}

MailMessage drafts_message(const DraftData& draft, const MailAddress& sender, StableId id, std::int64_t now) {
    MailMessage message;
    message.id = id;
    message.from = sender;
    message.to = parse_recipients(draft.to);
    message.cc = parse_recipients(draft.cc);
    // A blank or white-space-only subject is stored as kNoSubject. draft_from_message turns that
    // back into an empty subject.
    message.subject = trim_white_space(draft.subject).empty() ? std::string(kNoSubject) : draft.subject;
    message.body = draft.body;
    message.html_body = draft.html_body;
    for (const DraftAttachment& attachment : draft.attachments) {
        message.attachments.push_back(message_attachment(attachment));
    }
    message.seen = true;
    message.flagged = false;
    message.folder = FolderRole::Drafts;
    message.date = now;
    return message;
}

std::optional<MailMessage> restored_drafts_message(const DraftData& stored, const MailAddress& sender,
                                                   std::int64_t now) {
    // Nothing is restored when To, subject and body are all empty, even if Cc or attachments hold
    // something.
    if (stored.to.empty() && stored.subject.empty() && stored.body.empty()) return std::nullopt;
    return drafts_message(stored, sender, new_stable_id(), now);
}

SavedDraft save_draft(ComposeState& state, const MailAddress& sender, std::int64_t now) {
    DraftData draft = normalise_draft(to_draft(state));
    // The edited draft's id is reused, otherwise a new one is made. Storing it in state makes
    // later saves from this composer use the same id.
    const StableId id = state.editing_draft_id ? *state.editing_draft_id : new_stable_id();
    SavedDraft saved{MailAction(mail_action::SaveDraft{draft}), drafts_message(draft, sender, id, now),
                     std::string(kDraftSaved)};
    state.editing_draft_id = id;
    // The saved result is built before closing. close keeps the text, so the draft can be reopened
    // as it was.
    close(state);
    return saved;
}

void discard(ComposeState& state) { close(state); }

AfterSend after_send(ComposeState& state, std::optional<StableId> editing_at_send, std::uint64_t bytes) {
    // The id active at send time is reported back to the caller along with a byte count for the
    // status.
    AfterSend result{editing_at_send, "Delivered (" + std::to_string(bytes) + " bytes)"};
    // The message has gone: the composer is emptied, and the removed Drafts message is no longer
    // the one a later save would replace.
    compose_new(state);
    close(state);
    return result;
}

// Switching carries only plain text across. Going to plain mode keeps the editor's plain-text form
// and loses its formatting.
void set_plain_text_mode(ComposeState& state, bool plain_text) {
    if (state.plain_text_mode == plain_text) return;
    if (plain_text) state.plain_body.set_text(state.editor.plain_text());
    else state.editor.set_plain_text(state.plain_body.text());
    state.plain_text_mode = plain_text;
    // The body keeps the keyboard across the switch; set_focus moves it to the new input.
    set_focus(state, state.focus);
}

void open_link_prompt(ComposeState& state) {
    state.link_prompt_open = true;
    // Focus leaves every field, so keys and text reach the prompt, which starts holding
    // kLinkPromptStart.
    set_focus(state, ComposeFocus::None);
    state.link_prompt.set_text(std::string(kLinkPromptStart));
    state.link_prompt.set_focused(true);
    state.needs_layout = true;
}

void commit_link_prompt(ComposeState& state) {
    if (!state.link_prompt_open) return;
    // The URL is read before cancelling. A blank URL ends with no field focused, since opening the
    // prompt set focus to None.
    const std::string url(trim_white_space(state.link_prompt.text()));
    cancel_link_prompt(state);
    if (url.empty()) return;
    set_focus(state, ComposeFocus::Body);
    // In plain-text mode the body regains focus but no link is inserted.
    if (!state.plain_text_mode) state.editor.insert_link(url);
}

void cancel_link_prompt(ComposeState& state) {
    state.link_prompt_open = false;
    state.link_prompt.set_focused(false);
    state.needs_layout = true;
}

}  // namespace mail::compose
