// The message list right after messages leave the shown folder: a bulk archive of 10,000 of a
// 100,000-message Inbox, and one message archived. Only the list the next frame asks for is timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mail_state.h"

namespace {

using namespace mail;

constexpr std::size_t kInbox = 100'000;
constexpr std::size_t kMoved = 10'000;

// An Inbox of 100,000 messages, one in four a reply to the one before, with a few equal dates.
struct Inbox {
    MailState state;
    std::vector<StableId> moved;  // every tenth message

    Inbox() {
        for (std::size_t i = 0; i < kInbox; ++i) {
            MailMessage m;
            m.message_id = "<v" + std::to_string(i) + "@bench.example>";
            if (i % 4 == 3) m.in_reply_to = "<v" + std::to_string(i - 1) + "@bench.example>";
            m.id = stable_id_from_message_id(*m.message_id);
            m.subject = "Weekly numbers " + std::to_string(i % 700);
            m.date = static_cast<std::int64_t>(i - i % 3);
            m.folder = FolderRole::Inbox;
            if (i % 10 == 0) moved.push_back(m.id);
            state.mailbox.insert(std::move(m));
        }
        state.visible_list();
    }
    void move_all(FolderRole to) {
        for (const StableId& id : moved) state.mailbox.set_folder(id, to);
    }
};

Inbox& inbox() {
    static Inbox box;
    return box;
}

void BM_VisibleListAfterArchiving10kOf100k(benchmark::State& bench) {
    Inbox& box = inbox();
    for (auto _ : bench) {
        bench.PauseTiming();
        box.move_all(FolderRole::Inbox);
        benchmark::DoNotOptimize(box.state.visible_list().data());
        box.move_all(FolderRole::Archive);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(box.state.visible_list().data());
    }
    box.move_all(FolderRole::Inbox);
}
BENCHMARK(BM_VisibleListAfterArchiving10kOf100k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_VisibleListAfterArchivingOneOf100k(benchmark::State& bench) {
    Inbox& box = inbox();
    const StableId one = box.moved[box.moved.size() / 2];
    bool archived = false;
    for (auto _ : bench) {
        bench.PauseTiming();
        box.state.mailbox.set_folder(one, (archived = !archived) ? FolderRole::Archive : FolderRole::Inbox);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(box.state.visible_list().data());
    }
    box.state.mailbox.set_folder(one, FolderRole::Inbox);
}
BENCHMARK(BM_VisibleListAfterArchivingOneOf100k)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The first list of a session (or after the mailbox was replaced): every folder threaded once.
void BM_VisibleListFirstOf100k(benchmark::State& bench) {
    Inbox& box = inbox();
    for (auto _ : bench) {
        ConversationIndex index;
        benchmark::DoNotOptimize(index.rows(box.state.mailbox, FolderRole::Inbox).data());
    }
}
BENCHMARK(BM_VisibleListFirstOf100k)->Unit(benchmark::kMillisecond);

}  // namespace
