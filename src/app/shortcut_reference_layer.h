#pragma once
// The keyboard shortcut reference: a modal sheet listing the keys, in two columns when the
// sheet is wide enough and one otherwise, scrolled when it does not fit. While shown it takes
// every event and its tree is the window's whole tree. UI thread only.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "app/overlay_layer.h"
#include "platform/ui/modal.h"

namespace mail::app {

struct ShortcutRow {
    std::string_view label;
    std::string_view keys;
};

inline constexpr std::array<ShortcutRow, 11> kShortcutRows{{
    {"Open selected message (marks it read)", "Enter"},
    {"Preview selected message (keeps unread)", "P"},
    {"Browse selected message", "\u2191 / \u2193"},
    {"Search mail", "/ or Cmd/Ctrl-F"},
    {"Compose", "C"},
    {"Reply / star / archive", "R / S / E"},
    {"Mark unread / move to Trash", "U / Delete"},
    {"Select messages / select all", "X / Cmd/Ctrl-A"},
    {"Permanently delete selected Trash", "Shift-Delete"},
    {"Refresh current folder", "F5"},
    {"Close this reference", "Esc"},
}};
// The wide form puts this many rows in its left column, the rest in its right one.
inline constexpr std::size_t kShortcutLeftRows = 6;

// The sheet laid out in a window at scale s.
struct ShortcutReferenceGeometry {
    ui::ModalLayout modal;
    float scale = 1;
    bool wide = false;          // the frame is at least 620·s wide
    ui::Rect content;           // below the title: the note and the rows, which are clipped to it
    std::vector<ui::Rect> columns;  // left to right, spanning the content's height
    float row_pitch = 0;
    std::size_t rows_per_column = 0;
    float max_scroll = 0;

    // The column and the top edge of row `index` (into kShortcutRows) at a scroll offset.
    ui::Rect column_of(std::size_t index) const;
    float row_top(std::size_t index, float scroll) const;
};
ShortcutReferenceGeometry shortcut_reference_geometry(ui::Rect window, float scale);

class ShortcutReferenceLayer : public OverlayLayer {
public:
    // Shows it scrolled to the top.
    void open();
    void close();
    float scroll() const { return scroll_; }
    const ShortcutReferenceGeometry& geometry() const { return geometry_; }

    bool shown() const override { return shown_; }
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    std::optional<ui::Rect> modal_area() const override { return geometry_.modal.window; }

private:
    bool shown_ = false;
    bool laid_out_ = false;
    float scroll_ = 0;
    ShortcutReferenceGeometry geometry_;
    std::optional<ui::Point> pointer_;  // the last pointer position inside the sheet
};

}  // namespace mail::app
