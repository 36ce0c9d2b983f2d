/*
 * Tests the mail reducer, which applies MailAction values to a persist Document that keeps
 * per-message "flags" and "messages" maps, user folders and a stored draft. Seeded fills a fresh
 * document through seed_messages and reads entries back, and each test applies actions and checks
 * what was written. The tests cover presence rules, id cleaning and the 256-id cap, all-or-nothing
 * purge, label cleaning across merged replicas, draft normalisation and one generation step per
 * action. The last test checks apply_local_action against seeded_then_runs, which seeds the named
 * messages and then applies the action in runs of kMaxActionIds ids.
 */
#include "engine/mail_reducer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/message_fixture.h"
#include "core/mailbox.h"
#include "engine/replica_schema.h"

namespace mail::engine {
namespace {

using persist::Document;
using testing::Msg;

// A document seeded with one message per folder role given.
struct Seeded {
    // ids[i] is the id of the message seeded for the i-th folder role passed to the constructor.
    Document doc = persist::open_in_memory();
    std::vector<std::string> ids;

    // Every message is seeded in one seed_messages call, and a failure is recorded with EXPECT so
    // that construction still completes.
    explicit Seeded(std::initializer_list<FolderRole> folders) {
        std::vector<MailMessage> messages;
        for (FolderRole folder : folders) {
            messages.push_back(testing::make(Msg{.folder = folder}));
            ids.push_back(messages.back().id.to_string());
        }
        EXPECT_TRUE(seed_messages(doc, messages).ok());
    }

    // Both accessors dereference the optional maps unchecked, so only call them for ids that
    // already have an entry.
    persist::MapView flags(const std::string& id) const { return *doc.root().get_map("flags")->get_map(id); }
    persist::MapView entry(const std::string& id) const { return *doc.root().get_map("messages")->get_map(id); }
    // A flags entry with no "labels" list reads as no labels.
    std::vector<std::string_view> labels(const std::string& id) const {
        auto list = flags(id).get_list("labels");
        return list ? list->texts() : std::vector<std::string_view>{};
    }
};

Status apply(Document& doc, MailAction action) { return apply_action(doc, action); }

// The id list holds a padded copy of ids[0], an id never seeded, an empty string and a repeat;
// only the trimmed ids[0] gets written, and the unknown id gets no flags entry at all.
TEST(MailReducer, FlagActionsWriteOnlyForPresentIds) {
    Seeded s({FolderRole::Inbox, FolderRole::Trash});
    const std::string unknown = new_stable_id().to_string();
    ASSERT_TRUE(apply(s.doc, MailAction::SetRead{{"  " + s.ids[0] + "\n", unknown, "", s.ids[0]}, true}).ok());
    EXPECT_EQ(s.flags(s.ids[0]).get_bool("read"), true);
    EXPECT_EQ(s.doc.root().get_map("flags")->get_map(unknown), std::nullopt);

    ASSERT_TRUE(apply(s.doc, MailAction::SetStarred{{s.ids[1]}, true}).ok());
    EXPECT_EQ(s.flags(s.ids[1]).get_bool("starred"), true);

    // Folder names the reducer does not accept ("Inbox" capitalised, "nowhere", empty) write
    // nothing, so "archive" from the first move stays until "junk" replaces it.
    const struct {
        const char* folder;
        const char* stored;
    } moves[] = {{"archive", "archive"}, {"Inbox", "archive"}, {"nowhere", "archive"}, {"", "archive"}, {"junk", "junk"}};
    for (const auto& m : moves) {
        ASSERT_TRUE(apply(s.doc, MailAction::Move{{s.ids[0]}, m.folder}).ok()) << m.folder;
        EXPECT_EQ(s.flags(s.ids[0]).get_text("folder"), m.stored) << m.folder;
    }
}

// The entries are built by hand to cover each presence rule: a messages entry decides through its
// "present" key, "purged" overrides "present", an id with only a flags entry counts as present,
// and a messages entry without "present" does not.
TEST(MailReducer, PresenceFollowsTheMessagesEntryThenTheFlagsEntry) {
    Document doc = persist::open_in_memory();
    ASSERT_TRUE(doc.change([](persist::Transaction& tx) {
        auto flags = tx.ensure_map(tx.root(), "flags");
        auto messages = tx.ensure_map(tx.root(), "messages");
        tx.ensure_map(flags, "flags-only");
        tx.put_bool(tx.ensure_map(messages, "present"), "present", true);
        tx.put_bool(tx.ensure_map(messages, "not-present"), "present", false);
        tx.put_bool(tx.ensure_map(flags, "not-present"), "read", false);
        tx.ensure_map(messages, "no-present-key");
        tx.ensure_map(flags, "no-present-key");
        auto purged = tx.ensure_map(messages, "purged");
        tx.put_bool(purged, "present", true);
        tx.put_bool(purged, "purged", true);
        return Status{};
    }).ok());
    const struct {
        const char* id;
        bool present;
    } cases[] = {{"flags-only", true},   {"present", true}, {"not-present", false},
                 {"no-present-key", false}, {"purged", false}, {"nothing", false}};
    for (const auto& c : cases) EXPECT_EQ(message_is_present(doc.root(), c.id), c.present) << c.id;

    // SetRead writes only for present ids: "present" has no flags map yet and gets one,
    // "not-present" keeps false, and "purged" and "nothing" get no entry.
    ASSERT_TRUE(apply(doc, MailAction::SetRead{{"flags-only", "present", "not-present", "purged", "nothing"}, true}).ok());
    auto flags = *doc.root().get_map("flags");
    EXPECT_EQ(flags.get_map("flags-only")->get_bool("read"), true);
    EXPECT_EQ(flags.get_map("present")->get_bool("read"), true);  // flags entry made on the spot
    EXPECT_EQ(flags.get_map("not-present")->get_bool("read"), false);
    EXPECT_FALSE(flags.contains("purged"));
    EXPECT_FALSE(flags.contains("nothing"));
}

// 300 distinct ids are sent, and only the first 256 in list order are written.
TEST(MailReducer, IdListsAreCutAt256AfterSkippingRepeats) {
    std::vector<MailMessage> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(testing::make(Msg{}));
    Document doc = persist::open_in_memory();
    ASSERT_TRUE(seed_messages(doc, messages).ok());
    auto read = [&](int i) { return doc.root().get_map("flags")->get_map(messages[i].id.to_string())->get_bool("read"); };

    std::vector<std::string> distinct;
    for (const auto& m : messages) distinct.push_back(m.id.to_string());
    ASSERT_TRUE(apply(doc, MailAction::SetRead{distinct, true}).ok());
    EXPECT_EQ(read(0), true);
    EXPECT_EQ(read(255), true);
    EXPECT_EQ(read(256), false);
    EXPECT_EQ(read(299), false);

    // Repeats are dropped before the cut, so these 301 entries reduce to two ids and both get
    // written.
    std::vector<std::string> repeated(300, distinct[298]);
    repeated.push_back(distinct[299]);
    ASSERT_TRUE(apply(doc, MailAction::SetRead{repeated, true}).ok());
    EXPECT_EQ(read(298), true);
    EXPECT_EQ(read(299), true);

    // Cleaning trims whitespace, drops empty results and repeats, and keeps ids up to 128
    // characters; "é" plus 127 z's is 129 bytes but 128 characters and is kept, while 129 y's is
    // dropped.
    const struct {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cleaning[] = {
        {{" a ", "a", "\tb", "", "   "}, {"a", "b"}},
        {{std::string(128, 'x'), std::string(129, 'y'), "\u00e9" + std::string(127, 'z')},
         {std::string(128, 'x'), "\u00e9" + std::string(127, 'z')}},
    };
    for (const auto& c : cleaning) EXPECT_EQ(clean_id_list(c.in), c.out);
}

// Each refused list must leave state_text identical, which shows that no message of a refused
// purge gets written, not even the valid Trash ones.
TEST(MailReducer, PurgeIsAllOrNothing) {
    Seeded s({FolderRole::Trash, FolderRole::Inbox, FolderRole::Trash});
    const std::string before = s.doc.state_text();
    const std::vector<std::vector<std::string>> refused = {
        {s.ids[0], s.ids[1]},                        // one outside Trash
        {s.ids[0], new_stable_id().to_string()},     // one unknown
        {},                                          // nothing named
        {" ", ""},                                   // nothing left after cleaning
    };
    for (const auto& ids : refused) {
        Status st = apply(s.doc, MailAction::Purge{ids});
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error_text(), "every message must still be present in Trash before permanent deletion");
        EXPECT_EQ(s.doc.state_text(), before);
    }

    // Purging sets "purged" true and "present" false on the messages entry, which makes
    // message_is_present false.
    ASSERT_TRUE(apply(s.doc, MailAction::Purge{{s.ids[0], s.ids[2]}}).ok());
    for (const std::string& id : {s.ids[0], s.ids[2]}) {
        EXPECT_EQ(s.entry(id).get_bool("purged"), true);
        EXPECT_EQ(s.entry(id).get_bool("present"), false);
        EXPECT_FALSE(message_is_present(s.doc.root(), id));
    }
    EXPECT_TRUE(message_is_present(s.doc.root(), s.ids[1]));

    // Purged messages are skipped by later actions, and cannot be purged twice.
    ASSERT_TRUE(apply(s.doc, MailAction::SetRead{{s.ids[0]}, true}).ok());
    // "read" stays false after SetRead, showing that the action skipped the purged id.
    EXPECT_EQ(s.flags(s.ids[0]).get_bool("read"), false);
    // A second purge is refused because the message is no longer present in Trash.
    EXPECT_FALSE(apply(s.doc, MailAction::Purge{{s.ids[0]}}).ok());
}

// Each step lists the full label list after it. Labels are trimmed, control characters including
// DEL and U+0085 are removed, repeats are kept once, and a label is cut to 128 characters. A label
// that is empty after cleaning is ignored, and RemoveLabel cleans its argument, so removing the
// 200-character label removes its 128-character stored form.
TEST(MailReducer, LabelsAreCleanedAndKeptOnce) {
    Seeded s({FolderRole::Inbox});
    const std::string id = s.ids[0];
    const std::string long_label(200, 'L');
    const struct {
        MailAction action;
        std::vector<std::string_view> labels;
    } steps[] = {
        {MailAction::AddLabel{{id}, "Work"}, {"Work"}},
        {MailAction::AddLabel{{id}, "  Work \t"}, {"Work"}},
        {MailAction::AddLabel{{id}, "Fa\x01mi\x7fly\u0085"}, {"Work", "Family"}},
        {MailAction::AddLabel{{id}, long_label}, {"Work", "Family", std::string_view(long_label).substr(0, 128)}},
        {MailAction::AddLabel{{id}, " \x02 "}, {"Work", "Family", std::string_view(long_label).substr(0, 128)}},
        {MailAction::RemoveLabel{{id}, "Family"}, {"Work", std::string_view(long_label).substr(0, 128)}},
        {MailAction::RemoveLabel{{id}, long_label}, {"Work"}},
        {MailAction::RemoveLabel{{id}, "absent"}, {"Work"}},
        {MailAction::AddLabel{{id}, "\u00e9t\u00e9"}, {"Work", "\u00e9t\u00e9"}},
    };
    for (const auto& step : steps) {
        // The action is written as JSON only to name the failing step.
        ASSERT_TRUE(apply(s.doc, step.action).ok()) << write_mail_action_json(step.action);
        EXPECT_EQ(s.labels(id), step.labels) << write_mail_action_json(step.action);
    }
}

// The same label added on two replicas is stored twice after the merge, the projection still shows
// it once, and one RemoveLabel clears both copies.
TEST(MailReducer, RemovingALabelRemovesCopiesAddedOnOtherReplicas) {
    Seeded s({FolderRole::Inbox});
    const std::string id = s.ids[0];
    Document other = persist::open_in_memory();
    // Merging the seeded state first gives both replicas the same flags entry, so the two adds
    // land in one list.
    ASSERT_TRUE(other.merge(s.doc).ok());
    ASSERT_TRUE(apply(s.doc, MailAction::AddLabel{{id}, "Work"}).ok());
    ASSERT_TRUE(apply(other, MailAction::AddLabel{{id}, "Work"}).ok());
    ASSERT_TRUE(s.doc.merge(other).ok());
    EXPECT_EQ(s.doc.root().get_map("flags")->get_map(id)->get_list("labels")->size(), 2u);

    // project_onto copies the document's flags onto the matching Mailbox message, and the test
    // relies on it reducing the two stored copies to one label.
    Mailbox box;
    MailMessage message = testing::make(Msg{});
    message.id = *Uuid::parse(id);
    box.insert(message);
    project_onto(s.doc, box);
    EXPECT_EQ(box.find(message.id)->labels, (std::vector<std::string>{"Work"}));

    ASSERT_TRUE(apply(s.doc, MailAction::RemoveLabel{{id}, "Work"}).ok());
    EXPECT_TRUE(s.labels(id).empty());
}

// Bad input is accepted with an ok status and changes nothing: a blank name, an id of 129
// characters, an empty id, or a rename of an unknown id or to an empty name. Names are trimmed,
// lose control characters ("Receipts\n2024" becomes "Receipts2024") and are cut to 96 characters.
// The list comes back ordered by id, so "a" comes before "b" although "b" was created first.
TEST(MailReducer, UserFolders) {
    Document doc = persist::open_in_memory();
    const std::string long_id(129, 'i');
    const struct {
        MailAction action;
        std::vector<UserFolder> folders;
    } steps[] = {
        {MailAction::CreateFolder{"b", " Bills "}, {{"b", "Bills"}}},
        {MailAction::CreateFolder{"a", "Receipts\n2024"}, {{"a", "Receipts2024"}, {"b", "Bills"}}},
        {MailAction::CreateFolder{"c", "  "}, {{"a", "Receipts2024"}, {"b", "Bills"}}},
        {MailAction::CreateFolder{long_id, "Too long"}, {{"a", "Receipts2024"}, {"b", "Bills"}}},
        {MailAction::CreateFolder{"", "No id"}, {{"a", "Receipts2024"}, {"b", "Bills"}}},
        {MailAction::CreateFolder{"d", std::string(120, 'n')}, {{"a", "Receipts2024"}, {"b", "Bills"}, {"d", std::string(96, 'n')}}},
        {MailAction::RenameFolder{"b", "Invoices"}, {{"a", "Receipts2024"}, {"b", "Invoices"}, {"d", std::string(96, 'n')}}},
        {MailAction::RenameFolder{"zz", "Ghost"}, {{"a", "Receipts2024"}, {"b", "Invoices"}, {"d", std::string(96, 'n')}}},
        {MailAction::RenameFolder{"b", ""}, {{"a", "Receipts2024"}, {"b", "Invoices"}, {"d", std::string(96, 'n')}}},
        {MailAction::DeleteFolder{"d"}, {{"a", "Receipts2024"}, {"b", "Invoices"}}},
        {MailAction::DeleteFolder{"zz"}, {{"a", "Receipts2024"}, {"b", "Invoices"}}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(apply(doc, step.action).ok());
        EXPECT_EQ(list_user_folders(doc), step.folders) << write_mail_action_json(step.action);
    }
}

// Saving normalises the draft: "to" is trimmed and loses its control byte, the subject is cut to
// 998 characters, the body keeps CRLF and tab but loses DEL, and of the attachments the duplicate
// and the one with an invalid reference are dropped.
TEST(MailReducer, StoredDraftIsNormalisedAndReplacedWhole) {
    Document doc = persist::open_in_memory();
    EXPECT_EQ(read_stored_draft(doc), DraftData{});

    const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const DraftAttachment attachment{"mail-attachment:blake3:" + std::string(64, 'a'), "a.pdf", "application/pdf", 10};
    DraftData draft;
    draft.to = "  Ann <ann@mail.test>\x01 ";
    draft.subject = std::string(1200, 's');
    draft.body = "line 1\r\n\tline 2\x7f";
    draft.html_body = "<p>hi</p>";
    draft.calendar_ics = ics;
    draft.attachments = {attachment, attachment, DraftAttachment{"bad", "x", "y", 1}};
    ASSERT_TRUE(apply(doc, MailAction::SaveDraft{draft}).ok());

    DraftData stored = read_stored_draft(doc);
    EXPECT_EQ(stored, normalise_draft(draft));
    EXPECT_EQ(stored.to, "Ann <ann@mail.test>");
    EXPECT_EQ(stored.subject.size(), 998u);
    EXPECT_EQ(stored.body, "line 1\r\n\tline 2");
    EXPECT_EQ(stored.attachments, std::vector<DraftAttachment>{attachment});
    EXPECT_EQ(stored.calendar_ics, ics);

    // A second save without the optional parts removes them.
    DraftData plain;
    plain.to = "bob@mail.test";
    plain.calendar_ics = "BEGIN:VCALENDAR\nMETHOD:REQUEST\n";  // not bounded: dropped
    // Each save replaces the whole draft map, so optional fields missing from this draft are
    // deleted rather than kept from the first save.
    ASSERT_TRUE(apply(doc, MailAction::SaveDraft{plain}).ok());
    auto map = *doc.root().get_map("draft");
    EXPECT_FALSE(map.contains("html_body"));
    EXPECT_FALSE(map.contains("calendar_ics"));
    // Attachments are stored as JSON text, and an empty list is written as "[]".
    EXPECT_EQ(map.get_text("attachments"), "[]");
    EXPECT_EQ(read_stored_draft(doc), normalise_draft(plain));

    // Discarding empties the draft map but keeps the map itself, and discarding again still
    // succeeds.
    ASSERT_TRUE(apply(doc, MailAction::DiscardDraft{}).ok());
    EXPECT_TRUE(doc.root().get_map("draft")->keys().empty());
    EXPECT_EQ(read_stored_draft(doc), DraftData{});
    ASSERT_TRUE(apply(doc, MailAction::DiscardDraft{}).ok());  // nothing to discard
}

// Fields written by another writer are read defensively: a non-text value reads as empty, an
// unfinished calendar reads as absent, and malformed attachment JSON reads as no attachments.
TEST(MailReducer, StoredDraftReadsWhatOthersWroteDefensively) {
    Document doc = persist::open_in_memory();
    ASSERT_TRUE(doc.change([](persist::Transaction& tx) {
        auto draft = tx.ensure_map(tx.root(), "draft");
        tx.put_text(draft, "subject", "kept");
        tx.put_int(draft, "to", 5);  // not text: reads as empty
        tx.put_text(draft, "calendar_ics", "BEGIN:VCALENDAR\r\n");
        tx.put_text(draft, "attachments", "{not json");
        return Status{};
    }).ok());
    DraftData draft = read_stored_draft(doc);
    EXPECT_EQ(draft.subject, "kept");
    EXPECT_EQ(draft.to, "");
    EXPECT_EQ(draft.calendar_ics, std::nullopt);
    EXPECT_TRUE(draft.attachments.empty());

    // A "draft" value that is not a map reads as the default draft, and the next save puts a map
    // in its place.
    ASSERT_TRUE(doc.change([](persist::Transaction& tx) {
        tx.put_text(tx.root(), "draft", "not a map");
        return Status{};
    }).ok());
    EXPECT_EQ(read_stored_draft(doc), DraftData{});
    // Saving replaces the value of another kind with a map.
    DraftData fresh;
    fresh.subject = "new";
    ASSERT_TRUE(apply(doc, MailAction::SaveDraft{fresh}).ok());
    EXPECT_EQ(read_stored_draft(doc).subject, "new");
}

// Applying an action that writes raises the document's generation, and a move to a rejected folder
// name writes nothing and leaves the generation as it was.
TEST(MailReducer, AnActionIsOneDurableChange) {
    Seeded s({FolderRole::Inbox, FolderRole::Inbox});
    const std::uint64_t before = s.doc.generation();
    ASSERT_TRUE(apply(s.doc, MailAction::SetRead{s.ids, true}).ok());
    EXPECT_GT(s.doc.generation(), before);
    const std::uint64_t after = s.doc.generation();
    ASSERT_TRUE(apply(s.doc, MailAction::Move{s.ids, "Inbox"}).ok());  // no-op: nothing written
    EXPECT_EQ(s.doc.generation(), after);
}

// What the application's own action used to be written as: every message it names seeded,
// then the action once per run of the reducer's limit of its distinct ids.
Status seeded_then_runs(persist::Transaction& tx, const MailAction& action, const Mailbox& mailbox) {
    // The visit picks actions that have an ids member through the requires-expression; all other
    // actions are applied once as they are.
    return std::visit(
        [&](const auto& a) -> Status {
            if constexpr (requires { a.ids; }) {
                std::vector<const MailMessage*> named;
                std::vector<std::string> distinct;
                // Repeats are matched by exact string, so a padded id stays apart from its bare
                // form, and ids that fail to parse or are not in the mailbox are not seeded.
                for (const std::string& id : a.ids) {
                    if (std::find(distinct.begin(), distinct.end(), id) != distinct.end()) continue;
                    distinct.push_back(id);
                    if (auto parsed = Uuid::parse(id))
                        if (const MailMessage* m = mailbox.find(*parsed)) named.push_back(m);
                }
                seed_messages(tx, named);
                // With the 256 limit, the test's batch of 760 entries has 740 distinct strings
                // after the 20 exact repeats go, so it runs as 256, 256 and 228 ids.
                for (std::size_t at = 0; at < distinct.size(); at += kMaxActionIds) {
                    auto part = a;
                    const auto end = std::min(distinct.size(), at + kMaxActionIds);
                    part.ids.assign(distinct.begin() + static_cast<std::ptrdiff_t>(at),
                                    distinct.begin() + static_cast<std::ptrdiff_t>(end));
                    // MAIL_TRY returns the first failing run's status at once, and no later runs
                    // are applied.
                    MAIL_TRY(apply_action(tx, MailAction{part}));
                }
                return Status{};
            } else {
                return apply_action(tx, MailAction{a});
            }
        },
        action.value);
}

// A batch well past the limit over messages the document knows in every way: seeded, never
// seeded, seeded in part, purged, trashed, and ids of nothing; some named twice or padded.
TEST(MailReducer, ALocalActionOfAnySizeWritesWhatSeedingAndRunsOfTheLimitWrite) {
    // In the 700 messages, every 7th is in Trash, every 3rd is seen and every 5th is flagged, so
    // the seeded flags vary.
    Mailbox mailbox;
    std::vector<std::string> ids;
    for (int i = 0; i < 700; ++i) {
        MailMessage m = testing::make(Msg{.date = i, .folder = i % 7 == 0 ? FolderRole::Trash : FolderRole::Inbox,
                                          .seen = i % 3 == 0, .flagged = i % 5 == 0});
        ids.push_back(m.id.to_string());
        mailbox.insert(std::move(m));
    }
    // prepare fully seeds messages 0 to 299. It gives 300 to 349 only a flags entry with "read",
    // gives 350 to 399 only a messages entry with "present", and marks 0 to 19 as purged in trash.
    // Messages 400 to 699 exist only in the mailbox.
    auto prepare = [&](Document& doc) {
        std::vector<MailMessage> seeded;
        for (int i = 0; i < 300; ++i) seeded.push_back(*mailbox.find(*Uuid::parse(ids[i])));
        ASSERT_TRUE(seed_messages(doc, seeded).ok());
        ASSERT_TRUE(doc.change([&](persist::Transaction& tx) {
            // Seeded in part by an older version or a peer: only "read", or only the messages entry.
            auto flags = tx.ensure_map(tx.root(), kFlagsKey);
            auto messages = tx.ensure_map(tx.root(), kMessagesKey);
            for (int i = 300; i < 350; ++i) tx.put_bool(tx.ensure_map(flags, ids[i]), "read", true);
            for (int i = 350; i < 400; ++i) tx.put_bool(tx.ensure_map(messages, ids[i]), "present", true);
            for (int i = 0; i < 20; ++i) {
                tx.put_text(tx.ensure_map(flags, ids[i]), "folder", "trash");
                tx.put_bool(tx.ensure_map(messages, ids[i]), "purged", true);
            }
            return Status{};
        }).ok());
    };
    std::vector<std::string> batch;
    // The batch runs from id 699 down to 0, pads every seeded id divisible by 11 with spaces and a
    // tab, and adds 40 ids of nothing. The 20 unpadded ids from 689 down to 670 are then inserted
    // again at position 350.
    for (int i = 699; i >= 0; --i) batch.push_back(i < 300 && i % 11 == 0 ? "  " + ids[i] + "\t" : ids[i]);
    for (int i = 0; i < 40; ++i) batch.push_back(new_stable_id().to_string());
    const std::vector<std::string> again(batch.begin() + 10, batch.begin() + 30);
    batch.insert(batch.begin() + 350, again.begin(), again.end());
    // The trashed list takes every 7th id from 20 upward, which skips the purged 0 to 19, and it
    // leaves out the partly seeded 300 to 399.
    std::vector<std::string> trashed;
    for (int i = 20; i < 700; ++i)
        if (i % 7 == 0 && (i < 300 || i >= 400)) trashed.push_back(ids[i]);

    const struct {
        const char* name;
        MailAction action;
        bool refused;
    } cases[] = {
        {"move", MailAction::Move{batch, "archive"}, false},
        {"move to no folder", MailAction::Move{batch, "nowhere"}, false},
        {"read", MailAction::SetRead{batch, false}, false},
        {"star", MailAction::SetStarred{batch, true}, false},
        {"label", MailAction::AddLabel{batch, " Work "}, false},
        {"unlabel", MailAction::RemoveLabel{batch, "Work"}, false},
        {"purge of a mixed batch", MailAction::Purge{batch}, true},
        {"purge of trashed messages", MailAction::Purge{trashed}, false},
        {"a folder", MailAction::CreateFolder{"f1", "Receipts"}, false},
    };
    // Each case starts from two freshly prepared, identical documents, so earlier cases cannot
    // affect a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document expected = persist::open_in_memory();
        Document actual = persist::open_in_memory();
        prepare(expected);
        prepare(actual);
        const Status reference = expected.change([&](persist::Transaction& tx) {
            return seeded_then_runs(tx, c.action, mailbox);
        });
        const Status local = actual.change([&](persist::Transaction& tx) {
            // The lookup returns null for ids that do not parse or are not in the mailbox, as the
            // reference does when it picks what to seed.
            return apply_local_action(tx, c.action, [&](std::string_view id) -> const MailMessage* {
                auto parsed = Uuid::parse(id);
                return parsed ? mailbox.find(*parsed) : nullptr;
            });
        });
        // The refused mixed purge must fail on both paths, and the JSON comparison then also
        // checks that both documents were left the same.
        EXPECT_EQ(reference.ok(), !c.refused);
        EXPECT_EQ(local.ok(), reference.ok());
        EXPECT_EQ(actual.to_json(), expected.to_json());
    }
}

}  // namespace
}  // namespace mail::engine
