// The operations on one message and the context menu's items: what each changes, records and
// queues, and what it leaves alone.
#include "core/message_operations.h"

#include <gtest/gtest.h>

#include <functional>

#include "message_fixture.h"

namespace mail {
namespace {

using testing::add;
using Op = MessageOperation;

// Builds a MailState holding a single test account; every operation test starts from it.
MailState with_account() { return MailState({testing::account("me@mail.test")}, 0, 1000); }

// Collects the visible labels so that whole menus compare as one vector.
std::vector<std::string> labels(const std::vector<MessageMenuItem>& items) {
    std::vector<std::string> out;
    for (const MessageMenuItem& item : items) out.push_back(item.label);
    return out;
}

// Menus are derived from a message's folder, seen and flagged fields. Mark read/unread and
// Star/Remove star flip with the flags, and Move to Inbox appears only outside the Inbox.
TEST(MessageMenuItems, FollowTheMessagesFolderAndFlags) {
    struct Case {
        const char* what;
        FolderRole folder;
        bool seen, flagged;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"unread, unstarred Inbox message: no move to Inbox", FolderRole::Inbox, false, false,
         {"Reply", "Reply all", "Forward", "Mark read", "Star", "Archive", "Delete", "Mark as junk"}},
        {"read, starred Inbox message", FolderRole::Inbox, true, true,
         {"Reply", "Reply all", "Forward", "Mark unread", "Remove star", "Archive", "Delete", "Mark as junk"}},
        {"Archive message can go back to the Inbox", FolderRole::Archive, true, false,
         {"Reply", "Reply all", "Forward", "Mark unread", "Star", "Archive", "Delete", "Move to Inbox",
          "Mark as junk"}},
        {"Trash message", FolderRole::Trash, false, true,
         {"Reply", "Reply all", "Forward", "Mark read", "Remove star", "Archive", "Delete", "Move to Inbox",
          "Mark as junk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's defaults fill every other field, so only the folder and flags vary between
        // cases.
        const MailMessage message = testing::make({.folder = c.folder, .seen = c.seen, .flagged = c.flagged});
        const std::vector<MessageMenuItem> items = message_menu_items(message);
        EXPECT_EQ(labels(items), c.labels);
        // The operations in their numbered order, 7 only where it is offered.
        for (std::size_t i = 1; i < items.size(); ++i)
            EXPECT_LT(static_cast<int>(items[i - 1].operation), static_cast<int>(items[i].operation));
        for (const MessageMenuItem& item : items) {
            // Only the five operations with a keyboard shortcut carry a key hint. Every other
            // item, including Reply all, Forward, Move to Inbox and Mark as junk, must have an
            // empty hint.
            const std::string_view expected = item.operation == Op::Reply        ? "R"
                                              : item.operation == Op::ToggleRead ? "U"
                                              : item.operation == Op::ToggleStar ? "S"
                                              : item.operation == Op::Archive    ? "E"
                                              : item.operation == Op::Delete     ? "Del"
                                                                                 : "";
            EXPECT_EQ(item.key_hint, expected) << item.label;
        }
    }
}

// What an operation left behind, read from the state and the recorder.
struct Outcome {
    // What apply_message_operation returned.
    bool applied = false;
    std::optional<FolderRole> folder;  // none: the record is gone
    bool seen = false, flagged = false;
    // Every MailAction passed to record_change, in call order.
    std::vector<MailAction> recorded;
    // The state after the operation, kept so that its queued commands can be inspected.
    MailState state;
};

// Picks out the queued pane commands of one alternative of the PaneCommand variant, in queue
// order.
template <typename Command>
std::vector<Command> queued(const MailState& state) {
    std::vector<Command> out;
    for (const PaneCommand& c : state.commands)
        if (const auto* command = std::get_if<Command>(&c)) out.push_back(*command);
    return out;
}

// Engine commands wrap a request variant. This narrows them to one request type, so a test can
// count moves, flag syncs or purges separately.
template <typename Request>
std::vector<Request> requests(const MailState& state) {
    std::vector<Request> out;
    for (const command::Engine& engine : queued<command::Engine>(state))
        if (const auto* request = std::get_if<Request>(&engine.request)) out.push_back(*request);
    return out;
}

// Each case inserts the target message and one other, applies one operation, and hands the
// resulting folder, flags, recorded actions and state to a case-specific check.
TEST(MessageOperations, EachRecordsItsChangeAndQueuesItsRequest) {
    struct Case {
        const char* what;
        Op operation;
        testing::Msg message;
        std::function<void(const Outcome&, const StableId&)> check;
    };
    // Reply, Reply all and Forward record nothing and queue exactly one pane command. The three
    // counts say which of the three commands it is.
    const auto commands_only = [](std::size_t replies, std::size_t reply_alls, std::size_t forwards) {
        return [=](const Outcome& o, const StableId& id) {
            EXPECT_TRUE(o.applied);
            EXPECT_TRUE(o.recorded.empty());
            EXPECT_EQ(o.state.commands.size(), 1u);
            EXPECT_EQ(queued<command::Reply>(o.state).size(), replies);
            EXPECT_EQ(queued<command::ReplyAll>(o.state).size(), reply_alls);
            EXPECT_EQ(queued<command::Forward>(o.state).size(), forwards);
            // Only Reply commands are checked for carrying the message's id.
            for (const auto& c : queued<command::Reply>(o.state)) EXPECT_EQ(c.id, id);
        };
    };
    // A move must update the replica's folder and record one Move action naming the destination by
    // folder_identifier. It must also queue one MoveMessage whose message copy still shows the
    // source folder.
    const auto moved = [](FolderRole from, FolderRole to) {
        return [=](const Outcome& o, const StableId& id) {
            EXPECT_TRUE(o.applied);
            EXPECT_EQ(o.folder, to);
            ASSERT_EQ(o.recorded.size(), 1u);
            EXPECT_EQ(o.recorded[0].value,
                      MailAction::Variant(mail_action::Move{{id.to_string()}, std::string(folder_identifier(to))}));
            const auto moves = requests<MoveMessage>(o.state);
            ASSERT_EQ(moves.size(), 1u);
            // The server still has it where it was.
            EXPECT_EQ(moves[0].message.folder, from);
            EXPECT_EQ(moves[0].destination, to);
        };
    };
    // An operation that would leave the message where it is reports false and produces no record
    // or command.
    const auto unchanged = [](FolderRole folder) {
        return [=](const Outcome& o, const StableId&) {
            EXPECT_FALSE(o.applied);
            EXPECT_EQ(o.folder, folder);
            EXPECT_TRUE(o.recorded.empty());
            EXPECT_TRUE(o.state.commands.empty());
        };
    };
    // Delete depends on the folder: outside Trash it is a move to Trash, and inside Trash it
    // purges the record.
    const Case cases[] = {
        {"reply queues the reply", Op::Reply, {}, commands_only(1, 0, 0)},
        {"reply all", Op::ReplyAll, {}, commands_only(0, 1, 0)},
        {"forward", Op::Forward, {}, commands_only(0, 0, 1)},
        {"toggle read of an unread message reads it", Op::ToggleRead, {.seen = false},
         [](const Outcome& o, const StableId& id) {
             EXPECT_TRUE(o.seen);
             ASSERT_EQ(o.recorded.size(), 1u);
             EXPECT_EQ(o.recorded[0].value, MailAction::Variant(mail_action::SetRead{{id.to_string()}, true}));
             ASSERT_EQ(requests<SyncFlags>(o.state).size(), 1u);
             EXPECT_TRUE(requests<SyncFlags>(o.state)[0].message.seen);
         }},
        {"toggle read of a read message", Op::ToggleRead, {.seen = true},
         [](const Outcome& o, const StableId&) {
             EXPECT_FALSE(o.seen);
             EXPECT_EQ(requests<SyncFlags>(o.state).size(), 1u);
         }},
        {"toggle star", Op::ToggleStar, {.flagged = false},
         [](const Outcome& o, const StableId& id) {
             EXPECT_TRUE(o.flagged);
             ASSERT_EQ(o.recorded.size(), 1u);
             EXPECT_EQ(o.recorded[0].value, MailAction::Variant(mail_action::SetStarred{{id.to_string()}, true}));
             ASSERT_EQ(requests<SyncFlags>(o.state).size(), 1u);
             EXPECT_TRUE(requests<SyncFlags>(o.state)[0].message.flagged);
         }},
        {"archive", Op::Archive, {}, moved(FolderRole::Inbox, FolderRole::Archive)},
        {"archive of an archived message asks the server for nothing", Op::Archive, {.folder = FolderRole::Archive},
         unchanged(FolderRole::Archive)},
        {"delete outside Trash moves to Trash", Op::Delete, {.folder = FolderRole::Sent},
         moved(FolderRole::Sent, FolderRole::Trash)},
        {"delete in Trash purges", Op::Delete, {.folder = FolderRole::Trash},
         [](const Outcome& o, const StableId& id) {
             // A purge removes the record, so the outcome has no folder, and a PurgeMessage is
             // queued instead of any move.
             EXPECT_TRUE(o.applied);
             EXPECT_FALSE(o.folder.has_value());
             ASSERT_EQ(o.recorded.size(), 1u);
             EXPECT_EQ(o.recorded[0].value, MailAction::Variant(mail_action::Purge{{id.to_string()}}));
             const auto purges = requests<PurgeMessage>(o.state);
             ASSERT_EQ(purges.size(), 1u);
             EXPECT_EQ(purges[0].message.id, id);
             EXPECT_EQ(purges[0].message.folder, FolderRole::Trash);
             EXPECT_TRUE(requests<MoveMessage>(o.state).empty());
         }},
        {"move to Inbox", Op::MoveToInbox, {.folder = FolderRole::Archive},
         moved(FolderRole::Archive, FolderRole::Inbox)},
        {"move to Inbox of an Inbox message", Op::MoveToInbox, {}, unchanged(FolderRole::Inbox)},
        {"mark as junk", Op::MarkJunk, {}, moved(FolderRole::Inbox, FolderRole::Junk)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o;
        o.state = with_account();
        // The target is inserted first, with a second message sitting beside it in the same
        // mailbox.
        const StableId id = add(o.state.mailbox, c.message);
        add(o.state.mailbox, {.subject = "Other", .date = 99});
        // This record_change captures each action and returns an ok Status, so the operation goes
        // on to change the replica and queue its requests.
        o.state.record_change = [&o](const MailAction& action) -> Status {
            o.recorded.push_back(action);
            return {};
        };
        o.applied = apply_message_operation(o.state, id, c.operation);
        // The record is read back after the call. When it is gone, as after a purge, folder stays
        // empty and seen and flagged stay false.
        if (const MailMessage* after = o.state.mailbox.find(id)) {
            o.folder = after->folder;
            o.seen = after->seen;
            o.flagged = after->flagged;
        }
        c.check(o, id);
    }
}

// Runs every operation from 0 through MarkJunk twice: once on an id never inserted, and once on a
// stored message whose change fails to record.
TEST(MessageOperations, DoNothingForAGoneMessageOrAChangeThatCannotBeRecorded) {
    for (int n = 0; n <= static_cast<int>(Op::MarkJunk); ++n) {
        const Op operation = static_cast<Op>(n);
        SCOPED_TRACE(n);
        MailState state = with_account();
        const StableId kept = add(state.mailbox, {.folder = FolderRole::Sent});
        // An unknown id yields false and queues nothing for any operation, including the composer
        // ones.
        EXPECT_FALSE(apply_message_operation(state, new_stable_id(), operation));
        EXPECT_TRUE(state.commands.empty());

        // Nothing reaches the server that the replica does not hold.
        state.record_change = [](const MailAction&) -> Status { return make_error("disk full"); };
        const bool applied = apply_message_operation(state, kept, operation);
        // Operations numbered up to Forward only queue a command and record nothing, so a failing
        // recorder cannot stop them. Every later one must report false.
        const bool only_a_command = n <= static_cast<int>(Op::Forward);
        EXPECT_EQ(applied, only_a_command);
        EXPECT_TRUE(requests<MoveMessage>(state).empty());
        EXPECT_TRUE(requests<SyncFlags>(state).empty());
        // The message stays in Sent, so a failed record leaves the replica unchanged as well as
        // the server queue.
        ASSERT_NE(state.mailbox.find(kept), nullptr);
        EXPECT_EQ(state.mailbox.find(kept)->folder, FolderRole::Sent);
        if (!only_a_command) {
            // The recorder's error text must surface in the state's status line.
            EXPECT_NE(state.status.value_or("").find("disk full"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace mail
