/*
 * Lays out, draws and runs the shortcut reference sheet. shortcut_reference_geometry turns a
 * window and text scale into a frame, one or two columns, a row pitch and a scroll limit. layout
 * stores that geometry, and draw, the wheel handler and press dismissal all read it. The layer's
 * own state is only whether it is shown, the scroll offset and the last pointer position. Presses
 * are dismissed only once a layout has run, and the tree carries bounds only then.
 */
#include "app/shortcut_reference_layer.h"

#include <algorithm>
#include <string>

#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::app {

namespace {

// All lengths below except this width are multiplied by the text scale s.
constexpr float kMaxWidth = 700;
constexpr float kWideFrom = 620;   // × s
constexpr float kTitleBand = 34;   // × s, the title above the content
constexpr float kRowsFrom = 31;    // × s below the content's top
constexpr float kColumnGap = 28;   // × s
constexpr float kWidePitch = 27;   // × s
constexpr float kNarrowPitch = 43; // × s
constexpr float kLineStep = 36;    // × s per wheel line

constexpr const char* kAccessLabel = "Mail keyboard shortcuts";
constexpr const char* kAccessDescription =
    "Shortcut reference. Open marks the selected message read; Preview keeps its unread state.";

const char* title(bool wide) { return wide ? "Keyboard shortcuts" : "Shortcuts"; }
const char* note(bool wide) {
    return wide ? "Opening marks mail read. Preview is explicitly read-state neutral."
                : "Mail\u2019s shortcuts use the same actions as buttons and menus.";
}

}  // namespace

ShortcutReferenceGeometry shortcut_reference_geometry(ui::Rect window, float scale) {
    // A zero or negative scale falls back to 1, so the layout never collapses to zero size.
    const float s = scale > 0 ? scale : 1;
    // The sheet asks for the height of the wide form when the window could be wide enough for
    // it, else for the narrow one's; the frame then decides the form.
    const float room = std::min(kMaxWidth, std::max(0.0f, window.width() - 2 * ui::ModalFrame::margin));
    // Deciding the row count from the room available keeps the requested height in step with the
    // form the frame will most likely pick.
    const bool could_be_wide = room >= kWideFrom * s;
    const std::size_t rows = could_be_wide ? kShortcutLeftRows : kShortcutRows.size();
    const float pitch = (could_be_wide ? kWidePitch : kNarrowPitch) * s;
    // At s = 1 the wide form wants 73 + 6·27 = 235 plus the padding, while the narrow one wants 73
    // + 11·43 = 546 plus the padding.
    const float wanted = 2 * ui::ModalFrame::padding + (kTitleBand + kRowsFrom + 8) * s + rows * pitch;

    ShortcutReferenceGeometry g;
    g.scale = s;
    g.modal = ui::ModalFrame::layout(window, {kMaxWidth, wanted});
    // The frame's real width decides the form, because the modal may grant less than the room
    // allowed.
    g.wide = g.modal.frame.width() >= kWideFrom * s;
    g.content = g.modal.content;
    // Clamping keeps the content's top from passing its bottom in a very short frame.
    g.content.y0 = std::min(g.content.y1, g.content.y0 + kTitleBand * s);
    g.row_pitch = (g.wide ? kWidePitch : kNarrowPitch) * s;
    g.rows_per_column = g.wide ? kShortcutLeftRows : kShortcutRows.size();
    if (g.wide) {
        // Each column takes half of what the gap leaves, and the two sit flush against the
        // content's left and right edges.
        const float column = (g.content.width() - kColumnGap * s) / 2;
        g.columns = {{g.content.x0, g.content.y0, g.content.x0 + column, g.content.y1},
                     {g.content.x1 - column, g.content.y0, g.content.x1, g.content.y1}};
    } else {
        g.columns = {g.content};
    }
    // The limit is the height of one column of rows, plus the note above them, minus the visible
    // height, and it is never below zero.
    g.max_scroll = std::max(g.rows_per_column * g.row_pitch + kRowsFrom * s - g.content.height(), 0.0f);
    return g;
}

ui::Rect ShortcutReferenceGeometry::column_of(std::size_t index) const {
    // With six rows a column in the wide form, indices 0–5 land in the left column and 6–10 in the
    // right one. The narrow form keeps all 11 rows in its single column.
    return columns[std::min(index / rows_per_column, columns.size() - 1)];
}

float ShortcutReferenceGeometry::row_top(std::size_t index, float scroll) const {
    // Row 7 in the wide form is 7 % 6 = 1 row down its column, so at s = 1 its top is content.y0 +
    // 31 + 27 − scroll.
    return content.y0 + kRowsFrom * scale + static_cast<float>(index % rows_per_column) * row_pitch - scroll;
}

void ShortcutReferenceLayer::open() {
    shown_ = true;
    // Reopening always starts at the top. close leaves scroll_ untouched, so this reset is what
    // clears it.
    scroll_ = 0;
    pointer_.reset();
}

void ShortcutReferenceLayer::close() {
    shown_ = false;
    pointer_.reset();
}

void ShortcutReferenceLayer::layout(ui::Rect window, const ui::LayoutContext& context) {
    geometry_ = shortcut_reference_geometry(window, context.text_scale);
    laid_out_ = true;
    // A window made taller while scrolled keeps no empty space under the last row.
    scroll_ = std::clamp(scroll_, 0.0f, geometry_.max_scroll);
}

void ShortcutReferenceLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    const ui::Colors& colors = theme.colors;
    const ShortcutReferenceGeometry& g = geometry_;
    const float s = g.scale;
    ui::ModalFrame::paint_backdrop(painter, theme, window);
    ui::ModalFrame::paint_frame(painter, theme, g.modal);
    if (g.content.is_empty()) return;

    const ui::Rect header = g.modal.content;
    // The title is drawn in the band above the rows' content rectangle, so it sits outside both
    // clips.
    ui::TextRenderer::draw_text(painter, ui::TextRenderer::elide_to_width(title(g.wide), 18, 3, header.width()),
                                {header.x0, header.y0}, 18, 3, colors.primary_text);
    painter.push_clip(g.content);
    ui::TextRenderer::draw_text(painter, ui::TextRenderer::elide_to_width(note(g.wide), 12, 0, g.content.width()),
                                {g.content.x0, g.content.y0 + 2 * s}, 12, 0, colors.secondary_text);
    // The rows scroll under the note; they are clipped where the rows begin.
    painter.push_clip({g.content.x0, g.content.y0 + (kRowsFrom - 6) * s, g.content.x1, g.content.y1});
    const ui::Color cap_fill = ui::Colors::lift(colors.surface, 0.72f);
    const ui::Color cap_border = ui::panel_border(theme);
    for (std::size_t i = 0; i < kShortcutRows.size(); ++i) {
        const ui::Rect column = g.column_of(i);
        const float top = g.row_top(i, scroll_);
        // Rows wholly above or below the content are skipped, since the clip would hide them
        // anyway.
        if (top + 20 * s < g.content.y0 || top - 4 * s > g.content.y1) continue;
        const ShortcutRow& row = kShortcutRows[i];
        // The label leaves 86·s on the right for the key cap, but never shrinks below 80.
        const float label_width = std::max(column.width() - 86 * s, 80.0f);
        ui::TextRenderer::draw_text(painter, ui::TextRenderer::elide_to_width(row.label, 12, 0, label_width),
                                    {column.x0, top}, 12, 0, colors.primary_text);
        const float key_width = ui::TextRenderer::measure(row.keys, 11, 1).width;
        // The cap is right-aligned in its column: the key text's width plus 7·s of padding on each
        // side, running from 3·s above the row's top to 17·s below it.
        const ui::Rect cap{column.x1 - (14 * s + key_width), top - 3 * s, column.x1, top + 17 * s};
        ui::surface::card(painter, cap, 6 * s, cap_fill, ui::Border{cap_border, 1});
        const float key_height = ui::TextRenderer::measure(row.keys, 11, 1).height;
        ui::TextRenderer::draw_text(painter, row.keys, {cap.x0 + 7 * s, cap.center().y - key_height / 2}, 11, 1,
                                    colors.primary_text);
    }
    painter.pop_clip();
    // Pops the rows' clip and then the content clip, in reverse order of their pushes.
    painter.pop_clip();
}

bool ShortcutReferenceLayer::handle_event(const ui::Event& event) {
    if (const auto* key = std::get_if<ui::KeyPress>(&event)) {
        // The key name and the typed text are both checked, so "?" closes the sheet however the
        // platform reports it.
        if (key->key == "Escape" || key->key == "?" || key->text == "?") close();
    } else if (const auto* wheel = std::get_if<ui::Wheel>(&event)) {
        // Pixel deltas are already in layout units.
        const float delta =
            wheel->unit == ui::WheelUnit::Lines ? wheel->delta.y * kLineStep * geometry_.scale : wheel->delta.y;
        // Line deltas are scaled first: two lines at s = 1.5 scroll 2·36·1.5 = 108.
        scroll_ = std::clamp(scroll_ + delta, 0.0f, geometry_.max_scroll);
    } else if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        // Before any layout the geometry is still default-constructed, so presses do not dismiss
        // the sheet until one has run.
        if (press->button == ui::PointerButton::Left && laid_out_ && geometry_.modal.dismisses(press->position))
            close();
    } else if (const auto* move = std::get_if<ui::PointerMove>(&event)) {
        if (geometry_.modal.frame.contains(move->position)) pointer_ = move->position;
        else pointer_.reset();
    }
    // Modal: the window behind sees nothing while the sheet is up.
    return true;
}

ui::AccessNode ShortcutReferenceLayer::accessibility() const {
    ui::AccessNode dialog(ui::AccessRole::Dialog, kAccessLabel);
    dialog.description = kAccessDescription;
    if (laid_out_) dialog.bounds = geometry_.modal.frame;
    std::vector<ui::AccessNode> rows;
    rows.reserve(kShortcutRows.size());
    for (const ShortcutRow& row : kShortcutRows)
        rows.emplace_back(ui::AccessRole::Text, std::string(row.label) + ": " + std::string(row.keys));
    return std::move(dialog).with_children(std::move(rows));
}

}  // namespace mail::app
