// Bulk selection in a 100,000-message Inbox: select-all, a bulk archive, mark read and purge of
// 10,000 messages (each its one durable write and the server work handed to the engine) and the
// frames that follow while the engine answers. The engine here answers every request at once, so the frames
// see the answers arrive as fast as they can.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/launch_scenes.h"
#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "window_frame.h"
#include "engine/replica_schema.h"
#include "engine/sample_mailbox.h"
#include "platform/images/image_store.h"
#include "platform/ui/offscreen.h"
#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace {

using namespace mail;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMailbox = 100'000;
constexpr std::size_t kArchived = 10'000;

// Does nothing with a request; the worker's Finished after it is the answer (a second
// Finished from here would reach the application as 10,000 unmatched events).
class AnswersAtOnce : public engine::MailBackend {
public:
    void handle(EngineRequest, const Sender<EngineEvent>&) override {}
};

// The sample state with its Inbox grown to `count` messages, one in eight unread.
std::shared_ptr<MailState> large_state(std::size_t count) {
    auto state = std::make_shared<MailState>(engine::build_sample_state());
    state->image_store = ui::ImageStore::create(
        [](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; });
    std::vector<MailMessage> templates;
    for (const MailMessage* message : state->folder_list(FolderRole::Inbox)) templates.push_back(*message);
    for (std::size_t i = 0, inbox = templates.size(); inbox < count; ++i, ++inbox) {
        MailMessage copy = templates[i % templates.size()];
        copy.message_id = "<bulk-" + std::to_string(i) + "@example.test>";
        copy.in_reply_to.reset();
        copy.id = new_stable_id();
        copy.date = engine::kSampleNow - 24 * 60 - static_cast<std::int64_t>(i);
        copy.seen = i % 8 != 0;
        state->insert_message(std::move(copy));
    }
    return state;
}

struct Window {
    Window()
        : dir(std::filesystem::temp_directory_path() / ("bulk-select-bench-" + std::to_string(::getpid()))),
          replica(open_replica(dir)),
          state(large_state(kMailbox)),
          app(state, engine::start_engine_with(std::make_unique<AnswersAtOnce>()), StorageRoot::none()),
          canvas(size(), 1) {
        app::register_mail_actions(registry);
        app.attach_replica({&replica, &host, std::nullopt});
        frame();  // seeds the replica, connects and refreshes
        settle();
        for (const VisibleRow& row : state->visible_list()) {
            if (chosen.size() == kArchived) break;
            chosen.push_back(row.id);
        }
    }
    ~Window() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static persist::Document open_replica(const std::filesystem::path& dir) {
        std::filesystem::remove_all(dir);
        auto opened = persist::open(dir / "document.sqlite3");
        if (!opened.ok()) std::abort();
        return std::move(*opened);
    }
    static ui::Size size() { return bench::wide_window_size(); }
    void frame() { bench::run_frame(app, canvas, theme); }
    // Frames until the engine has answered everything and the search index is rebuilt; the
    // longest of them in milliseconds.
    double settle() {
        double longest = 0;
        while (!app.pending().empty()) {
            const auto start = Clock::now();
            frame();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        (void)app.catalogue_mut().wait_for_rebuild();
        return longest;
    }
    // The selection as the window shows it before anything is pressed.
    void choose() {
        state->bulk_mode = true;
        state->bulk_selection = chosen;
        state->changed = true;
        frame();
    }
    // Sends the chosen messages back out of Archive, so the next archive moves all of them.
    void restore() {
        choose();
        state->bulk_trash();
        app.carry_out_commands();
        settle();
        frame();
    }
    void archive() {
        state->bulk_archive();
        app.carry_out_commands();
    }
    // Fills Trash with a fresh batch the document already knows, as a refresh leaves it, and
    // shows it selected.
    void fill_trash() {
        std::vector<MailMessage> batch;
        batch.reserve(kArchived);
        for (std::size_t i = 0; i < kArchived; ++i) {
            MailMessage copy = *state->mailbox.find(chosen[i]);
            copy.id = new_stable_id();
            copy.message_id = "<trash-" + std::to_string(++trashed) + "@example.test>";
            copy.folder = FolderRole::Trash;
            batch.push_back(copy);
        }
        if (!engine::seed_messages(replica, batch).ok()) std::abort();
        std::vector<StableId> ids;
        ids.reserve(batch.size());
        for (MailMessage& message : batch) {
            ids.push_back(message.id);
            state->insert_message(std::move(message));
        }
        state->select_folder(FolderRole::Trash);
        frame();
        settle();
        state->bulk_mode = true;
        state->bulk_selection = std::move(ids);
        state->changed = true;
        frame();
    }
    // Longest frame in milliseconds until every request is answered, and how many there were.
    std::pair<double, double> later_frames() {
        double longest = 0, frames = 0;
        while (!app.pending().empty()) {
            const auto frame_start = Clock::now();
            frame();
            ++frames;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
        }
        (void)app.catalogue_mut().wait_for_rebuild();
        return {longest, frames};
    }

    std::filesystem::path dir;
    persist::Document replica;
    std::shared_ptr<MailState> state;
    actionfw::ActionRegistry registry;
    actionfw::ActionHost host{registry};
    app::MailApp app;
    ui::Theme theme = ui::Theme::dark();
    ui::OffscreenCanvas canvas;
    std::vector<StableId> chosen;
    std::size_t trashed = 0;
};

// The frames after each press until every request is answered, over all iterations.
struct LaterFrames {
    double longest = 0;
    double frames = 0;
    void add(Window& w) {
        const auto [most, count] = w.later_frames();
        longest = std::max(longest, most);
        frames += count;
    }
    void report(benchmark::State& s) const {
        s.counters["later_frames"] = frames / static_cast<double>(s.iterations());
        s.counters["longest_later_ms"] = longest;
    }
};

Window& window() {
    static Window w;
    return w;
}

void BM_SelectAll(benchmark::State& s) {
    Window& w = window();
    for (auto _ : s) {
        w.state->select_all_visible();
        s.PauseTiming();
        s.counters["selected"] = static_cast<double>(w.state->bulk_selection.size());
        w.state->toggle_bulk_mode();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

void BM_FrameAfterSelectAll(benchmark::State& s) {
    Window& w = window();
    for (auto _ : s) {
        s.PauseTiming();
        w.state->select_all_visible();
        s.ResumeTiming();
        w.frame();
        s.PauseTiming();
        w.state->toggle_bulk_mode();
        w.frame();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_FrameAfterSelectAll)->Unit(benchmark::kMillisecond);


// The archive itself: the one write of the document, the local moves and the 10,000 requests
// handed to the engine.
void BM_BulkArchive10k(benchmark::State& s) {
    Window& w = window();
    for (auto _ : s) {
        s.PauseTiming();
        w.restore();
        w.choose();
        s.ResumeTiming();
        w.archive();
    }
    w.settle();
}
BENCHMARK(BM_BulkArchive10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Marking the chosen messages read, then unread: one durable write each, and the server
// requests handed to the engine.
void BM_BulkMarkRead10k(benchmark::State& s) {
    Window& w = window();
    bool read = false;
    for (auto _ : s) {
        s.PauseTiming();
        w.choose();
        read = !read;
        s.ResumeTiming();
        if (read) w.state->bulk_mark_read();
        else w.state->bulk_mark_unread();
        w.app.carry_out_commands();
        s.PauseTiming();
        w.settle();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_BulkMarkRead10k)->Unit(benchmark::kMillisecond)->Iterations(6);

// The first frame after the archive, and the longest of the frames until every request is answered.
void BM_FramesAfterBulkArchive10k(benchmark::State& s) {
    Window& w = window();
    LaterFrames later;
    for (auto _ : s) {
        s.PauseTiming();
        w.restore();
        w.choose();
        w.archive();
        s.ResumeTiming();
        w.frame();
        s.PauseTiming();
        later.add(w);
        s.ResumeTiming();
    }
    later.report(s);
}
BENCHMARK(BM_FramesAfterBulkArchive10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first frame after marking the chosen messages read or unread, and the longest later one.
void BM_FramesAfterBulkMarkRead10k(benchmark::State& s) {
    Window& w = window();
    LaterFrames later;
    bool read = false;
    for (auto _ : s) {
        s.PauseTiming();
        w.choose();
        read = !read;
        if (read) w.state->bulk_mark_read();
        else w.state->bulk_mark_unread();
        w.app.carry_out_commands();
        s.ResumeTiming();
        w.frame();
        s.PauseTiming();
        later.add(w);
        s.ResumeTiming();
    }
    later.report(s);
}
BENCHMARK(BM_FramesAfterBulkMarkRead10k)->Unit(benchmark::kMillisecond)->Iterations(6);

// Purging 10,000 selected messages from Trash (the confirmed press): the one durable write, the
// local removal and the server work handed to the engine; then the longest of the first frame
// and of the later ones.
void BM_BulkPurge10k(benchmark::State& s) {
    Window& w = window();
    double first = 0;
    double longest = 0;
    for (auto _ : s) {
        s.PauseTiming();
        w.fill_trash();
        s.ResumeTiming();
        w.state->bulk_purge();
        w.app.carry_out_commands();
        s.PauseTiming();
        const auto frame_start = Clock::now();
        w.frame();
        first = std::max(first, std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
        longest = std::max(longest, w.later_frames().first);
        s.ResumeTiming();
    }
    s.counters["first_frame_ms"] = first;
    s.counters["longest_later_ms"] = longest;
    w.state->select_folder(FolderRole::Inbox);
    w.frame();
}
BENCHMARK(BM_BulkPurge10k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
