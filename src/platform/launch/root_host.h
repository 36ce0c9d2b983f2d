#pragma once
// Drives the root widget through its frame: sync, layout, draw, input and wake-ups. Plain C++
// so the window and the headless runner share one loop.
#include <memory>
#include <optional>
#include <string>

#include "platform/actionfw/action_host.h"
#include "platform/actionfw/action_root.h"
#include "platform/replica/document.h"
#include "platform/ui/painter.h"
#include "platform/ui/theme.h"
#include "platform/ui/widget.h"

namespace mail::launch {

class RootHost {
public:
    // The root is handed the replica document and the action host once, here; `unavailable`
    // says why the document lives in memory only when the durable one could not be opened.
    RootHost(std::unique_ptr<ui::Widget> root, persist::Document replica, const actionfw::ActionRegistry& registry,
             std::optional<std::string> unavailable = std::nullopt);

    // One frame: sync, then layout into the viewport. True when the window must paint it: the
    // first frame, a new size or scale, or the root asks for a redraw (which is then taken).
    bool frame(ui::Instant now, ui::Size viewport, float scale);
    void draw(ui::Painter& painter);
    // Routes an event to the root, then runs what its controls asked for.
    ui::EventResult deliver(const ui::Event& event);
    bool semantic(const ui::SemanticAction& action);

    // The root's action hooks, when it offers them.
    actionfw::ActionRoot* action_root() { return dynamic_cast<actionfw::ActionRoot*>(root_.get()); }
    // Runs one invocation against the root and the document, then what its controls asked for.
    actionfw::InvokeOutcome invoke(const actionfw::Invocation& invocation, const actionfw::ActionContext& context);

    // The root keeps asking for frames (work or animation outstanding).
    bool wants_frames() const;
    std::optional<ui::Instant> next_wake_up() const;

    ui::Widget& root() { return *root_; }
    const ui::Widget& root() const { return *root_; }

private:
    void run_control_invocations();

    // Declared before the root so that they outlive it.
    persist::Document replica_;
    actionfw::ActionHost actions_;
    std::unique_ptr<ui::Widget> root_;
    ui::Theme theme_;
    ui::LayoutContext layout_;
    bool framed_ = false;
    float scale_ = 0;
};

}  // namespace mail::launch
