/*
 * Tests the bulk selection of MailState: entering and leaving bulk mode, selecting all visible
 * rows, and the bulk archive, trash, purge and mark operations. Each test builds a fresh state
 * with with_account, fills its mailbox through the add fixture, and chooses messages with
 * toggle_bulk or select_all_visible before calling a bulk operation. The checks compare the
 * returned count, the status line, the queued engine requests, the pending actions, the folder
 * counts and the mailbox journal with values worked out independently. requested_of reads the
 * queued engine commands back through compile-time requires checks, so one helper serves batched
 * and single-message requests alike. A last test checks that the cached bulk summary agrees with a
 * fresh count after each kind of change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/mail_state.h"
#include "message_fixture.h"

namespace mail {
namespace {

using testing::add;

// One account at index 0 and a clock of 1000, so operations have an account whose config queued
// server requests can carry.
MailState with_account() {
    MailAccount account;
    account.id = "me@example.com";
    account.config.email = "me@example.com";
    return MailState({account}, 0, 1000);
}

// The queued server requests: how many, the messages they name with the folder each names as
// the message's own, and the read and starred state a flag change asks the server for.
struct Requested {
    std::size_t requests = 0;
    std::vector<std::pair<StableId, FolderRole>> messages;
    std::map<StableId, std::pair<bool, bool>> flags;
};

// Only Engine commands are counted; other pane commands are skipped. A request that has neither a
// messages list nor a single message still adds to the count but names no message.
Requested requested_of(const MailState& state) {
    Requested out;
    for (const auto& c : state.commands) {
        const auto* engine = std::get_if<command::Engine>(&c);
        if (!engine) continue;
        ++out.requests;
        std::visit(
            [&](const auto& r) {
                // Chosen at compile time per request alternative, so request types without these
                // members still compile inside the generic lambda.
                if constexpr (requires { r.messages; }) {
                    for (const auto& m : r.messages) {
                        out.messages.emplace_back(m.id, m.folder);
                        // Only entries that carry a read state are flag changes; for them the pair
                        // is (seen, flagged) as sent to the server.
                        if constexpr (requires { m.seen; }) out.flags[m.id] = {m.seen, m.flagged};
                    }
                } else if constexpr (requires { r.message; }) {
                    out.messages.emplace_back(r.message.id, r.message.folder);
                }
            },
            engine->request);
    }
    return out;
}

// The reply joins its root's row and the archived message is outside Inbox, so two rows are taken.
// Other (date 30) comes before the conversation, whose newest message is only 20, and the
// conversation is named by its root.
TEST(BulkSelection, ModeToggleForgetsTheSelectionOnLeavingAndSelectAllTakesTheVisibleRows) {
    MailState state = with_account();
    StableId root = add(state.mailbox, {.subject = "Plan", .date = 10, .message_id = "<root@x>"});
    add(state.mailbox, {.subject = "Re: Plan", .date = 20, .message_id = "<r@x>", .in_reply_to = "<root@x>"});
    StableId other = add(state.mailbox, {.subject = "Other", .date = 30});
    add(state.mailbox, {.subject = "Archived", .date = 40, .folder = FolderRole::Archive});

    state.select_all_visible();
    EXPECT_TRUE(state.bulk_mode);
    // One row per conversation, by its oldest message, newest conversation first.
    EXPECT_EQ(state.bulk_selection, (std::vector<StableId>{other, root}));

    // Leaving bulk mode drops the chosen ids, and entering again does not bring them back.
    state.toggle_bulk_mode();
    EXPECT_FALSE(state.bulk_mode);
    EXPECT_TRUE(state.bulk_selection.empty());
    state.toggle_bulk_mode();
    EXPECT_TRUE(state.bulk_mode);
}

// The operation is called through a member pointer and returns how many messages it changed. The
// archive, trash and purge cases expect the selection to be emptied; the mark cases expect it
// kept.
struct BulkCase {
    const char* name;
    std::size_t (MailState::*operation)();
    std::vector<FolderRole> folders;  // of the selected messages
    std::size_t changed;
    const char* status;  // nullptr: none
    bool selection_emptied;
};

// "archive three" includes a Sent message, so archive takes from any folder other than Archive.
// The mixed purge changes nothing at all, not even its trashed message.
TEST(BulkOperations, ChangeTheExistingSelectionAndSayHowMany) {
    const std::vector<BulkCase> cases = {
        {"archive one", &MailState::bulk_archive, {FolderRole::Inbox}, 1, "Archived 1 message", true},
        {"archive three", &MailState::bulk_archive, {FolderRole::Inbox, FolderRole::Sent, FolderRole::Inbox}, 3,
         "Archived 3 messages", true},
        {"archive skips archived", &MailState::bulk_archive, {FolderRole::Archive, FolderRole::Inbox}, 1,
         "Archived 1 message", true},
        {"trash skips trashed", &MailState::bulk_trash, {FolderRole::Inbox, FolderRole::Trash}, 1,
         "Moved 1 message to Trash", true},
        {"trash of trashed only", &MailState::bulk_trash, {FolderRole::Trash}, 0, nullptr, false},
        {"purge all trashed", &MailState::bulk_purge, {FolderRole::Trash, FolderRole::Trash}, 2,
         "Permanently deleted 2 trashed messages", true},
        {"purge refuses a mixed selection", &MailState::bulk_purge, {FolderRole::Trash, FolderRole::Inbox}, 0, nullptr,
         false},
        {"mark read", &MailState::bulk_mark_read, {FolderRole::Inbox, FolderRole::Inbox}, 2, "Marked 2 messages read",
         false},
        {"mark unread", &MailState::bulk_mark_unread, {FolderRole::Inbox}, 1, "Marked 1 message unread", false},
    };
    for (const BulkCase& c : cases) {
        SCOPED_TRACE(c.name);
        MailState state = with_account();
        std::vector<StableId> ids;
        for (std::size_t i = 0; i < c.folders.size(); ++i) {
            // Messages start unread except for mark unread, so every mark changes every message.
            // Stars alternate with the index so the check below can tell whether a mark keeps each
            // message's own star.
            ids.push_back(add(state.mailbox, {.date = static_cast<std::int64_t>(i), .folder = c.folders[i],
                                              .seen = c.operation == &MailState::bulk_mark_unread,
                                              .flagged = i % 2 == 1}));
            state.toggle_bulk(ids.back());
        }
        // A selected message that has gone since is dropped, not counted.
        StableId gone = add(state.mailbox, {.date = 99});
        state.toggle_bulk(gone);
        state.mailbox.remove(gone);
        // Cleared so that only what the bulk call itself queues is inspected.
        state.commands.clear();

        EXPECT_EQ((state.*c.operation)(), c.changed);
        EXPECT_EQ(state.status, c.status ? std::optional<std::string>(c.status) : std::nullopt);
        EXPECT_EQ(state.bulk_selection.empty(), c.selection_emptied);
        for (const StableId& id : state.bulk_selection) EXPECT_TRUE(state.mailbox.contains(id));
        const Requested sent = requested_of(state);
        // All changed messages go in a single engine request; nothing is queued when nothing
        // changed.
        EXPECT_EQ(sent.requests, c.changed ? 1u : 0u) << "one server request for the lot";
        std::vector<std::pair<StableId, FolderRole>> requested = sent.messages;
        // After sorting by id, any two neighbours with the same id mean one message was requested
        // twice.
        std::sort(requested.begin(), requested.end());
        EXPECT_EQ(std::adjacent_find(requested.begin(), requested.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                  requested.end())
            << "a message asked twice";
        EXPECT_EQ(requested.size(), c.changed) << "every changed message reaches the server";
        for (const auto& [id, folder] : requested) {
            const auto chosen = std::find(ids.begin(), ids.end(), id);
            ASSERT_NE(chosen, ids.end()) << "a message that was not chosen";
            // The server still holds it where it was before the local change.
            const auto index = static_cast<std::size_t>(chosen - ids.begin());
            // The requested folder is the one before the local change: in "archive three" index 1
            // is requested as Sent although it is now in Archive.
            EXPECT_EQ(folder, c.folders[index]);
            // A flag change asks for the message's whole state: the new read state, its star kept.
            const bool marks = c.operation == &MailState::bulk_mark_read || c.operation == &MailState::bulk_mark_unread;
            ASSERT_EQ(sent.flags.count(id), marks ? 1u : 0u);
            if (marks) {
                // For mark read at index 1 the expected pair is (true, true): read as asked, and
                // the star set at odd indices kept.
                EXPECT_EQ(sent.flags.at(id), std::make_pair(c.operation == &MailState::bulk_mark_read, index % 2 == 1));
            }
        }
        // One pending action covers the whole batch, matching the single server request.
        EXPECT_EQ(state.pending_actions.size(), c.changed ? 1u : 0u) << "one recorded change for the lot";
        // The folder counts follow the change as if counted afresh.
        for (FolderRole role : {FolderRole::Inbox, FolderRole::Sent, FolderRole::Archive, FolderRole::Trash}) {
            std::size_t all = 0;
            std::size_t unread = 0;
            for (const MailMessage* m : state.mailbox.ordered_messages()) {
                if (m->folder != role) continue;
                ++all;
                if (!m->seen) ++unread;
            }
            EXPECT_EQ(state.mailbox.message_count(role), all);
            EXPECT_EQ(state.mailbox.unread_count(role), unread);
        }
    }
}

// A purge takes its records out together: what stays keeps its arrival order, the folder counts
// and the journal readers follow say the same as message by message.
TEST(BulkOperations, APurgeLeavesTheRestInOrderWithCountsAndJournalToMatch) {
    // Indices 3 and 7 go to Inbox and the rest to Trash; even indices are read. The selection
    // order 5, 0, 6, 2 differs from arrival order on purpose.
    MailState state = with_account();
    std::vector<StableId> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(add(state.mailbox, {.date = i, .folder = i % 4 == 3 ? FolderRole::Inbox : FolderRole::Trash,
                                          .seen = i % 2 == 0}));
    const std::vector<StableId> purged{ids[5], ids[0], ids[6], ids[2]};
    for (const StableId& id : purged) state.toggle_bulk(id);
    // Taken before the purge so changes_since reports only the purge's own changes.
    const std::uint64_t before = state.mailbox.revision();

    ASSERT_EQ(state.bulk_purge(), purged.size());
    const std::vector<StableId> kept{ids[1], ids[3], ids[4], ids[7]};
    // Kept messages keep arrival order. Trash keeps 1 (unread) and 4 (read), giving 2 messages and
    // 1 unread; Inbox keeps 3 and 7.
    EXPECT_EQ(state.mailbox.order(), kept);
    ASSERT_EQ(state.mailbox.ordered_messages().size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(state.mailbox.ordered_messages()[i]->id, kept[i]);
    EXPECT_EQ(state.mailbox.size(), kept.size());
    EXPECT_EQ(state.mailbox.message_count(FolderRole::Trash), 2u);
    EXPECT_EQ(state.mailbox.unread_count(FolderRole::Trash), 1u);
    EXPECT_EQ(state.mailbox.message_count(FolderRole::Inbox), 2u);
    std::vector<Mailbox::Change> changes;
    // Every change is a removal, and they appear in selection order 5, 0, 6, 2, not arrival order.
    ASSERT_TRUE(state.mailbox.changes_since(before, changes));
    std::vector<StableId> removed;
    for (const Mailbox::Change& change : changes) {
        EXPECT_TRUE(change.removed);
        removed.push_back(change.id);
    }
    EXPECT_EQ(removed, purged);
}

// The state starts outside bulk mode, so the first archive is refused.
TEST(BulkOperations, DoNothingOutsideBulkModeOrOnAnEmptySelection) {
    MailState state = with_account();
    StableId id = add(state.mailbox, {.date = 1});
    EXPECT_EQ(state.bulk_archive(), 0u) << "not in bulk mode";
    // toggle_bulk enters bulk mode; turning the flag off by hand keeps the chosen id, so the
    // refusal below comes from the mode alone.
    state.toggle_bulk(id);
    state.bulk_mode = false;
    EXPECT_EQ(state.bulk_trash(), 0u);
    EXPECT_EQ(state.mailbox.find(id)->folder, FolderRole::Inbox);
    state.bulk_mode = true;
    // In bulk mode with nothing chosen, an operation also changes nothing and sets no status.
    state.bulk_selection.clear();
    EXPECT_EQ(state.bulk_mark_read(), 0u);
    EXPECT_FALSE(state.status);
}

TEST(BulkOperations, AllTrashedLooksAtTheSelectedMessagesThatStillExist) {
    MailState state = with_account();
    StableId a = add(state.mailbox, {.date = 1, .folder = FolderRole::Trash});
    StableId b = add(state.mailbox, {.date = 2, .folder = FolderRole::Trash});
    StableId inbox = add(state.mailbox, {.date = 3});
    // An empty selection is not "all trashed", and neither is one whose every id has vanished.
    EXPECT_FALSE(state.bulk_selection_all_trashed()) << "empty";
    state.toggle_bulk(a);
    state.toggle_bulk(b);
    EXPECT_TRUE(state.bulk_selection_all_trashed());
    state.toggle_bulk(inbox);
    EXPECT_FALSE(state.bulk_selection_all_trashed());
    // A message removed elsewhere after it was chosen is dropped, as the purge itself drops it.
    state.mailbox.remove(inbox);
    EXPECT_TRUE(state.bulk_selection_all_trashed()) << "a selected message that no longer exists";
    state.mailbox.remove(a);
    state.mailbox.remove(b);
    EXPECT_FALSE(state.bulk_selection_all_trashed()) << "only vanished messages";
}

// The failing record_change stops the archive before the folder changes or any request is queued.
// The selection is kept for another try, and the status line carries the error text.
TEST(BulkOperations, AChangeThatCannotBeRecordedIsNotMade) {
    MailState state = with_account();
    StableId id = add(state.mailbox, {.date = 1});
    state.toggle_bulk(id);
    state.record_change = [](const MailAction&) -> Status { return make_error("disk full"); };
    state.commands.clear();
    EXPECT_EQ(state.bulk_archive(), 0u);
    EXPECT_EQ(state.mailbox.find(id)->folder, FolderRole::Inbox);
    EXPECT_TRUE(state.commands.empty());
    EXPECT_EQ(state.bulk_selection.size(), 1u);
    ASSERT_TRUE(state.status);
    EXPECT_NE(state.status->find("disk full"), std::string::npos);
}

}  // namespace
}  // namespace mail

namespace mail {
namespace {

// The summary is kept between calls; after every kind of change it must still say what a fresh
// look at the selection says.
TEST(BulkOperations, TheSummaryFollowsEveryChangeOfTheSelectionOrTheMailbox) {
    // A and B are in Trash, C and D in Inbox; B and C are starred, and B's record is copied so it
    // can be stored again after B is removed.
    MailState state = with_account();
    const StableId a = add(state.mailbox, {.subject = "A", .date = 10, .folder = FolderRole::Trash});
    const StableId b = add(state.mailbox, {.subject = "B", .date = 20, .folder = FolderRole::Trash, .flagged = true});
    const StableId c = add(state.mailbox, {.subject = "C", .date = 30, .flagged = true});
    const StableId d = add(state.mailbox, {.subject = "D", .date = 40});
    const MailMessage b_record = *state.mailbox.find(b);
    std::vector<const MailMessage*> records;
    // Recounts from scratch: walks the selection in order, skips ids with no record, and collects
    // the found records in the same order.
    auto fresh = [&] {
        MailState::BulkSummary s;
        records.clear();
        for (const StableId& id : state.bulk_selection)
            if (const MailMessage* m = state.mailbox.find(id)) {
                records.push_back(m);
                ++s.existing;
                // The first existing message sets the flag from its own folder alone; each later
                // one can only clear it. For [a in Trash, c in Inbox]: after a, 1 and true; after
                // c, 2 and false.
                s.all_trashed = (s.existing == 1 || s.all_trashed) && m->folder == FolderRole::Trash;
            }
        return s;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps run in order on one state, so each starts from what the previous one left.
    const Step steps[] = {
        {"select all in Inbox", [&] { state.select_all_visible(); }},
        {"select all in Trash", [&] { state.select_folder(FolderRole::Trash); state.select_all_visible(); }},
        {"a chosen message leaves Trash", [&] { state.mailbox.set_folder(a, FolderRole::Inbox); }},
        {"and comes back", [&] { state.mailbox.set_folder(a, FolderRole::Trash); }},
        {"a chosen message vanishes", [&] { state.mailbox.remove(b); }},
        {"a chosen message is stored again", [&] { state.insert_message(*state.mailbox.find(a)); }},
        {"the vanished one comes back",
         [&] { state.insert_message(b_record); }},
        {"an Inbox message joins", [&] { state.bulk_selection.push_back(d); }},
        {"it leaves again", [&] { state.toggle_bulk(d); }},
        {"select all in Starred", [&] { state.select_folder(FolderRole::Starred); state.select_all_visible(); }},
        {"select all of a search from Trash, which finds no Trash message",
         [&] {
             // The assertion makes sure this step checks a non-empty selection that holds no Trash
             // message, so "all trashed" must be false.
             state.select_folder(FolderRole::Trash);
             state.search_query = "C";
             state.select_all_visible();
             ASSERT_FALSE(state.bulk_selection.empty());
         }},
        {"a new mailbox", [&] { state.mailbox = Mailbox(state.mailbox.account); }},
        {"an id of no message", [&] { state.bulk_selection = {c}; }},
        {"bulk mode left", [&] { state.toggle_bulk_mode(); }},
    };
    // The kept summary, the all-trashed query and the list of chosen records must each equal the
    // fresh count after every step; the records are compared as pointers, so they must be the
    // mailbox's own records in selection order.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const MailState::BulkSummary expected = fresh();
        EXPECT_EQ(state.bulk_summary().existing, expected.existing);
        EXPECT_EQ(state.bulk_summary().all_trashed, expected.all_trashed);
        EXPECT_EQ(state.bulk_selection_all_trashed(), expected.all_trashed);
        EXPECT_EQ(state.bulk_messages(), records);
    }
}

}  // namespace
}  // namespace mail
