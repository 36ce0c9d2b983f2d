/*
 * Tests WebView against TestEngine, which records each command the view sends in order and lets a
 * test queue events for the view to drain. The tests check command order, that viewport and hide
 * commands are sent only on a change, that only pointer input inside a shown viewport reaches the
 * engine, and how frame requests are handled.
 */
#include "platform/ui/web_view.h"

#include <gtest/gtest.h>

namespace mail::ui {
namespace {

struct WebViewTest : ::testing::Test {
    // Each test gets a fresh engine that the view shares, so the command log starts empty.
    std::shared_ptr<TestEngine> engine = TestEngine::create();
    WebView view{engine};
};

TEST_F(WebViewTest, TheTestEngineRendersNothingAndKeepsCommandsInOrder) {
    view.with_test_id("page");
    view.set_content_rules("[]");
    view.navigate("data:text/html;charset=utf-8;base64,");
    EXPECT_EQ(view.test_id(), "page");
    // The test id and renders() are answered by the view itself and add no commands, so exactly
    // two are recorded.
    EXPECT_FALSE(view.renders());
    ASSERT_EQ(engine->commands().size(), 2u);
    EXPECT_EQ(std::get<web::SetContentRules>(engine->commands()[0]).json, "[]");
    EXPECT_EQ(std::get<web::Navigate>(engine->commands()[1]).url, "data:text/html;charset=utf-8;base64,");
}

TEST_F(WebViewTest, TheViewportIsSentOnlyWhenItChangesOrTheViewWasHidden) {
    const Rect area{10, 20, 310, 420};
    view.set_viewport(area);
    view.set_viewport(area);
    // Setting the same viewport twice sends one SetViewport.
    EXPECT_EQ(engine->count<web::SetViewport>(), 1u);
    EXPECT_TRUE(view.shown());

    // Moving the area by 5 units is a change, so a second command goes out.
    view.set_viewport(area.translated(0, 5));
    EXPECT_EQ(engine->count<web::SetViewport>(), 2u);

    view.hide();
    view.hide();
    EXPECT_FALSE(view.shown());
    // A second hide while already hidden sends nothing.
    EXPECT_EQ(engine->count<web::Hide>(), 1u);
    view.set_viewport(area.translated(0, 5));
    // After a hide, the unchanged viewport is sent again, with scale 1.
    EXPECT_EQ(engine->count<web::SetViewport>(), 3u);
    EXPECT_EQ(std::get<web::SetViewport>(engine->commands().back()).scale, 1.0f);
}

TEST_F(WebViewTest, OnlyPointerInputInsideTheShownViewportReachesThePage) {
    PointerPress inside;
    inside.position = {50, 50};
    PointerPress outside;
    outside.position = {5, 5};

    // Before any viewport the view is not shown, so even a press inside the later area is ignored.
    EXPECT_EQ(view.handle_event(inside), EventResult::Ignored);  // not shown yet
    view.set_viewport({10, 10, 100, 100});
    EXPECT_EQ(view.handle_event(outside), EventResult::Ignored);
    // Key presses are not forwarded.
    EXPECT_EQ(view.handle_event(KeyPress{"a", "a", {}, false}), EventResult::Ignored);
    EXPECT_EQ(view.handle_event(inside), EventResult::Handled);
    // Only the press inside the shown viewport became an Input command.
    EXPECT_EQ(engine->count<web::Input>(), 1u);
}

TEST_F(WebViewTest, FrameRequestsLastUntilTheNextDrainAndOtherEventsAreHandedOver) {
    engine->push_event(web::FrameRequested{});
    engine->push_event(web::LinkActivated{"https://example.org/"});
    std::vector<WebEvent> events = view.drain_events();
    // The frame request is not handed over as an event; only the link event is.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<web::LinkActivated>(events[0]).url, "https://example.org/");
    // The frame request sets needs_animation_frame until the next drain.
    EXPECT_TRUE(view.needs_animation_frame());

    EXPECT_TRUE(view.drain_events().empty());
    EXPECT_FALSE(view.needs_animation_frame());
}

}  // namespace
}  // namespace mail::ui
