/*
 * Routes a semantic action id to the state. perform_mail_semantic_action splits the id by its
 * prefix and hands the rest to a handler for accounts, the bulk toolbar, message rows, reader
 * buttons or folders. It returns whether anything was done. Each handler parses its own part of
 * the id and checks that the target still exists and can be reached before it changes the state or
 * queues a command.
 */
#include "app/semantic_actions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/message_operations.h"

namespace mail::app {

namespace {

using ui::SemanticKind;

// Only the written form of an index names it: "01" or "+1" do not.
std::optional<std::size_t> parse_index(std::string_view text) {
    // "12" gives 12. "12x" fails on the unparsed rest, "" and "+1" fail in from_chars, and "01"
    // parses but fails the round trip back to text.
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (std::to_string(value) != text) return std::nullopt;
    return value;
}

// On a match, rest becomes the part after the prefix; otherwise rest keeps its old value.
bool starts_with(std::string_view text, std::string_view prefix, std::string_view& rest) {
    if (!text.starts_with(prefix)) return false;
    rest = text.substr(prefix.size());
    return true;
}

bool in_visible_list(const MailState& state, const StableId& id) {
    const std::vector<VisibleRow>& rows = state.visible_list();
    return std::any_of(rows.begin(), rows.end(), [&](const VisibleRow& row) { return row.id == id; });
}

bool activate_message(MailState& state, std::string_view id_text) {
    const std::optional<StableId> id = Uuid::parse(id_text);
    // A message that is no longer listed, for instance one hidden by a search, cannot be
    // activated.
    return id && in_visible_list(state, *id) && state.activate_message(*id);
}

// The reading pane's buttons act on the message it shows, and not while messages are being
// collected for a batch: the pane then shows no buttons.
bool reader_action(MailState& state, std::string_view rest) {
    // The id comes before the first colon and the verb after it, so "save-attachment:2" keeps its
    // own colon.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    const std::optional<StableId> id = Uuid::parse(rest.substr(0, colon));
    const std::string_view verb = rest.substr(colon + 1);
    // The message must be the selected one, and bulk mode must be off.
    if (!id || state.bulk_mode || state.selected != *id) return false;
    const MailMessage* message = state.mailbox.find(*id);
    if (!message) return false;

    if (verb == "reply") return apply_message_operation(state, *id, MessageOperation::Reply);
    if (verb == "archive") return apply_message_operation(state, *id, MessageOperation::Archive);
    if (verb == "delete") return apply_message_operation(state, *id, MessageOperation::Delete);
    if (verb == "star") return apply_message_operation(state, *id, MessageOperation::ToggleStar);
    if (verb == "read") return apply_message_operation(state, *id, MessageOperation::ToggleRead);
    std::string_view index_text;
    if (starts_with(verb, "save-attachment:", index_text)) {
        const std::optional<std::size_t> index = parse_index(index_text);
        // Only content that is here can be saved; the button says so while it is not.
        if (!index || *index >= message->attachments.size() || !message->attachments[*index].downloaded) return false;
        state.queue_command(command::SaveAttachment{*id, *index});
        return true;
    }
    return false;
}

// The bulk toolbar's buttons exist only while messages are being collected.
bool bulk_action(MailState& state, std::string_view verb) {
    // Toggle works both in and out of bulk mode; every other verb needs bulk mode on.
    if (verb == "toggle") {
        state.toggle_bulk_mode();
        return true;
    }
    if (!state.bulk_mode) return false;
    if (verb == "select-all") {
        state.select_all_visible();
        return true;
    }
    // The remaining verbs name bulk actions; an unknown verb, or an action that reports no effect,
    // returns false.
    const std::optional<BulkAction> action = parse_bulk_action(verb);
    return action && state.run_bulk_action(*action);
}

bool account_action(MailState& state, std::string_view index_text, SemanticKind kind) {
    const std::optional<std::size_t> index = parse_index(index_text);
    if (!index || *index >= state.accounts.size()) return false;
    switch (kind) {
        // Activating an account opens its Inbox.
        case SemanticKind::Activate: return state.select_account_folder(*index, FolderRole::Inbox);
        case SemanticKind::Expand:
        case SemanticKind::Collapse:
            // Expand and Collapse set the flag directly, so repeating either one leaves the same
            // state.
            state.accounts[*index].collapsed = kind == SemanticKind::Collapse;
            state.changed = true;
            return true;
        default: return false;
    }
}

bool folder_action(MailState& state, std::string_view rest) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    // The id takes the form index, colon, folder role, and both parts must parse.
    const std::optional<std::size_t> index = parse_index(rest.substr(0, colon));
    const std::optional<FolderRole> role = parse_folder_role(rest.substr(colon + 1));
    // A collapsed account's folders are not shown, so they cannot be chosen.
    if (!index || !role || *index >= state.accounts.size() || state.accounts[*index].collapsed) return false;
    return state.select_account_folder(*index, *role);
}

}  // namespace

bool perform_mail_semantic_action(MailState& state, const ui::SemanticAction& action) {
    const std::string_view id = action.id;
    std::string_view rest;
    // Account ids are handled before the Activate filter because they also take Expand and
    // Collapse; every other prefix takes Activate only.
    if (starts_with(id, "mail.account:", rest)) return account_action(state, rest, action.kind);
    if (action.kind != SemanticKind::Activate) return false;
    if (starts_with(id, "mail.bulk:", rest)) return bulk_action(state, rest);
    if (starts_with(id, "mail.message:", rest)) return activate_message(state, rest);
    if (starts_with(id, "mail.reader:", rest)) return reader_action(state, rest);
    if (starts_with(id, "mail.folder:", rest)) return folder_action(state, rest);
    return false;
}

}  // namespace mail::app
