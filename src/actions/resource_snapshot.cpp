/*
 * Flattens the mail state into a ResourceSnapshot. It holds the current account's address as the
 * label, one entry per account, and up to kMaxSnapshotMessages messages of the shown folder, each
 * tagged with its conversation key. When a replica document is given, it also holds the user
 * folders and whether the stored draft has any content. take_snapshot is the entry point, and it
 * builds each message through snapshot_message and thread_title.
 */
#include "actions/resource_snapshot.h"

#include <unordered_map>

#include "core/conversations.h"
#include "core/mail_state.h"
#include "core/stored_config.h"
#include "engine/replica_schema.h"

namespace mail::actions {

// Copies subject_key's view into an owned string, so the title does not depend on the caller's
// subject staying alive.
std::string thread_title(std::string_view subject) { return std::string(subject_key(subject)); }

SnapshotMessage snapshot_message(const MailMessage& message, std::string conversation_key) {
    SnapshotMessage out;
    out.id = message.id.to_string();
    out.conversation_key = std::move(conversation_key);
    out.subject = message.subject;
    out.thread_title = thread_title(message.subject);
    out.labels = message.labels;
    for (const AttachmentRef& a : message.attachments) out.attachments.push_back({a.file_name, a.size, a.downloaded});
    out.seen = message.seen;
    out.flagged = message.flagged;
    out.folder = message.folder;
    return out;
}

ResourceSnapshot take_snapshot(const MailState& state, const SnapshotSources& sources) {
    ResourceSnapshot out;
    const MailAccount* current = state.current_account();
    // Without a current account, or with an empty address, the label keeps its "Mailbox" default,
    // and `connected` below depends on that.
    if (current && !current->config.email.empty()) out.label = current->config.email;
    // An account is marked selected only when a current account exists and its index equals
    // selected_account.
    for (std::size_t i = 0; i < state.accounts.size(); ++i)
        out.accounts.push_back({state.accounts[i].id, account_label(state.accounts[i].config),
                                current && i == state.selected_account});
    out.shown_folder = state.folder;

    // Maps each message id to its conversation's key. The pointers refer into `conversations`,
    // which outlives the loop that reads them.
    std::unordered_map<StableId, const std::string*> keys;
    const std::vector<Conversation> conversations = state.conversations(state.folder);
    for (const Conversation& conversation : conversations)
        for (const StableId& id : conversation.ids) keys.emplace(id, &conversation.key);
    for (const MailMessage* message : state.folder_list(state.folder)) {
        // Stops at the cap, so a folder of 250 messages yields its first 100 in folder_list's
        // order.
        if (out.messages.size() == kMaxSnapshotMessages) break;
        auto key = keys.find(message->id);
        // A message that belongs to no conversation falls back to its own id text as its key.
        out.messages.push_back(
            snapshot_message(*message, key != keys.end() ? *key->second : message->id.to_string()));
    }

    if (sources.document) {
        for (engine::UserFolder& folder : engine::list_user_folders(*sources.document))
            out.user_folders.push_back({std::move(folder.id), std::move(folder.name)});
        const DraftData draft = engine::read_stored_draft(*sources.document);
        out.draft_present = !draft.to.empty() || !draft.subject.empty() || !draft.body.empty();
    }
    // Needs both a running engine and a real label: while the label is still "Mailbox" (no account
    // address), connected is false.
    out.connected = sources.engine_running && out.label != "Mailbox";
    out.search_error = sources.search_error;
    return out;
}

}  // namespace mail::actions
