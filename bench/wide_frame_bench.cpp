// One frame of the wide window (sync, layout, draw into an offscreen image) with the Inbox at
// 1,000 and at 100,000 messages, and the frame right after one message is marked read: what a
// frame costs must not grow with the mailbox.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "app/launch_scenes.h"
#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "window_frame.h"
#include "app/scenes.h"
#include "engine/sample_mailbox.h"
#include "platform/images/image_store.h"
#include "platform/ui/offscreen.h"
#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace {

using namespace mail;

// The sample state with its Inbox grown to `count` messages: copies of the sample Inbox
// messages, each copy keeping its replies within its own batch, going back a minute apiece,
// one in eight unread.
std::shared_ptr<MailState> wide_state(std::size_t count) {
    auto state = std::make_shared<MailState>(engine::build_sample_state());
    state->image_store = ui::ImageStore::create(
        [](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; });
    std::vector<MailMessage> templates;
    for (const MailMessage* message : state->folder_list(FolderRole::Inbox)) templates.push_back(*message);
    std::size_t inbox = templates.size();
    auto batch_id = [](const std::optional<std::string>& id, std::size_t batch) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        return "<b" + std::to_string(batch) + "." + *id + ">";
    };
    for (std::size_t i = 0; inbox < count; ++i, ++inbox) {
        const std::size_t batch = i / templates.size() + 1;
        MailMessage copy = templates[i % templates.size()];
        copy.message_id = batch_id(copy.message_id, batch);
        copy.in_reply_to = batch_id(copy.in_reply_to, batch);
        copy.id = new_stable_id();
        copy.date = engine::kSampleNow - 24 * 60 - static_cast<std::int64_t>(i);
        copy.seen = i % 8 != 0;
        copy.flagged = i % 50 == 0;
        state->insert_message(std::move(copy));
    }
    return state;
}

struct WideWindow {
    explicit WideWindow(std::size_t count)
        : state(wide_state(count)), app(state, std::nullopt, StorageRoot::none()), canvas(size(), 1) {
        app::register_mail_actions(registry);
        app.attach_replica({&replica, &host, std::nullopt});
        app::apply_scene_preset(app, "wide");
        app.carry_out_commands();
        frame();  // the first frame seeds the replica and starts the search catalogue
        settle();
        frame();
    }
    static ui::Size size() { return bench::wide_window_size(); }
    void frame() { bench::run_frame(app, canvas, theme); }
    // Lets the search thread finish what the last frame handed it, so frames are measured alone.
    void settle() { (void)app.catalogue_mut().wait_for_rebuild(); }

    std::shared_ptr<MailState> state;
    actionfw::ActionRegistry registry;
    actionfw::ActionHost host{registry};
    persist::Document replica = persist::open_in_memory();
    app::MailApp app;
    ui::Theme theme = ui::Theme::dark();
    ui::OffscreenCanvas canvas;
};

WideWindow& window(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<WideWindow>> windows;
    auto& slot = windows[count];
    if (!slot) slot = std::make_unique<WideWindow>(count);
    return *slot;
}

void BM_WideFrame(benchmark::State& s) {
    WideWindow& w = window(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s) w.frame();
}
BENCHMARK(BM_WideFrame)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The frame that follows marking the newest unread Inbox message read (and unread again on the
// next round); marking itself, which records the change, is not part of the frame.
void BM_WideFrameAfterMarkRead(benchmark::State& s) {
    WideWindow& w = window(static_cast<std::size_t>(s.range(0)));
    StableId target;
    for (const MailMessage* message : w.state->folder_list(FolderRole::Inbox))
        if (!message->seen) {
            target = message->id;
            break;
        }
    bool read = false;
    for (auto _ : s) {
        s.PauseTiming();
        w.state->set_read(target, read = !read);
        s.ResumeTiming();
        w.frame();
        s.PauseTiming();
        w.settle();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_WideFrameAfterMarkRead)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Marking read and the frame after it together: what the click costs the window.
void BM_WideMarkReadAndFrame(benchmark::State& s) {
    WideWindow& w = window(static_cast<std::size_t>(s.range(0)));
    const StableId target = w.state->folder_list(FolderRole::Inbox).front()->id;
    bool read = false;
    for (auto _ : s) {
        w.state->set_read(target, read = !read);
        w.frame();
        s.PauseTiming();
        w.settle();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_WideMarkReadAndFrame)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
