/*
 * Hosts one pane role over a PaneView picked at construction. Each call builds the view's
 * PaneFrame from the last layout bounds, the layout's text scale, the pane's own copy of the
 * theme, and the pointer held in the shared state. apply_layout only records bounds and scale; the
 * regions are rebuilt separately through rebuild_regions. Drawing, hover labels and presses
 * therefore all read the regions of the last rebuild.
 */
#include "ui/pane.h"

#include "ui/list_view.h"
#include "ui/reader_view.h"
#include "ui/sidebar_view.h"

namespace mail::panes {

namespace {

// Each role gets its own view type; a value outside the three enumerators falls through the switch
// to a null view.
std::unique_ptr<PaneView> make_view(PaneRole role) {
    switch (role) {
        case PaneRole::Sidebar: return std::make_unique<SidebarView>();
        case PaneRole::List: return std::make_unique<ListView>();
        case PaneRole::Reader: return std::make_unique<ReaderView>();
    }
    return nullptr;
}

}  // namespace

// Scans from the back, so where regions overlap, the one laid out last (drawn on top) wins. The
// returned pointer points into regions_ and stays valid until the next layout.
const HitRegion* PaneView::region_at(ui::Point point) const {
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it)
        if (it->rect.contains(point)) return &*it;
    return nullptr;
}

Pane::Pane(std::shared_ptr<MailState> state, PaneRole role, ui::Theme theme)
    : state_(std::move(state)), role_(role), theme_(theme), view_(make_view(role)) {}

std::string_view Pane::widget_type_name() const {
    switch (role_) {
        case PaneRole::Sidebar: return "MailSidebar";
        case PaneRole::List: return "MailList";
        case PaneRole::Reader: return "MailReader";
    }
    return {};
}

std::string_view Pane::test_id() const {
    switch (role_) {
        case PaneRole::Sidebar: return "mail_sidebar";
        case PaneRole::List: return "mail_list";
        case PaneRole::Reader: return "mail_reader";
    }
    return {};
}

// The pointer is copied from the shared state at each call, so hover follows the latest pointer
// position without a new layout.
PaneFrame Pane::frame() const {
    PaneFrame frame;
    frame.rect = bounds_;
    frame.text_scale = text_scale_;
    frame.theme = &theme_;
    frame.pointer = state_->pointer;
    return frame;
}

void Pane::apply_layout(ui::Rect bounds, const ui::LayoutContext& context) {
    bounds_ = bounds;
    text_scale_ = context.text_scale;
}

void Pane::rebuild_regions() { view_->layout(frame(), *state_); }

std::optional<std::string> Pane::hover_label(ui::Point point) const {
    const HitRegion* region = view_->region_at(point);
    if (!region) return std::nullopt;
    return view_->label(*region, *state_);
}

void Pane::draw(ui::Painter& painter, const ui::Theme&) { view_->draw(painter, frame(), *state_); }

// The view sees every event first, presses included, so it can arm a gesture. A press over a
// region then goes to press, and the result becomes Handled whatever the view returned.
ui::EventResult Pane::handle_event(const ui::Event& event) {
    const PaneFrame current = frame();
    ui::EventResult result = view_->handle_event(event, current, *state_);
    if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        if (const HitRegion* region = view_->region_at(press->position)) {
            // The press may change the state the regions were laid out from.
            const HitRegion pressed = *region;
            view_->press(pressed, *press, *state_);
            result = ui::EventResult::Handled;
        }
    }
    return result;
}

}  // namespace mail::panes
