/*
 * Builds the tree of addressable resources the action framework shows for mail: a mailbox root
 * with global actions, an accounts collection, role and user folders, threads of the shown folder,
 * and messages with their attachments. Each action carries either a payload encoded up front or an
 * encoder that turns its arguments into a MailAction or MailOperation, which MailOperations later
 * decodes. build_resource_tree and resource_page work from a ResourceSnapshot. resource_at
 * resolves message, attachment and thread addresses from the live Mailbox instead, and any other
 * address by building the whole tree and searching it.
 */
#include "actions/mail_resources.h"

#include <charconv>

#include "core/conversations.h"
#include "core/mail_operation.h"
#include "core/mailbox.h"
#include "core/text_case.h"
#include "platform/base/uuid.h"
#include "platform/util/format.h"

namespace mail::actions {

namespace {

using actionfw::ActionArgs;
using actionfw::ActionKind;
using actionfw::ActionParam;
using actionfw::ActionSpec;
using actionfw::ParamKind;
using actionfw::Resource;

// Argument schema for message id lists: one to 256 ids, each a string of 1 to 128 characters.
constexpr std::string_view kIdsSchema =
    R"({"minItems":1,"maxItems":256,"items":{"type":"string","minLength":1,"maxLength":128}})";
// Reason code given when refresh and invitation are unavailable because the snapshot is offline.
constexpr std::string_view kOffline = "account_offline";

// A TextArray parameter named "ids", the name the encoders read back with args.array, constrained
// by kIdsSchema.
ActionParam ids_param(std::string label) {
    return ActionParam{"ids", std::move(label), ParamKind::TextArray, true, std::nullopt}.with_schema(
        std::string(kIdsSchema));
}

ActionParam value_param(std::string label) { return ActionParam{"value", std::move(label), ParamKind::Text, true, {}}; }

ActionParam text_param(std::string name, std::string label) {
    return ActionParam{std::move(name), std::move(label), ParamKind::Text, true, {}};
}

// change and view encode their payload once, when the spec is built, so the action always sends
// the values captured at that moment.
ActionSpec change(std::string id, std::string title, MailAction action) {
    return ActionSpec(std::move(id), std::move(title), ActionKind::Change, encode_mail_action(action));
}

ActionSpec view(std::string id, std::string title, MailOperation operation) {
    return ActionSpec(std::move(id), std::move(title), ActionKind::View, encode_mail_operation(operation));
}

// A change that takes the message ids it acts on as its one argument.
ActionSpec ids_change(std::string id, std::string title, std::string label,
                      std::function<MailAction(std::vector<std::string>)> make) {
    // The encoder runs at each invocation, reading the "ids" array and passing it to make. The ids
    // are not checked here; perform_change filters them against the loaded mailbox.
    return ActionSpec(std::move(id), std::move(title), ActionKind::Change,
                      [make = std::move(make)](const ActionArgs& args) -> Result<EncodedAction> {
                          return encode_mail_action(make(args.array("ids")));
                      })
        .with_prompt("message ids\u2026")
        .with_param(ids_param(std::move(label)));
}

// A change that takes one trimmed text.
ActionSpec value_change(std::string id, std::string title, std::string prompt, std::string label,
                        std::function<MailAction(std::string)> make) {
    // The "value" text is trimmed of surrounding white space before make sees it, so "  Work "
    // becomes "Work".
    return ActionSpec(std::move(id), std::move(title), ActionKind::Change,
                      [make = std::move(make)](const ActionArgs& args) -> Result<EncodedAction> {
                          return encode_mail_action(make(std::string(trim_white_space(args.text("value")))));
                      })
        .with_prompt(std::move(prompt))
        .with_param(value_param(std::move(label)));
}

Resource root_resource(const ResourceSnapshot& snapshot) {
    using A = MailAction;
    const bool offline = !snapshot.connected;
    Resource root("mail.mailbox", "mail.mailbox", snapshot.label);
    root.add_action(view("compose", "Compose message", MailOperation::ComposeNew{}));
    root.add_action(ids_change("archive-messages", "Archive messages", "Stable ids of loaded messages to archive together",
                               [](auto ids) { return A(A::Move{std::move(ids), "archive"}); }));
    root.add_action(ids_change("move-messages-to-trash", "Move messages to Trash",
                               "Stable ids of loaded messages to move to Trash together",
                               [](auto ids) { return A(A::Move{std::move(ids), "trash"}); }));
    root.add_action(ids_change("mark-messages-read", "Mark messages read",
                               "Stable ids of loaded messages to mark read together",
                               [](auto ids) { return A(A::SetRead{std::move(ids), true}); }));
    root.add_action(ids_change("mark-messages-unread", "Mark messages unread",
                               "Stable ids of loaded messages to mark unread together",
                               [](auto ids) { return A(A::SetRead{std::move(ids), false}); }));
    root.add_action(ids_change("purge-trashed-messages", "Delete trashed messages permanently",
                               "Stable ids of messages already in Trash to delete permanently",
                               [](auto ids) { return A(A::Purge{std::move(ids)}); })
                        .destructive());
    // Refresh and invitation are effects and are marked unavailable with kOffline when the
    // snapshot is not connected; the other root actions carry no such condition.
    root.add_action(ActionSpec("refresh", "Refresh current folder", ActionKind::Effect,
                               encode_mail_operation(MailOperation::RefreshCurrentFolder{}))
                        .with_contract({"network", "mail", "refresh"})
                        .unavailable_if(offline, std::string(kOffline), "No connected mail account is available"));
    // The folder id is a fresh random v4 Uuid made when the arguments are encoded, so each
    // invocation proposes a different id.
    root.add_action(value_change("new-folder", "New folder", "folder name\u2026", "Name", [](std::string name) {
        return A(A::CreateFolder{Uuid::random_v4().to_string(), std::move(name)});
    }));
    root.add_action(
        ActionSpec("prepare-calendar-invitation", "Prepare calendar invitation", ActionKind::Effect,
                   [](const ActionArgs& args) -> Result<EncodedAction> {
                       // The four texts are passed untrimmed; perform_mutable_operation builds the
                       // invitation draft from them.
                       return encode_mail_operation(MailOperation::PrepareCalendarInvitation{
                           args.text("to"), args.text("subject"), args.text("body"), args.text("calendar_ics")});
                   })
            .with_prompt("recipient, subject and calendar payload")
            .with_param(text_param("to", "Invitation recipient"))
            .with_param(text_param("subject", "Invitation subject"))
            .with_param(text_param("body", "Plain-text invitation message"))
            .with_param(text_param("calendar_ics", "Bounded text/calendar METHOD:REQUEST payload"))
            .with_contract({"mail.draft", "mail", "calendar", "invitation", "device-local-sensitive"})
            .unavailable_if(offline, std::string(kOffline), "Connect a Mail account before preparing an invitation"));
    return root;
}

Resource accounts_resource(const ResourceSnapshot& snapshot) {
    Resource accounts("mail.accounts", "mail.account.collection", "Accounts");
    // Adds one child per snapshot account, addressed "mail.account:" plus its id, whose open
    // action reveals that account. The selected account's label gains " · Active".
    for (const SnapshotAccount& account : snapshot.accounts)
        accounts.add_child(Resource("mail.account:" + account.id, "mail.account",
                                    account.label + (account.selected ? " \u00b7 Active" : ""))
                               .with_action(view("open", "Open account", MailOperation::RevealAccount{account.id})));
    return accounts;
}

std::string thread_address(FolderRole role, std::string_view key) {
    // With role identifier R and key K the address is "mail.thread:R:K". resource_at splits at the
    // first colon after the prefix, so the key may itself contain colons.
    return "mail.thread:" + std::string(folder_identifier(role)) + ":" + std::string(key);
}

Resource thread_resource(FolderRole role, std::string_view key, std::string_view title) {
    // An empty title is shown as "(no subject)".
    return Resource(thread_address(role, key), "mail.thread", title.empty() ? "(no subject)" : std::string(title));
}

// The shown folder's messages grouped by conversation, in order of each group's newest message.
std::vector<Resource> thread_resources(const ResourceSnapshot& snapshot) {
    std::vector<Resource> threads;
    std::vector<std::string> keys;
    // Groups messages by conversation_key using a linear search of the keys seen so far, in order
    // of first appearance in snapshot.messages. threads and keys grow together, so they share
    // indexes. Example: keys A, B, A give thread A with the first and third messages, then thread
    // B. Each thread takes its title from its first message.
    for (const SnapshotMessage& message : snapshot.messages) {
        std::size_t at = 0;
        while (at < keys.size() && keys[at] != message.conversation_key) ++at;
        if (at == keys.size()) {
            keys.push_back(message.conversation_key);
            threads.push_back(thread_resource(snapshot.shown_folder, message.conversation_key, message.thread_title));
        }
        threads[at].add_child(message_resource(message));
    }
    return threads;
}

Resource role_folder_resource(const ResourceSnapshot& snapshot, FolderRole role) {
    const std::string identifier(folder_identifier(role));
    Resource folder("mail.folder:" + identifier, "mail.folder", std::string(folder_display_name(role)));
    folder.add_action(view("open", "Open folder", MailOperation::RevealFolder{identifier}));
    // A present draft adds a discard action on the Drafts folder and a draft child with continue
    // and discard actions.
    if (role == FolderRole::Drafts && snapshot.draft_present) {
        folder.add_action(change("discard-draft", "Discard draft", MailAction::DiscardDraft{}).destructive());
        folder.add_child(Resource("mail.draft:current", "mail.draft", "Current draft")
                             .with_action(view("open", "Continue editing", MailOperation::RevealDraft{}))
                             .with_action(change("discard", "Discard draft", MailAction::DiscardDraft{}).destructive()));
    }
    // Threads are listed only under the folder the snapshot shows; other role folders carry no
    // messages.
    if (role == snapshot.shown_folder)
        for (Resource& thread : thread_resources(snapshot)) folder.add_child(std::move(thread));
    return folder;
}

Resource user_folder_resource(const SnapshotFolder& folder) {
    // The id is copied into the rename encoder, which can run after the snapshot folder is gone.
    const std::string id = folder.id;
    return Resource("mail.folder:" + folder.id, "mail.folder", folder.name)
        .with_action(value_change("rename", "Rename folder", "folder name\u2026", "Name",
                                  [id](std::string name) { return MailAction(MailAction::RenameFolder{id, std::move(name)}); }))
        .with_action(change("delete-folder", "Delete folder", MailAction::DeleteFolder{id}).destructive());
}

std::optional<std::uint64_t> parse_index(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, any trailing character, a sign, and values beyond uint64; "12x" and "-1"
    // both give nullopt.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

const MailMessage* find_message(const Mailbox& mailbox, std::string_view id_text) {
    auto id = Uuid::parse(id_text);
    // A malformed id and an unknown one both give nullptr.
    return id ? mailbox.find(*id) : nullptr;
}

// These are the prefixes resource_at resolves from the live mailbox; they match the addresses
// message_resource and thread_address build.
constexpr std::string_view kMessagePrefix = "mail.message:";
constexpr std::string_view kAttachmentPrefix = "mail.attachment:";
constexpr std::string_view kThreadPrefix = "mail.thread:";

}  // namespace

Resource message_resource(const SnapshotMessage& message) {
    using A = MailAction;
    using O = MailOperation;
    const std::string& id = message.id;
    // Every per-message change acts on a one-element list holding this id.
    const std::vector<std::string> ids{id};
    // The label is the trimmed subject, or "(no subject)" when nothing is left, with a star prefix
    // for flagged messages.
    std::string label(trim_white_space(message.subject));
    if (label.empty()) label = "(no subject)";
    if (message.flagged) label = "\u2605 " + label;

    Resource out(std::string(kMessagePrefix) + id, "mail.message", label);
    out.add_action(view("open", "Open message", O::RevealMessage{id}));
    out.add_action(view("inspect", "Preview without marking read", O::InspectMessage{id}));
    out.add_action(view("reply", "Reply", O::Reply{id}));
    out.add_action(view("reply-all", "Reply all", O::ReplyAll{id}));
    out.add_action(view("forward", "Forward", O::Forward{id}));
    // Read and star act as toggles: the title and the encoded value are the opposite of the
    // snapshot's state, fixed when the resource is built.
    out.add_action(change("read", message.seen ? "Mark unread" : "Mark read", A::SetRead{ids, !message.seen}));
    out.add_action(change("star", message.flagged ? "Unstar" : "Star", A::SetStarred{ids, !message.flagged}));
    out.add_action(change("archive", "Archive", A::Move{ids, "archive"}));
    // In Trash, delete means a Purge, which perform_change accepts only for messages in Trash;
    // elsewhere it is a move to Trash.
    if (message.folder == FolderRole::Trash)
        out.add_action(change("delete", "Delete permanently", A::Purge{ids}).destructive());
    else
        out.add_action(change("delete", "Delete", A::Move{ids, "trash"}).destructive());
    out.add_action(value_change("add-label", "Add label\u2026", "label\u2026", "Label",
                                [ids](std::string label) { return A(A::AddLabel{ids, std::move(label)}); }));
    // Remove actions are named by label position, so remove-label-0 removes the first label
    // listed.
    for (std::size_t i = 0; i < message.labels.size(); ++i)
        out.add_action(change("remove-label-" + std::to_string(i), "Remove label \u201c" + message.labels[i] + "\u201d",
                              A::RemoveLabel{ids, message.labels[i]}));

    // Attachments are the message's only children and are added in order, so child i is attachment
    // i, which resource_at's attachment lookup relies on. Save is unavailable with
    // "not_downloaded" until the content is downloaded.
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const SnapshotAttachment& attachment = message.attachments[i];
        out.add_child(
            Resource(std::string(kAttachmentPrefix) + id + ":" + std::to_string(i), "mail.attachment",
                     attachment.file_name + " \u00b7 " + format::bytes(attachment.size))
                .with_action(ActionSpec("save", "Save attachment", ActionKind::Effect,
                                        encode_mail_operation(O::SaveAttachment{id, i}))
                                 .with_contract({"mail", "attachment", "file-save"})
                                 .unavailable_if(!attachment.downloaded, "not_downloaded",
                                                 "Attachment content is not downloaded yet")));
    }
    return out;
}

std::vector<Resource> build_resource_tree(const ResourceSnapshot& snapshot) {
    // Everything hangs under one root. Role folders follow kFolderDisplayOrder, then user folders,
    // then a search status child that is present only when the snapshot reports an error.
    Resource root = root_resource(snapshot);
    root.add_child(accounts_resource(snapshot));
    for (FolderRole role : kFolderDisplayOrder) root.add_child(role_folder_resource(snapshot, role));
    for (const SnapshotFolder& folder : snapshot.user_folders) root.add_child(user_folder_resource(folder));
    if (snapshot.search_error)
        root.add_child(Resource("mail.search-status", "mail.search_status",
                                "Search index unavailable: " + *snapshot.search_error));
    std::vector<Resource> tree;
    tree.push_back(std::move(root));
    return tree;
}

actionfw::ResourcePage resource_page(const ResourceSnapshot& snapshot, const actionfw::PageRequest& request) {
    actionfw::ResourcePage page;
    // Only the first top-level page exists: a parent, a cursor or a zero limit each give an empty
    // page. The one entry is root_resource's root, with its actions but without the children
    // build_resource_tree adds.
    if (request.parent || request.cursor || request.limit == 0) return page;
    page.entries.push_back(root_resource(snapshot));
    return page;
}

std::optional<Resource> resource_at(const ResourceSnapshot& snapshot, const Mailbox& mailbox, std::string_view address) {
    // Message addresses are looked up in the mailbox, not the snapshot, so a loaded message
    // outside the shown folder still resolves.
    if (address.starts_with(kMessagePrefix)) {
        const std::string_view id = address.substr(kMessagePrefix.size());
        const MailMessage* message = find_message(mailbox, id);
        if (!message) return std::nullopt;
        return message_resource(snapshot_message(*message, message->id.to_string()));
    }
    if (address.starts_with(kAttachmentPrefix)) {
        const std::string_view rest = address.substr(kAttachmentPrefix.size());
        // The last colon splits off the index. Example: an address ending ":2" asks for the third
        // child, and fails when the message has fewer than three attachments or the index text is
        // not a plain number.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto index = parse_index(rest.substr(colon + 1));
        const MailMessage* message = find_message(mailbox, rest.substr(0, colon));
        if (!index || !message) return std::nullopt;
        Resource resource = message_resource(snapshot_message(*message, message->id.to_string()));
        if (*index >= resource.children.size()) return std::nullopt;
        return std::move(resource.children[*index]);
    }
    if (address.starts_with(kThreadPrefix)) {
        const std::string_view rest = address.substr(kThreadPrefix.size());
        // The first colon ends the folder identifier. Everything after it is the key, which must
        // not be empty.
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto role = parse_folder_role(rest.substr(0, colon));
        const std::string_view key = rest.substr(colon + 1);
        if (!role || key.empty()) return std::nullopt;
        // The first conversation with this key in that folder wins. Its title comes from the
        // message of its first id, ids missing from the mailbox are skipped, and at most
        // kMaxSnapshotMessages messages are added.
        for (const Conversation& conversation : conversations(mailbox, *role)) {
            if (conversation.key != key) continue;
            const MailMessage* first = conversation.ids.empty() ? nullptr : mailbox.find(conversation.ids.front());
            Resource thread = thread_resource(*role, key, first ? thread_title(first->subject) : std::string());
            for (const StableId& id : conversation.ids) {
                if (thread.children.size() == kMaxSnapshotMessages) break;
                if (const MailMessage* message = mailbox.find(id))
                    thread.add_child(message_resource(snapshot_message(*message, conversation.key)));
            }
            return thread;
        }
        return std::nullopt;
    }
    // Every other address, such as the root, accounts, folders or the draft, is found by building
    // the whole tree and searching it; the match is returned as a copy.
    std::vector<Resource> tree = build_resource_tree(snapshot);
    if (const Resource* found = actionfw::find_resource(tree, address)) return *found;
    return std::nullopt;
}

}  // namespace mail::actions
