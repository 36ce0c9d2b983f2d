/*
 * Tests MailState's single-message behaviour: construction from an account list, the visible list
 * and its cache, moving and choosing the selection, switching folders, opening and previewing, and
 * the read, star, move and delete operations. Most tests build a state with with_account, add
 * messages through the fixture, call one operation and then check the mailbox records, the pending
 * actions and the commands queued for the interface and the engine. requests_of picks queued
 * engine requests of one type out of state.commands. Further tests cover a change whose recording
 * fails, the bulk toggle, the reader's conversation, replacement on insert, and the fixed
 * numbering of pane commands and engine request kinds.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/mail_state.h"
#include "message_fixture.h"

namespace mail {
namespace {

using testing::add;
using testing::Msg;

// The password is set so a test can see that the chosen account's whole config, not just its
// address, reaches the mailbox.
MailAccount account(const std::string& email) {
    MailAccount a;
    a.id = email;
    a.config.email = email;
    a.config.password = "pw";
    return a;
}

MailState with_account() { return MailState({account("me@example.com")}, 0, 1000); }

// Keeps copies of the requests of type T in queue order; non-engine commands and other request
// types are skipped.
template <typename T>
std::vector<T> requests_of(const MailState& state) {
    std::vector<T> out;
    for (const auto& c : state.commands)
        if (const auto* engine = std::get_if<command::Engine>(&c))
            if (const auto* r = std::get_if<T>(&engine->request)) out.push_back(*r);
    return out;
}

TEST(MailState, ConstructionUsesTheSelectedAccount) {
    // Index 1 picks the second account and the third argument becomes the clock. An empty account
    // list with index 0 yields a default config rather than failing.
    MailState state({account("a@x"), account("b@x")}, 1, 42);
    EXPECT_EQ(state.mailbox.account.email, "b@x");
    EXPECT_EQ(state.mailbox.account.password, "pw");
    EXPECT_EQ(state.folder, FolderRole::Inbox);
    EXPECT_EQ(state.now, 42);
    EXPECT_EQ(MailState({}, 0, 0).mailbox.account, StoredConfig{});
}

TEST(MailState, VisibleListShowsConversationsByTheirOldestMessage) {
    MailState state;
    // Root and reply form one row counted as 2 under the root's id. That row comes first because
    // its newest message (9) is newer than the single (5).
    StableId root = add(state.mailbox, {.subject = "root", .date = 1, .message_id = "r@x"});
    add(state.mailbox, {.subject = "reply", .date = 9, .in_reply_to = "r@x"});
    StableId single = add(state.mailbox, {.subject = "single", .date = 5});
    EXPECT_EQ(state.visible_list(), (std::vector<VisibleRow>{{root, 2}, {single, 1}}));

    state.search_query = "   ";  // blank: still the folder view
    EXPECT_EQ(state.visible_list().size(), 2u);
    // The search matches regardless of case and gives one row counting only the matching message,
    // though its conversation has two.
    state.search_query = "REPLY";
    ASSERT_EQ(state.visible_list().size(), 1u);
    EXPECT_EQ(state.visible_list()[0].count, 1u);
}

TEST(MailState, VisibleListIsCachedUntilRevisionFolderOrQueryChanges) {
    MailState state;
    add(state.mailbox, {.subject = "alpha", .date = 1});
    // The same address on a second call shows the cached list is returned, not rebuilt.
    const auto* first = &state.visible_list();
    auto snapshot = *first;
    EXPECT_EQ(&state.visible_list(), first);
    EXPECT_EQ(state.visible_list(), snapshot);

    // Each change below must be seen: a new message, a folder change of a message, the folder
    // field and the query.
    StableId b = add(state.mailbox, {.subject = "bravo", .date = 2});
    EXPECT_EQ(state.visible_list().size(), 2u);
    state.mailbox.set_folder(b, FolderRole::Archive);
    EXPECT_EQ(state.visible_list().size(), 1u);
    state.folder = FolderRole::Archive;
    ASSERT_EQ(state.visible_list().size(), 1u);
    EXPECT_EQ(state.visible_list()[0].id, b);
    // The query finds alpha although the current folder is Archive, where alpha is not, so a
    // search looks beyond the current folder.
    state.search_query = "alpha";
    ASSERT_EQ(state.visible_list().size(), 1u);
    EXPECT_NE(state.visible_list()[0].id, b);

    // Swapping in another mailbox is seen too: revisions never repeat across mailboxes.
    state.search_query.clear();
    // The cache sees a swapped-in mailbox because its revision cannot equal the one the list was
    // built at.
    state.mailbox = Mailbox();
    EXPECT_TRUE(state.visible_list().empty());
}

// The conversation 1 to 3 has its newest message at 30, so it is the first row over the single at
// 15, and its oldest message is the one chosen.
TEST(MailState, SelectFirstPicksTheOldestOfTheNewestConversation) {
    MailState state;
    StableId oldest = add(state.mailbox, {.subject = "1", .date = 10, .message_id = "t1@x"});
    add(state.mailbox, {.subject = "2", .date = 20, .message_id = "t2@x", .in_reply_to = "t1@x"});
    add(state.mailbox, {.subject = "3", .date = 30, .in_reply_to = "t2@x"});
    add(state.mailbox, {.subject = "older single", .date = 15});
    state.select_first();
    EXPECT_EQ(state.selected, oldest);
    EXPECT_TRUE(state.changed);

    // Junk has no messages, so nothing stays selected.
    state.folder = FolderRole::Junk;
    state.select_first();
    EXPECT_EQ(state.selected, std::nullopt);
}

// With an account, switching folders clears the search, selects the folder's first row and queues
// one refresh of that folder carrying the account's config.
TEST(MailState, SelectFolderClearsSearchSelectsAndQueuesRefreshOnlyWithAnAccount) {
    MailState state = with_account();
    StableId archived = add(state.mailbox, {.subject = "a", .folder = FolderRole::Archive});
    state.search_query = "x";
    state.select_folder(FolderRole::Archive);
    EXPECT_EQ(state.folder, FolderRole::Archive);
    EXPECT_TRUE(state.search_query.empty());
    EXPECT_EQ(state.selected, archived);
    auto refreshes = requests_of<RefreshFolder>(state);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].role, FolderRole::Archive);
    EXPECT_EQ(refreshes[0].account.email, "me@example.com");

    // Sent is empty, so the previous selection is dropped.
    state.select_folder(FolderRole::Sent);
    EXPECT_EQ(state.selected, std::nullopt);

    // Without an account nothing is queued.
    MailState no_account;
    no_account.select_folder(FolderRole::Sent);
    EXPECT_TRUE(no_account.commands.empty());
}

TEST(MailState, OpenMarksReadAndPreviewDoesNot) {
    MailState state = with_account();
    StableId id = add(state.mailbox, {.subject = "s", .folder = FolderRole::Archive});
    state.search_query = "s";

    // Preview moves to the message's folder, clears the search and selects it, but leaves it
    // unread and queues only the reading pane.
    ASSERT_TRUE(state.preview(id));
    EXPECT_EQ(state.previewing, id);
    EXPECT_EQ(state.selected, id);
    EXPECT_EQ(state.folder, FolderRole::Archive);
    EXPECT_TRUE(state.search_query.empty());
    EXPECT_FALSE(state.mailbox.find(id)->seen);
    EXPECT_TRUE(requests_of<SyncFlags>(state).empty());
    ASSERT_EQ(state.commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<command::ShowReadingPane>(state.commands[0]));
    // Drains the queue so the checks below see only what open queues.
    state.take_commands();

    // Open ends any preview, marks the message read, records one SetRead and queues a flag sync
    // before showing the reading pane.
    ASSERT_TRUE(state.open(id));
    EXPECT_EQ(state.previewing, std::nullopt);
    EXPECT_TRUE(state.mailbox.find(id)->seen);
    EXPECT_EQ(state.pending_actions, (std::vector<MailAction>{MailAction::SetRead{{id.to_string()}, true}}));
    auto syncs = requests_of<SyncFlags>(state);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_TRUE(syncs[0].message.seen);  // the copy is taken after the change
    EXPECT_TRUE(std::holds_alternative<command::ShowReadingPane>(state.commands.back()));

    // Opening a read message leaves its state alone.
    state.take_commands();
    state.pending_actions.clear();
    // The message is already read, so a second open records nothing.
    ASSERT_TRUE(state.open(id));
    EXPECT_TRUE(state.pending_actions.empty());
}

// Each operation on an id with no record returns false and leaves the changed flag, bulk mode,
// queues, actions and selection untouched.
TEST(MailState, OperationsOnUnknownIdsDoNothing) {
    MailState state = with_account();
    StableId missing = new_stable_id();
    state.changed = false;
    EXPECT_FALSE(state.open(missing));
    EXPECT_FALSE(state.preview(missing));
    EXPECT_FALSE(state.set_read(missing, true));
    EXPECT_FALSE(state.toggle_bulk(missing));
    EXPECT_FALSE(state.changed);
    EXPECT_FALSE(state.bulk_mode);
    EXPECT_TRUE(state.commands.empty());
    EXPECT_TRUE(state.pending_actions.empty());
    EXPECT_EQ(state.selected, std::nullopt);
}

TEST(MailState, SetReadTakesARevisionOnlyWhenTheValueChanges) {
    MailState state = with_account();
    StableId id = add(state.mailbox, {.seen = true});
    auto before = state.mailbox.revision();
    // Setting the value the message already has leaves the revision alone, so nothing depending on
    // the revision is rebuilt.
    ASSERT_TRUE(state.set_read(id, true));
    EXPECT_EQ(state.mailbox.revision(), before);
    ASSERT_TRUE(state.set_read(id, false));
    EXPECT_GT(state.mailbox.revision(), before);
    EXPECT_FALSE(state.mailbox.find(id)->seen);
    EXPECT_EQ(state.pending_actions.back(), MailAction(MailAction::SetRead{{id.to_string()}, false}));
}

// A change that cannot be recorded is not made: the record, the selection and the server stay
// as they were, and the status line says why.
TEST(MailState, AChangeThatCannotBeRecordedIsNotMadeNorSent) {
    // Each case is tried on a fresh unread message; the purge case uses Trash, where delete
    // removes for good instead of moving.
    struct Case {
        const char* name;
        FolderRole folder;
        std::function<bool(MailState&, const StableId&)> change;
    };
    const Case cases[] = {
        {"read", FolderRole::Inbox, [](MailState& s, const StableId& id) { return s.set_read(id, true); }},
        {"star", FolderRole::Inbox, [](MailState& s, const StableId& id) { return s.toggle_star(id); }},
        {"move", FolderRole::Inbox,
         [](MailState& s, const StableId& id) { return s.move_message(id, FolderRole::Junk); }},
        {"delete", FolderRole::Inbox, [](MailState& s, const StableId& id) { return s.delete_message(id); }},
        {"purge", FolderRole::Trash, [](MailState& s, const StableId& id) { return s.delete_message(id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailState state = with_account();
        StableId id = add(state.mailbox, {.folder = c.folder, .seen = false});
        std::vector<MailAction> tried;
        // Records what was tried so the test can check that recording is attempted exactly once
        // before anything else happens.
        state.record_change = [&](const MailAction& action) -> Status {
            tried.push_back(action);
            return make_error("disk full");
        };
        // A whole copy, so any change to any field of the record is caught.
        const MailMessage before = *state.mailbox.find(id);
        EXPECT_FALSE(c.change(state, id));
        ASSERT_EQ(tried.size(), 1u);
        ASSERT_NE(state.mailbox.find(id), nullptr);
        EXPECT_EQ(*state.mailbox.find(id), before);
        EXPECT_TRUE(requests_of<SyncFlags>(state).empty());
        EXPECT_TRUE(requests_of<MoveMessage>(state).empty());
        EXPECT_TRUE(requests_of<PurgeMessage>(state).empty());
        EXPECT_TRUE(state.pending_actions.empty());
        EXPECT_EQ(state.status, "Couldn\u2019t save that change: disk full");
    }
}

// Each id goes to the end when chosen and is taken out when chosen again; choosing enters bulk
// mode.
TEST(MailState, ToggleBulkAddsAndRemovesInChoiceOrder) {
    MailState state;
    StableId a = add(state.mailbox, {});
    StableId b = add(state.mailbox, {});
    EXPECT_TRUE(state.toggle_bulk(b));
    EXPECT_TRUE(state.toggle_bulk(a));
    EXPECT_TRUE(state.bulk_mode);
    EXPECT_EQ(state.bulk_selection, (std::vector<StableId>{b, a}));
    EXPECT_TRUE(state.toggle_bulk(b));
    EXPECT_EQ(state.bulk_selection, (std::vector<StableId>{a}));
}

// Rows come out as t, m, o: the thread's newest message (40) puts it first, and the thread is
// named by its root t.
class MoveSelection : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows, newest first: thread (root t, reply r), m, o.
        t = add(state.mailbox, {.subject = "t", .date = 10, .message_id = "t@x"});
        r = add(state.mailbox, {.subject = "r", .date = 40, .in_reply_to = "t@x"});
        m = add(state.mailbox, {.subject = "m", .date = 30});
        o = add(state.mailbox, {.subject = "o", .date = 20});
    }
    MailState state;
    StableId t, r, m, o;
};

// A start with no row, or an unknown one, counts as the first row before the delta applies, so
// delta 1 lands on m. Deltas at the ptrdiff_t limits must clamp to the ends without overflowing.
TEST_F(MoveSelection, ClampsAndFollowsConversations) {
    struct Case {
        std::optional<StableId> from;
        std::ptrdiff_t delta;
        StableId to;
        const char* what;
    } cases[] = {
        {std::nullopt, 1, m, "nothing selected starts at the first row"},
        {t, 1, m, "down from the first row"},
        {m, -1, t, "up to the first row"},
        {t, -1, t, "up on the first row stays"},
        {o, 1, o, "down on the last row stays"},
        {r, 1, m, "a newer member counts as its conversation's row"},
        {t, 1000000, o, "a large delta clamps"},
        {o, PTRDIFF_MIN, t, "the smallest delta clamps without overflow"},
        {o, PTRDIFF_MAX, o, "the largest delta clamps without overflow"},
        {new_stable_id(), 1, m, "an unknown selection starts at the first row"},
    };
    for (const auto& c : cases) {
        state.selected = c.from;
        state.move_selection(c.delta);
        EXPECT_EQ(state.selected, c.to) << c.what;
    }
}

// Junk has no rows, so the selection is kept as it was.
TEST_F(MoveSelection, EmptyListLeavesSelectionAlone) {
    state.folder = FolderRole::Junk;
    state.selected = m;
    state.move_selection(1);
    EXPECT_EQ(state.selected, m);
}

TEST(MailState, ReaderConversationFollowsTheSelection) {
    MailState state;
    EXPECT_TRUE(state.reader_conversation().empty());
    // Neither message has a message id, yet the two are still read as one conversation of two.
    StableId a = add(state.mailbox, {.subject = "Lunch", .date = 1});
    add(state.mailbox, {.subject = "Re: Lunch", .date = 2});
    state.selected = a;
    EXPECT_EQ(state.reader_conversation().size(), 2u);
    state.selected = new_stable_id();
    EXPECT_TRUE(state.reader_conversation().empty());
}

TEST(MailState, InsertMessageReplacesByIdAndMarksChanged) {
    MailState state;
    // testing::make builds a record without storing it; the second insert has the same message id
    // and replaces the first.
    state.insert_message(testing::make({.subject = "v1", .message_id = "x@y"}));
    state.insert_message(testing::make({.subject = "v2", .message_id = "x@y"}));
    EXPECT_TRUE(state.changed);
    ASSERT_EQ(state.mailbox.order().size(), 1u);
    EXPECT_EQ(state.mailbox.find(state.mailbox.order()[0])->subject, "v2");
}

// Each alternative of PaneCommand must keep its index; the variant has 15 in all.
TEST(PaneCommand, NumbersFollowTheCommandTable) {
    EXPECT_EQ(PaneCommand(command::ShowReadingPane{}).index(), 0u);
    EXPECT_EQ(PaneCommand(command::OpenSetup{SetupMode::Edit, 2}).index(), 9u);
    EXPECT_EQ(PaneCommand(command::Engine{Connect(StoredConfig{})}).index(), 11u);
    EXPECT_EQ(PaneCommand(command::ConfirmPurge{}).index(), 13u);
    EXPECT_EQ(PaneCommand(command::RefreshCurrentFolder{}).index(), 14u);
    EXPECT_EQ(std::variant_size_v<PaneCommand>, 15u);
}

// Two requests built from equal configs still get different ids, and none is nil.
TEST(EngineRequest, EachConstructionDrawsAFreshIdAndKnowsItsKind) {
    EngineRequest a = Connect(StoredConfig{});
    EngineRequest b = Connect(StoredConfig{});
    EXPECT_NE(request_id(a), request_id(b));
    EXPECT_FALSE(request_id(a).is_nil());
    EXPECT_EQ(request_kind(a), RequestKind::Connect);
    EXPECT_EQ(request_kind(EngineRequest(RefreshFolder(StoredConfig{}, FolderRole::Junk))), RequestKind::RefreshFolder);
    EXPECT_EQ(request_kind(EngineRequest(SyncFlags(StoredConfig{}, MailMessage{}))), RequestKind::SyncFlags);
    EXPECT_EQ(request_kind(EngineRequest(MoveMessage(StoredConfig{}, MailMessage{}, FolderRole::Trash))),
              RequestKind::MoveMessage);
    EXPECT_EQ(request_kind(EngineRequest(PurgeMessage(StoredConfig{}, MailMessage{}))), RequestKind::PurgeMessage);
}

}  // namespace
}  // namespace mail

namespace mail {
namespace {

using testing::add;

TEST(MailState, StarMoveAndDeleteRecordTheirActionsAndQueueTheServerChange) {
    // The account is built from its fields in declaration order; only its id and config address
    // are used by the test.
    MailState state({MailAccount{"me@example.com", [] {
                                     StoredConfig c;
                                     c.email = "me@example.com";
                                     return c;
                                 }(), false, 0}},
                    0, 1000);
    StableId first = add(state.mailbox, {.subject = "Older", .date = 10});
    StableId second = add(state.mailbox, {.subject = "Newer", .date = 20});
    state.selected = second;

    // Starring queues a flag sync whose copy already carries the new star.
    ASSERT_TRUE(state.toggle_star(first));
    EXPECT_TRUE(state.mailbox.find(first)->flagged);
    auto syncs = requests_of<SyncFlags>(state);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_TRUE(syncs[0].message.flagged);

    // The move request carries the message as it was, in Inbox, so the server can find it. With
    // the selected message gone from Inbox the selection restarts at the folder's first row, and
    // the list is shown.
    ASSERT_TRUE(state.move_message(second, FolderRole::Archive));
    EXPECT_EQ(state.mailbox.find(second)->folder, FolderRole::Archive);
    auto moves = requests_of<MoveMessage>(state);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].message.folder, FolderRole::Inbox) << "the copy is taken before the move";
    EXPECT_EQ(moves[0].destination, FolderRole::Archive);
    EXPECT_EQ(state.selected, first) << "the selection starts again at the top of the folder";
    EXPECT_TRUE(std::holds_alternative<command::ShowList>(state.commands.back()));

    // Delete outside Trash moves there; in Trash it removes the record for good.
    ASSERT_TRUE(state.delete_message(first));
    EXPECT_EQ(state.mailbox.find(first)->folder, FolderRole::Trash);
    ASSERT_TRUE(state.delete_message(first));
    EXPECT_EQ(state.mailbox.find(first), nullptr);
    auto purges = requests_of<PurgeMessage>(state);
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges[0].message.folder, FolderRole::Trash);

    // Actions are recorded in call order, with move targets as lower-case folder names.
    const std::vector<MailAction> expected = {
        MailAction::SetStarred{{first.to_string()}, true},
        MailAction::Move{{second.to_string()}, "archive"},
        MailAction::Move{{first.to_string()}, "trash"},
        MailAction::Purge{{first.to_string()}},
    };
    EXPECT_EQ(state.pending_actions, expected);
    EXPECT_FALSE(state.toggle_star(first)) << "gone";
}

}  // namespace
}  // namespace mail
