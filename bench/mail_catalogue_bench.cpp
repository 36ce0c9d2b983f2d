// The mailbox's search catalogue: a full rebuild from the mailbox (what sync does after a change)
// and a query against it, at 10,000 and 100,000 messages.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "app/mail_search.h"

namespace {

using namespace mail;

// Subjects and bodies are drawn only from these words, so the queries below always find matches.
const char* const kWords[] = {"budget",  "roadmap", "invoice", "meeting", "review",  "offsite", "release",
                              "spatial", "index",   "tile",    "glyph",   "cache",   "travel",  "contract",
                              "design",  "sync",    "build",   "failure", "coffee",  "lunch",   "agenda"};

Mailbox make_mailbox(int count) {
    // A fixed seed makes every run, and each Arg size, build the same mailbox for a given count.
    std::mt19937 random(42);
    auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
    Mailbox mailbox;
    for (int i = 0; i < count; ++i) {
        MailMessage m;
        m.id = new_stable_id();
        m.subject = word() + " " + word() + " " + std::to_string(i % 97);
        // 500 senders spread over 7 domains, so queries such as "person42" and "example3" match
        // many messages.
        m.from = MailAddress{"person" + std::to_string(i % 500) + "@example" + std::to_string(i % 7) + ".com",
                             "Person " + std::to_string(i % 500)};
        const int body_words = 30 + static_cast<int>(random() % 300);  // about 200 to 2,000 characters
        // A newline ends every twelfth word, so bodies span several lines.
        for (int w = 0; w < body_words; ++w) m.body += word() + (w % 12 == 11 ? "\n" : " ");
        m.date = i;
        // One in ten goes to Archive; the rest stay in the Inbox.
        m.folder = i % 10 == 0 ? FolderRole::Archive : FolderRole::Inbox;
        mailbox.insert(std::move(m));
    }
    return mailbox;
}

// The first build: every entry collected and indexed.
void BM_CatalogueRebuild(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh catalogue each iteration, so every timed refresh is a first build rather than an
        // update.
        auto catalogue = std::make_unique<app::MailCatalogue>();
        benchmark::DoNotOptimize(catalogue->refresh(mailbox));
        // Waiting here puts the indexing work into the measured time, not just the hand-over.
        benchmark::DoNotOptimize(catalogue->wait_for_rebuild());
        state.PauseTiming();  // not the teardown
        catalogue.reset();
        state.ResumeTiming();
    }
    // Items are messages, so the rate reads as messages indexed per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CatalogueRebuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the UI thread spends handing over one moved message (the search thread indexes it later).
void BM_CatalogueRefreshAfterOneMove(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    app::MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    const StableId moving = mailbox.ordered_messages().front()->id;
    bool archived = false;
    for (auto _ : state) {
        // The same message flips between Archive and Inbox, so every refresh sees exactly one
        // change.
        mailbox.set_folder(moving, (archived = !archived) ? FolderRole::Archive : FolderRole::Inbox);
        benchmark::DoNotOptimize(catalogue.refresh(mailbox));
        state.PauseTiming();
        (void)catalogue.wait_for_rebuild();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CatalogueRefreshAfterOneMove)->Arg(100'000)->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_CatalogueQuery(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    app::MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    // These mix a subject word, a sender, a partial word ("spat" from "spatial"), two words
    // together and a domain.
    const char* queries[] = {"roadmap", "person42", "spat", "glyph cache", "example3"};
    std::size_t i = 0;
    // The index cycles through the five queries in turn, so one timing covers all of them.
    for (auto _ : state) benchmark::DoNotOptimize(catalogue.query_page(queries[i++ % std::size(queries)], "", 50, 50));
}
BENCHMARK(BM_CatalogueQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_SyncWithoutChange(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    app::MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    // The mailbox never changes here, so this times a refresh that finds nothing to do.
    for (auto _ : state) benchmark::DoNotOptimize(catalogue.refresh(mailbox));
}

// What the UI thread itself spends on a rebuild: collecting the entries (the index is built on
// the search thread).
void BM_CatalogueEntries(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(app::catalogue_entries(mailbox));
}
BENCHMARK(BM_CatalogueEntries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// No Unit is given, so results are in the library's default nanoseconds.
BENCHMARK(BM_SyncWithoutChange)->Arg(100'000);

}  // namespace
