#pragma once
// A web page inside a widget's rectangle. The page itself lives in a `WebViewEngine`, which the
// view drives with commands (content-blocking rules, navigation, the viewport) and whose events
// it drains once per frame. `TestEngine` renders nothing and records what it was told, so the
// program runs, and can be tested, without a browser engine.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"

namespace mail::ui {

class Painter;

namespace web {

// Content-blocking rules as a JSON list of {"trigger": …, "action": …} objects; they apply to
// the loads of every navigation that follows.
struct SetContentRules {
    std::string json;
    friend bool operator==(const SetContentRules&, const SetContentRules&) = default;
};
struct Navigate {
    std::string url;
    friend bool operator==(const Navigate&, const Navigate&) = default;
};
// Where the page is shown, in window layout units, and its zoom.
struct SetViewport {
    Rect rect;
    float scale = 1;
    friend bool operator==(const SetViewport&, const SetViewport&) = default;
};
// The page is no longer on screen; it stays loaded.
struct Hide {
    friend bool operator==(const Hide&, const Hide&) = default;
};
// Input that fell inside the viewport, in window coordinates.
struct Input {
    Event event;
};

}  // namespace web

using WebCommand = std::variant<web::SetContentRules, web::Navigate, web::SetViewport, web::Hide, web::Input>;

namespace web {

struct LoadFinished {
    std::string url;
};
// The user followed a link; the page does not navigate by itself.
struct LinkActivated {
    std::string url;
};
// The page animates or changed and wants to be drawn again.
struct FrameRequested {};

}  // namespace web

using WebEvent = std::variant<web::LoadFinished, web::LinkActivated, web::FrameRequested>;

class WebViewEngine {
public:
    virtual ~WebViewEngine() = default;
    virtual void send(WebCommand command) = 0;
    // Everything that happened since the last call, oldest first.
    virtual std::vector<WebEvent> drain_events() = 0;
    // Whether the engine paints pages at all; one that does not leaves the caller to show the
    // content some other way.
    virtual bool renders() const = 0;
    // Paints the page into the viewport last sent.
    virtual void draw(Painter& painter) const = 0;
};

// Renders nothing; keeps every command in the order it came, and hands out the events a test
// queued for it.
class TestEngine : public WebViewEngine {
public:
    static std::shared_ptr<TestEngine> create() { return std::make_shared<TestEngine>(); }

    void send(WebCommand command) override { commands_.push_back(std::move(command)); }
    std::vector<WebEvent> drain_events() override { return std::exchange(events_, {}); }
    bool renders() const override { return false; }
    void draw(Painter&) const override {}

    const std::vector<WebCommand>& commands() const { return commands_; }
    // How many commands of one kind arrived (navigations, rule changes, …).
    template <typename Command>
    std::size_t count() const {
        std::size_t n = 0;
        for (const WebCommand& command : commands_) n += std::holds_alternative<Command>(command) ? 1 : 0;
        return n;
    }
    void push_event(WebEvent event) { events_.push_back(std::move(event)); }

private:
    std::vector<WebCommand> commands_;
    std::vector<WebEvent> events_;
};

class WebView {
public:
    explicit WebView(std::shared_ptr<WebViewEngine> engine);
    WebView& with_test_id(std::string id);

    const std::string& test_id() const { return test_id_; }
    bool renders() const { return engine_->renders(); }
    const WebViewEngine& engine() const { return *engine_; }

    // Rules first, then the page they are meant for.
    void set_content_rules(std::string json);
    void navigate(std::string url);
    // Sent on a change only: relaying out the same rectangle costs the engine nothing.
    void set_viewport(Rect rect, float scale = 1);
    // Off screen until the next `set_viewport`.
    void hide();
    bool shown() const { return viewport_.has_value(); }
    std::optional<Rect> viewport() const { return viewport_; }

    // Paints the page where it is shown, clipped to the viewport; nothing while hidden.
    void draw(Painter& painter) const;
    // Pointer and wheel input inside the shown viewport goes to the page.
    EventResult handle_event(const Event& event);
    // Takes the engine's events; frame requests are kept for `needs_animation_frame`, the
    // others are handed to the caller.
    std::vector<WebEvent> drain_events();
    // True from a frame request until the next drain.
    bool needs_animation_frame() const { return frame_requested_; }

private:
    std::shared_ptr<WebViewEngine> engine_;
    std::string test_id_;
    std::optional<Rect> viewport_;
    float scale_ = 1;
    bool frame_requested_ = false;
};

}  // namespace mail::ui
