#pragma once
// What MailApp shows over the navigation shell, one layer per kind of overlay, and the one
// place where the orders they are consulted in are written down. A new overlay is one class
// derived from OverlayLayer, placed in the stack under its id; MailApp's widget operations go
// through the stack and need no change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ui/access.h"
#include "platform/ui/event.h"
#include "platform/ui/geometry.h"
#include "platform/ui/widget.h"

namespace mail::ui {
class Painter;
struct Theme;
}  // namespace mail::ui

namespace mail::app {

enum class LayerId : std::uint8_t {
    Welcome,
    Composer,
    SetupSheet,
    ContextMenu,
    PurgeConfirmation,
    StatusLine,
    ShortcutReference,
};
inline constexpr std::size_t kLayerCount = 7;

namespace layer_order {
using enum LayerId;
// Bottom to top, all over the shell and its panes.
inline constexpr std::array draw{Welcome, Composer, SetupSheet, ContextMenu, PurgeConfirmation, StatusLine,
                                 ShortcutReference};
// The first layer that takes an event ends its routing; the shell and the panes come after
// every layer, keyboard shortcuts last.
inline constexpr std::array input{ShortcutReference, PurgeConfirmation, Composer, ContextMenu, Welcome, SetupSheet};
// The first layer with a tree of its own publishes the window's whole tree, and receives the
// semantic actions addressed to its keys; with none the main tree is published.
inline constexpr std::array accessibility{ShortcutReference, PurgeConfirmation, Composer,
                                          SetupSheet,        ContextMenu,       Welcome};
// The first layer with a modal area captures input there.
inline constexpr std::array modal{ShortcutReference, PurgeConfirmation, Composer, SetupSheet, Welcome};
}  // namespace layer_order

// One overlay. Every operation but `shown` is asked only while the layer is shown.
class OverlayLayer {
public:
    virtual ~OverlayLayer() = default;

    virtual bool shown() const = 0;
    virtual void layout(ui::Rect window, const ui::LayoutContext& context) {
        (void)window;
        (void)context;
    }
    // Draws the layer as the state is now; it must not change what needs_redraw reports.
    virtual void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
        (void)painter;
        (void)theme;
        (void)window;
    }
    // True takes the event: nothing below the layer sees it.
    virtual bool handle_event(const ui::Event& event) {
        (void)event;
        return false;
    }
    // Whether the layer publishes a tree of its own while shown, which is then the whole tree.
    virtual bool publishes_tree() const { return false; }
    virtual ui::AccessNode accessibility() const { return ui::AccessNode(ui::AccessRole::Group, ""); }
    virtual bool perform_semantic_action(const ui::SemanticAction& action) {
        (void)action;
        return false;
    }
    // The rectangle that captures input while the layer is up.
    virtual std::optional<ui::Rect> modal_area() const { return std::nullopt; }
    // Actions the layer's controls asked the window to run.
    virtual std::optional<ui::ControlInvocation> take_control_invocation() { return std::nullopt; }
    virtual bool needs_redraw() const { return false; }
};

class OverlayStack {
public:
    // Puts the layer in the place of its id (replacing one there) and hands it back.
    template <typename Layer>
    Layer& place(LayerId id, std::unique_ptr<Layer> layer) {
        Layer& placed = *layer;
        layers_[index(id)] = std::move(layer);
        return placed;
    }
    OverlayLayer* at(LayerId id) const { return layers_[index(id)].get(); }
    bool shown(LayerId id) const;

    void layout(ui::Rect window, const ui::LayoutContext& context);
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window);
    // The layer that took the event; none when the shell is next.
    std::optional<LayerId> handle_event(const ui::Event& event);
    // The layer whose tree is the window's; none for the main tree.
    std::optional<LayerId> tree_owner() const;
    // Goes to the layer whose tree is published, and only to it; none when the main tree is.
    std::optional<bool> perform_semantic_action(const ui::SemanticAction& action);
    std::optional<ui::Rect> modal_area() const;
    std::optional<ui::ControlInvocation> take_control_invocation();
    bool needs_redraw() const;

private:
    static std::size_t index(LayerId id) { return static_cast<std::size_t>(id); }
    std::array<std::unique_ptr<OverlayLayer>, kLayerCount> layers_;
};

}  // namespace mail::app
