/*
 * Exercises a search catalogue only through its public calls. replace, replace_ranked and update
 * load content. query_page answers one page at a time and hands back a cursor for the next page.
 * stats and cursor_is_current report on the content now in place. Most tests load a small
 * multilingual mailbox and check matching across case and accents, ranking order, and paging under
 * a page size and a limit. They also check that cursors from other catalogues, other queries or
 * replaced content are refused, and that a failed or over-limit change keeps the old content. A
 * randomised test compares step-by-step updates with a full ranked rebuild, and a threaded test
 * checks that readers never see half of a swap.
 */
#include "platform/search/search_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mail::search {
namespace {

using Strings = std::vector<std::string>;

// A message shaped the way the mail application lists one: five lines of searchable text.
Entry message(std::string address, std::string subject, std::string sender,
              std::string sender_address, std::string body) {
    Entry e;
    e.action_address = std::move(address);
    e.action = "open";
    e.title = subject;
    e.subtitle = sender;
    e.section = "Mail";
    e.kind = "mail.message";
    e.icon = "mail";
    // The sender address appears only in the searchable text and in no result field, which is how
    // the fragment query on part of an address still finds message 1.
    e.searchable_text = subject + "\n" + sender + "\n" + sender_address + "\n" + body + "\n";
    return e;
}

// Leaves subtitle, section, kind and icon at their defaults, so the ranking, paging and limit
// tests depend on title and searchable text alone.
Entry plain(std::string address, std::string title, std::string text) {
    Entry e;
    e.action_address = std::move(address);
    e.action = "open";
    e.title = std::move(title);
    e.searchable_text = std::move(text);
    return e;
}

// Every result of a query, walking all pages.
Strings all_addresses(const SearchCatalog& catalog, std::string_view query,
                      std::size_t page_size = 256, std::size_t limit = 100000) {
    // Follows next_cursor until it comes back empty. A failed page records a test failure and
    // returns whatever was gathered so far.
    Strings out;
    std::string cursor;
    for (;;) {
        // The same limit goes with every page, so it caps the total across all pages rather than
        // the size of one page.
        auto page = catalog.query_page(query, cursor, page_size, limit);
        EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error_text());
        if (!page.ok()) return out;
        for (const SearchResult& r : page->results) out.push_back(r.action_address);
        if (page->next_cursor.empty()) return out;
        cursor = page->next_cursor;
    }
}

// Message 6 holds "abazbab", whose trigrams include both of those of "abab" without containing
// that word. The first test uses this to show that shared grams alone are not a match.
std::vector<Entry> mailbox() {
    return {
        message("mail.message:1", "Budget review for Q3", "Alice Smith", "alice.smith@example.org",
                "Please read the quarterly numbers before Friday."),
        message("mail.message:2", "Réunion à Paris", "Élodie Dupont", "elodie@exemple.fr",
                "Nous nous retrouvons à la Gare de Lyon."),
        message("mail.message:3", "Straße gesperrt", "Jörg Müller", "joerg@beispiel.de",
                "Die Hauptstraße ist ab Montag gesperrt."),
        message("mail.message:4", "Встреча в МОСКВЕ", "Иван Петров", "ivan@primer.ru",
                "Приезжайте в пятницу."),
        message("mail.message:5", "Ταξίδι στην Αθήνα", "Νίκος", "nikos@paradeigma.gr",
                "Θα τα πούμε σύντομα."),
        message("mail.message:6", "Lunch", "Bob", "bob@example.com", "abazbab is not a word"),
    };
}

class SearchCatalogTest : public ::testing::Test {
protected:
    // Each test starts from a fresh catalogue loaded with the mailbox. SetUp asserts that the load
    // succeeds, so no test runs against an empty catalogue by accident.
    void SetUp() override { ASSERT_TRUE(catalog->replace(mailbox()).ok()); }
    std::shared_ptr<SearchCatalog> catalog = SearchCatalog::create("Mail");
};

TEST_F(SearchCatalogTest, FindsWordsPrefixesAndFragmentsWhateverTheirCaseAndAccents) {
    // Each case pairs a query with the sorted addresses it must find. "example" expects two
    // because the sender addresses of messages 1 and 6 both contain that word.
    struct Case {
        const char* query;
        Strings expected;
    } cases[] = {
        {"quarterly", {"mail.message:1"}},     // a body word
        {"mith@exampl", {"mail.message:1"}},   // a fragment of the sender's address
        {"BUDG", {"mail.message:1"}},          // a prefix of a subject word
        {"bu", {"mail.message:1"}},            // a prefix too short for grams
        {"smith budget", {"mail.message:1"}},  // every term, in any field
        {"reunion", {"mail.message:2"}},
        {"ELODIE", {"mail.message:2"}},
        {"strasse", {"mail.message:3"}},
        {"HAUPTSTRASSE", {"mail.message:3"}},
        {"muller", {"mail.message:3"}},
        {"москве", {"mail.message:4"}},
        {"ПЯТНИЦУ", {"mail.message:4"}},
        {"αθηνα", {"mail.message:5"}},
        {"ΣΥΝΤΟΜΑ", {"mail.message:5"}},
        {"example", {"mail.message:1", "mail.message:6"}},
        {"budget lunch", {}},  // no entry holds both
        {"abab", {}},          // both grams present, not in this order
        {"zebra", {}},
    };
    for (const Case& c : cases) {
        Strings found = all_addresses(*catalog, c.query);
        // Sorting first makes this test check which entries match, not the order they rank in.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.query;
    }
}

TEST_F(SearchCatalogTest, ResultsCarryTheEntryFields) {
    // A page size and limit of 10 leave room for the single match, so this first page is also the
    // last and carries no cursor.
    auto page = catalog->query_page("gesperrt", "", 10, 10);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->results.size(), 1u);
    const SearchResult& r = page->results[0];
    EXPECT_EQ(r.action_address, "mail.message:3");
    EXPECT_EQ(r.action, "open");
    EXPECT_EQ(r.title, "Straße gesperrt");
    EXPECT_EQ(r.subtitle, "Jörg Müller");
    EXPECT_EQ(r.section, "Mail");
    EXPECT_EQ(r.kind, "mail.message");
    EXPECT_EQ(r.icon, "mail");
    EXPECT_EQ(page->matched, 1u);
    EXPECT_TRUE(page->next_cursor.empty());
}

TEST(SearchCatalogRanking, WholeAbovePrefixAboveFragmentAndTitleAboveBody) {
    // The expected order ranks a whole word above a prefix above a fragment, and a title hit above
    // a body hit of the same kind. The two whole-body entries, with equal standing, come back in
    // the order they were given, and "unrelated" is left out.
    auto catalog = SearchCatalog::create("Mail");
    ASSERT_TRUE(catalog
                    ->replace({
                        plain("fragment", "Notes", "an explanation"),
                        plain("prefix-body", "Notes", "planning ahead"),
                        plain("prefix-title", "Planning", "notes"),
                        plain("whole-body", "Notes", "the plan"),
                        plain("whole-title", "Plan", "notes"),
                        plain("whole-body-later", "Notes", "our plan"),
                        plain("unrelated", "Notes", "nothing"),
                    })
                    .ok());
    EXPECT_EQ(all_addresses(*catalog, "plan"),
              (Strings{"whole-title", "whole-body", "whole-body-later", "prefix-title",
                       "prefix-body", "fragment"}));
    // Every term must match, and the scores of the terms add up.
    ASSERT_TRUE(catalog
                    ->replace({plain("prefix", "x", "planning ahead"),
                               plain("whole", "x", "plan ahead"), plain("partial", "x", "plan")})
                    .ok());
    // "partial" lacks "ahead" and drops out. "whole" matches both terms as whole words, so it
    // outranks "prefix", whose "planning" is only a prefix of "plan".
    EXPECT_EQ(all_addresses(*catalog, "plan ahead"), (Strings{"whole", "prefix"}));
}

TEST(SearchCatalogPaging, EveryResultOnceAcrossPagesAndTheLimitHolds) {
    auto catalog = SearchCatalog::create("Mail");
    std::vector<Entry> entries;
    for (int i = 0; i < 57; ++i) {
        // Three score levels interleaved, so pages cut through runs of equal scores.
        const char* text = i % 3 == 0 ? "common" : i % 3 == 1 ? "commonplace" : "uncommon";
        // Every fifth entry has "Common" as its title, which ranks it above body-only matches of
        // the same text and mixes title and body levels into the order too.
        entries.push_back(plain("e" + std::to_string(i), i % 5 == 0 ? "Common" : "x", text));
    }
    ASSERT_TRUE(catalog->replace(entries).ok());

    // One page of 256 holds all 57 results and fixes the order that every smaller page size must
    // reproduce, with nothing repeated or skipped at a page boundary.
    Strings one_page = all_addresses(*catalog, "common", 256);
    ASSERT_EQ(one_page.size(), 57u);
    // A page size of 1 forces a cursor after every result; 56 and 57 test just short of the total
    // and exactly at it.
    for (std::size_t page_size : {1u, 7u, 10u, 56u, 57u}) {
        Strings paged = all_addresses(*catalog, "common", page_size);
        EXPECT_EQ(paged, one_page) << page_size;
    }

    // limit 25 in pages of 10: 10, 10, 5, then no cursor.
    std::vector<std::size_t> sizes;
    std::string cursor;
    do {
        auto page = catalog->query_page("common", cursor, 10, 25);
        ASSERT_TRUE(page.ok());
        // matched stays at 57 on every page, counting all matches even though the limit stops the
        // results at 25.
        EXPECT_EQ(page->matched, 57u);
        sizes.push_back(page->results.size());
        cursor = page->next_cursor;
    } while (!cursor.empty());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5}));
}

TEST_F(SearchCatalogTest, QueriesWithoutTermsOrRoomAnswerAnEmptyLastPage) {
    struct Case {
        const char* query;
        std::size_t page_size;
        std::size_t limit;
    } cases[] = {
        {"", 10, 10}, {"   ", 10, 10}, {"@@ -- !", 10, 10}, {"budget", 0, 10}, {"budget", 10, 0}};
    for (const Case& c : cases) {
        auto page = catalog->query_page(c.query, "", c.page_size, c.limit);
        ASSERT_TRUE(page.ok()) << c.query;
        EXPECT_TRUE(page->results.empty()) << c.query;
        EXPECT_TRUE(page->next_cursor.empty()) << c.query;
    }
}

TEST_F(SearchCatalogTest, CursorsAreCurrentUntilTheContentIsReplaced) {
    // A page size of 1, with two entries matching "example", makes sure the first page ends with a
    // cursor.
    auto first = catalog->query_page("example", "", 1, 10);
    ASSERT_TRUE(first.ok());
    const std::string cursor = first->next_cursor;
    ASSERT_FALSE(cursor.empty());
    EXPECT_TRUE(catalog->cursor_is_current(cursor));

    // Not cursors of this catalogue.
    auto other = SearchCatalog::create("Mail");
    // The second catalogue has the same name and the same entries, yet still refuses the cursor. A
    // cursor is therefore bound to the catalogue that issued it, not just to equal content.
    ASSERT_TRUE(other->replace(mailbox()).ok());
    EXPECT_FALSE(other->cursor_is_current(cursor));
    EXPECT_FALSE(other->query_page("example", cursor, 1, 10).ok());
    // The empty string is tried only with cursor_is_current, because an empty cursor passed to
    // query_page asks for the first page rather than being an error.
    for (const char* text : {"", "garbage", "sc1.1.1", "sc1.1.1.1.1.1.1.1"}) {
        EXPECT_FALSE(catalog->cursor_is_current(text)) << text;
        if (*text) {
            EXPECT_FALSE(catalog->query_page("example", text, 1, 10).ok()) << text;
        }
    }
    // A cursor continues only the query it was made for.
    EXPECT_FALSE(catalog->query_page("budget", cursor, 1, 10).ok());

    // A failed replacement leaves the content and its cursors alone.
    catalog->set_replace_failure_for_testing("injected");
    // Even an empty replacement fails while the hook is set, and the earlier cursor stays usable.
    EXPECT_FALSE(catalog->replace({}).ok());
    EXPECT_TRUE(catalog->cursor_is_current(cursor));
    catalog->set_replace_failure_for_testing(std::nullopt);

    ASSERT_TRUE(catalog->replace(mailbox()).ok());  // same entries, new content all the same
    EXPECT_FALSE(catalog->cursor_is_current(cursor));
    // An outdated cursor makes query_page fail rather than silently start over, and the error text
    // says the cursor is out of date.
    auto stale = catalog->query_page("example", cursor, 1, 10);
    ASSERT_FALSE(stale.ok());
    EXPECT_NE(stale.error_text().find("out of date"), std::string::npos);
}

TEST_F(SearchCatalogTest, AFailedReplacementKeepsTheOldContent) {
    // Taken before any change, so the generation after the failures can be compared with it.
    const SearchStats before = catalog->stats();

    catalog->set_replace_failure_for_testing("disk on fire");
    Status forced = catalog->replace({plain("new", "Brand new", "fresh")});
    ASSERT_FALSE(forced.ok());
    EXPECT_EQ(forced.error_text(), "disk on fire");
    // The hook holds until it is cleared, so a retry fails the same way.
    EXPECT_FALSE(catalog->replace({plain("new", "Brand new", "fresh")}).ok());
    EXPECT_EQ(all_addresses(*catalog, "quarterly"), (Strings{"mail.message:1"}));
    // Neither failed replacement moves the generation; after the one success below it is exactly
    // one higher.
    EXPECT_EQ(catalog->stats().generation, before.generation);

    catalog->set_replace_failure_for_testing(std::nullopt);
    ASSERT_TRUE(catalog->replace({plain("new", "Brand new", "fresh")}).ok());
    EXPECT_EQ(all_addresses(*catalog, "fresh"), (Strings{"new"}));
    // A replacement drops every old entry, not only those whose addresses it repeats.
    EXPECT_TRUE(all_addresses(*catalog, "quarterly").empty());
    EXPECT_EQ(catalog->stats().generation, before.generation + 1);
}

TEST(SearchCatalogLimits, ContentOverALimitIsRefusedAndTheOldStays) {
    struct Case {
        CatalogLimits limits;
        const char* error_part;
    } cases[] = {
        {{.max_entries = 2, .max_text_bytes = 1000}, "at most 2 entries"},
        {{.max_entries = 10, .max_text_bytes = 20}, "at most 20 bytes"},
    };
    for (const Case& c : cases) {
        // A fresh catalogue per case holds one small entry within both limits. The three-entry
        // replacement then exceeds the entry limit in the first case, and its texts, 31 bytes
        // together, exceed the 20-byte limit in the second.
        auto catalog = SearchCatalog::create("Mail", c.limits);
        ASSERT_TRUE(catalog->replace({plain("old", "old", "kept")}).ok());
        Status refused =
            catalog->replace({plain("a", "a", "one two three"), plain("b", "b", "four five six"),
                              plain("c", "c", "seven")});
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error_text().find(c.error_part), std::string::npos)
            << refused.error_text();
        EXPECT_EQ(all_addresses(*catalog, "kept"), (Strings{"old"}));
        // Still one entry: the refused content was not partly applied.
        EXPECT_EQ(catalog->stats().entries, 1u);
    }
}

TEST(SearchCatalogStats, CountsTheIndexAndItsGeneration) {
    auto catalog = SearchCatalog::create("Mail");
    EXPECT_EQ(catalog->name(), "Mail");
    SearchStats empty = catalog->stats();
    EXPECT_EQ(empty.entries, 0u);
    EXPECT_EQ(empty.generation, 0u);
    // A catalogue that was never filled answers queries with no results rather than an error.
    EXPECT_TRUE(all_addresses(*catalog, "anything").empty());

    ASSERT_TRUE(
        catalog->replace({plain("a", "Hello", "hello world"), plain("b", "", "world")}).ok());
    SearchStats s = catalog->stats();
    EXPECT_EQ(s.entries, 2u);
    // "Hello" in the title and "hello" in the text of entry a make one token and one posting, so
    // case differences and repeats within an entry are not counted twice.
    EXPECT_EQ(s.tokens, 2u);    // hello, world
    EXPECT_EQ(s.grams, 6u);     // hel ell llo wor orl rld
    EXPECT_EQ(s.postings, 3u);  // hello:a, world:a, world:b
    EXPECT_EQ(s.gram_links, 6u);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_GT(s.last_rebuild.count(), 0);
}

// A query's every page, with scores: what a user of the catalogue can observe.
std::vector<std::pair<std::string, std::uint32_t>> ranked_results(const SearchCatalog& catalog, std::string_view query,
                                                                  std::size_t page_size) {
    // Pairs each address with its title so that any difference in title text also shows, and
    // records the score. The 1000-page cap keeps a cursor that never ends from hanging the test.
    std::vector<std::pair<std::string, std::uint32_t>> out;
    std::string cursor;
    for (int pages = 0; pages < 1000; ++pages) {
        auto page = catalog.query_page(query, cursor, page_size, 100000);
        EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error_text());
        if (!page.ok()) break;
        for (const SearchResult& r : page->results) out.emplace_back(r.action_address + " " + r.title, r.score);
        if (page->next_cursor.empty()) break;
        cursor = page->next_cursor;
    }
    return out;
}

// Entries added, replaced and removed one batch at a time must answer exactly as the same
// content given to replace(): the same results in the same order with the same scores, on every
// page, and the same counts. The words make long shared lists (a few survivors looked up in
// them), short terms (prefixes), fragments and tokens that vanish and come back.
TEST(SearchCatalogUpdate, ChangingEntriesAnswersAsReplacingEverything) {
    // Words overlap as prefixes of one another (al, alpha, alphabet; b, beta, betamax) and include
    // a Greek capital and a sharp s. Every text also starts with "common", so that query matches
    // every live entry.
    static const char* const words[] = {"alpha", "alphabet", "beta", "betamax", "gamma", "al", "b", "zeta",
                                        "Ωmega", "straße", "common", "rare"};
    // The queries cover single letters, prefixes, inner fragments, two-term queries, case and
    // accent folding, and "x", which no word contains.
    static const char* const queries[] = {"a", "al", "alp", "pha", "beta", "b", "common rare", "common zeta",
                                          "amma", "omega", "strasse", "ss", "common", "x"};
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // A fixed seed per run makes a failure reproducible from the seed printed in each message.
        std::mt19937 random(seed);
        // Returns a value in [0, n) by modulo; n must not be zero.
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        auto text = [&] {
            std::string t = "common";
            for (std::size_t n = below(4); n > 0; --n) t += std::string(" ") + words[below(std::size(words))];
            return t;
        };
        // The model keeps entries in rank order. rank_of lets a re-added or removed address find
        // its old rank.
        std::map<std::uint64_t, Entry> model;  // by rank
        std::map<std::string, std::uint64_t> rank_of;
        auto catalog = SearchCatalog::create("Mail");
        std::uint64_t next_rank = 0;
        for (int step = 0; step < 60; ++step) {
            std::vector<std::string> removed;
            std::vector<RankedEntry> added;
            // About one batch in four has 1 to 40 changes; the others have 1 to 3.
            for (std::size_t n = 1 + below(below(4) == 0 ? 40 : 3); n > 0; --n) {
                // Only 50 addresses exist, so replacing and removing existing entries happens
                // often.
                const std::string address = "e" + std::to_string(below(50));
                // About a third of the changes are removals, which may name an address that was
                // never added.
                if (below(3) == 0) {
                    removed.push_back(address);
                    continue;
                }
                // A replaced entry keeps its rank or takes a new one, as a caller decides.
                std::uint64_t rank = next_rank++;
                // A known address keeps its old rank about half the time. Otherwise it takes a
                // fresh rank higher than every earlier one.
                if (auto r = rank_of.find(address); r != rank_of.end() && below(2) == 0) rank = r->second;
                // About one entry in four gets a random word as its title; the rest have an empty
                // title.
                added.push_back({plain(address, below(4) == 0 ? words[below(std::size(words))] : "", text()), rank});
            }
            // The model, as update() takes a batch: the removals first, then the additions in order.
            for (const std::string& address : removed) {
                if (auto r = rank_of.find(address); r != rank_of.end()) {
                    model.erase(r->second);
                    rank_of.erase(r);
                }
            }
            for (const RankedEntry& e : added) {
                // Dropping the old rank first keeps each address under one rank. If an address is
                // added twice in one batch, the later addition wins.
                if (auto r = rank_of.find(e.entry.action_address); r != rank_of.end()) model.erase(r->second);
                model[e.rank] = e.entry;
                rank_of[e.entry.action_address] = e.rank;
            }
            ASSERT_TRUE(catalog->update(std::move(removed), std::move(added)).ok());
            // The check runs after every fifth step (steps 4, 9, 14, …), so updates pile up
            // between checks.
            if (step % 5 != 4) continue;

            auto reference = SearchCatalog::create("reference");
            std::vector<RankedEntry> all;
            for (const auto& [rank, e] : model) all.push_back({e, rank});
            // The reference is built in one go from the model, in rank order, so it shows what the
            // updated catalogue should now hold.
            ASSERT_TRUE(reference->replace_ranked(std::move(all)).ok());
            const std::string when = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            const SearchStats got = catalog->stats();
            const SearchStats want = reference->stats();
            EXPECT_EQ(got.entries, want.entries) << when;
            EXPECT_EQ(got.tokens, want.tokens) << when;
            EXPECT_EQ(got.grams, want.grams) << when;
            EXPECT_EQ(got.postings, want.postings) << when;
            EXPECT_EQ(got.gram_links, want.gram_links) << when;
            for (const char* query : queries) {
                for (std::size_t page_size : {3u, 256u}) {
                    // Both a small and a large page size must agree result for result, scores
                    // included, so paging over updated content is checked as well.
                    EXPECT_EQ(ranked_results(*catalog, query, page_size), ranked_results(*reference, query, page_size))
                        << when << ", query " << query << ", pages of " << page_size;
                }
            }
            // Stops at the first failing check so that one divergence does not flood the output
            // with every later step.
            if (HasFailure()) return;
        }
    }
}

TEST_F(SearchCatalogTest, AnUpdateChangesOnlyWhatItNamesAndOutdatesCursors) {
    auto first = catalog->query_page("example", "", 1, 10);
    ASSERT_TRUE(first.ok());
    ASSERT_FALSE(first->next_cursor.empty());
    const std::uint64_t generation = catalog->stats().generation;

    // An unknown address and an empty update are no errors and change nothing.
    ASSERT_TRUE(catalog->update({"mail.message:404"}, {}).ok());
    ASSERT_TRUE(catalog->update({}, {}).ok());
    EXPECT_EQ(catalog->stats().generation, generation);
    // A no-op update neither moves the generation nor outdates cursors.
    EXPECT_TRUE(catalog->cursor_is_current(first->next_cursor));

    // One update removes message 6 and replaces message 1 at rank 0. The checks below show that
    // the old text of message 1 is gone and message 3 is untouched.
    ASSERT_TRUE(catalog
                    ->update({"mail.message:6"}, {{message("mail.message:1", "Budget approved", "Alice Smith",
                                                           "alice.smith@example.org", "Spend it wisely."),
                                                   0}})
                    .ok());
    EXPECT_EQ(catalog->stats().generation, generation + 1);
    EXPECT_FALSE(catalog->cursor_is_current(first->next_cursor));
    EXPECT_TRUE(all_addresses(*catalog, "quarterly").empty()) << "the old text of a replaced entry is gone";
    EXPECT_EQ(all_addresses(*catalog, "wisely"), (Strings{"mail.message:1"}));
    EXPECT_TRUE(all_addresses(*catalog, "abazbab").empty());
    EXPECT_EQ(all_addresses(*catalog, "gesperrt"), (Strings{"mail.message:3"}));
    // Six entries, less the one removed: the replaced message 1 takes its own old place rather
    // than adding one.
    EXPECT_EQ(catalog->stats().entries, 5u);

    // A failing update, by the hook or over a limit, leaves everything as it was.
    catalog->set_replace_failure_for_testing("injected");
    // The same hook that fails replace also fails update, and the error is exactly the hook's
    // text.
    EXPECT_EQ(catalog->update({"mail.message:3"}, {}).error_text(), "injected");
    catalog->set_replace_failure_for_testing(std::nullopt);
    EXPECT_EQ(all_addresses(*catalog, "gesperrt"), (Strings{"mail.message:3"}));

    auto limited = SearchCatalog::create("Mail", {.max_entries = 2, .max_text_bytes = 1000});
    // An update on an empty catalogue serves as the first load.
    ASSERT_TRUE(limited->update({}, {{plain("a", "a", "kept"), 0}, {plain("b", "b", "kept"), 1}}).ok());
    // Replacing one entry and removing another stays within the limit; one more does not.
    ASSERT_TRUE(limited->update({"b"}, {{plain("a", "a", "kept again"), 0}, {plain("c", "c", "kept"), 2}}).ok());
    // Adding d would make three entries against a limit of 2.
    Status refused = limited->update({}, {{plain("d", "d", "new"), 3}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error_text().find("at most 2 entries"), std::string::npos) << refused.error_text();
    // Both a and c hold "kept", a in its replaced text "kept again", and nothing of the refused d
    // was added.
    EXPECT_EQ(all_addresses(*limited, "kept"), (Strings{"a", "c"}));
    EXPECT_TRUE(all_addresses(*limited, "new").empty());
}

// Readers query while a writer swaps between two contents that share one word, by replacing
// everything or by updating the entries. Every answer must come wholly from one of them: the right count, and addresses of one kind only.
TEST(SearchCatalogConcurrency, QueriesSeeTheOldOrTheNewContentNeverAMix) {
    // Every entry shares the title and the word "shared" and adds one word of its own set, so the
    // query "shared" matches whichever set is loaded.
    auto make = [](const char* prefix, int count, const char* word) {
        std::vector<Entry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back(plain(std::string(prefix) + std::to_string(i), "Shared",
                                    std::string("shared ") + word));
        }
        return entries;
    };
    // The sets differ in size, 300 against 200, so the count alone tells an answer from one set
    // apart from an answer drawn from both.
    const std::vector<Entry> a = make("a", 300, "alpha");
    const std::vector<Entry> b = make("b", 200, "beta");

    auto catalog = SearchCatalog::create("Mail");
    ASSERT_TRUE(catalog->replace(a).ok());

    constexpr int readers = 3;
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    std::atomic<int> satisfied{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            bool saw_a = false;
            bool saw_b = false;
            bool counted = false;
            while (!stop) {
                // A page size and limit of 1000 exceed both sets, so one page holds the whole
                // answer.
                auto page = catalog->query_page("shared", "", 1000, 1000);
                if (!page.ok()) {
                    ++failed;
                    continue;
                }
                const auto& results = page->results;
                // An empty answer takes kind '?', so it is expected to have 200 results and counts
                // as mixed.
                char kind = results.empty() ? '?' : results.front().action_address[0];
                bool one_kind =
                    std::all_of(results.begin(), results.end(),
                                [&](const SearchResult& x) { return x.action_address[0] == kind; });
                std::size_t expected = kind == 'a' ? 300 : 200;
                if (!one_kind || results.size() != expected || page->matched != expected) ++mixed;
                saw_a |= kind == 'a';
                saw_b |= kind == 'b';
                // Each reader adds to satisfied once, the first time it has seen both sets.
                if (saw_a && saw_b && !counted) {
                    counted = true;
                    ++satisfied;
                }
            }
        });
    }
    // Keep swapping until every reader has seen both contents (or give up after a while).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int swaps = 0;
    // Whole replacements and updates that take one content out and put the other in, in turns.
    auto addresses = [](const std::vector<Entry>& entries) {
        std::vector<std::string> out;
        for (const Entry& e : entries) out.push_back(e.action_address);
        return out;
    };
    auto ranked = [](const std::vector<Entry>& entries) {
        std::vector<RankedEntry> out;
        // Ranks follow position, starting at 0 in each set.
        for (const Entry& e : entries) out.push_back({e, out.size()});
        return out;
    };
    // Swaps run at least 50 times and until every reader has seen both sets, but never past the
    // deadline.
    while ((satisfied < readers || swaps < 50) && std::chrono::steady_clock::now() < deadline) {
        const std::vector<Entry>& from = swaps % 2 == 0 ? a : b;
        const std::vector<Entry>& to = swaps % 2 == 0 ? b : a;
        // Swaps 0 and 1 replace, 2 and 3 update, and so on. The update removes every address of
        // the set now loaded and adds all of the other, while parity picks the direction.
        Status swapped = swaps % 4 < 2 ? catalog->replace(to) : catalog->update(addresses(from), ranked(to));
        if (!swapped.ok()) {
            ADD_FAILURE() << "swap failed: " << swapped.error_text();
            break;
        }
        ++swaps;
    }
    // Readers are stopped and joined before the counters are read, so every answer they gave is
    // counted.
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(satisfied, readers);
}

}  // namespace
}  // namespace mail::search
