// The window driven by the real event loop runs a frame only when something asks for one, and
// paints only when the frame changed what is shown.
#include "platform/launch/window_probe.h"

#include <gtest/gtest.h>

#include <optional>

namespace mail::launch {

// Lets gtest print Counts as frames, wake-ups and paints when an EXPECT_EQ fails. It is declared
// in mail::launch so that argument-dependent lookup finds it.
void PrintTo(const WindowProbe::Counts& c, std::ostream* out) {
    *out << c.frames << " frames, " << c.wake_ups << " wake-ups, " << c.paints << " paints";
}

namespace {

using namespace std::chrono_literals;

// A root that changes what it shows when told to, and counts what the window asks of it.
struct ScriptedRoot : ui::Widget {
    void sync(const ui::FrameContext& frame) override {
        ++syncs;
        // A pending wake-up is cleared by the first frame at or after its time, so the root asks
        // for exactly one wake-up frame.
        if (wake && frame.now >= *wake) wake.reset();
    }
    void draw(ui::Painter&, const ui::Theme&) override { ++draws; }
    // Every event is reported as handled, but it asks for a redraw only while events_change_it is
    // set.
    ui::EventResult handle_event(const ui::Event&) override {
        if (events_change_it) redraw = true;
        return ui::EventResult::Handled;
    }
    bool needs_redraw() const override { return redraw; }
    void redraw_taken() override { redraw = false; }
    std::optional<ui::Instant> next_wake_up() const override { return wake; }
    std::string_view debug_type_name() const override { return "ScriptedRoot"; }

    int syncs = 0;
    int draws = 0;
    bool redraw = false;
    bool events_change_it = true;
    std::optional<ui::Instant> wake;
};

struct Opened {
    ScriptedRoot* root;
    std::unique_ptr<WindowProbe> probe;
};

// Opens a window over a fresh root and lets the first frame settle, within at most 10 s. It then
// zeroes the counts, so each test measures only what it causes itself. The root is moved into the
// probe, and raw is kept to read its counters.
Opened open_idle_window() {
    auto root = std::make_unique<ScriptedRoot>();
    ScriptedRoot* raw = root.get();
    auto probe = std::make_unique<WindowProbe>(std::move(root), 400, 300);
    EXPECT_TRUE(probe->settle(10s));
    EXPECT_GE(raw->draws, 1) << "the first frame is painted";
    probe->reset_counts();
    return {raw, std::move(probe)};
}

TEST(Window, AnIdleWindowRunsNoFramesAndIsNeverWoken) {
    auto [root, probe] = open_idle_window();
    const int syncs = root->syncs;
    probe->run_for(300ms);
    // Counts are {frames, wake-ups, paints}. All zeros means the loop slept for the whole 300 ms.
    EXPECT_EQ(probe->counts(), (WindowProbe::Counts{0, 0, 0}));
    EXPECT_EQ(root->syncs, syncs);
}

TEST(Window, InputRunsOneFrameThatPaintsOnlyWhenSomethingChanged) {
    auto [root, probe] = open_idle_window();
    probe->deliver(ui::PointerMove{{10, 10}, {}});
    probe->run_for(200ms);
    EXPECT_EQ(probe->counts(), (WindowProbe::Counts{1, 1, 1})) << "one frame, at once, painted";

    probe->reset_counts();
    root->events_change_it = false;
    const int draws = root->draws;
    probe->deliver(ui::PointerMove{{20, 20}, {}});
    probe->run_for(200ms);
    // The input still runs a frame, but with no redraw requested nothing is painted.
    EXPECT_EQ(probe->counts(), (WindowProbe::Counts{1, 1, 0})) << "a frame that changed nothing is not painted";
    EXPECT_EQ(root->draws, draws);
}

TEST(Window, AWakeUpTheRootAsksForRunsOneFrameAndThenTheWindowSleeps) {
    auto [root, probe] = open_idle_window();
    root->wake = ui::Clock::now() + 20ms;
    probe->deliver(ui::PointerMove{{10, 10}, {}});  // the window learns of the wake-up at a frame
    probe->run_for(400ms);
    // Two frames and two wake-ups but only one paint. The wake-up frame syncs without a redraw
    // request, because only events set redraw.
    EXPECT_EQ(probe->counts(), (WindowProbe::Counts{2, 2, 1})) << "the input's frame, then the wake-up's";
    EXPECT_FALSE(root->wake);
}

TEST(Window, ANewSizeIsPaintedEvenWhenTheRootAsksForNothing) {
    auto [root, probe] = open_idle_window();
    root->events_change_it = false;
    // With events_change_it off, the resize alone must cause a frame and at least one paint.
    probe->resize(500, 300);
    probe->run_for(200ms);
    EXPECT_EQ(probe->counts().frames, 1);
    EXPECT_GE(probe->counts().paints, 1);
}

}  // namespace
}  // namespace mail::launch
