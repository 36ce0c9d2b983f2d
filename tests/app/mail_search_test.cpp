/*
 * Tests how a mailbox becomes searchable. `catalogue_entries` turns a `Mailbox` into search
 * entries: seven folder entries first, then one entry per message outside Trash. `MailCatalogue`
 * keeps a search catalogue in step with the mailbox's revision. `refresh` starts background work
 * and returns an error only when it cannot start. `wait_for_rebuild` blocks and returns any
 * replace failure, which `status_resource` also reports until a later rebuild succeeds. Tests call
 * `refresh` and then `wait_for_rebuild` before checking `built_revision`, and several compare the
 * incrementally fed catalogue against a `SearchCatalog` built in one `replace`. The last test
 * checks that `MailApp` copies a rebuild failure into the shared state's status line.
 */
#include "app/mail_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "app/mail_app.h"

namespace mail::app {
namespace {

// Builds a message with a fresh id and an address with no display name. The date defaults to 1000.
// Tests that need ids repeatable across steps overwrite `id` afterwards.
MailMessage message(std::string subject, std::string from_address, std::string body, FolderRole folder,
                    std::int64_t date = 1000) {
    MailMessage m;
    m.id = new_stable_id();
    m.subject = std::move(subject);
    m.from = MailAddress{std::move(from_address), std::nullopt};
    m.body = std::move(body);
    m.folder = folder;
    m.date = date;
    return m;
}

TEST(MailCatalogueEntries, FoldersFirstTrashLastAndNoTrashedMessages) {
    Mailbox mailbox;
    MailMessage named = message("Quarterly numbers", "ceo@example.com", "See attached.", FolderRole::Inbox);
    named.from.name = "Dana Ceo";
    named.labels = {"work", "urgent"};
    mailbox.insert(named);
    // A whitespace-only subject is expected to produce the title "(no subject)" further down.
    mailbox.insert(message("   ", "x@example.com", "", FolderRole::Archive));
    mailbox.insert(message("Trashed", "t@example.com", "gone", FolderRole::Trash));

    auto entries = catalogue_entries(mailbox);
    // 9 = 7 folder entries + 2 messages; the Trash message gets no entry.
    ASSERT_EQ(entries.size(), 9u);
    // Fixed folder order, with Trash last even though Trash messages themselves are left out.
    const char* folders[] = {"inbox", "starred", "sent", "drafts", "archive", "junk", "trash"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(entries[i].action_address, std::string("mail.folder:") + folders[i]);
        EXPECT_EQ(entries[i].section, "Mail folders");
        EXPECT_EQ(entries[i].subtitle, "Mail folder");
        EXPECT_EQ(entries[i].action, "open");
    }
    EXPECT_EQ(entries[6].title, "Trash");

    std::set<std::string> titles;
    for (std::size_t i = 7; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].section, "Mail");
        EXPECT_EQ(entries[i].action_address.rfind("mail.message:", 0), 0u);
        titles.insert(entries[i].title);
    }
    EXPECT_EQ(titles, (std::set<std::string>{"Quarterly numbers", "(no subject)"}));
    // The test does not fix the order of the two message entries, so it picks the one to inspect
    // by its title.
    const auto& q = entries[7].title == "Quarterly numbers" ? entries[7] : entries[8];
    // With a display name set, the subtitle shows the name rather than the address.
    EXPECT_EQ(q.subtitle, "Dana Ceo");
    EXPECT_EQ(q.action_address, "mail.message:" + named.id.to_string());
    // Subject, sender name, address and body are joined by newlines, and the labels are joined by
    // spaces onto the last line.
    EXPECT_EQ(q.searchable_text, "Quarterly numbers\nDana Ceo\nceo@example.com\nSee attached.\nwork urgent");
}

// Checks three things: an unchanged mailbox causes no rebuild; a failed replace is retried on the
// next refresh; and success clears the error status.
TEST(MailCatalogue, RebuildsOnlyAfterAChangeAndRetriesAfterAFailure) {
    Mailbox mailbox;
    MailCatalogue catalogue;
    // Even an empty, never-indexed mailbox starts a first rebuild, as the following `rebuilding()`
    // shows.
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_TRUE(catalogue.rebuilding());
    EXPECT_FALSE(catalogue.wait_for_rebuild().has_value());
    // The generation is captured so later checks can show whether any replace actually took
    // effect.
    const auto generation = catalogue.stats().generation;
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_FALSE(catalogue.rebuilding()) << "no change, no rebuild";
    EXPECT_EQ(catalogue.stats().generation, generation);

    mailbox.insert(message("Lunch", "a@example.com", "noon?", FolderRole::Inbox));
    // From here every replace fails with this reason until the injection is cleared.
    catalogue.catalog()->set_replace_failure_for_testing("index too large");
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    auto failure = catalogue.wait_for_rebuild();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Mail search could not replace its catalogue: index too large");
    ASSERT_TRUE(catalogue.status_resource().has_value());
    EXPECT_EQ(catalogue.status_resource()->text, "Search index unavailable: index too large");
    // Tried again although the mailbox did not change again; the old content stays meanwhile.
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_TRUE(catalogue.rebuilding());
    EXPECT_TRUE(catalogue.wait_for_rebuild().has_value());
    EXPECT_EQ(catalogue.stats().generation, generation);

    catalogue.catalog()->set_replace_failure_for_testing(std::nullopt);
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_FALSE(catalogue.wait_for_rebuild().has_value());
    // A successful replace moves the generation forward, and `built_revision` then matches the
    // mailbox.
    EXPECT_GT(catalogue.stats().generation, generation);
    EXPECT_FALSE(catalogue.status_resource().has_value());
    EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
}

// A refresh during a running rebuild must not be lost. The third refresh picks up the insert that
// the second may have skipped.
TEST(MailCatalogue, AChangeDuringARebuildIsIndexedByTheNextOne) {
    Mailbox mailbox;
    MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    mailbox.insert(message("Late arrival", "late@example.com", "", FolderRole::Inbox));
    (void)catalogue.refresh(mailbox);  // a rebuild may still be running: nothing new starts
    (void)catalogue.wait_for_rebuild();
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
    // The arguments are query, cursor, page size and limit; an empty cursor asks for the first
    // page.
    auto page = catalogue.query_page("arrival", "", 10, 10);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].title, "Late arrival");
}

// Matching covers body words, address fragments, accent-folded text ("reunion" finds "Réunion")
// and subject prefixes ("offs"). The Trash message containing "Rooftop" must never appear.
TEST(MailCatalogue, QueriesFindBodyWordsAddressFragmentsAndSubjectPrefixes) {
    Mailbox mailbox;
    mailbox.insert(message("Réunion budget", "finance.team@northwind.example", "Les chiffres du trimestre", FolderRole::Inbox));
    mailbox.insert(message("Offsite planning", "maya@example.org", "The venue has a rooftop terrace", FolderRole::Inbox));
    mailbox.insert(message("Rooftop party", "trash@example.org", "hidden", FolderRole::Trash));
    MailCatalogue catalogue;
    ASSERT_FALSE(catalogue.refresh(mailbox).has_value());
    ASSERT_FALSE(catalogue.wait_for_rebuild().has_value());

    auto titles_for = [&](std::string_view q) {
        std::set<std::string> titles;
        auto page = catalogue.query_page(q, "", 50, 50);
        EXPECT_TRUE(page.ok()) << q;
        if (page.ok())
            for (const auto& r : page->results) titles.insert(r.title);
        return titles;
    };
    EXPECT_EQ(titles_for("rooftop"), (std::set<std::string>{"Offsite planning"}));
    EXPECT_EQ(titles_for("northwind"), (std::set<std::string>{"Réunion budget"}));
    EXPECT_EQ(titles_for("reunion"), (std::set<std::string>{"Réunion budget"}));
    EXPECT_EQ(titles_for("offs"), (std::set<std::string>{"Offsite planning"}));
    // A whitespace-only query is not an error; it simply yields no results.
    EXPECT_TRUE(titles_for("   ").empty());
    // The result is dereferenced without `ok()`, so this also asserts that a blank query returns a
    // valid page.
    EXPECT_TRUE(catalogue.query_page("  ", "", 10, 10)->results.empty());
}

// 600 matches against a cap of 256 results per query. Walking pages of 50 with a cursor must reach
// exactly 256 distinct results: five full pages of 50 plus one of 6.
TEST(MailCatalogue, PagesAreCappedAndEveryResultComesOnce) {
    Mailbox mailbox;
    for (int i = 0; i < 600; ++i)
        mailbox.insert(message("Invoice " + std::to_string(i), "billing@example.com", "invoice", FolderRole::Inbox, i));
    MailCatalogue catalogue;
    ASSERT_FALSE(catalogue.refresh(mailbox).has_value());
    ASSERT_FALSE(catalogue.wait_for_rebuild().has_value());

    // 600 matches, asked for far more than the cap of 256 both as page size and as limit.
    auto first = catalogue.query_page("invoice", "", 10'000, 10'000);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->results.size(), 256u);
    EXPECT_TRUE(first->next_cursor.empty()) << "the limit is capped too, so nothing is left for a next page";

    std::set<std::string> seen;
    std::string cursor;
    // The bound of 100 pages stops the loop if a cursor never comes back empty.
    for (int pages = 0; pages < 100; ++pages) {
        auto page = catalogue.query_page("invoice", cursor, 50, 10'000);
        ASSERT_TRUE(page.ok());
        // `insert(...).second` is false for an address already seen, so any repeat across pages
        // fails here.
        for (const auto& r : page->results) EXPECT_TRUE(seen.insert(r.action_address).second) << r.title;
        if (page->next_cursor.empty()) break;
        // A cursor just handed out must still be valid while the catalogue has not changed.
        EXPECT_TRUE(catalogue.cursor_is_current(page->next_cursor));
        cursor = page->next_cursor;
    }
    EXPECT_EQ(seen.size(), 256u);
}

// The catalogue answers exactly as one built from scratch from the mailbox: the same counts,
// and the same results in the same order with the same scores.
void expect_same_as_from_scratch(const MailCatalogue& catalogue, const Mailbox& mailbox, const std::string& when) {
    // These queries cover whole words, prefixes as short as one letter, words from the subjects of
    // the random and sliced tests, and multi-word queries.
    static const char* const queries[] = {"budget", "lunch", "roof", "invoice agenda", "example", "subject",
                                          "work",   "r",     "no",   "common",         "edited",  "common 7"};
    // The reference is fed everything in a single `replace`, so any drift from incremental updates
    // shows up as a difference.
    auto reference = search::SearchCatalog::create("reference");
    ASSERT_TRUE(reference->replace(catalogue_entries(mailbox)).ok());
    const auto got = catalogue.stats();
    const auto want = reference->stats();
    EXPECT_EQ(got.entries, want.entries) << when;
    // Token, gram, posting and link counts are compared too, so stale index data that no query
    // happens to reach still fails.
    EXPECT_EQ(got.tokens, want.tokens) << when;
    EXPECT_EQ(got.grams, want.grams) << when;
    EXPECT_EQ(got.postings, want.postings) << when;
    EXPECT_EQ(got.gram_links, want.gram_links) << when;
    for (const char* query : queries) {
        auto a = catalogue.catalog()->query_page(query, "", 256, 256);
        auto b = reference->query_page(query, "", 256, 256);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(a->matched, b->matched) << when << ", query " << query;
        ASSERT_EQ(a->results.size(), b->results.size()) << when << ", query " << query;
        for (std::size_t i = 0; i < a->results.size(); ++i) {
            EXPECT_EQ(a->results[i].action_address, b->results[i].action_address) << when << ", query " << query;
            EXPECT_EQ(a->results[i].title, b->results[i].title) << when;
            EXPECT_EQ(a->results[i].subtitle, b->results[i].subtitle) << when;
            EXPECT_EQ(a->results[i].score, b->results[i].score) << when;
        }
    }
}

// The catalogue takes in only what changed since its last refresh; after any sequence of
// changes, refreshed or not in between, it must answer exactly as one built from scratch.
TEST(MailCatalogue, TakingInChangesEqualsBuildingFromScratch) {
    // "   " makes blank subjects possible. It is only reachable as the first word, since
    // `below(5)` stops before it.
    static const char* const words[] = {"budget", "lunch", "rooftop", "invoice", "agenda", "   "};
    // Each seed replays a fixed random sequence, so a failure reported with its seed can be
    // reproduced.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        // Ids come from a pool of 30 derived from fixed message ids, so inserts, moves, edits and
        // removals keep landing on the same messages.
        auto id_of = [&] { return stable_id_from_message_id("id" + std::to_string(below(30))); };
        auto folder = [&] { return kFolderRoles[below(kFolderRoles.size())]; };
        Mailbox mailbox;
        MailCatalogue catalogue;
        for (int step = 0; step < 120; ++step) {
            const StableId id = id_of();
            // Cases 0–1 insert or overwrite (a quarter of the steps), 2 moves, 3 removes, 4
            // changes flags, 5 edits, 6 sometimes swaps the mailbox, and 7 lets a rebuild finish.
            switch (below(8)) {
                case 0:
                case 1: {
                    MailMessage m = message(std::string(words[below(std::size(words))]) + " " + words[below(5)],
                                            "p" + std::to_string(below(4)) + "@example.com", words[below(5)],
                                            below(3) == 0 ? folder() : FolderRole::Inbox, static_cast<std::int64_t>(step));
                    m.id = id;
                    if (below(4) == 0) m.labels = {"work"};
                    mailbox.insert(std::move(m));
                    break;
                }
                case 2: {  // one message, or a bulk move of several
                    const FolderRole to = folder();
                    // In a third of the moves, 1–8 other random ids also move, before `id` itself.
                    for (std::size_t n = below(3) == 0 ? 1 + below(8) : 1; n > 0; --n) mailbox.set_folder(id_of(), to);
                    mailbox.set_folder(id, to);
                    break;
                }
                case 3: mailbox.remove(id); break;
                case 4: mailbox.set_seen(id, below(2) == 0); mailbox.set_flagged(id, below(2) == 0); break;
                case 5:
                    mailbox.update(id, [&](MailMessage& m) {
                        m.body = words[below(5)];
                        if (below(3) == 0) m.subject = "edited " + m.subject;
                        if (below(4) == 0) m.labels.push_back("work");
                    });
                    break;
                case 6:
                    // One step in 48 on average replaces the whole mailbox object, with either a
                    // copy or an empty one.
                    if (below(6) == 0) mailbox = below(2) == 0 ? Mailbox(mailbox) : Mailbox();
                    break;
                case 7: (void)catalogue.wait_for_rebuild(); break;
            }
            // Refreshes come now and then, often while the last one is still being indexed.
            if (below(3) == 0) {
                EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
            }
        }
        (void)catalogue.wait_for_rebuild();
        EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
        (void)catalogue.wait_for_rebuild();
        ASSERT_EQ(catalogue.built_revision(), mailbox.revision());
        expect_same_as_from_scratch(catalogue, mailbox, "seed " + std::to_string(seed));
        // Stops after the first failing seed so one fault does not flood the output.
        if (HasFailure()) return;
    }
}

// A mailbox larger than one slice is handed over one slice per refresh, at start and when many
// messages arrive at once. Meanwhile the catalogue answers from what it has, and whatever
// happens to the mailbox during the hand-over (messages edited, removed before or after their
// slice, stored anew, into and out of Trash) ends up as if built from scratch.
TEST(MailCatalogue, LargeHandOversInSlicesKeepWhatChangesMeanwhile) {
    // Two full slices plus 500 more, so the initial hand-over needs at least three refreshes to
    // finish.
    const std::size_t count = MailCatalogue::kSliceMessages * 2 + 500;
    Mailbox mailbox;
    std::vector<StableId> ids;
    for (std::size_t i = 0; i < count; ++i) {
        // Every ninth message starts in Trash, and subjects cycle through ten "common N" values so
        // many entries share tokens.
        MailMessage m = message("common " + std::to_string(i % 10), "p" + std::to_string(i % 7) + "@example.com",
                                "lunch budget", i % 9 == 0 ? FolderRole::Trash : FolderRole::Inbox,
                                static_cast<std::int64_t>(i));
        ids.push_back(m.id);
        mailbox.insert(std::move(m));
    }
    std::mt19937 random(7);
    // Draws from `ids`, which grows with new arrivals and keeps ids of removed messages;
    // operations on a missing id exercise that path as well.
    auto any = [&] { return ids[random() % ids.size()]; };
    MailCatalogue catalogue;
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_TRUE(catalogue.rebuilding());
    // `complete()` stays false until the last slice has been handed over.
    EXPECT_FALSE(catalogue.complete());
    for (int round = 0; round < 6; ++round) {
        // Partial answers, only ever of messages the mailbox held; before the first change, only
        // of messages outside Trash.
        auto page = catalogue.query_page("lunch", "", 256, 256);
        ASSERT_TRUE(page.ok());
        for (const auto& r : page->results) {
            // Strips the "mail.message:" prefix and parses the rest back into a message id.
            auto id = Uuid::parse(r.action_address.substr(std::string("mail.message:").size()));
            ASSERT_TRUE(id.has_value()) << r.action_address;
            EXPECT_NE(std::find(ids.begin(), ids.end(), *id), ids.end()) << r.action_address;
            if (round == 0) {
                // In round 0 nothing has been removed yet, so `find` is dereferenced without a
                // check.
                EXPECT_NE(mailbox.find(*id)->folder, FolderRole::Trash) << r.action_address;
            }
        }
        for (int n = 0; n < 40; ++n) {
            const StableId id = any();
            switch (random() % 6) {
                case 0: mailbox.update(id, [&](MailMessage& m) { m.body = "edited " + m.body; }); break;
                case 1: mailbox.set_folder(id, FolderRole::Trash); break;
                case 2: mailbox.set_folder(id, FolderRole::Archive); break;
                case 3: mailbox.remove(id); break;
                case 4:
                    // Removing and re-inserting moves the message to the end of the mailbox order,
                    // which may fall before or after the slice already handed over.
                    if (auto removed = mailbox.remove(id)) mailbox.insert(std::move(*removed));  // now last
                    break;
                case 5: {
                    MailMessage m = message("late common", "late@example.com", "lunch", FolderRole::Inbox);
                    ids.push_back(m.id);
                    mailbox.insert(std::move(m));
                    break;
                }
            }
        }
        // Each round's refresh hands over the next slice together with the changes made during the
        // round.
        EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    }
    (void)catalogue.wait_for_rebuild();
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    (void)catalogue.wait_for_rebuild();
    EXPECT_TRUE(catalogue.complete());
    EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
    expect_same_as_from_scratch(catalogue, mailbox, "after the hand-over");

    // Many arrivals at once (a first sync of a large folder) go over in slices too, and changes
    // to them meanwhile are kept.
    for (std::size_t i = 0; i < MailCatalogue::kSliceMessages * 2; ++i) {
        // Twice a slice's worth of arrivals in one revision, so this batch is also handed over in
        // slices rather than all at once.
        MailMessage m = message("arrival common", "new@example.com", "lunch agenda", FolderRole::Inbox);
        ids.push_back(m.id);
        mailbox.insert(std::move(m));
    }
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_TRUE(catalogue.rebuilding());
    for (std::size_t n = 0; n < 30; ++n) {
        // Steps back 97 at a time from the newest arrival, so the changes spread across the slices
        // of the arrival batch.
        const StableId late = ids[ids.size() - 1 - n * 97];
        // Cycles between moving to Trash, editing the subject and removing, with a refresh after
        // each change while the hand-over is still running.
        if (n % 3 == 0) mailbox.set_folder(late, FolderRole::Trash);
        if (n % 3 == 1) mailbox.update(late, [](MailMessage& m) { m.subject = "edited arrival"; });
        if (n % 3 == 2) mailbox.remove(late);
        EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    }
    (void)catalogue.wait_for_rebuild();
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    (void)catalogue.wait_for_rebuild();
    EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
    expect_same_as_from_scratch(catalogue, mailbox, "after many arrivals");
}

// Read and star changes touch no entry: the catalogue records the revision without indexing.
TEST(MailCatalogue, FlagChangesAreTakenInWithoutIndexing) {
    Mailbox mailbox;
    MailMessage m = message("Lunch", "a@example.com", "noon?", FolderRole::Inbox);
    mailbox.insert(m);
    MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    const auto generation = catalogue.stats().generation;
    // Read and starred flags change the revision, but the refresh below must catch up without
    // starting a rebuild.
    mailbox.set_seen(m.id, true);
    mailbox.set_flagged(m.id, true);
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_FALSE(catalogue.rebuilding());
    EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
    EXPECT_EQ(catalogue.stats().generation, generation);

    // Trash is the one move that changes the entry set, so it does trigger a rebuild.
    mailbox.set_folder(m.id, FolderRole::Trash);
    (void)catalogue.refresh(mailbox);
    EXPECT_TRUE(catalogue.rebuilding()) << "a move to Trash removes the entry";
    (void)catalogue.wait_for_rebuild();
    EXPECT_TRUE(catalogue.query_page("lunch", "", 10, 10)->results.empty());
}

// A move between folders outside Trash leaves every entry as it was: nothing is indexed again,
// however many messages move. Into and out of Trash the entry goes and comes back, and a move
// after a failed rebuild still brings the catalogue up to date.
TEST(MailCatalogue, MovesOutsideTrashIndexNothingAgain) {
    // Fifty "Lunch" messages share the body word "rooftop", so `hits()` counts how many are
    // currently indexed.
    Mailbox mailbox;
    std::vector<StableId> ids;
    for (int i = 0; i < 50; ++i) {
        MailMessage m = message("Lunch " + std::to_string(i), "a@example.com", "rooftop", FolderRole::Inbox, i);
        ids.push_back(m.id);
        mailbox.insert(std::move(m));
    }
    MailCatalogue catalogue;
    // Refresh, wait, then confirm the catalogue has caught up with the mailbox's current revision.
    auto settle = [&] {
        EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
        (void)catalogue.wait_for_rebuild();
        EXPECT_EQ(catalogue.built_revision(), mailbox.revision());
    };
    auto hits = [&] { return catalogue.query_page("rooftop", "", 256, 256)->results.size(); };
    settle();
    const auto generation = catalogue.stats().generation;
    for (const StableId& id : ids) mailbox.set_folder(id, FolderRole::Archive);
    settle();
    // Moving all 50 to Archive leaves the generation unchanged: no replace took place.
    EXPECT_EQ(catalogue.stats().generation, generation);
    EXPECT_EQ(hits(), 50u);

    for (std::size_t i = 0; i < 10; ++i) mailbox.set_folder(ids[i], FolderRole::Trash);
    settle();
    // The ten trashed messages drop out: 50 − 10 = 40.
    EXPECT_EQ(hits(), 40u);
    // Out of Trash by way of another folder between two refreshes: the entry is back.
    for (std::size_t i = 0; i < 10; ++i) {
        mailbox.set_folder(ids[i], FolderRole::Drafts);
        mailbox.set_folder(ids[i], FolderRole::Inbox);
    }
    // The injected failure stops the returning entries from being applied in this rebuild.
    catalogue.catalog()->set_replace_failure_for_testing("index too large");
    EXPECT_FALSE(catalogue.refresh(mailbox).has_value());
    EXPECT_TRUE(catalogue.wait_for_rebuild().has_value());
    catalogue.catalog()->set_replace_failure_for_testing(std::nullopt);
    // An unrelated move outside Trash gives the next refresh a new revision. That refresh must
    // still restore the ten entries lost to the failed rebuild, bringing the count back to 50.
    mailbox.set_folder(ids[20], FolderRole::Sent);
    settle();
    EXPECT_FALSE(catalogue.status_resource().has_value());
    EXPECT_EQ(hits(), 50u);
}

// The rebuild runs in the background, so the test drives frames until the failure reaches the
// status line.
TEST(MailAppSearch, AFailedRebuildReachesTheStatusLine) {
    auto state = std::make_shared<MailState>();
    // No storage root, so the app runs purely in memory.
    MailApp app(state, std::nullopt, StorageRoot::none());
    app.catalogue_mut().catalog()->set_replace_failure_for_testing("out of memory");
    // The insert changes the mailbox revision, so the next `sync` refreshes the catalogue and hits
    // the injected failure.
    state->insert_message(message("New", "n@example.com", "", FolderRole::Inbox));
    // Polls up to 500 frames 2 ms apart and stops as soon as a status appears.
    for (int i = 0; i < 500 && !state->status; ++i) {
        app.sync(ui::FrameContext{});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(state->status.has_value());
    EXPECT_EQ(*state->status, "Mail search could not replace its catalogue: out of memory");
}

}  // namespace
}  // namespace mail::app
