// MailApp asks for a redraw whenever what it shows changed, and only the window taking the
// frame settles the request: drawing for another purpose (a screenshot) hides nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mail_app.h"
#include "platform/ui/offscreen.h"

namespace mail::app {
namespace {

TEST(MailAppRedraw, OnlyTheWindowTakingTheFrameSettlesARedraw) {
    MailAccount account;
    account.id = account.config.email = "ada@example.test";
    MailApp app(std::make_shared<MailState>(std::vector{account}, 0, 29'000'000), std::nullopt, StorageRoot::none());
    const ui::LayoutContext context{{1000, 700}, 1};
    auto frame = [&] {
        app.sync(ui::FrameContext{});
        app.build_layout(context);
        app.apply_layout({0, 0, 1000, 700}, context);
    };
    frame();
    ASSERT_TRUE(app.needs_redraw()) << "the first frame";
    app.redraw_taken();
    frame();
    EXPECT_FALSE(app.needs_redraw()) << "a frame in which nothing changed";

    // Each kind of change asks for a redraw.
    const std::function<void()> changes[] = {
        [&] { app.state_mut().select_first(); },                                  // a state operation
        [&] { app.handle_event(ui::PointerMove{{10, 10}, {}}); },                 // hover
        [&] { app.request_snap(MailApp::ShellSnap::OpenDrawer); },                // a snap to make
        [&] { app.set_setup_open(true); },                                        // an overlay
        [&] { app.perform_semantic_action({"nothing.answers"}); },                // an action
    };
    ui::ensure_gui_application();
    const auto png = std::filesystem::temp_directory_path() / ("redraw-" + std::to_string(::getpid()) + ".png");
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        SCOPED_TRACE(k);
        changes[k]();
        frame();
        EXPECT_TRUE(app.needs_redraw());
        ASSERT_TRUE(ui::render_png({1000, 700}, 1, [&](ui::Painter& p) { app.draw(p, ui::Theme::dark()); }, png).ok());
        EXPECT_TRUE(app.needs_redraw()) << "drawing settled nothing";
        app.redraw_taken();
        EXPECT_FALSE(app.needs_redraw());
    }
    std::filesystem::remove(png);
}

}  // namespace
}  // namespace mail::app
