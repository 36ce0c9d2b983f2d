#pragma once
// The accessibility tree of the main window (drawer, list, reader) as a function of the shared
// state: rebuilt on every call, nothing kept. Every node that can be acted on carries the id
// that the semantic actions handle as its key.
#include <optional>
#include <span>

#include "core/mail_state.h"
#include "platform/ui/access.h"
#include "ui/pane_view.h"

namespace mail::app {

struct AccessTreeInput {
    const MailState& state;
    bool busy = false;  // requests are out at the engine
    // The panes' hit regions from the last layout, for the bounds of rows and buttons; a node
    // without a matching region has no bounds.
    std::span<const panes::HitRegion> sidebar_regions = {};
    std::span<const panes::HitRegion> list_regions = {};
    std::span<const panes::HitRegion> reader_regions = {};
    // The window and the panes shown, so that a point can be followed down to a row.
    std::optional<ui::Rect> window = std::nullopt;
    std::optional<ui::Rect> sidebar_rect = std::nullopt;
    std::optional<ui::Rect> list_rect = std::nullopt;
    std::optional<ui::Rect> reader_rect = std::nullopt;
};

// The root node labelled "Mail" with the view it shows, the sync progress, the status line and
// the panes present in the layout.
ui::AccessNode main_access_tree(const AccessTreeInput& input);

// "folders, message list, and reading pane" in a wide window, else the one pane shown.
std::string_view current_view_text(const ShellLayout& layout);

}  // namespace mail::app
