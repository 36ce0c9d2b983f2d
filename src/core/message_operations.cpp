/*
 * Carries out one MessageOperation on a message found by id, and builds the context menu that
 * offers those operations. apply_message_operation first looks the message up in the state's
 * mailbox. It then either queues a reply or forward command for the caller to run, or hands a
 * read, star, delete or move change to MailState. Every move goes through move_to, which refuses a
 * move to the message's current folder.
 */
#include "core/message_operations.h"

#include <optional>

namespace mail {

namespace {

// A message is never moved onto its own folder: the server would be asked for a move that
// copies the message into the mailbox it is already in.
bool move_to(MailState& state, const MailMessage& message, FolderRole role) {
    if (message.folder == role) return false;
    return state.move_message(message.id, role);
}

}  // namespace

bool apply_message_operation(MailState& state, const StableId& id, MessageOperation operation) {
    const MailMessage* message = state.mailbox.find(id);
    if (!message) return false;
    switch (operation) {
        case MessageOperation::Reply: state.queue_command(command::Reply{id}); return true;
        case MessageOperation::ReplyAll: state.queue_command(command::ReplyAll{id}); return true;
        case MessageOperation::Forward: state.queue_command(command::Forward{id}); return true;
        // The new value is the opposite of the seen flag read before the call, so a read message
        // becomes unread.
        case MessageOperation::ToggleRead: return state.set_read(id, !message->seen);
        case MessageOperation::ToggleStar: return state.toggle_star(id);
        case MessageOperation::Archive: return move_to(state, *message, FolderRole::Archive);
        case MessageOperation::Delete: return state.delete_message(id);
        case MessageOperation::MoveToInbox: return move_to(state, *message, FolderRole::Inbox);
        case MessageOperation::MarkJunk: return move_to(state, *message, FolderRole::Junk);
    }
    // Reached only for a value outside the cases the switch names.
    return false;
}

std::vector<MessageMenuItem> message_menu_items(const MailMessage& message) {
    std::vector<MessageMenuItem> items = {
        {MessageOperation::Reply, "Reply", "R"},
        {MessageOperation::ReplyAll, "Reply all", {}},
        {MessageOperation::Forward, "Forward", {}},
        {MessageOperation::ToggleRead, message.seen ? "Mark unread" : "Mark read", "U"},
        {MessageOperation::ToggleStar, message.flagged ? "Remove star" : "Star", "S"},
        {MessageOperation::Archive, "Archive", "E"},
        {MessageOperation::Delete, "Delete", "Del"},
    };
    // Move to Inbox appears only outside the Inbox. Mark as junk always appears, even in Junk,
    // where move_to then returns false.
    if (message.folder != FolderRole::Inbox) items.push_back({MessageOperation::MoveToInbox, "Move to Inbox", {}});
    items.push_back({MessageOperation::MarkJunk, "Mark as junk", {}});
    return items;
}

}  // namespace mail
