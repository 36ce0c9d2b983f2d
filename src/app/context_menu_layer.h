#pragma once
// The message context menu: the actions for one message at a point of the window, opened by a
// secondary click on its row (or the keyboard's menu key). It takes key presses and pointer
// presses while open, publishes its tree with the "mail.context:" keys its semantic actions
// answer to, and closes before the action it runs. UI thread only.
#include <cstddef>
#include <optional>
#include <vector>

#include "app/overlay_layer.h"
#include "core/mail_state.h"
#include "core/message_operations.h"

namespace mail::app {

// Where the menu and its items go: the same rectangles serve drawing, hover, presses and the
// accessible bounds.
struct ContextMenuGeometry {
    float scale = 1;  // the text scale, clamped to 0.75–2
    ui::Rect menu;
    std::vector<ui::Rect> items;
};

// The menu at the requested point, moved left or up to stay 8 units inside the window's right
// and bottom edges, but never closer than 4 units to its left and top edges.
ContextMenuGeometry context_menu_geometry(ui::Point requested, std::size_t item_count, ui::Rect window,
                                          float text_scale);

class ContextMenuLayer : public OverlayLayer {
public:
    explicit ContextMenuLayer(MailState& state) : state_(state) {}

    // A message that is not in the mailbox opens nothing. `window` places the menu until the
    // next layout.
    void open(const StableId& id, ui::Point position, ui::Rect window);
    void close() { menu_.reset(); }
    // Closes the menu, then applies the item's operation; the caller carries out what it queued.
    void run(std::size_t index);

    std::optional<StableId> message() const { return menu_ ? std::optional(menu_->id) : std::nullopt; }
    const std::vector<MessageMenuItem>& items() const;
    std::size_t highlight() const { return menu_ ? menu_->highlight : 0; }
    const ContextMenuGeometry& geometry() const { return geometry_; }

    bool shown() const override { return menu_.has_value(); }
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;

private:
    struct Menu {
        StableId id;
        ui::Point position;
        std::vector<MessageMenuItem> items;  // as the message was when last looked at
        std::size_t highlight = 0;
    };
    // Brings the items in line with the message (its read and star state, its folder) while it
    // exists, and the geometry with the window.
    void refresh();
    bool handle_key(const ui::KeyPress& key);
    void run_operation(MessageOperation operation);
    std::optional<std::size_t> item_at(ui::Point point) const;

    MailState& state_;
    std::optional<Menu> menu_;
    ui::Rect window_;
    float text_scale_ = 1;
    ContextMenuGeometry geometry_;
};

}  // namespace mail::app
