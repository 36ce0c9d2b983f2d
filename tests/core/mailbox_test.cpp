/*
 * Tests Mailbox, a store of message records keyed by StableId that keeps arrival order, per-folder
 * counts, a revision counter and a journal of changes. Records are built and inserted through the
 * fixture's make and add helpers. Each test then checks what a call returns against revision,
 * order, ordered_messages and find. The revision checks rely on one counter being shared by all
 * Mailbox instances, so a box created later starts above an earlier one.
 */
#include <gtest/gtest.h>

#include "core/mailbox.h"
#include "message_fixture.h"

namespace mail {
namespace {

using testing::add;
using testing::make;
using testing::Msg;

// Each mutator returns whether it changed anything. A true result must come with a strictly higher
// revision and a false one with the same revision, so a caller can detect change from the revision
// alone.
TEST(Mailbox, EveryChangeTakesAHigherRevisionAndNoOpsDoNot) {
    Mailbox box;
    Mailbox other;
    EXPECT_GT(other.revision(), box.revision());  // one counter for the whole process

    std::uint64_t last = box.revision();
    // expect_bump moves `last` forward, so the next step is compared against the revision after
    // this change rather than the box's starting one.
    auto expect_bump = [&](bool changed, const char* what) {
        EXPECT_TRUE(changed) << what;
        EXPECT_GT(box.revision(), last) << what;
        last = box.revision();
    };
    auto expect_same = [&](bool changed, const char* what) {
        EXPECT_FALSE(changed) << what;
        EXPECT_EQ(box.revision(), last) << what;
    };

    // add returns only the id, so the insert's bump is checked by passing true and reading the
    // revision.
    StableId id = add(box, {.subject = "a"});
    expect_bump(true, "insert");
    expect_bump(box.set_seen(id, true), "seen");
    expect_same(box.set_seen(id, true), "seen again");
    expect_bump(box.set_flagged(id, true), "flagged");
    expect_bump(box.set_folder(id, FolderRole::Archive), "folder");
    expect_same(box.set_folder(id, FolderRole::Archive), "same folder");
    // update counts as a change even though only its callback knows what changed; here it appends
    // a label.
    expect_bump(box.update(id, [](MailMessage& m) { m.labels.push_back("work"); }), "update");
    // A fresh id that was never inserted, so every call on it finds no record.
    StableId missing = new_stable_id();
    expect_same(box.set_seen(missing, true), "missing id");
    expect_same(box.update(missing, [](MailMessage&) {}), "update missing");
    // remove returns the removed record as an optional. The second call finds nothing and must
    // leave the revision alone.
    expect_bump(box.remove(id).has_value(), "remove");
    expect_same(box.remove(id).has_value(), "remove again");
    EXPECT_TRUE(box.order().empty());
    EXPECT_EQ(box.size(), 0u);
}

// Inserting a record whose id matches a stored one replaces it in place. make derives the id from
// message_id, so both "a@x" records share id a, and the order stays a, b rather than b, a.
TEST(Mailbox, ReplaceKeepsArrivalPosition) {
    Mailbox box;
    StableId a = add(box, {.subject = "a", .message_id = "a@x"});
    StableId b = add(box, {.subject = "b"});
    box.insert(make({.subject = "a again", .message_id = "a@x"}));
    ASSERT_EQ(box.order(), (std::vector<StableId>{a, b}));
    EXPECT_EQ(box.find(a)->subject, "a again");
}

// update hands the callback a mutable record, yet find(a) still returns it with id a, so the key
// stays fixed even when the callback rewrites m.id.
TEST(Mailbox, UpdateCannotChangeTheKey) {
    Mailbox box;
    StableId a = add(box, {});
    box.update(a, [](MailMessage& m) { m.id = new_stable_id(); });
    ASSERT_NE(box.find(a), nullptr);
    EXPECT_EQ(box.find(a)->id, a);
}

// ordered_messages yields record pointers in arrival order. They must stay correct after removal,
// copy assignment, move and copy construction.
TEST(Mailbox, OrderedRecordsFollowInsertRemoveAndCopies) {
    auto subjects = [](const Mailbox& box) {
        std::vector<std::string> out;
        for (const MailMessage* m : box.ordered_messages()) out.push_back(m->subject);
        return out;
    };
    Mailbox copy;
    {
        Mailbox box;
        add(box, {.subject = "a"});
        StableId b = add(box, {.subject = "b"});
        add(box, {.subject = "c"});
        box.remove(b);
        // copy is taken after b's removal and before the fourth insert, so it should hold only a
        // and c.
        copy = box;
        add(box, {.subject = "only in the original"});
        // The moved-to box must carry the fourth record along with a and c.
        Mailbox moved = std::move(box);
        EXPECT_EQ(subjects(moved), (std::vector<std::string>{"a", "c", "only in the original"}));
    }
    // The copy points into its own records, not the destroyed original's.
    EXPECT_EQ(subjects(copy), (std::vector<std::string>{"a", "c"}));
    Mailbox constructed(copy);
    EXPECT_EQ(subjects(constructed), (std::vector<std::string>{"a", "c"}));
    // Copy construction carries the revision over unchanged rather than drawing a new one.
    EXPECT_EQ(constructed.revision(), copy.revision());
}

// Removing many records at once leaves what removing them one by one leaves: arrival order,
// counts and the journal's removals in the order named, each record once however often named.
TEST(Mailbox, RemovingManyAtOnceEqualsRemovingOneByOne) {
    // There are 300 records; every fifth is in Trash and every even-numbered one is seen, so
    // message and unread counts differ between roles.
    Mailbox together;
    for (int i = 0; i < 300; ++i)
        add(together, {.date = i, .folder = i % 5 == 0 ? FolderRole::Trash : FolderRole::Inbox, .seen = i % 2 == 0});
    Mailbox one_by_one = together;
    const std::uint64_t before = together.revision();

    std::vector<const MailMessage*> leaving;
    std::vector<StableId> named;
    for (std::size_t i = 0; i < 300; i += 3) {
        // i steps by 3 from 0 to 297, and 7i mod 300 scatters the positions: i=3 gives 21 and i=45
        // gives 15. Because 7 and 300 share no factor, the 100 positions are distinct.
        const std::size_t at = (i * 7) % 300;  // not in arrival order
        leaving.push_back(together.ordered_messages()[at]);
        named.push_back(together.order()[at]);
        // Every tenth pick (i = 0, 30, ..., 270) repeats its pointer. That gives 110 entries for
        // 100 records, and remove_all must still count 100.
        if (i % 30 == 0) leaving.push_back(leaving.back());  // named twice
    }
    EXPECT_EQ(together.remove_all(leaving), named.size());
    for (const StableId& id : named) ASSERT_TRUE(one_by_one.remove(id));

    EXPECT_EQ(together.order(), one_by_one.order());
    // Record pointers and ids must stay aligned index by index after the batch removal.
    ASSERT_EQ(together.ordered_messages().size(), together.order().size());
    for (std::size_t i = 0; i < together.order().size(); ++i)
        EXPECT_EQ(together.ordered_messages()[i]->id, together.order()[i]);
    for (FolderRole role : kFolderRoles) {
        EXPECT_EQ(together.message_count(role), one_by_one.message_count(role));
        EXPECT_EQ(together.unread_count(role), one_by_one.unread_count(role));
    }
    std::vector<Mailbox::Change> changes;
    // The journal after `before` must list exactly the removals, in the order named and without
    // duplicates.
    ASSERT_TRUE(together.changes_since(before, changes));
    std::vector<StableId> removed;
    for (const Mailbox::Change& change : changes) removed.push_back(change.id);
    EXPECT_EQ(removed, named);
    // An empty batch removes nothing and returns 0.
    EXPECT_EQ(together.remove_all({}), 0u);
}

}  // namespace
}  // namespace mail
