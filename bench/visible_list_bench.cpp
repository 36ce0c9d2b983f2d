// The message list is asked for on every frame; it must be computed once per mailbox change,
// not once per draw.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "core/mail_state.h"

namespace {

using namespace mail;

// A mailbox of n messages in three folders, about a quarter of them replies to the one before.
MailState& state_with(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<MailState>> states;
    auto& slot = states[n];
    if (slot) return *slot;
    slot = std::make_unique<MailState>();
    for (std::size_t i = 0; i < n; ++i) {
        MailMessage m;
        m.message_id = "<m" + std::to_string(i) + "@bench.example>";
        if (i % 4 == 3) m.in_reply_to = "<m" + std::to_string(i - 1) + "@bench.example>";
        m.id = stable_id_from_message_id(*m.message_id);
        m.subject = "Status report number " + std::to_string(i % 500);
        m.from.address = "sender" + std::to_string(i % 97) + "@example.com";
        m.body = "Hello, here is the weekly status with a few lines of text to search through.";
        m.date = static_cast<std::int64_t>(i * 7 % 100000);
        m.folder = i % 10 < 8 ? FolderRole::Inbox : (i % 10 == 8 ? FolderRole::Archive : FolderRole::Trash);
        slot->mailbox.insert(std::move(m));
    }
    return *slot;
}

// Every iteration follows a read change, which the list does not depend on.
void BM_VisibleListAfterChange(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query.clear();
    const StableId first = state.mailbox.order().front();
    bool seen = false;
    for (auto _ : bench) {
        seen = !seen;
        state.mailbox.set_seen(first, seen);
        benchmark::DoNotOptimize(state.visible_list().data());
    }
}

// Repeated queries within one revision, as the panes make them while drawing a frame.
void BM_VisibleListRepeated(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query.clear();
    state.visible_list();
    for (auto _ : bench) benchmark::DoNotOptimize(state.visible_list().data());
}

// Search mode after a change: bounded by the scan and result limits, whatever the mailbox size.
void BM_VisibleListSearchAfterChange(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query = "sender4";
    const StableId first = state.mailbox.order().front();
    bool seen = false;
    for (auto _ : bench) {
        seen = !seen;
        state.mailbox.set_seen(first, seen);
        benchmark::DoNotOptimize(state.visible_list().data());
    }
    state.search_query.clear();
}

BENCHMARK(BM_VisibleListAfterChange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleListRepeated)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_VisibleListSearchAfterChange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A message arriving in the shown folder changes its conversations: what the next frame pays.
void BM_VisibleListAfterArrival(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query.clear();
    const StableId moving = state.mailbox.order().front();
    bool inbox = false;
    for (auto _ : bench) {
        inbox = !inbox;
        state.mailbox.set_folder(moving, inbox ? FolderRole::Inbox : FolderRole::Archive);
        benchmark::DoNotOptimize(state.visible_list().data());
    }
}
BENCHMARK(BM_VisibleListAfterArrival)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The drawer asks for the unread count of every folder on every frame.
void BM_UnreadCountsOfEveryFolder(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    const StableId first = state.mailbox.order().front();
    bool seen = false;
    for (auto _ : bench) {
        state.mailbox.set_seen(first, seen = !seen);
        std::size_t total = 0;
        for (FolderRole role : kFolderRoles) total += state.unread_count(role);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_UnreadCountsOfEveryFolder)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);

// The reading pane's conversation after a change elsewhere in the mailbox.
void BM_ReaderConversationAfterArrival(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.selected = state.mailbox.order().back();
    const StableId moving = state.mailbox.order().front();
    bool inbox = false;
    for (auto _ : bench) {
        inbox = !inbox;
        state.mailbox.set_folder(moving, inbox ? FolderRole::Inbox : FolderRole::Archive);
        benchmark::DoNotOptimize(state.reader_conversation());
    }
}
BENCHMARK(BM_ReaderConversationAfterArrival)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// An arrow key while the selection is a newer member of a conversation the list shows by its
// oldest: the selection's row is found through the conversations.
void BM_MoveSelectionFromAConversationMember(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query.clear();
    state.folder = FolderRole::Inbox;
    StableId member;
    for (const MailMessage* message : state.mailbox.ordered_messages())
        if (message->in_reply_to && message->folder == FolderRole::Inbox) {
            member = message->id;
            break;
        }
    for (auto _ : bench) {
        state.selected = member;
        state.move_selection(1);
        benchmark::DoNotOptimize(state.selected);
    }
}
BENCHMARK(BM_MoveSelectionFromAConversationMember)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The Starred view depends on stars: starring one message recomputes it.
void BM_StarredListAfterStar(benchmark::State& bench) {
    MailState& state = state_with(static_cast<std::size_t>(bench.range(0)));
    state.search_query.clear();
    state.folder = FolderRole::Starred;
    const StableId first = state.mailbox.order().front();
    bool flagged = false;
    for (auto _ : bench) {
        state.mailbox.set_flagged(first, flagged = !flagged);
        benchmark::DoNotOptimize(state.visible_list().data());
    }
    state.folder = FolderRole::Inbox;
}
BENCHMARK(BM_StarredListAfterStar)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
