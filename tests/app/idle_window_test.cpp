// The whole application in its real window and event loop: once the start-up work is done, a
// window nobody touches runs no frames, and a touch costs one frame.
#include <gtest/gtest.h>

#include "app/mail_app.h"
#include "app/scenes.h"
#include "platform/launch/window_probe.h"

namespace mail::launch {

void PrintTo(const WindowProbe::Counts& c, std::ostream* out) {
    *out << c.frames << " frames, " << c.wake_ups << " wake-ups, " << c.paints << " paints";
}

namespace {

using namespace std::chrono_literals;

TEST(IdleWindow, TheApplicationRunsNoFramesWhileNothingHappensAndOneForAHover) {
    for (const char* scene : {"wide", "narrow", "firstrun"}) {
        SCOPED_TRACE(scene);
        WindowProbe probe(app::build_scene(LaunchContext{scene}), 1000, 700);
        // The search index is built in the background at start; the window polls until it is.
        ASSERT_TRUE(probe.settle(30s)) << "the start-up work never ended";
        probe.reset_counts();
        probe.run_for(500ms);
        EXPECT_EQ(probe.counts(), (WindowProbe::Counts{0, 0, 0}));

        // A hover is drawn once, then the window sleeps again.
        probe.deliver(ui::PointerMove{{300, 300}, {}});
        probe.run_for(300ms);
        EXPECT_EQ(probe.counts(), (WindowProbe::Counts{1, 1, 1}));
        EXPECT_FALSE(probe.root().needs_redraw()) << "the frame took the redraw";
    }
}

}  // namespace
}  // namespace mail::launch
