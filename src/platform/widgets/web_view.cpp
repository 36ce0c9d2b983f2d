/*
 * Forwards commands to a shared web engine as messages and keeps only the viewport, scale and test
 * id on this side. The cached viewport removes repeated identical SetViewport sends, and its
 * absence after hide() turns off both drawing and input. drain_events splits frame requests out of
 * the engine's events into a flag and passes the rest on.
 */
#include "platform/ui/web_view.h"

#include "platform/ui/painter.h"

namespace mail::ui {

WebView::WebView(std::shared_ptr<WebViewEngine> engine) : engine_(std::move(engine)) {}

WebView& WebView::with_test_id(std::string id) {
    test_id_ = std::move(id);
    return *this;
}

void WebView::set_content_rules(std::string json) { engine_->send(web::SetContentRules{std::move(json)}); }

void WebView::navigate(std::string url) { engine_->send(web::Navigate{std::move(url)}); }

void WebView::set_viewport(Rect rect, float scale) {
    // Unchanged geometry sends nothing, so calling this on every frame costs no engine traffic.
    if (viewport_ == rect && scale_ == scale) return;
    viewport_ = rect;
    scale_ = scale;
    engine_->send(web::SetViewport{rect, scale});
}

void WebView::hide() {
    // A second hide, or a hide before any viewport was set, sends nothing.
    if (!viewport_) return;
    viewport_.reset();
    engine_->send(web::Hide{});
}

void WebView::draw(Painter& painter) const {
    // The clip keeps the engine's drawing inside the viewport.
    if (!viewport_ || viewport_->is_empty() || !engine_->renders()) return;
    painter.push_clip(*viewport_);
    engine_->draw(painter);
    painter.pop_clip();
}

EventResult WebView::handle_event(const Event& event) {
    if (!viewport_) return EventResult::Ignored;
    const Point* at = event_position(event);
    // Events with no position, and those outside the viewport, go to other handlers.
    if (!at || !viewport_->contains(*at)) return EventResult::Ignored;
    engine_->send(web::Input{event});
    return EventResult::Handled;
}

std::vector<WebEvent> WebView::drain_events() {
    std::vector<WebEvent> events = engine_->drain_events();
    // The flag is reset on every drain, so it reports only on this batch of events.
    frame_requested_ = false;
    std::vector<WebEvent> rest;
    for (WebEvent& event : events) {
        if (std::holds_alternative<web::FrameRequested>(event))
            frame_requested_ = true;
        else
            rest.push_back(std::move(event));
    }
    return rest;
}

}  // namespace mail::ui
