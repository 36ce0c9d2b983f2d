/*
 * Arranges an optional sidebar, a list and a detail pane either side by side or, when the shell is
 * narrower than its collapse width, one at a time, with the sidebar as a drawer over the list. The
 * shown view follows target_ and drawer_open_. Each change goes through view_will_change, which
 * records the old view so that the next sync starts a 200 ms eased transition that
 * draw_with_presence blends. apply_layout decides compact mode, and layout_panes places the panes
 * and the back and menu buttons that handle_event and accessibility use. A pointer press captures
 * the child it lands on until release; keys go to an open drawer first, otherwise to the shown
 * panes in order.
 */
#include "platform/ui/nav_shell.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/theme.h"

namespace mail::ui {
namespace {

// How long a compact view transition runs, counted from the first sync after the change.
constexpr auto animation_duration = std::chrono::milliseconds(200);
constexpr float drawer_button_inset = 12;
constexpr float drawer_button_size = 36;
constexpr float back_button_width = 94;
constexpr float back_button_height = 32;
constexpr float drawer_min_uncovered = 56;  // of the list stays visible beside an open drawer
// The smallest detail pane the wide layout keeps when the sidebar and list widths are clamped.
constexpr float min_detail_width = 160;

// Cubic ease-out: fast at first, settling at the end; for example t = 0.5 gives 1 - 0.125 = 0.875.
float ease_out(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

// list and detail are dereferenced without null checks throughout, so both must be non-null; only
// the sidebar is optional and checked at each use.
NavShell::NavShell(std::unique_ptr<Widget> list, std::unique_ptr<Widget> detail)
    : list_(std::move(list)), detail_(std::move(detail)) {}

NavShell NavShell::create(std::unique_ptr<Widget> list, std::unique_ptr<Widget> detail) {
    return NavShell(std::move(list), std::move(detail));
}

// Builder form for a temporary shell, so create(...).with_sidebar(...) chains without copies.
NavShell&& NavShell::with_sidebar(std::unique_ptr<Widget> sidebar) && {
    sidebar_ = std::move(sidebar);
    return std::move(*this);
}

// For a named shell; nothing is re-laid out here, so a sidebar set after layout gets its rect at
// the next apply_layout.
NavShell& NavShell::with_sidebar(std::unique_ptr<Widget> sidebar) & {
    sidebar_ = std::move(sidebar);
    return *this;
}

// --- state ----------------------------------------------------------------------------------

NavShell::View NavShell::view() const {
    // Drawer wins over the target only when a sidebar exists; the list stays the target underneath
    // an open drawer.
    if (drawer_open_ && sidebar_) return View::Drawer;
    return target_ == NavTarget::Detail ? View::Detail : View::List;
}

// In the wide layout an existing sidebar is always shown, so it counts as open regardless of
// drawer_open_.
bool NavShell::sidebar_open() const {
    if (!sidebar_) return false;
    return compact_ ? drawer_open_ : true;
}

// Only a compact, laid-out shell that has drawn at least once and has animations enabled records
// the old view; otherwise the change shows at once with no transition.
void NavShell::view_will_change() {
    // Called with the view as it is before a change; the animation starts at the next frame.
    if (!laid_out_ || !drawn_ || !compact_ || !animations_enabled_) return;
    from_view_ = view();
    animation_pending_ = true;
    progress_ = 0;
}

// Going to a target also closes any drawer, so snapping to the current target still acts while the
// drawer is open.
void NavShell::snap(NavTarget target) {
    if (target_ == target && !drawer_open_) return;
    view_will_change();
    target_ = target;
    drawer_open_ = false;
    if (laid_out_) layout_panes();
    redraw_ = true;
}

// Opening the drawer always puts the list underneath it, even from the detail view.
void NavShell::snap_sidebar() {
    if (!sidebar_) return;
    if (drawer_open_ && target_ == NavTarget::List) return;
    view_will_change();
    drawer_open_ = true;
    target_ = NavTarget::List;
    if (laid_out_) layout_panes();
    redraw_ = true;
}

// Closing the drawer keeps the current target, so the list shows again beneath where the drawer
// was.
void NavShell::close_sidebar() {
    if (!drawer_open_) return;
    view_will_change();
    drawer_open_ = false;
    if (laid_out_) layout_panes();
    redraw_ = true;
}

// Shared by the menu button and a semantic action that is neither Expand nor Collapse.
void NavShell::toggle_sidebar() {
    if (drawer_open_) close_sidebar();
    else snap_sidebar();
}

// --- layout ---------------------------------------------------------------------------------

void NavShell::build_layout(const LayoutContext& context) {
    // Hidden children are built too, so any pane can be shown on the next frame without another
    // build pass.
    for_each_child([&](Widget& w) { w.build_layout(context); });
}

void NavShell::apply_layout(Rect bounds, const LayoutContext& context) {
    bounds_ = bounds;
    context_ = context;
    const bool was_compact = compact_;
    // Larger text raises the collapse threshold: at text_scale 1.5 the shell goes compact below
    // 1.5 times collapse_width_. Scales under 1 never lower it, because of the max with 1.
    compact_ = bounds.width() < collapse_width_ * std::max(1.0f, context.text_scale);
    // Crossing between wide and compact cancels any transition and shows the final state at once
    // (progress 1, no from view).
    if (laid_out_ && was_compact != compact_) {
        // A drawer has no meaning in a wide window; it does not come back when narrowed again.
        if (!compact_) drawer_open_ = false;
        from_view_.reset();
        animation_pending_ = false;
        progress_ = 1;
    }
    // Set before layout_panes, so later state changes re-lay out the panes themselves instead of
    // waiting for the window.
    laid_out_ = true;
    layout_panes();
}

void NavShell::layout_panes() {
    const Rect b = bounds_;
    // Both hit targets are cleared first and only the compact branch sets them again, so the wide
    // layout has no back or menu button to hit.
    drawer_button_.reset();
    back_button_.reset();
    auto drawer_button_in = [](Rect pane) {
        return Rect::from_xywh(pane.x0 + drawer_button_inset, pane.y0 + drawer_button_inset, drawer_button_size,
                               drawer_button_size);
    };

    if (!compact_) {
        float x = b.x0;
        // Keep some detail pane even when the collapse width was set below the panes' widths.
        float sidebar_w = sidebar_ ? std::clamp(sidebar_width_, 0.0f, std::max(0.0f, b.width() - min_detail_width)) : 0;
        float list_w = std::clamp(list_width_, 0.0f, std::max(0.0f, b.width() - sidebar_w - min_detail_width));
        sidebar_rect_ = {x, b.y0, x + sidebar_w, b.y1};
        x += sidebar_w;
        list_rect_ = {x, b.y0, x + list_w, b.y1};
        detail_rect_ = {x + list_w, b.y0, b.x1, b.y1};
        sidebar_visible_ = sidebar_ != nullptr;
        list_visible_ = detail_visible_ = true;
    } else {
        // In compact mode the list and detail both fill the shell and only the visibility flags
        // decide which one shows.
        list_rect_ = detail_rect_ = b;
        // The drawer leaves at least 56 units of the list uncovered: with width 280 and
        // sidebar_width_ 240 it becomes 224 wide.
        const float drawer_w = std::max(0.0f, std::min(sidebar_width_, b.width() - drawer_min_uncovered));
        sidebar_rect_ = {b.x0, b.y0, b.x0 + drawer_w, b.y1};
        const View v = view();
        sidebar_visible_ = v == View::Drawer;
        list_visible_ = v != View::Detail;
        detail_visible_ = v == View::Detail;
        // The menu button belongs to the list view, and only when there is a sidebar to open.
        if (list_visible_ && sidebar_) drawer_button_ = drawer_button_in(list_rect_);
        if (detail_visible_) {
            back_button_ = Rect::from_xywh(b.x0 + drawer_button_inset, b.y0 + drawer_button_inset, back_button_width,
                                           back_button_height);
        }
    }
    // Every child is laid out, shown or not, so a pane entering a transition already has a current
    // rect.
    if (sidebar_) sidebar_->apply_layout(sidebar_rect_, context_);
    list_->apply_layout(list_rect_, context_);
    detail_->apply_layout(detail_rect_, context_);
}

// --- children -------------------------------------------------------------------------------

std::vector<Widget*> NavShell::children_mut() {
    // The same order as for_each_child (sidebar, list, detail); take_control_invocation relies on
    // it to decide which child goes first.
    std::vector<Widget*> out;
    if (sidebar_) out.push_back(sidebar_.get());
    out.push_back(list_.get());
    out.push_back(detail_.get());
    return out;
}

void NavShell::for_each_child(const std::function<void(Widget&)>& visit) const {
    if (sidebar_) visit(*sidebar_);
    visit(*list_);
    visit(*detail_);
}

// The panes that get keys and committed text, in that order. An open compact drawer is the only
// one listed, so the list under it gets no keys.
std::vector<Widget*> NavShell::shown_children() {
    std::vector<Widget*> out;
    if (compact_ && drawer_open_ && sidebar_) {
        out.push_back(sidebar_.get());
        return out;
    }
    if (sidebar_visible_ && sidebar_) out.push_back(sidebar_.get());
    if (list_visible_) out.push_back(list_.get());
    if (detail_visible_) out.push_back(detail_.get());
    return out;
}

// In compact mode the whole shell belongs to the shown pane. In drawer view a point outside the
// drawer returns no child, because that backdrop press is handled by handle_event.
Widget* NavShell::child_at(Point p) {
    if (!bounds_.contains(p)) return nullptr;
    if (compact_) {
        switch (view()) {
        case View::Drawer: return sidebar_rect_.contains(p) ? sidebar_.get() : nullptr;
        case View::Detail: return detail_.get();
        case View::List: return list_.get();
        }
    }
    if (sidebar_ && sidebar_visible_ && sidebar_rect_.contains(p)) return sidebar_.get();
    if (list_rect_.contains(p)) return list_.get();
    if (detail_rect_.contains(p)) return detail_.get();
    return nullptr;
}

// --- frames ---------------------------------------------------------------------------------

void NavShell::sync(const FrameContext& context) {
    // Children sync first. On the first frame after a change the transition's start time is taken
    // from this frame, so it starts when it can first be seen, not when the change was asked for.
    for_each_child([&](Widget& w) { w.sync(context); });
    if (animation_pending_) {
        animation_pending_ = false;
        animation_start_ = context.now;
        progress_ = 0;
        redraw_ = true;
    } else if (from_view_) {
        // Progress is elapsed time over 200 ms: 100 ms in gives 0.5. Reaching 1 drops from_view_,
        // which ends the transition and the extra frames.
        const float elapsed = std::chrono::duration<float>(context.now - animation_start_).count();
        progress_ = std::clamp(elapsed / std::chrono::duration<float>(animation_duration).count(), 0.0f, 1.0f);
        redraw_ = true;
        if (progress_ >= 1) from_view_.reset();
    }
}

// Keeps the window sending frames while a transition is pending or running, since sync is what
// advances progress_.
bool NavShell::needs_animation_frame() const {
    if (animation_pending_ || from_view_) return true;
    bool any = false;
    for_each_child([&](Widget& w) { any = any || w.needs_animation_frame(); });
    return any;
}

bool NavShell::needs_idle_sync() const {
    bool any = false;
    for_each_child([&](Widget& w) { any = any || w.needs_idle_sync(); });
    return any;
}

// The earliest wake-up any child asks for; the shell's own transition is driven by animation
// frames instead.
std::optional<Instant> NavShell::next_wake_up() const {
    std::optional<Instant> soonest;
    for_each_child([&](Widget& w) {
        if (auto t = w.next_wake_up(); t && (!soonest || *t < *soonest)) soonest = t;
    });
    return soonest;
}

// A redraw is needed if the shell or any child wants one; redraw_taken clears all of them
// together.
bool NavShell::needs_redraw() const {
    bool any = redraw_;
    for_each_child([&](Widget& w) { any = any || w.needs_redraw(); });
    return any;
}

void NavShell::redraw_taken() {
    redraw_ = false;
    for_each_child([](Widget& w) { w.redraw_taken(); });
}

// --- drawing --------------------------------------------------------------------------------

void NavShell::draw(Painter& painter, const Theme& theme) { draw_with_presence(painter, theme); }

// A pressed control shows Pressed until release. Otherwise it shows Hover when the last known
// pointer position lies inside the control's current rect.
void NavShell::draw_controls(Painter& painter, const Theme& theme, View v) {
    // The control that belongs to a compact view, placed from its pane so that an outgoing
    // view keeps its control while it fades out.
    auto state_for = [&](Rect r, bool pressed) {
        if (pressed) return ButtonState::Pressed;
        return pointer_ && r.contains(*pointer_) ? ButtonState::Hover : ButtonState::Rest;
    };
    if (v == View::Detail) {
        Rect r = Rect::from_xywh(detail_rect_.x0 + drawer_button_inset, detail_rect_.y0 + drawer_button_inset,
                                 back_button_width, back_button_height);
        ButtonContent content(IconName::ChevronLeft, "Back");
        content.with_gap(5);
        Button::paint(painter, theme, r, ButtonKind::Standard, state_for(r, back_button_pressed_), content, 8);
    } else if (sidebar_) {
        Rect r = Rect::from_xywh(list_rect_.x0 + drawer_button_inset, list_rect_.y0 + drawer_button_inset,
                                 drawer_button_size, drawer_button_size);
        ButtonContent content(IconName::Menu);
        content.with_icon_size(18);
        Button::paint(painter, theme, r, ButtonKind::Standard, state_for(r, drawer_button_pressed_), content, 9);
    }
}

// Clipping to the pane keeps a child's drawing inside it while the pane is shifted during a slide.
void NavShell::draw_view(Painter& painter, const Theme& theme, View v) {
    // The pane under a compact view (the list beneath an open drawer) and its control.
    Widget* base = v == View::Detail ? detail_.get() : list_.get();
    Rect r = v == View::Detail ? detail_rect_ : list_rect_;
    painter.push_clip(r);
    base->draw(painter, theme);
    painter.pop_clip();
    draw_controls(painter, theme, v);
}

// drawn_ is set even for an empty rect, which is what allows view_will_change to start transitions
// from then on.
void NavShell::draw_with_presence(Painter& painter, const Theme& theme) {
    drawn_ = true;
    if (bounds_.is_empty()) return;
    const Color border = panel_border(theme);

    // Wide layout: each pane is clipped to its own rect, and the separators are drawn last so they
    // sit on top of the panes.
    if (!compact_) {
        if (sidebar_ && sidebar_visible_) {
            painter.push_clip(sidebar_rect_);
            sidebar_->draw(painter, theme);
            painter.pop_clip();
        }
        painter.push_clip(list_rect_);
        list_->draw(painter, theme);
        painter.pop_clip();
        painter.push_clip(detail_rect_);
        detail_->draw(painter, theme);
        painter.pop_clip();
        // No separator for a sidebar clamped down to zero width.
        if (sidebar_ && sidebar_visible_ && sidebar_rect_.width() > 0) {
            surface::vertical_separator(painter, sidebar_rect_.x1 - 1, bounds_.y0, bounds_.y1, border);
        }
        surface::vertical_separator(painter, list_rect_.x1 - 1, bounds_.y0, bounds_.y1, border);
        return;
    }

    // Without a from view the transition is complete (t = 1), and from equals to, so the code
    // below draws the steady state.
    const View to = view();
    const float t = from_view_ ? ease_out(progress_) : 1.0f;
    const View from = from_view_.value_or(to);
    auto base_of = [](View v) { return v == View::Detail ? View::Detail : View::List; };
    auto drawer_of = [](View v) { return v == View::Drawer ? 1.0f : 0.0f; };

    painter.push_clip(bounds_);
    const View base_from = base_of(from), base_to = base_of(to);
    // A slide happens only when the base pane changes; opening or closing the drawer over the list
    // keeps the base and only animates the drawer.
    if (base_from != base_to && t < 1) {
        // Going deeper slides in from the right; going back from the left.
        // The outgoing pane stays opaque underneath, on the window colour where it has moved
        // aside, so nothing behind the shell shows through.
        const float dir = base_to == View::Detail ? 1.0f : -1.0f;
        painter.fill_rect(bounds_, theme.colors.background);
        // The outgoing pane drifts up to 24 units against the direction of travel.
        painter.push_translation(-dir * t * 24, 0);
        draw_view(painter, theme, base_from);
        painter.pop_translation();
        // The incoming pane fades in and closes a 48-unit gap: at eased t = 0.875 it is 6 units
        // off and 87.5% opaque.
        painter.push_opacity(t);
        painter.push_translation(dir * (1 - t) * 48, 0);
        draw_view(painter, theme, base_to);
        painter.pop_translation();
        painter.pop_opacity();
    } else {
        draw_view(painter, theme, base_to);
    }

    // Drawer presence blends from 0 to 1 (or back) with the same eased t, dimming the backdrop in
    // proportion.
    const float drawer = drawer_of(from) + (drawer_of(to) - drawer_of(from)) * t;
    if (drawer > 0.001f && sidebar_) {
        painter.fill_rect(bounds_, theme.colors.backdrop.faded(drawer));
        // At presence 0 the drawer sits its full width plus 16 units left of its rect, keeping the
        // shadow off screen; at 1 it is in place.
        const float shift = -(1 - drawer) * (sidebar_rect_.width() + 16);
        painter.push_translation(shift, 0);
        painter.draw_shadow(sidebar_rect_, 0, 18, {4, 0}, Color::rgba(0, 0, 0, 0.45f * drawer));
        painter.push_clip(sidebar_rect_);
        sidebar_->draw(painter, theme);
        painter.pop_clip();
        surface::vertical_separator(painter, sidebar_rect_.x1 - 1, sidebar_rect_.y0, sidebar_rect_.y1, border);
        painter.pop_translation();
    }
    painter.pop_clip();
}

// --- input ----------------------------------------------------------------------------------

EventResult NavShell::handle_event(const Event& event) {
    // Every press updates pointer_, which the buttons' hover state reads.
    if (auto* press = std::get_if<PointerPress>(&event)) {
        const Point p = press->position;
        pointer_ = p;
        // While the drawer is open, only the drawer receives presses; the menu and back buttons
        // below it cannot be hit.
        if (compact_ && view() == View::Drawer) {
            if (sidebar_rect_.contains(p)) {
                captured_ = sidebar_.get();
                return sidebar_->handle_event(event);
            }
            if (bounds_.contains(p)) {
                // A press on the backdrop closes the drawer and goes no further.
                close_sidebar();
                return EventResult::Handled;
            }
            return EventResult::Ignored;
        }
        // Only a left press works the shell's own buttons; other buttons go to the child under the
        // pointer.
        if (press->button == PointerButton::Left) {
            if (drawer_button_ && drawer_button_->contains(p)) {
                drawer_button_pressed_ = true;
                toggle_sidebar();
                return EventResult::Handled;
            }
            if (back_button_ && back_button_->contains(p)) {
                back_button_pressed_ = true;
                snap(NavTarget::List);
                return EventResult::Handled;
            }
        }
        // The child that takes the press receives the later moves and the release, even outside
        // its rect.
        Widget* child = child_at(p);
        if (!child) return EventResult::Ignored;
        captured_ = child;
        return child->handle_event(event);
    }
    // A release ending a press on the shell's own button is consumed, and captured_ is left as it
    // was.
    if (auto* release = std::get_if<PointerRelease>(&event)) {
        pointer_ = release->position;
        const bool own = drawer_button_pressed_ || back_button_pressed_;
        drawer_button_pressed_ = back_button_pressed_ = false;
        if (own) return EventResult::Handled;
        Widget* target = captured_ ? captured_ : child_at(release->position);
        captured_ = nullptr;
        return target ? target->handle_event(event) : EventResult::Ignored;
    }
    // Hovering in or out of a shell button needs a redraw, because draw_controls shows hover from
    // pointer_.
    if (auto* move = std::get_if<PointerMove>(&event)) {
        pointer_ = move->position;
        const bool over_control = (drawer_button_ && drawer_button_->contains(move->position)) ||
                                  (back_button_ && back_button_->contains(move->position));
        if (over_control != control_hovered_) {
            control_hovered_ = over_control;
            redraw_ = true;
        }
        if (captured_) return captured_->handle_event(event);
        Widget* child = child_at(move->position);
        // The previous hover child gets a PointerLeave, so only one child at a time thinks it is
        // hovered.
        if (child != hovered_child_) {
            if (hovered_child_) hovered_child_->handle_event(PointerLeave{});
            hovered_child_ = child;
            redraw_ = true;
        }
        return child ? child->handle_event(event) : EventResult::Ignored;
    }
    if (std::holds_alternative<PointerLeave>(event)) {
        pointer_.reset();
        EventResult result = EventResult::Ignored;
        if (hovered_child_) result = hovered_child_->handle_event(event);
        hovered_child_ = nullptr;
        return result;
    }
    // Wheel events follow the pointer position, not the captured child.
    if (auto* wheel = std::get_if<Wheel>(&event)) {
        Widget* child = child_at(wheel->position);
        return child ? child->handle_event(event) : EventResult::Ignored;
    }
    // Scale and window focus changes go to every child, hidden ones included. Losing focus drops
    // capture, so a release that never arrives cannot keep a child captured.
    if (std::holds_alternative<ScaleChanged>(event) || std::holds_alternative<WindowFocus>(event)) {
        for_each_child([&](Widget& w) { w.handle_event(event); });
        if (auto* focus = std::get_if<WindowFocus>(&event); focus && !focus->focused) captured_ = nullptr;
        return EventResult::Ignored;
    }
    // Keys and committed text: an open drawer first, then the shown panes in order.
    if (auto* key = std::get_if<KeyPress>(&event); key && compact_ && view() == View::Drawer) {
        // sidebar_ is non-null here because view() returns Drawer only when a sidebar exists.
        if (sidebar_->handle_event(event) == EventResult::Handled) return EventResult::Handled;
        // Escape closes the drawer only when the sidebar did not use it and no modifier is held.
        if (key->key == "Escape" && key->modifiers.none()) {
            close_sidebar();
            return EventResult::Handled;
        }
        return EventResult::Ignored;
    }
    // First handler wins; in the wide layout the sidebar sees keys before the list and the detail.
    for (Widget* w : shown_children()) {
        if (w->handle_event(event) == EventResult::Handled) return EventResult::Handled;
    }
    return EventResult::Ignored;
}

// --- actions and accessibility --------------------------------------------------------------

AccessNode NavShell::accessibility() const {
    // Button nodes come first, then the shown panes; the list is left out under an open compact
    // drawer, matching what input can reach.
    AccessNode root(AccessRole::Group, "Navigation");
    root.bounds = bounds_;
    std::vector<AccessNode> children;
    if (drawer_button_ && list_visible_ && sidebar_) {
        AccessNode b(AccessRole::Button, sidebar_open() ? "Close sidebar" : "Open sidebar");
        b.key = drawer_key;
        b.bounds = *drawer_button_;
        b.expanded = sidebar_open();
        children.push_back(std::move(b));
    }
    if (back_button_ && detail_visible_) {
        AccessNode b(AccessRole::Button, "Back");
        b.key = back_key;
        b.bounds = *back_button_;
        children.push_back(std::move(b));
    }
    if (sidebar_ && sidebar_visible_) children.push_back(sidebar_->accessibility());
    // The list can be visible yet covered while the drawer is open, so drawer_open_ is checked as
    // well.
    if (list_visible_ && !(compact_ && drawer_open_)) children.push_back(list_->accessibility());
    if (detail_visible_) children.push_back(detail_->accessibility());
    return std::move(root).with_children(std::move(children));
}

// The shell's own keys are handled before the children; any action kind other than Collapse or
// Expand on the drawer key toggles it.
bool NavShell::perform_semantic_action(const SemanticAction& action) {
    if (action.id == drawer_key && sidebar_) {
        if (action.kind == SemanticKind::Collapse) close_sidebar();
        else if (action.kind == SemanticKind::Expand) snap_sidebar();
        else toggle_sidebar();
        return true;
    }
    if (action.id == back_key) {
        snap(NavTarget::List);
        return true;
    }
    bool done = false;
    // The || stops at the first child that handles the action, so later children never see it.
    for_each_child([&](Widget& w) { done = done || w.perform_semantic_action(action); });
    return done;
}

bool NavShell::perform_action(std::string_view action) {
    bool done = false;
    for_each_child([&](Widget& w) { done = done || w.perform_action(action); });
    return done;
}

std::optional<ControlInvocation> NavShell::take_control_invocation() {
    // Only the first pending invocation is taken per call; those still in later children wait for
    // the next call.
    for (Widget* w : children_mut()) {
        if (auto invocation = w->take_control_invocation()) return invocation;
    }
    return std::nullopt;
}

// Bindings are concatenated in sidebar, list, detail order, including those of hidden panes.
std::vector<ControlActionBinding> NavShell::control_action_bindings() const {
    std::vector<ControlActionBinding> out;
    for_each_child([&](Widget& w) {
        auto bindings = w.control_action_bindings();
        out.insert(out.end(), bindings.begin(), bindings.end());
    });
    return out;
}

// Every child is refreshed, including hidden ones, so a pane shows current availability as soon as
// it appears.
void NavShell::refresh_control_action_availability() {
    for_each_child([&](Widget& w) { w.refresh_control_action_availability(); });
}

}  // namespace mail::ui
