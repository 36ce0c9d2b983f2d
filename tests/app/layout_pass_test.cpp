// The layout pass of the window: the compact-mode flags it publishes to the shared state at
// the sizes where they change, and snaps made within the pass that follows their request.
#include <gtest/gtest.h>

#include "app/mail_app.h"
#include "app/scenes.h"

namespace mail::app {
namespace {

std::unique_ptr<MailApp> make_app() {
    MailAccount account;
    account.id = account.config.email = "ada@example.test";
    return std::make_unique<MailApp>(std::make_shared<MailState>(std::vector{account}, 0, 29'000'000), std::nullopt,
                                     StorageRoot::none());
}

void layout(MailApp& app, float width, float text_scale = 1, float height = 800) {
    const ui::LayoutContext context{{width, height}, text_scale};
    app.build_layout(context);
    app.apply_layout({0, 0, width, height}, context);
}

TEST(LayoutPass, TheWindowIsCompactBelowTheCollapseWidthScaledByTheTextSize) {
    struct Case {
        float width;
        float text_scale;
        bool compact;
    };
    const Case cases[] = {
        {859, 1, true},     {860, 1, false},    {1289, 1.5f, true}, {1290, 1.5f, false},
        // Smaller text never makes the window count as wider than it is.
        {859, 0.8f, true},  {860, 0.8f, false}, {1719, 2, true},    {1720, 2, false},
    };
    auto app = make_app();
    for (const Case& c : cases) {
        layout(*app, c.width, c.text_scale);
        const ShellLayout& flags = app->state().layout;
        EXPECT_EQ(flags.compact, c.compact) << c.width << " wide at text scale " << c.text_scale;
        // A wide window shows the sidebar beside the list; a compact one only as the drawer.
        EXPECT_EQ(flags.sidebar_open, !c.compact) << c.width << " at " << c.text_scale;
        EXPECT_FALSE(flags.detail_open);
        EXPECT_EQ(flags.drawer_button.has_value(), c.compact) << "the compact list has the drawer button";
    }
}

TEST(LayoutPass, NarrowScenesPublishTheViewTheirSnapAskedFor) {
    struct Case {
        const char* scene;
        bool detail_open;
        bool sidebar_open;
        bool drawer_button;
    };
    const Case cases[] = {
        {"narrow", false, false, true},
        {"narrow_detail", true, false, false},
        {"narrow_drawer", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        launch::WidgetBox root = build_scene(launch::LaunchContext{c.scene});
        auto& app = static_cast<MailApp&>(*root);
        layout(app, 560, 1, 860);
        const ShellLayout& flags = app.state().layout;
        EXPECT_TRUE(flags.compact);
        EXPECT_EQ(flags.detail_open, c.detail_open);
        EXPECT_EQ(flags.sidebar_open, c.sidebar_open);
        EXPECT_EQ(flags.drawer_button.has_value(), c.drawer_button);
        const std::string view = c.detail_open ? "reading pane" : c.sidebar_open ? "folder drawer" : "message list";
        EXPECT_EQ(app.accessibility().description, "Current view: " + view);
    }
}

TEST(LayoutPass, ASnapIsMadeByTheNextPassAndWhatItPublishesFollowsTheSnap) {
    auto app = make_app();
    layout(*app, 560);
    ASSERT_TRUE(app->state().layout.drawer_button) << "the compact list";

    // Opening a message in a compact window: the pane queues the command, MailApp carries it out.
    app->state_mut().commands.push_back(command::ShowReadingPane{});
    app->carry_out_commands();
    EXPECT_FALSE(app->state().layout.detail_open) << "nothing moves before the layout pass";
    EXPECT_FALSE(app->shell().detail_open());
    EXPECT_TRUE(app->needs_redraw());

    layout(*app, 560);
    EXPECT_TRUE(app->state().layout.detail_open);
    EXPECT_FALSE(app->state().layout.drawer_button) << "the flags were taken after the snap, not before";

    // Several requests in one batch are made in their order: the drawer opens, then a message.
    app->request_snap(MailApp::ShellSnap::List);
    app->request_snap(MailApp::ShellSnap::OpenDrawer);
    app->request_snap(MailApp::ShellSnap::CloseDrawer);
    app->request_snap(MailApp::ShellSnap::Detail);
    layout(*app, 560);
    EXPECT_TRUE(app->state().layout.detail_open);
    EXPECT_FALSE(app->state().layout.sidebar_open);

    // A snap asked for in a wide window that the same pass finds compact is made as a compact one.
    auto widened = make_app();
    layout(*widened, 1280);
    widened->request_snap(MailApp::ShellSnap::OpenDrawer);
    layout(*widened, 700);
    EXPECT_TRUE(widened->state().layout.compact);
    EXPECT_TRUE(widened->state().layout.sidebar_open) << "the drawer is open over the list";
}

}  // namespace
}  // namespace mail::app
