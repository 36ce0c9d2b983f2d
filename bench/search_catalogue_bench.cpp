// The search catalogue at 100,000 messages: what the UI thread spends and what the search thread
// spends when one message changes, when 10,000 messages leave Trash at once, and the first
// hand-over of every message at start (UI-thread time in each refresh, the window drawing in
// between).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "app/mail_search.h"

namespace {

using namespace mail;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;

const char* const kWords[] = {"budget", "roadmap", "invoice", "meeting", "review", "offsite", "release",
                              "spatial", "index", "tile", "glyph", "cache", "travel", "contract",
                              "design", "sync", "build", "failure", "coffee", "lunch", "agenda"};

// Bodies of about 200 to 2,000 characters with a vocabulary that keeps growing (numbered words),
// one message in ten archived and one in ten in Trash.
std::vector<MailMessage> make_messages(int count) {
    std::mt19937 random(42);
    auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
    std::vector<MailMessage> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        MailMessage m;
        m.id = new_stable_id();
        m.subject = word() + " " + word() + " " + std::to_string(i % 97);
        m.from = MailAddress{"person" + std::to_string(i % 500) + "@example" + std::to_string(i % 7) + ".com",
                             "Person " + std::to_string(i % 500)};
        const int body_words = 30 + static_cast<int>(random() % 300);
        for (int w = 0; w < body_words; ++w) {
            m.body += w % 7 == 3 ? "ref" + std::to_string(random() % 200'000) : word();
            m.body += w % 12 == 11 ? "\n" : " ";
        }
        m.date = i;
        m.folder = i % 10 == 0 ? FolderRole::Archive : i % 10 == 5 ? FolderRole::Trash : FolderRole::Inbox;
        out.push_back(std::move(m));
    }
    return out;
}

Mailbox make_mailbox(int count) {
    Mailbox mailbox;
    for (MailMessage& m : make_messages(count)) mailbox.insert(std::move(m));
    return mailbox;
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first hand-over at start, refreshed as frames would refresh it (a millisecond apart) until
// the catalogue holds everything. The counters: the UI thread's time in all refreshes, the
// longest refresh, the refreshes it took, and the time until the catalogue was complete.
void BM_CatalogueFirstCollection(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(static_cast<int>(state.range(0)));
    double ui = 0, longest = 0, refreshes = 0, until_complete = 0;
    for (auto _ : state) {
        auto catalogue = std::make_unique<app::MailCatalogue>();
        const auto started = Clock::now();
        do {
            const auto refresh_start = Clock::now();
            benchmark::DoNotOptimize(catalogue->refresh(mailbox));
            const double took = ms_since(refresh_start);
            ui += took;
            longest = std::max(longest, took);
            ++refreshes;
            if (!catalogue->rebuilding()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (catalogue->built_revision() != mailbox.revision() || catalogue->rebuilding());
        until_complete += ms_since(started);
        state.PauseTiming();  // not the teardown
        catalogue.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ui_total_ms"] = ui / n;
    state.counters["ui_longest_ms"] = longest;
    state.counters["refreshes"] = refreshes / n;
    state.counters["complete_after_ms"] = until_complete / n;
}
BENCHMARK(BM_CatalogueFirstCollection)->Arg(kMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The refresh in the frame after 10,000 messages leave Trash at once (the time), and the CPU
// the search thread then spends on them (search_cpu_ms).
void BM_RefreshAfter10kLeaveTrash(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(kMessages);
    std::vector<StableId> trashed;
    for (const MailMessage* m : mailbox.ordered_messages())
        if (m->folder == FolderRole::Trash && trashed.size() < 10'000) trashed.push_back(m->id);
    app::MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    double search_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const StableId& id : trashed) mailbox.set_folder(id, FolderRole::Archive);
        state.ResumeTiming();
        benchmark::DoNotOptimize(catalogue.refresh(mailbox));
        state.PauseTiming();
        const double cpu = process_cpu_ms();
        (void)catalogue.wait_for_rebuild();
        search_cpu += process_cpu_ms() - cpu;
        for (const StableId& id : trashed) mailbox.set_folder(id, FolderRole::Trash);
        (void)catalogue.refresh(mailbox);
        (void)catalogue.wait_for_rebuild();
        state.ResumeTiming();
    }
    state.counters["search_cpu_ms"] = search_cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefreshAfter10kLeaveTrash)->Unit(benchmark::kMillisecond)->Iterations(5);

// The CPU the search thread spends on one message whose text changed (measured as the process's
// CPU while the UI thread only waits for it).
void BM_SearchThreadOneTextChange(benchmark::State& state) {
    Mailbox mailbox = make_mailbox(kMessages);
    app::MailCatalogue catalogue;
    (void)catalogue.refresh(mailbox);
    (void)catalogue.wait_for_rebuild();
    const StableId id = mailbox.ordered_messages()[1]->id;
    int edits = 0;
    for (auto _ : state) {
        mailbox.update(id, [&](MailMessage& m) { m.body = "edited " + std::to_string(++edits) + " " + m.body; });
        const double cpu = process_cpu_ms();
        (void)catalogue.refresh(mailbox);
        (void)catalogue.wait_for_rebuild();
        state.SetIterationTime((process_cpu_ms() - cpu) / 1e3);
    }
}
BENCHMARK(BM_SearchThreadOneTextChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// MailApp::sync right after one local change at 100,000 messages: marking read (0), deleting
// into Trash and restoring (1), saving a draft's text again (2). The time is the sync alone;
// search_cpu_ms is what the search thread then spends.
struct AppFixture {
    AppFixture() : state(std::make_shared<MailState>()), app(state, std::nullopt, StorageRoot::none()) {
        for (MailMessage& m : make_messages(kMessages)) state->insert_message(std::move(m));
        app::register_mail_actions(registry);
        app.attach_replica({&replica, &host, std::nullopt});
        app.sync({});
        (void)app.catalogue_mut().wait_for_rebuild();
        app.sync({});
        (void)app.catalogue_mut().wait_for_rebuild();
    }
    std::shared_ptr<MailState> state;
    actionfw::ActionRegistry registry;
    actionfw::ActionHost host{registry};
    persist::Document replica = persist::open_in_memory();
    app::MailApp app;
};

void BM_SyncAfterOneLocalCatalogueChange(benchmark::State& s) {
    AppFixture f;
    const MailMessage* first_inbox = nullptr;
    for (const MailMessage* m : f.state->mailbox.ordered_messages())
        if (m->folder == FolderRole::Inbox) {
            first_inbox = m;
            break;
        }
    const StableId id = first_inbox->id;
    bool flip = false;
    double search_cpu = 0;
    for (auto _ : s) {
        s.PauseTiming();
        flip = !flip;
        switch (s.range(0)) {
            case 0: f.state->set_read(id, flip); break;
            case 1: f.state->move_message(id, flip ? FolderRole::Trash : FolderRole::Inbox); break;
            default: {
                MailMessage edited = *f.state->mailbox.find(id);
                edited.body += flip ? " and one more line" : " ";
                f.state->insert_message(std::move(edited));
                break;
            }
        }
        s.ResumeTiming();
        f.app.sync({});
        s.PauseTiming();
        const double cpu = process_cpu_ms();
        (void)f.app.catalogue_mut().wait_for_rebuild();
        search_cpu += process_cpu_ms() - cpu;
        f.app.sync({});
        s.ResumeTiming();
    }
    s.counters["search_cpu_ms"] = search_cpu / static_cast<double>(s.iterations());
}
BENCHMARK(BM_SyncAfterOneLocalCatalogueChange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(10);

}  // namespace
