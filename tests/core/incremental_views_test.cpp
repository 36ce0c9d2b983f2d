// The views the window asks for on every frame are kept or cached rather than computed over the
// whole mailbox each time; after any sequence of changes they must equal the same views
// computed from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/list_search.h"
#include "core/mail_state.h"
#include "core/text_case.h"
#include "message_fixture.h"

namespace mail {
namespace {

using testing::make;
using testing::Msg;

// Small pools, so that replies, shared Message-IDs, equal dates and equal subject keys are common.
struct Generator {
    // The engine is seeded, so each seed replays the same sequence of changes, and every failure
    // label carries the seed that produced it.
    std::mt19937 random;
    explicit Generator(unsigned seed) : random(seed) {}

    // Draws uniformly from 0 to n - 1 inclusive; callers pass n of at least 1, as some_id does by
    // checking known.empty() before indexing.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
    // below(100) yields one of 100 equally likely values 0 to 99, so chance(30) is true for
    // exactly 30 of them.
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    FolderRole folder() { return kFolderRoles[below(kFolderRoles.size())]; }
    // A quarter of the draws give an empty string, which callers take as no Message-ID; otherwise
    // one of only 12 ids is picked, so below returning 3 gives "<m3@x>".
    std::string message_id() { return chance(25) ? std::string() : "<m" + std::to_string(below(12)) + "@x>"; }

    MailMessage message() {
        // Variants of the same words in different case, with reply and forward prefixes, plus a
        // blank subject, so the subject handling meets many near-equal inputs.
        static const char* const subjects[] = {"Lunch", "Re: Lunch", "RE: Fwd: Lunch", "lunch", "Plans",
                                               "fw: Plans", "  ", "Budget"};
        Msg m;
        m.subject = subjects[below(std::size(subjects))];
        // Only six dates, 0 to 5, so equal dates and ties in ordering are frequent.
        m.date = static_cast<std::int64_t>(below(6));
        // Half go straight to Inbox and the other half pick any role, Inbox included, so Inbox
        // ends up the fullest.
        m.folder = chance(50) ? FolderRole::Inbox : folder();
        m.seen = chance(50);
        m.flagged = chance(30);
        m.body = chance(50) ? "see you at noon" : "the budget";
        MailMessage out = make(m);
        // The Message-ID is set only for a non-empty draw; otherwise it stays as make produced it.
        if (auto id = message_id(); !id.empty()) out.message_id = id;
        if (chance(50)) {
            // Set on half the messages and only for a non-empty draw; from the same 12-id pool it
            // may even name this message's own Message-ID.
            if (auto id = message_id(); !id.empty()) out.in_reply_to = id;
        }
        // Ids come from a small pool too, so an insert often replaces a record.
        out.id = stable_id_from_message_id("id" + std::to_string(below(40)));
        return out;
    }
};

// Recounts from folder_list alone, so the result shares nothing with the counters it is compared
// against.
std::size_t unread_from_scratch(const Mailbox& mailbox, FolderRole role) {
    std::size_t unread = 0;
    for (const MailMessage* message : folder_list(mailbox, role)) unread += message->seen ? 0 : 1;
    return unread;
}

std::size_t count_from_scratch(const Mailbox& mailbox, FolderRole role) { return folder_list(mailbox, role).size(); }

// Two modes: a query that trims to empty, such as " ", shows the folder's conversation rows; any
// other query turns every search match into its own row built as VisibleRow{id, 1}.
std::vector<VisibleRow> rows_from_scratch(const MailState& state) {
    if (trim_white_space(state.search_query).empty()) return conversation_rows(state.mailbox, state.folder);
    std::vector<VisibleRow> rows;
    for (const MailMessage* message : list_search(state.mailbox, state.search_query, std::nullopt).matches)
        rows.push_back(VisibleRow{message->id, 1});
    return rows;
}

// Reduces messages to their ids, so two lists compare by which records they name and in what
// order.
std::vector<StableId> ids(const std::vector<const MailMessage*>& messages) {
    std::vector<StableId> out;
    for (const MailMessage* message : messages) out.push_back(message->id);
    return out;
}

// The step label is streamed into every failure, so a mismatch names the seed, the step and the
// operation that preceded it.
void expect_views_current(const MailState& state, const std::string& step) {
    EXPECT_EQ(state.visible_list(), rows_from_scratch(state)) << step;
    for (FolderRole role : kFolderRoles) {
        EXPECT_EQ(state.unread_count(role), unread_from_scratch(state.mailbox, role))
            << step << " in " << folder_display_name(role);
        EXPECT_EQ(state.mailbox.message_count(role), count_from_scratch(state.mailbox, role))
            << step << " in " << folder_display_name(role);
    }
    // The reader conversation is compared only while something is selected.
    if (state.selected) {
        EXPECT_EQ(ids(state.reader_conversation()), ids(reader_conversation(state.mailbox, *state.selected))) << step;
    }
}

// Moving the selection as the rule says, over conversations computed from scratch.
std::optional<StableId> selection_after_move(const MailState& state, std::ptrdiff_t delta) {
    // Rows are recomputed from scratch so the expected selection does not depend on any state
    // MailState keeps.
    const std::vector<VisibleRow> rows = rows_from_scratch(state);
    // With no rows the selection is returned unchanged, even when it names a record that is no
    // longer stored.
    if (rows.empty()) return state.selected;
    // Position 0 is used when nothing is selected or the selection is found neither as a row nor
    // through its conversation.
    std::size_t position = 0;
    if (state.selected) {
        // Maps every member of each conversation in the current folder to that conversation's key,
        // so a selection that is not itself a row can still be placed by its conversation.
        std::map<StableId, std::string> key_of;
        for (const Conversation& c : conversations(state.mailbox, state.folder))
            for (const StableId& member : c.ids) key_of[member] = c.key;
        bool exact = false;
        // An exact match of the selected id against a row id is preferred and ends the search.
        for (std::size_t i = 0; i < rows.size() && !exact; ++i)
            if (rows[i].id == *state.selected) position = i, exact = true;
        // Otherwise the first row whose own id belongs to the same conversation as the selection
        // is taken; count guards each lookup so operator[] inserts nothing.
        if (!exact && key_of.count(*state.selected))
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (key_of.count(rows[i].id) && key_of[rows[i].id] == key_of[*state.selected]) {
                    position = i;
                    break;
                }
    }
    // Clamped to the rows: with 3 rows, position 1 and delta -2 give -1, clamped to 0; position 2
    // and delta +2 give 4, clamped to 2.
    const auto target = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(position) + delta, 0,
                                                   static_cast<std::ptrdiff_t>(rows.size()) - 1);
    return rows[static_cast<std::size_t>(target)].id;
}

// 40 seeds of 150 random steps each, with the views checked after some of the steps.
TEST(IncrementalViews, EqualTheirFromScratchComputationAfterRandomChanges) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Generator g(seed);
        MailState state;
        // Ones that answer for every folder and message, not just the shown ones.
        ConversationIndex index;
        SubjectIndex subjects;
        // Keeps every id ever inserted, including replaced and deleted ones, so later operations
        // also hit records that are no longer stored.
        std::vector<StableId> known;
        // Before the first insert a fresh id is used, which names no stored record.
        auto some_id = [&] { return known.empty() ? new_stable_id() : known[g.below(known.size())]; };
        for (int step = 0; step < 150; ++step) {
            std::string what;
            // Fourteen equally likely cases; insert takes two of them, so it is twice as likely as
            // any other operation.
            switch (g.below(14)) {
                case 0:
                case 1: {
                    MailMessage m = g.message();
                    known.push_back(m.id);
                    what = "insert";
                    state.insert_message(std::move(m));
                    break;
                }
                case 2: what = "set read"; state.set_read(some_id(), g.chance(50)); break;
                case 3: what = "toggle star"; state.toggle_star(some_id()); break;
                case 4: what = "move"; state.move_message(some_id(), g.folder()); break;
                case 5: what = "delete"; state.delete_message(some_id()); break;
                case 6: what = "open"; state.open(some_id()); break;
                // Changes the mailbox directly rather than through MailState, so the state's views
                // must pick up changes made underneath it.
                case 7: what = "set folder"; state.mailbox.set_folder(some_id(), g.folder()); break;
                case 8:
                    what = "update";
                    // Changes seen, flagged, subject and date together, touching unread counts,
                    // Starred, subject grouping and ordering in a single edit.
                    state.mailbox.update(some_id(), [&](MailMessage& m) {
                        m.seen = !m.seen;
                        m.flagged = g.chance(50);
                        m.subject = "Re: " + m.subject;
                        m.date = static_cast<std::int64_t>(g.below(6));
                    });
                    break;
                case 9: {
                    what = "replace the mailbox by a copy with one change";
                    Mailbox copy = state.mailbox;
                    copy.set_seen(some_id(), g.chance(50));
                    // Copy assignment or move assignment, picked at random, so both ways of
                    // replacing the whole mailbox are followed by the checks.
                    state.mailbox = g.chance(50) ? copy : std::move(copy);
                    break;
                }
                case 10: what = "select folder"; state.select_folder(g.folder()); break;
                // "LUNCH" half the time, checking that case is folded; otherwise " " or "budget"
                // equally, where the blank query brings back the folder rows.
                case 11: what = "search"; state.search_query = g.chance(50) ? "LUNCH" : (g.chance(50) ? " " : "budget"); break;
                case 12: what = "select first"; state.select_first(); break;
                case 13: {
                    what = "move selection";
                    // A delta from -2 to 2, zero included.
                    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(g.below(5)) - 2;
                    // The expected selection is computed before the move, from the state as it
                    // stands.
                    const std::optional<StableId> expected = selection_after_move(state, delta);
                    state.move_selection(delta);
                    EXPECT_EQ(state.selected, expected) << "seed " << seed << " step " << step << ": move by " << delta;
                    break;
                }
            }
            const std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what;
            // Asking only now and then leaves a stale cache behind across several changes.
            if (g.chance(60)) expect_views_current(state, label);
            // The two indexes are handed the mailbox on each query; checked on 30% of the steps,
            // so several changes may pile up between two of their queries.
            if (g.chance(30)) {
                for (FolderRole role : kFolderRoles)
                    EXPECT_EQ(index.rows(state.mailbox, role), conversation_rows(state.mailbox, role))
                        << label << " in " << folder_display_name(role);
                // Every known id is asked, including ones that were deleted or never inserted
                // successfully.
                for (const StableId& id : known)
                    EXPECT_EQ(ids(subjects.reader_conversation(state.mailbox, id)),
                              ids(reader_conversation(state.mailbox, id)))
                        << label;
            }
            // After selecting a folder or the first entry, the selection must be the last id of
            // the first conversation computed from scratch, or nothing when the folder is empty.
            if (what == "select first" || what == "select folder") {
                auto threads = conversations(state.mailbox, state.folder);
                std::optional<StableId> expected;
                if (!threads.empty()) expected = threads.front().ids.back();
                EXPECT_EQ(state.selected, expected) << label;
            }
            // The first failure ends the whole test, later seeds included, so one fault does not
            // flood the output.
            if (::testing::Test::HasFailure()) return;
        }
        // A final check after the last step, whatever the random draws skipped.
        expect_views_current(state, "seed " + std::to_string(seed) + " at the end");
    }
}

// Where each record sits in the conversations computed from scratch, as positions in the rows.
std::vector<std::optional<std::size_t>> conversations_from_scratch(const Mailbox& mailbox, FolderRole role,
                                                                   const std::vector<StableId>& asked) {
    std::map<StableId, std::size_t> position;
    const std::vector<Conversation> threads = conversations(mailbox, role);
    for (std::size_t c = 0; c < threads.size(); ++c)
        for (const StableId& member : threads[c].ids) position.emplace(member, c);
    std::vector<std::optional<std::size_t>> out;
    for (const StableId& id : asked) {
        auto it = position.find(id);
        out.push_back(it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second));
    }
    return out;
}

// The index re-threads only what a change touches and moves rows in batches; after every step of
// random changes (single and in batches large enough for the merge pass, across every view and
// Starred) its rows and conversations equal the ones computed from scratch.
TEST(ConversationIndex, EqualsThreadingFromScratchAfterEveryStep) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        auto chance = [&](int percent) { return static_cast<int>(below(100)) < percent; };
        // Pools small enough that shared Message-IDs, replies into the view, reply cycles
        // (including a message replying to itself) and equal dates are common.
        const std::size_t message_ids = 10 + below(60);
        auto message_id = [&] { return "<k" + std::to_string(below(message_ids)) + "@x>"; };
        // Inbox gets 60% outright plus its share of the uniform pick over all roles.
        auto folder = [&] { return chance(60) ? FolderRole::Inbox : kFolderRoles[below(kFolderRoles.size())]; };
        auto message = [&](const StableId& id) {
            MailMessage m;
            m.id = id;
            m.subject = "s";
            m.date = static_cast<std::int64_t>(below(8));
            m.folder = folder();
            m.flagged = chance(30);
            // About 85% of the messages get a Message-ID.
            if (!chance(15)) m.message_id = message_id();
            // Sixty percent reply to something, and one reply in ten pads the id with spaces, so
            // index and scratch threading must treat a padded reference alike.
            if (chance(60)) m.in_reply_to = chance(10) ? "  " + message_id() + " " : message_id();
            return m;
        };
        std::vector<StableId> pool;
        // A fixed set of 150 record ids, so inserts often replace an existing record.
        for (int i = 0; i < 150; ++i) pool.push_back(stable_id_from_message_id("r" + std::to_string(i)));
        auto some = [&] { return pool[below(pool.size())]; };
        // A batch of distinct records, as a bulk operation picks them.
        auto some_batch = [&] {
            // Shuffling the whole pool and keeping a prefix yields distinct ids, 1 to 8 or 1 to 80
            // of them.
            std::vector<StableId> batch = pool;
            std::shuffle(batch.begin(), batch.end(), random);
            batch.resize(1 + below(chance(50) ? 8 : 80));
            return batch;
        };

        Mailbox box;
        ConversationIndex index;
        std::vector<StableId> asked = pool;
        // An id that is never inserted, whose expected position is always nullopt.
        asked.push_back(stable_id_from_message_id("never stored"));
        for (int step = 0; step < 120; ++step) {
            std::string what;
            switch (below(10)) {
                case 0:
                case 1: what = "insert or replace"; box.insert(message(some())); break;
                case 2:
                    what = "insert a batch";
                    for (const StableId& id : some_batch()) box.insert(message(id));
                    break;
                case 3: what = "move"; box.set_folder(some(), folder()); break;
                case 4: {
                    what = "move a batch";
                    const FolderRole to = folder();
                    for (const StableId& id : some_batch()) box.set_folder(id, to);
                    break;
                }
                case 5: what = "star"; box.set_flagged(some(), chance(50)); break;
                case 6:
                    what = "star a batch";
                    for (const StableId& id : some_batch()) box.set_flagged(id, chance(70));
                    break;
                case 7:
                    what = "remove a batch";
                    for (const StableId& id : some_batch()) box.remove(id);
                    break;
                case 8:
                    what = "remove and store again";
                    for (const StableId& id : some_batch())
                        if (auto removed = box.remove(id); removed && chance(70)) box.insert(*removed);
                    break;
                case 9:
                    what = "edit";
                    box.update(some(), [&](MailMessage& m) {
                        m.date = static_cast<std::int64_t>(below(8));
                        if (chance(50)) m.message_id = message_id();
                        if (chance(50)) m.in_reply_to = message_id();
                        // Setting in_reply_to to the message's own Message-ID makes a message that
                        // replies to itself.
                        if (chance(20)) m.in_reply_to = m.message_id;
                        m.flagged = chance(50);
                    });
                    break;
            }
            // Asking only now and then lets several changes reach the index at once.
            if (chance(30)) continue;
            const std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what;
            for (FolderRole role : kFolderRoles) {
                EXPECT_EQ(index.rows(box, role), conversation_rows(box, role))
                    << label << " in " << folder_display_name(role);
                // Compares, for every asked id, which conversation it falls in, or none when it is
                // not in that view.
                EXPECT_EQ(index.conversations_of(box, role, asked), conversations_from_scratch(box, role, asked))
                    << label << " in " << folder_display_name(role);
            }
            if (HasFailure()) return;
        }
    }
}

// Falling far behind either journal, or following a copy, starts the index again: still equal.
TEST(ConversationIndex, StartsAgainWhenItCannotFollow) {
    Mailbox box;
    ConversationIndex index;
    for (int i = 0; i < 30; ++i) {
        // Message i replies to message i / 2, so message 5 replies to "<t2@x>" and message 0 to
        // itself; dates cycle through 0 to 3 and every third message is starred.
        MailMessage m = make({.date = i % 4, .message_id = "<t" + std::to_string(i) + "@x>",
                              .in_reply_to = "<t" + std::to_string(i / 2) + "@x>", .flagged = i % 3 == 0});
        box.insert(std::move(m));
    }
    auto expect_current = [&](const std::string& label) {
        for (FolderRole role : kFolderRoles)
            EXPECT_EQ(index.rows(box, role), conversation_rows(box, role)) << label << " in " << folder_display_name(role);
    };
    expect_current("at first");
    const StableId first = box.order().front();
    // 10001 star changes on one record, far more than the 30 stored records, so the index falls
    // far behind the flag changes.
    for (int i = 0; i < 10001; ++i) box.set_flagged(first, i % 2 == 0);
    expect_current("after many stars");
    // The last record alternates between Archive and Inbox; i = 0 moves it to Archive and so does
    // the final i = 10000.
    for (int i = 0; i < 10001; ++i) box.set_folder(box.order().back(), i % 2 ? FolderRole::Inbox : FolderRole::Archive);
    expect_current("after many moves");
    // A copy gets a new lineage, so the index cannot follow it as the same mailbox and must start
    // again.
    box = Mailbox(box);
    box.set_flagged(first, false);
    expect_current("after a copy");
}

// A reader that follows the journal keeps the same set of records, with the same folders, as the
// mailbox; when it falls behind the journal, or follows a copy, it is told to walk everything.
TEST(MailboxJournal, ReplayingTheChangesFollowsTheMailbox) {
    Generator g(7);
    Mailbox box;
    // The reader's own view: each stored id and its folder, rebuilt only from journal changes.
    std::map<StableId, FolderRole> mirror;
    std::uint64_t seen_revision = box.revision();
    const std::uint64_t lineage = box.lineage();
    auto catch_up = [&] {
        std::vector<Mailbox::Change> changes;
        // ASSERT_TRUE inside the lambda returns from the lambda alone; the HasFailure check in the
        // loop then ends the test.
        ASSERT_TRUE(box.changes_since(seen_revision, changes));
        for (const auto& change : changes) {
            EXPECT_GT(change.revision, seen_revision);
            // The record's current state decides, so an id changed several times is settled by the
            // latest mailbox contents, and a removed change or a missing record erases it from the
            // mirror.
            if (const MailMessage* message = box.find(change.id); message && !change.removed)
                mirror[change.id] = message->folder;
            else
                mirror.erase(change.id);
        }
        // The reader then stands at the latest revision, so the next catch-up asks only for newer
        // changes.
        seen_revision = box.revision();
        std::map<StableId, FolderRole> expected;
        for (const MailMessage* message : box.ordered_messages()) expected[message->id] = message->folder;
        EXPECT_EQ(mirror, expected);
    };
    for (int step = 0; step < 400; ++step) {
        const StableId id = stable_id_from_message_id("id" + std::to_string(g.below(40)));
        // Taken before the step so the flag-only case can check it did not move.
        const std::uint64_t structure = box.structure_revision();
        switch (g.below(5)) {
            case 0: {
                MailMessage m = g.message();
                m.id = id;
                box.insert(std::move(m));
                break;
            }
            case 1: box.remove(id); break;
            case 2: box.set_folder(id, g.folder()); break;
            case 3:
                box.set_seen(id, g.chance(50));
                box.set_flagged(id, g.chance(50));
                EXPECT_EQ(box.structure_revision(), structure) << "flags leave the structure alone";
                break;
            // A label edit changes neither membership nor folder, yet the mirror must still match
            // after replaying it.
            case 4: box.update(id, [](MailMessage& m) { m.labels.push_back("x"); }); break;
        }
        if (g.chance(30)) catch_up();
        if (HasFailure()) return;
    }
    catch_up();
    // Edits in place, however many, keep the lineage.
    EXPECT_EQ(box.lineage(), lineage);

    // Far more changes than the mailbox holds: the journal is cut back and says so.
    const std::uint64_t behind = box.revision();
    // Twenty thousand folder changes on one record, far beyond the 40 ids in play.
    for (int i = 0; i < 20000; ++i) box.set_folder(box.order().front(), i % 2 ? FolderRole::Inbox : FolderRole::Junk);
    std::vector<Mailbox::Change> changes;
    // The cut-back journal refuses the request and leaves the output empty rather than handing out
    // a partial list.
    EXPECT_FALSE(box.changes_since(behind, changes));
    EXPECT_TRUE(changes.empty());
    // Walking everything once puts the reader back on the journal.
    mirror.clear();
    for (const MailMessage* message : box.ordered_messages()) mirror[message->id] = message->folder;
    seen_revision = box.revision();
    // One fresh change after the full walk, which catch_up must replay from the new revision.
    box.set_folder(box.order().back(), FolderRole::Archive);
    catch_up();

    Mailbox copy = box;
    // A copy gets its own lineage, so a reader following box cannot mistake the copy for it.
    EXPECT_NE(copy.lineage(), box.lineage());
    Mailbox moved = std::move(copy);
    // Moving keeps the copy's lineage, which already differs from box.
    EXPECT_NE(moved.lineage(), box.lineage());
    EXPECT_EQ(moved.size(), box.size());
    // The moved-from mailbox is left empty, with zero counts in every folder.
    EXPECT_EQ(copy.size(), 0u);
    for (FolderRole role : kFolderRoles) {
        EXPECT_EQ(moved.unread_count(role), box.unread_count(role));
        EXPECT_EQ(moved.message_count(role), box.message_count(role));
        EXPECT_EQ(copy.unread_count(role), 0u);
        EXPECT_EQ(copy.message_count(role), 0u);
    }
}

}  // namespace
}  // namespace mail
