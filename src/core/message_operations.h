#pragma once
// What can be done to one message, by its stable id: the one entry point that the keyboard, the
// reading pane's buttons and the message context menu all go through, and the menu's items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_message.h"
#include "core/mail_state.h"
#include "core/stable_id.h"

namespace mail {

// The numbers are the operations' fixed numbers.
enum class MessageOperation : std::uint8_t {
    Reply = 0,
    ReplyAll = 1,
    Forward = 2,
    ToggleRead = 3,
    ToggleStar = 4,
    Archive = 5,
    Delete = 6,
    MoveToInbox = 7,
    MarkJunk = 8,
};

// Applies the operation; what it queues is carried out by the caller. False, with nothing
// changed, for an id no longer in the mailbox, a move to the folder the message is already in,
// or a change that could not be recorded (the state's status line says why).
bool apply_message_operation(MailState& state, const StableId& id, MessageOperation operation);

struct MessageMenuItem {
    MessageOperation operation;
    std::string label;
    std::string_view key_hint;  // empty: none
    friend bool operator==(const MessageMenuItem&, const MessageMenuItem&) = default;
};

// The context menu's items for the message as it is now, in menu order.
std::vector<MessageMenuItem> message_menu_items(const MailMessage& message);

}  // namespace mail
