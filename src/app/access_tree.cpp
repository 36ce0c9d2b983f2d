/*
 * Builds the main window's accessibility tree from MailState on every call. The root holds the
 * sync indicator and status line, then the folder tree, message list and reader, each only when
 * the layout shows that pane. Rows, folders and buttons get keys such as
 * "mail.folder:<account>:<folder>" or "mail.reader:<id>:reply". Their bounds come from the first
 * hit region of the matching kind and target in the panes' last layout. The anonymous helpers each
 * build one pane, and main_access_tree assembles them.
 */
#include "app/access_tree.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/stored_config.h"
#include "core/text_case.h"
#include "platform/util/format.h"
#include "ui/mail_format.h"
#include "ui/sidebar_view.h"

namespace mail::app {

namespace {

using ui::AccessNode;
using ui::AccessRole;
using panes::HitRegion;
using panes::RegionKind;

// Returns the first matching region's rectangle by a linear scan. An empty span or no match gives
// no bounds rather than a guessed one.
std::optional<ui::Rect> bounds_of(std::span<const HitRegion> regions,
                                  const std::function<bool(const HitRegion&)>& matches) {
    for (const HitRegion& region : regions)
        if (matches(region)) return region.rect;
    return std::nullopt;
}

// Matches on kind alone, for controls that appear once per pane, such as Reply or SelectAll.
std::optional<ui::Rect> bounds_of_kind(std::span<const HitRegion> regions, RegionKind kind) {
    return bounds_of(regions, [kind](const HitRegion& r) { return r.kind == kind; });
}

// A region matches only when its kind matches and its target variant holds a Target equal to the
// given one. So an Account region with index 2 never matches a FolderTarget, even one whose
// account is 2.
template <typename Target>
std::optional<ui::Rect> bounds_of_target(std::span<const HitRegion> regions, RegionKind kind, const Target& target) {
    return bounds_of(regions, [&](const HitRegion& r) {
        const auto* t = std::get_if<Target>(&r.target);
        return r.kind == kind && t && *t == target;
    });
}

// Bounds default to none, so a button without a laid-out region is still listed.
AccessNode button(std::string label, std::string key, std::optional<ui::Rect> bounds = std::nullopt) {
    AccessNode node(AccessRole::Button, std::move(label));
    node.key = std::move(key);
    node.bounds = bounds;
    return node;
}


// Makes one tree item per account, keyed by account index; a collapsed account gets no folder
// children. A folder counts as selected only when its account is the selected one and its role is
// the folder shown, so the same folder under another account stays unselected.
AccessNode folder_tree(const AccessTreeInput& input) {
    const MailState& state = input.state;
    std::vector<AccessNode> accounts;
    for (std::size_t index = 0; index < state.accounts.size(); ++index) {
        const MailAccount& account = state.accounts[index];
        const bool selected = index == state.selected_account;
        AccessNode item(AccessRole::TreeItem, account_label(account.config));
        item.key = "mail.account:" + std::to_string(index);
        item.selected = selected;
        item.expanded = !account.collapsed;
        item.bounds = bounds_of_target(input.sidebar_regions, RegionKind::Account, index);
        if (!account.collapsed) {
            for (FolderRole role : kFolderDisplayOrder) {
                AccessNode folder(AccessRole::TreeItem, std::string(folder_display_name(role)));
                // Folder keys combine the account index with the folder's identifier, e.g.
                // "mail.folder:1:" followed by the identifier for account 1.
                folder.key = "mail.folder:" + std::to_string(index) + ":" + std::string(folder_identifier(role));
                folder.selected = selected && role == state.folder;
                folder.bounds = bounds_of_target(input.sidebar_regions, RegionKind::Folder,
                                                 panes::FolderTarget{index, role});
                item.children.push_back(std::move(folder));
            }
        }
        accounts.push_back(std::move(item));
    }
    return AccessNode(AccessRole::Tree, "Mail folders").with_children(std::move(accounts));
}

// `chosen` is the number of bulk-selected messages and becomes the toolbar's label, e.g. "3
// selected". The last button depends on the selection: when every chosen message is already
// trashed, permanent deletion replaces the move to Trash.
AccessNode bulk_toolbar(const AccessTreeInput& input, std::size_t chosen) {
    // Each bulk button's key ends with the action's verb, and its bounds come from the BulkAction
    // region that carries the same action.
    auto bulk_button = [&](std::string label, BulkAction action) {
        return button(std::move(label), "mail.bulk:" + std::string(bulk_action_verb(action)),
                      bounds_of_target(input.list_regions, RegionKind::BulkAction, action));
    };
    std::vector<AccessNode> buttons;
    buttons.push_back(button("Select all visible messages", "mail.bulk:select-all",
                             bounds_of_kind(input.list_regions, RegionKind::SelectAll)));
    buttons.push_back(bulk_button("Archive selected messages", BulkAction::Archive));
    buttons.push_back(bulk_button("Mark selected messages read", BulkAction::MarkRead));
    buttons.push_back(bulk_button("Mark selected messages unread", BulkAction::MarkUnread));
    if (input.state.bulk_selection_all_trashed())
        buttons.push_back(bulk_button("Delete selected trashed messages permanently", BulkAction::Purge));
    else
        buttons.push_back(bulk_button("Move selected messages to Trash", BulkAction::Trash));
    return AccessNode(AccessRole::Toolbar, std::to_string(chosen) + " selected").with_children(std::move(buttons));
}

// `chosen` is the bulk selection as a set. In bulk mode a row is selected when its id is in the
// set; otherwise it is selected when it is the single selected message. `pos` is 1-based, so the
// third of ten rows gets (3, 10).
AccessNode message_row(const AccessTreeInput& input, const std::unordered_set<StableId>& chosen,
                       const MailMessage& message, const VisibleRow& row, std::size_t index, std::size_t count) {
    const MailState& state = input.state;
    // Drafts are labelled "Draft: " plus the subject; other messages are labelled by sender and
    // subject.
    const std::string label = message.folder == FolderRole::Drafts ? "Draft: " + message.subject
                                                                   : message.from.shown() + ": " + message.subject;
    AccessNode item(AccessRole::ListItem, label);
    // The value is set only when the body yields a non-empty one-line snippet.
    if (std::string first_line = panes::one_line_snippet(message.body); !first_line.empty())
        item.value = std::move(first_line);
    // Single-message rows get no description; a row whose count is 4 gets "4 messages in this
    // conversation".
    if (row.count >= 2) item.description = std::to_string(row.count) + " messages in this conversation";
    item.key = "mail.message:" + row.id.to_string();
    item.pos = std::pair{static_cast<int>(index + 1), static_cast<int>(count)};
    item.selected = state.bulk_mode ? chosen.contains(row.id) : state.selected == row.id;
    item.bounds = bounds_of_target(input.list_regions, RegionKind::MessageRow, row.id);
    return item;
}

// The list's label and its empty-list description switch to search wording when the query is
// non-blank after trimming white space.
AccessNode message_list(const AccessTreeInput& input) {
    const MailState& state = input.state;
    const std::string folder_name(folder_display_name(state.folder));
    const bool searching = !trim_white_space(state.search_query).empty();
    AccessNode list(AccessRole::List, searching ? "Search results in " + folder_name : folder_name + " messages");
    const std::vector<VisibleRow>& rows = state.visible_list();
    if (rows.empty()) list.description = searching ? "No matching messages" : "No messages in " + folder_name;

    // The bulk toggle is always the list's first child. The bulk toolbar follows only in bulk mode
    // with at least one message chosen, so row positions never count these controls.
    list.children.push_back(button(state.bulk_mode ? "Done selecting messages" : "Select messages for bulk actions",
                                   "mail.bulk:toggle", bounds_of_kind(input.list_regions, RegionKind::BulkToggle)));
    if (state.bulk_mode) {
        if (const std::size_t chosen = state.bulk_messages().size(); chosen > 0)
            list.children.push_back(bulk_toolbar(input, chosen));
    }
    list.children.reserve(list.children.size() + rows.size());
    // Looked up once per row: after select-all the selection is as long as the list.
    const std::unordered_set<StableId> bulk_chosen(state.bulk_selection.begin(), state.bulk_selection.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row always names a message of the mailbox; skipping a vanished one keeps the tree sound.
        if (const MailMessage* message = state.mailbox.find(rows[i].id))
            list.children.push_back(message_row(input, bulk_chosen, *message, rows[i], i, rows.size()));
    }
    return list;
}

// The description names the sender and the conversation's size from reader_conversation, and adds
// a note when this message is only being previewed. Every toolbar key carries this message's id.
// Each conversation member gets one article holding its full body, and each attachment gets one
// save button keyed by its index.
AccessNode reader_document(const AccessTreeInput& input, const MailMessage& message) {
    const MailState& state = input.state;
    const std::string id = message.id.to_string();
    const std::vector<const MailMessage*> conversation = state.reader_conversation();
    const std::size_t n = conversation.size();
    AccessNode document(AccessRole::Document, "Reading: " + message.subject);
    std::string description = "Current message from " + message.from.shown() + "; " +
                              count_text(n, "message") + " in this conversation";
    if (state.previewing == message.id) description += "; previewing without changing its read state";
    document.description = std::move(description);

    const std::span<const HitRegion> regions = input.reader_regions;
    std::vector<AccessNode> buttons;
    buttons.push_back(button("Reply", "mail.reader:" + id + ":reply", bounds_of_kind(regions, RegionKind::Reply)));
    buttons.push_back(
        button("Archive", "mail.reader:" + id + ":archive", bounds_of_kind(regions, RegionKind::Archive)));
    buttons.push_back(button("Delete", "mail.reader:" + id + ":delete", bounds_of_kind(regions, RegionKind::Delete)));
    buttons.push_back(
        button("Toggle star", "mail.reader:" + id + ":star", bounds_of_kind(regions, RegionKind::ToggleStar)));
    buttons.push_back(
        button("Toggle read", "mail.reader:" + id + ":read", bounds_of_kind(regions, RegionKind::MarkUnread)));
    document.children.push_back(AccessNode(AccessRole::Toolbar, "Message actions").with_children(std::move(buttons)));

    for (const MailMessage* member : conversation) {
        AccessNode article(AccessRole::Article, "From " + member->from.shown());
        article.value = member->body;
        document.children.push_back(std::move(article));
    }

    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const AttachmentRef& attachment = message.attachments[i];
        AccessNode save = button("Save attachment " + attachment.file_name + " (" + format::bytes(attachment.size) + ")",
                                 "mail.reader:" + id + ":save-attachment:" + std::to_string(i),
                                 bounds_of_target(regions, RegionKind::AttachmentChip,
                                                  panes::AttachmentTarget{message.id, i}));
        // Attachments that are not yet downloaded are still listed, but disabled, with the reason
        // as their description.
        if (!attachment.downloaded) {
            save.disabled = true;
            save.description = "Download this attachment before saving it";
        }
        document.children.push_back(std::move(save));
    }
    return document;
}

// Bulk mode replaces the reader with a placeholder group naming the selection count. A selected id
// that no longer resolves in the mailbox falls through to the "No conversation selected" group.
AccessNode reader(const AccessTreeInput& input) {
    const MailState& state = input.state;
    if (state.bulk_mode) {
        AccessNode group(AccessRole::Group, std::to_string(state.bulk_messages().size()) + " selected");
        group.description =
            "Choose a batch action in the message list. Individual message actions are paused while selecting.";
        return group;
    }
    if (state.selected)
        if (const MailMessage* message = state.mailbox.find(*state.selected)) return reader_document(input, *message);
    AccessNode group(AccessRole::Group, "No conversation selected");
    group.description = "Select a conversation to read";
    return group;
}

}  // namespace

// A wide window shows all three panes. In a compact window an open drawer takes precedence over
// the reading pane, which takes precedence over the list.
std::string_view current_view_text(const ShellLayout& layout) {
    if (!layout.compact) return "folders, message list, and reading pane";
    if (layout.sidebar_open) return "folder drawer";
    if (layout.detail_open) return "reading pane";
    return "message list";
}

// Each pane node's bounds are overwritten with that pane's rectangle after it is built, and the
// root takes the window rectangle.
ui::AccessNode main_access_tree(const AccessTreeInput& input) {
    const MailState& state = input.state;
    const ShellLayout& layout = state.layout;
    AccessNode root(AccessRole::Application, "Mail");
    root.description = "Current view: " + std::string(current_view_text(layout));
    // The progress node and the status text come before the panes; the status is added only when
    // it is set and non-empty.
    if (input.busy) root.children.emplace_back(AccessRole::ProgressIndicator, "Syncing mail");
    if (state.status && !state.status->empty()) root.children.emplace_back(AccessRole::Text, *state.status);

    // A compact window shows one pane: the open drawer, else the reading pane, else the list.
    const bool drawer = !layout.compact || layout.sidebar_open;
    // In a wide window all three flags are true; compact windows reduce them to the single pane
    // described above.
    const bool list = !layout.compact || (!layout.sidebar_open && !layout.detail_open);
    const bool reading = !layout.compact || (!layout.sidebar_open && layout.detail_open);
    root.bounds = input.window;
    if (drawer) {
        root.children.push_back(folder_tree(input));
        root.children.back().bounds = input.sidebar_rect;
    }
    if (list) {
        root.children.push_back(message_list(input));
        root.children.back().bounds = input.list_rect;
    }
    if (reading) {
        root.children.push_back(reader(input));
        root.children.back().bounds = input.reader_rect;
    }
    return root;
}

}  // namespace mail::app
