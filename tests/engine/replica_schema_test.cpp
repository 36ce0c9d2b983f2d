/*
 * Exercises the replicated document schema. seed_message and seed_messages fill the "flags" and
 * "messages" maps only where values are missing. apply_action records local decisions in the same
 * maps, and project_onto walks the whole document into a Mailbox, reporting whether anything
 * changed and taking a new revision only then. ReplicaProjection remembers what it has already
 * projected, and the tests hold it to the exact result of a whole walk across peers' merges, its
 * own changes and replaced mailboxes. Text cleaning and user folder listing are covered at the
 * end.
 */
#include "engine/replica_schema.h"

#include <gtest/gtest.h>

#include <random>

#include "core/message_fixture.h"
#include "engine/mail_reducer.h"

namespace mail::engine {
namespace {

using persist::Document;
using testing::Msg;

// Per-message maps under "flags" and "messages" are keyed by this string form of the stable id.
std::string id_of(const MailMessage& m) { return m.id.to_string(); }

// Seeding maps seen to "read", flagged to "starred" and the role to its identifier ("archive"
// here), but it leaves the message's own label out.
TEST(ReplicaSchema, SeedingFillsOnlyWhatIsMissing) {
    Document doc = persist::open_in_memory();
    MailMessage m = testing::make(Msg{.folder = FolderRole::Archive, .seen = true, .flagged = false});
    m.labels = {"server label"};
    ASSERT_TRUE(seed_message(doc, m).ok());
    // Dereferencing the returned maps makes a missing flags entry fail loudly instead of reading
    // empty values.
    auto flags = *doc.root().get_map("flags")->get_map(id_of(m));
    EXPECT_EQ(flags.get_bool("read"), true);
    EXPECT_EQ(flags.get_bool("starred"), false);
    EXPECT_EQ(flags.get_text("folder"), "archive");
    EXPECT_FALSE(flags.contains("labels"));
    EXPECT_EQ(doc.root().get_map("messages")->get_map(id_of(m))->get_bool("present"), true);

    // Seeding again writes nothing at all.
    const std::uint64_t generation = doc.generation();
    ASSERT_TRUE(seed_messages(doc, {m, m}).ok());
    EXPECT_EQ(doc.generation(), generation);

    // A partly known message gets only its missing values.
    ASSERT_TRUE(doc.change([&](persist::Transaction& tx) {
        auto f = *tx.root().get_map("flags")->get_map(id_of(m));
        tx.remove(f, "starred");
        tx.put_text(f, "folder", "trash");
        return Status{};
    }).ok());
    m.flagged = true;
    m.folder = FolderRole::Inbox;
    // After this reseed, starred is filled from flagged=true because it was missing, while folder
    // stays "trash" because a value was already present.
    ASSERT_TRUE(seed_message(doc, m).ok());
    flags = *doc.root().get_map("flags")->get_map(id_of(m));
    EXPECT_EQ(flags.get_bool("starred"), true);
    EXPECT_EQ(flags.get_text("folder"), "trash");
}

// Reseeding after a refresh must not undo a local read change or bring back a purged message.
TEST(ReplicaSchema, LocalDecisionsOutliveLaterRefreshes) {
    Document doc = persist::open_in_memory();
    Mailbox box;
    MailMessage unread = testing::make(Msg{.message_id = "<a@mail.test>", .seen = true});
    MailMessage purged = testing::make(Msg{.folder = FolderRole::Trash, .message_id = "<b@mail.test>"});
    for (const MailMessage& m : {unread, purged}) {
        ASSERT_TRUE(seed_message(doc, m).ok());
        box.insert(m);
    }
    // The first projection aligns the box with the seeded document before any local action.
    project_onto(doc, box);

    // Marked unread here, purged from Trash here.
    ASSERT_TRUE(apply_action(doc, MailAction::SetRead{{id_of(unread)}, false}).ok());
    ASSERT_TRUE(apply_action(doc, MailAction::Purge{{id_of(purged)}}).ok());
    EXPECT_TRUE(project_onto(doc, box));
    EXPECT_FALSE(box.find(unread.id)->seen);
    EXPECT_FALSE(box.contains(purged.id));

    // The next refresh reports the first as \Seen and brings the second again: the same ids,
    // since both come from their Message-IDs.
    MailMessage again_unread = testing::make(Msg{.message_id = "<a@mail.test>", .seen = true});
    MailMessage again_purged = testing::make(Msg{.folder = FolderRole::Trash, .message_id = "<b@mail.test>"});
    ASSERT_EQ(again_unread.id, unread.id);
    for (const MailMessage& m : {again_unread, again_purged}) {
        ASSERT_TRUE(seed_message(doc, m).ok());
        box.insert(m);
    }
    // The reseed finds read=false and present=false already stored, so the projection still clears
    // seen and keeps the purged record out.
    EXPECT_TRUE(project_onto(doc, box));
    EXPECT_FALSE(box.find(unread.id)->seen);
    EXPECT_FALSE(box.contains(purged.id));
    EXPECT_EQ(doc.root().get_map("messages")->get_map(id_of(purged))->get_bool("present"), false);
    EXPECT_FALSE(message_is_present(doc.root(), id_of(purged)));
}

// A projection returns true and takes a new box revision only when a value it writes differs from
// the record.
TEST(ReplicaSchema, ProjectionTakesARevisionOnlyWhenSomethingChanged) {
    Document doc = persist::open_in_memory();
    Mailbox box;
    MailMessage m = testing::make(Msg{});
    MailMessage untouched = testing::make(Msg{.seen = true});
    for (const MailMessage& x : {m, untouched}) {
        ASSERT_TRUE(seed_message(doc, x).ok());
        box.insert(x);
    }
    std::uint64_t revision = box.revision();
    // Right after seeding, the document and the box agree, so nothing is written.
    EXPECT_FALSE(project_onto(doc, box));
    EXPECT_EQ(box.revision(), revision);

    // CreateFolder touches no message record, and a repeated SetRead or AddLabel stores the same
    // value, so these steps expect no change.
    const struct {
        MailAction action;
        bool changes;
    } steps[] = {
        {MailAction::SetRead{{id_of(m)}, true}, true},
        {MailAction::SetRead{{id_of(m)}, true}, false},  // written again, same value
        {MailAction::SetStarred{{id_of(m)}, true}, true},
        {MailAction::Move{{id_of(m)}, "archive"}, true},
        {MailAction::AddLabel{{id_of(m)}, "Work"}, true},
        {MailAction::AddLabel{{id_of(m)}, "Work"}, false},
        {MailAction::CreateFolder{"f", "Folder"}, false},
        {MailAction::RemoveLabel{{id_of(m)}, "Work"}, true},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(apply_action(doc, step.action).ok());
        EXPECT_EQ(project_onto(doc, box), step.changes) << write_mail_action_json(step.action);
        // The revision moves exactly when project_onto reports a change, and the baseline is then
        // advanced for the next step.
        EXPECT_EQ(box.revision() != revision, step.changes) << write_mail_action_json(step.action);
        revision = box.revision();
    }
    const MailMessage& projected = *box.find(m.id);
    EXPECT_TRUE(projected.seen);
    EXPECT_TRUE(projected.flagged);
    EXPECT_EQ(projected.folder, FolderRole::Archive);
    EXPECT_TRUE(projected.labels.empty());
    // The message no step touched must come out equal to the one inserted, field for field.
    EXPECT_EQ(*box.find(untouched.id), untouched);
}

// The projection skips an unknown folder text and a non-boolean read, keeping the record's values.
// For labels it keeps only text entries and drops a repeated one, preserving first-seen order:
// "b", 3, "a", "b" gives {"b", "a"}.
TEST(ReplicaSchema, ProjectionIgnoresValuesItCannotUse) {
    Document doc = persist::open_in_memory();
    Mailbox box;
    MailMessage m = testing::make(Msg{.folder = FolderRole::Sent, .seen = true});
    box.insert(m);
    ASSERT_TRUE(doc.change([&](persist::Transaction& tx) {
        auto f = tx.ensure_map(tx.ensure_map(tx.root(), "flags"), id_of(m));
        tx.put_text(f, "folder", "Inbox");  // not a role identifier
        tx.put_text(f, "read", "no");       // not a boolean
        auto labels = tx.ensure_list(f, "labels");
        tx.push_text(labels, "b");
        tx.push_int(labels, 3);
        tx.push_text(labels, "a");
        tx.push_text(labels, "b");
        return Status{};
    }).ok());
    EXPECT_TRUE(project_onto(doc, box));
    const MailMessage& projected = *box.find(m.id);
    EXPECT_EQ(projected.folder, FolderRole::Sent);
    EXPECT_TRUE(projected.seen);
    EXPECT_EQ(projected.labels, (std::vector<std::string>{"b", "a"}));
}

// The remembering projection must always end where a whole walk ends.
TEST(ReplicaSchema, RememberingProjectionMatchesAWholeWalk) {
    // The fixed seed 7 makes the 400 random steps identical on every run.
    std::mt19937 rng(7);
    // pick(n) draws uniformly from 0 to n-1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    Document doc = persist::open_in_memory();
    Mailbox box;
    std::vector<MailMessage> messages;
    for (int i = 0; i < 40; ++i) {
        messages.push_back(testing::make(Msg{.folder = kFolderRoles[static_cast<std::size_t>(pick(7))],
                                             .seen = pick(2) == 1}));
    }
    ASSERT_TRUE(seed_messages(doc, messages).ok());
    for (const auto& m : messages) box.insert(m);
    // This mailbox holds every message with seen inverted and is built before the first
    // projection, so all its revisions predate it; case 9 swaps it in.
    Mailbox made_earlier;
    for (MailMessage m : messages) {
        m.seen = !m.seen;
        made_earlier.insert(m);
    }
    ReplicaProjection projection;
    // This first projection establishes what the projection remembers, and every later step is
    // compared against a whole walk.
    projection.project(doc, box);

    for (int step = 0; step < 400; ++step) {
        std::vector<std::string> ids;
        for (int n = 1 + pick(3); n > 0; --n) ids.push_back(id_of(messages[static_cast<std::size_t>(pick(40))]));
        // Eleven outcomes: cases 0 to 9 as labelled, and the default for 10.
        switch (pick(11)) {
        // The status is discarded because the step only needs the document to move.
        case 0: (void)apply_action(doc, MailAction::SetRead{ids, pick(2) == 1}); break;
        case 1: (void)apply_action(doc, MailAction::SetStarred{ids, pick(2) == 1}); break;
        case 2: (void)apply_action(doc, MailAction::Move{ids, std::string(folder_identifier(kFolderRoles[static_cast<std::size_t>(pick(7))]))}); break;
        case 3: (void)apply_action(doc, MailAction::AddLabel{ids, "L" + std::to_string(pick(3))}); break;
        case 4: (void)apply_action(doc, MailAction::RemoveLabel{ids, "L" + std::to_string(pick(3))}); break;
        case 5: (void)apply_action(doc, MailAction::Purge{ids}); break;
        case 6: {  // a refresh: the server's state replaces records, seeding fills gaps
            MailMessage again = messages[static_cast<std::size_t>(pick(40))];
            again.seen = pick(2) == 1;
            ASSERT_TRUE(seed_message(doc, again).ok());
            box.insert(again);
            break;
        }
        case 7: {  // a record leaves the mailbox and comes back as the server has it
            const MailMessage& m = messages[static_cast<std::size_t>(pick(40))];
            (void)box.remove(m.id);
            if (pick(2) == 0) box.insert(m);
            break;
        }
        // That is 120 rounds of 40 inserts, 4800 insertions in all, between two projections.
        case 8: {  // a refresh long enough that the mailbox's journal no longer reaches back
            for (int round = 0; round < 120; ++round)
                for (const MailMessage& m : messages) box.insert(m);
            break;
        }
        case 9: {  // the mailbox replaced by one with a history of its own: a copy, or one
                   // made long ago whose revisions all predate the last projection
            if (pick(2) == 0) {
                Mailbox copy = box;
                copy.insert(messages[static_cast<std::size_t>(pick(40))]);
                box = std::move(copy);
            } else {
                box = made_earlier;
            }
            break;
        }
        // The box is changed first, and then take_own_change is told the generation from before
        // the write, so the projection treats everything after it as already applied.
        default: {  // the application's own change: the record, and the action it records
            const MailMessage& m = messages[static_cast<std::size_t>(pick(40))];
            const bool starred = pick(2) == 1;
            box.set_flagged(m.id, starred);
            const std::uint64_t before = doc.generation();
            (void)apply_action(doc, MailAction::SetStarred{{id_of(m)}, starred});
            projection.take_own_change(doc, before);
            break;
        }
        }
        // Skipping a third of the syncs lets changes from several steps pile up before one
        // projection.
        if (pick(3) == 0) continue;  // not every step syncs
        // The expected mailbox is a copy walked whole by project_onto; both order and every record
        // must match the remembered projection.
        Mailbox expected = box;
        project_onto(doc, expected);
        projection.project(doc, box);
        ASSERT_EQ(box.order(), expected.order()) << "step " << step;
        for (const StableId& id : box.order()) ASSERT_EQ(*box.find(id), *expected.find(id)) << "step " << step;
    }

    // Nothing changed since the last projection: nothing to do, no new revision.
    projection.project(doc, box);
    // The first call above settles anything pending, so this baseline shows that a second call
    // returns false and takes no revision.
    const std::uint64_t revision = box.revision();
    EXPECT_FALSE(projection.project(doc, box));
    EXPECT_EQ(box.revision(), revision);

    // Another document is projected whole.
    Document other = persist::open_in_memory();
    // The flipped copy of the first record goes into a fresh document; projecting it must not
    // reuse what was remembered from doc.
    MailMessage first = *box.find(box.order().front());
    MailMessage flipped = first;
    flipped.seen = !first.seen;
    ASSERT_TRUE(seed_message(other, flipped).ok());
    EXPECT_TRUE(projection.project(other, box));
    EXPECT_EQ(box.find(first.id)->seen, flipped.seen);
}

// A mailbox assigned from a copy taken before a projection has the copy's revisions, not its
// values: it is projected again.
TEST(ReplicaSchema, AMailboxAssignedFromAnEarlierCopyIsProjectedAgain) {
    // The box holds the message unseen while the document is seeded with it seen, so the first
    // projection has something to write.
    Document doc = persist::open_in_memory();
    MailMessage m = testing::make(Msg{.seen = false});
    Mailbox box;
    box.insert(m);
    m.seen = true;
    ASSERT_TRUE(seed_message(doc, m).ok());
    // This copy keeps the pre-projection values together with their revisions.
    const Mailbox before = box;
    ReplicaProjection projection;
    EXPECT_TRUE(projection.project(doc, box));
    ASSERT_TRUE(box.find(m.id)->seen);
    // Assigning the copy back restores the old values; the projection must detect this even though
    // it already projected those revisions.
    box = before;
    ASSERT_FALSE(box.find(m.id)->seen);
    EXPECT_TRUE(projection.project(doc, box));
    EXPECT_TRUE(box.find(m.id)->seen);
}

// The application's own writes are already in the mailbox and are not read back; a peer's
// change merged in is, whether it arrives alone or just before one of ours.
TEST(ReplicaSchema, ProjectionSkipsOwnChangesButNotAPeers) {
    // With 200 messages, a whole re-read would show up clearly in entries_read, unlike the single
    // entry expected from a peer's change.
    Document doc = persist::open_in_memory();
    Mailbox box;
    std::vector<MailMessage> messages;
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        messages.push_back(testing::make(Msg{.folder = FolderRole::Inbox, .seen = true}));
        ids.push_back(id_of(messages.back()));
        box.insert(messages.back());
    }
    ASSERT_TRUE(seed_messages(doc, messages).ok());
    ReplicaProjection projection;
    projection.project(doc, box);
    Document peer = persist::open_in_memory();
    // The peer starts as a merged copy of the seeded document so its later actions touch the same
    // records.
    ASSERT_TRUE(peer.merge(doc).ok());

    // Generation is captured before the write and passed to take_own_change, and then the same
    // move is mirrored into the box by hand.
    auto own_move = [&](FolderRole role) {
        const std::uint64_t before = doc.generation();
        ASSERT_TRUE(apply_action(doc, MailAction::Move{ids, std::string(folder_identifier(role))}).ok());
        projection.take_own_change(doc, before);
        for (const MailMessage& m : messages) box.set_folder(m.id, role);
    };
    auto matches_whole_walk = [&] {
        Mailbox expected = box;
        project_onto(doc, expected);
        for (const StableId& id : box.order()) EXPECT_EQ(*box.find(id), *expected.find(id));
    };

    std::uint64_t read = projection.entries_read();
    own_move(FolderRole::Archive);
    EXPECT_FALSE(projection.project(doc, box));
    // An own change of 200 records costs no reads at all.
    EXPECT_EQ(projection.entries_read(), read);
    matches_whole_walk();

    // A peer marks one message unread: only that entry is read, and it lands.
    ASSERT_TRUE(apply_action(peer, MailAction::SetRead{{ids[5]}, false}).ok());
    ASSERT_TRUE(doc.merge(peer).ok());
    EXPECT_TRUE(projection.project(doc, box));
    // Only the one entry the peer changed is read.
    EXPECT_EQ(projection.entries_read(), read + 1);
    EXPECT_FALSE(box.find(messages[5].id)->seen);
    matches_whole_walk();

    // A peer's purge merged just before our own change, with no projection between: it is
    // still applied.
    ASSERT_TRUE(peer.merge(doc).ok());
    // The peer moves the message to trash and purges it, and our own move of all 200 follows the
    // merge with no projection in between.
    ASSERT_TRUE(apply_action(peer, MailAction::Move{{ids[7]}, "trash"}).ok());
    ASSERT_TRUE(apply_action(peer, MailAction::Purge{{ids[7]}}).ok());
    ASSERT_TRUE(doc.merge(peer).ok());
    own_move(FolderRole::Trash);
    EXPECT_TRUE(projection.project(doc, box));
    EXPECT_FALSE(box.contains(messages[7].id));
    matches_whole_walk();
}

// Single-line cleaning drops tab, newline, carriage return and control characters, including
// U+0085, while multi-line keeps the first three. Both trim Unicode white space, cut to the limit
// in characters counted after removal ("\x01\x02abc" at 2 gives "ab"), and turn the invalid byte
// 0xff into U+FFFD.
TEST(ReplicaSchema, TextCleaning) {
    const struct {
        std::string in;
        std::size_t limit;
        std::string single;
        std::string multi;
    } cases[] = {
        {"  plain  ", 10, "plain", "plain"},
        {"a\tb\nc\rd\x01" "e\x7f\u0085", 10, "abcde", "a\tb\nc\rde"},
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9"},  // characters, not bytes
        {"\x01\x02" "abc", 2, "ab", "ab"},     // the cut counts what remains
        {"\u3000wide\u00a0", 10, "wide", "wide"},  // Unicode white space
        {"bad\xff" "byte", 20, "bad\xef\xbf\xbd" "byte", "bad\xef\xbf\xbd" "byte"},
        {"", 5, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_single_line(c.in, c.limit), c.single) << c.in;
        EXPECT_EQ(clean_multi_line(c.in, c.limit), c.multi) << c.in;
    }
}

// Entries that are not text are skipped, and folders come back ordered by key byte by byte, so "B"
// sorts before "a".
TEST(ReplicaSchema, UserFoldersSkipValuesThatAreNotText) {
    Document doc = persist::open_in_memory();
    ASSERT_TRUE(doc.change([](persist::Transaction& tx) {
        auto folders = tx.ensure_map(tx.root(), "folders");
        tx.put_text(folders, "z", "Last");
        tx.put_text(folders, "B", "Upper");
        tx.put_int(folders, "n", 1);
        tx.put_text(folders, "a", "First");
        return Status{};
    }).ok());
    EXPECT_EQ(list_user_folders(doc), (std::vector<UserFolder>{{"B", "Upper"}, {"a", "First"}, {"z", "Last"}}));
}

}  // namespace
}  // namespace mail::engine
