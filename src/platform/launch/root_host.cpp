/*
 * Implements RootHost's frame, draw, input and action paths around one root widget. deliver,
 * semantic and invoke each first hand their work to the root or the action framework, and then
 * drain the invocations the root's controls queued. frame syncs, lays out and then decides whether
 * a paint is needed.
 */
#include "platform/launch/root_host.h"

namespace mail::launch {

// The ReplicaLink given to the root points at replica_ and actions_ inside this host, so the root
// works on the host's own document and action host.
RootHost::RootHost(std::unique_ptr<ui::Widget> root, persist::Document replica,
                   const actionfw::ActionRegistry& registry, std::optional<std::string> unavailable)
    : replica_(std::move(replica)), actions_(registry), root_(std::move(root)), theme_(ui::Theme::dark()) {
    root_->attach_replica(ui::ReplicaLink{&replica_, &actions_, std::move(unavailable)});
}

// Sync runs before layout, with this frame's time and scale, and with the text scale the layout
// context already holds.
bool RootHost::frame(ui::Instant now, ui::Size viewport, float scale) {
    ui::FrameContext frame;
    frame.now = now;
    frame.scale = scale;
    frame.text_scale = layout_.text_scale;
    root_->sync(frame);
    // Compared before the fields below are updated, so it reflects a change since the previous
    // frame. The first call is always true; a scale change from 1 to 2 with the same viewport is
    // true too.
    const bool resized = !framed_ || viewport != layout_.viewport || scale != scale_;
    framed_ = true;
    scale_ = scale;
    layout_.viewport = viewport;
    root_->build_layout(layout_);
    root_->apply_layout(ui::Rect{0, 0, viewport.width, viewport.height}, layout_);
    // Asked after layout: a layout pass may itself change what is shown (a snap).
    const bool repaint = resized || root_->needs_redraw();
    // Taking the redraw clears the root's request, so the next frame paints again only if
    // something asks anew.
    if (repaint) root_->redraw_taken();
    return repaint;
}

void RootHost::draw(ui::Painter& painter) { root_->draw(painter, theme_); }

ui::EventResult RootHost::deliver(const ui::Event& event) {
    auto result = root_->handle_event(event);
    run_control_invocations();
    return result;
}

bool RootHost::semantic(const ui::SemanticAction& action) {
    bool done = root_->perform_semantic_action(action);
    run_control_invocations();
    return done;
}

actionfw::InvokeOutcome RootHost::invoke(const actionfw::Invocation& invocation,
                                         const actionfw::ActionContext& context) {
    actionfw::ActionRoot* actions = action_root();
    // Without action hooks on the root, this returns a Failed outcome with the not-handled code
    // and does not touch the document.
    if (!actions)
        return {actionfw::InvokeOutcome::Kind::Failed, std::string(actionfw::kNotHandled), "the program offers no actions"};
    actionfw::InvokeOutcome outcome = actionfw::invoke(*actions, replica_, actions_, context, invocation);
    run_control_invocations();
    return outcome;
}

bool RootHost::wants_frames() const { return root_->needs_idle_sync() || root_->needs_animation_frame(); }

std::optional<ui::Instant> RootHost::next_wake_up() const { return root_->next_wake_up(); }

// At most 16 invocations run per call; any still queued after that wait for the next deliver,
// semantic or invoke call.
void RootHost::run_control_invocations() {
    // A bounded loop: an action may queue another, but never forever.
    for (int i = 0; i < 16; ++i) {
        auto invocation = root_->take_control_invocation();
        if (!invocation) return;
        root_->perform_action(invocation->action);
    }
}

}  // namespace mail::launch
