/*
 * Lays out, draws and routes input for the floating compose window over a compose::ComposeState.
 * Every control is an integer number, stored with its rectangle in controls_ by place_rows, and
 * control_at, activate, draw and accessibility all look it up there. A layout is therefore needed
 * after the composer opens, before drawing or hit-testing. layout places or clamps the window,
 * rebuilds the rows, and has lay_out_body shape the editor blocks and keep the caret in view
 * through scroll_. Presses start a drag or resize, feed a field or the body, or activate a
 * control, and requests for the caller are kept in request_.
 */
#include "app/composer_layer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text_input.h"
#include "platform/ui/theme.h"

namespace mail::app {

namespace {

using compose::BlockKind;
using compose::ComposeFocus;

constexpr std::string_view kKeyPrefix = "mail.compose:";
constexpr std::string_view kPlaceholder = "Write your message\u2026";

// The title-bar buttons, the editor body and the link prompt's input and buttons get named
// numbers. All other control numbers appear inline and are resolved through compose::find_control.
constexpr int kTitleMode = 6;
constexpr int kTitleClose = 7;
constexpr int kBody = 13;
constexpr int kPromptInput = 23;
constexpr int kPromptAdd = 24;
constexpr int kPromptCancel = 25;

// Clamps width and height between the minimum and the area's size. The minimum is itself capped at
// the area's size, so an area smaller than the minimum still yields a rectangle that fits. The
// top-left corner is kept as given.
ui::Rect clamp_size(ui::Rect rect, ui::Rect area) {
    const float min_w = std::min(area.width(), kComposerMinWidth);
    const float min_h = std::min(area.height(), kComposerMinHeight);
    const float w = std::clamp(rect.width(), min_w, std::max(min_w, area.width()));
    const float h = std::clamp(rect.height(), min_h, std::max(min_h, area.height()));
    return ui::Rect::from_xywh(rect.x0, rect.y0, w, h);
}

// Maps numbers 9–12 and kPromptInput to the text inputs they drive. Any other number is not a text
// field and gives null, which is how press tells fields from other controls.
ui::TextInput* field_of(compose::ComposeState& state, int number) {
    switch (number) {
        case 9: return &state.to;
        case 10: return &state.cc;
        case 11: return &state.bcc;
        case 12: return &state.subject;
        case kPromptInput: return &state.link_prompt;
        default: return nullptr;
    }
}

// kPromptInput maps to None here, so pressing the link prompt never moves the compose focus.
ComposeFocus focus_of(int number) {
    switch (number) {
        case 9: return ComposeFocus::To;
        case 10: return ComposeFocus::Cc;
        case 11: return ComposeFocus::Bcc;
        case 12: return ComposeFocus::Subject;
        case kBody: return ComposeFocus::Body;
        default: return ComposeFocus::None;
    }
}

// Numbers 17 and 18 fall to Link here, but draw paints them as "H1" and "H2" text and never asks
// this function for them.
ui::IconName toolbar_icon(int number) {
    switch (number) {
        case 14: return ui::IconName::Bold;
        case 15: return ui::IconName::Italic;
        case 16: return ui::IconName::Underline;
        case 19: return ui::IconName::BulletList;
        case 20: return ui::IconName::NumberedList;
        case 21: return ui::IconName::Quote;
        default: return ui::IconName::Link;
    }
}

// The measured label width plus padding on both sides, never below the minimum, with everything
// scaled by s.
float button_width(std::string_view label, float size, float minimum, float padding, float s) {
    return std::max(ui::TextRenderer::measure(label, size * s, 2).width + 2 * padding * s, minimum * s);
}

}  // namespace

// The scale is floored at 1. The size is 560×460 scaled, reduced to 32 less than the area, but
// never below the minimum. For example, at scale 1 in a 1000×700 area the size is 560×460. Centred
// puts it at x 220, y 120 (and never closer than 8 to the top); Corner puts it 16 from the
// top-right corner.
ui::Rect composer_placement(ui::Rect area, float scale, ComposerPlacement placement) {
    const float s = std::max(scale, 1.0f);
    const float w = std::max(std::min(560 * s, area.width() - 32), kComposerMinWidth);
    const float h = std::max(std::min(460 * s, area.height() - 32), kComposerMinHeight);
    ui::Rect rect;
    if (placement == ComposerPlacement::Centred) {
        const float top = std::max(area.y0 + (area.height() - h) / 2, area.y0 + 8);
        rect = ui::Rect::from_xywh(area.x0 + (area.width() - w) / 2, top, w, h);
    } else {
        rect = ui::Rect::from_xywh(area.x1 - 16 - w, area.y0 + 16, w, h);
    }
    return clamp_composer(rect, area);
}

// After sizing, the origin is clamped so the window lies inside the area; a window as large as the
// area pins to its top-left.
ui::Rect clamp_composer(ui::Rect rect, ui::Rect area) {
    ui::Rect r = clamp_size(rect, area);
    const float x = std::clamp(r.x0, area.x0, std::max(area.x0, area.x1 - r.width()));
    const float y = std::clamp(r.y0, area.y0, std::max(area.y0, area.y1 - r.height()));
    return ui::Rect::from_xywh(x, y, r.width(), r.height());
}

// Each edge grips within kComposerEdgeGrip inside the border. Right wins over left, and bottom
// combines with either side to make a corner. Any other point gives None, including the title
// band; press handles moves from the title band separately.
ComposerGrip composer_grip(ui::Rect rect, ui::Point p) {
    if (!rect.contains(p)) return ComposerGrip::None;
    const bool right = p.x >= rect.x1 - kComposerEdgeGrip;
    const bool bottom = p.y >= rect.y1 - kComposerEdgeGrip;
    // The left edge grips only below the title band, so the band's corner still moves the window.
    const bool left = p.x <= rect.x0 + kComposerEdgeGrip && p.y >= rect.y0 + kComposerTitleBar;
    if (right) return bottom ? ComposerGrip::BottomRight : ComposerGrip::Right;
    if (left) return bottom ? ComposerGrip::BottomLeft : ComposerGrip::Left;
    if (bottom) return ComposerGrip::Bottom;
    return ComposerGrip::None;
}

// The delta is measured from the drag's start and applied to the start rectangle, not to the last
// result. For example, a Left drag of +50 on a window with x0 at 100 gives x0 150, whatever moves
// came in between.
ui::Rect drag_composer(ui::Rect start, ComposerGrip grip, ui::Point delta, ui::Rect area) {
    ui::Rect r = start;
    switch (grip) {
        case ComposerGrip::None: return clamp_composer(start, area);
        case ComposerGrip::Move: return clamp_composer(start.translated(delta.x, delta.y), area);
        case ComposerGrip::Right: r.x1 += delta.x; break;
        case ComposerGrip::Bottom: r.y1 += delta.y; break;
        case ComposerGrip::BottomRight:
            r.x1 += delta.x;
            r.y1 += delta.y;
            break;
        case ComposerGrip::Left: r.x0 += delta.x; break;
        case ComposerGrip::BottomLeft:
            r.x0 += delta.x;
            r.y1 += delta.y;
            break;
    }
    // A left edge dragged past the minimum stops there instead of pushing the right edge.
    const float min_w = std::min(area.width(), kComposerMinWidth);
    // For example, with a minimum of 400 and a Left drag that would leave 300, x0 becomes x1 −
    // 400; a Right drag would instead set x1 to x0 + 400.
    if (r.width() < min_w) {
        if (grip == ComposerGrip::Left || grip == ComposerGrip::BottomLeft) r.x0 = r.x1 - min_w;
        else r.x1 = r.x0 + min_w;
    }
    // The moving edges are clipped to the area before the final clamp. No case here moves the top
    // edge; only clamp_composer can.
    r.x0 = std::max(r.x0, area.x0);
    r.x1 = std::min(r.x1, area.x1);
    r.y1 = std::min(r.y1, area.y1);
    return clamp_composer(r, area);
}

// Of the fields, only To gets a placeholder here.
ComposerLayer::ComposerLayer(bool plain_text_mode) : compose_(plain_text_mode) {
    compose_.to.set_placeholder(text("mail-compose-placeholder-to"));
}

// A fresh placement is requested only when the last layout saw the composer closed; the scroll
// offset is reset on every call.
void ComposerLayer::opened() {
    if (!was_open_) place_afresh_ = true;
    scroll_ = 0;
}

std::optional<ui::Rect> ComposerLayer::control_rect(int number) const {
    for (const auto& [n, rect] : controls_)
        if (n == number) return rect;
    return std::nullopt;
}

std::optional<ui::Rect> ComposerLayer::modal_area() const {
    // Centred it holds the whole window (the panes are dimmed); in the corner only itself.
    return placement_ == ComposerPlacement::Centred ? area_ : rect_;
}

void ComposerLayer::layout(ui::Rect window, const ui::LayoutContext& context) {
    const float scale = std::max(context.text_scale, 1.0f);
    // A new scale factor scales the window by the ratio and keeps it inside the window.
    if (scale != scale_ && !place_afresh_ && !rect_.is_empty()) {
        // For example, going from scale 1 to 1.5 turns a 560-wide window 840 wide with its origin
        // unchanged; clamp_composer below pulls it back inside if needed.
        const float ratio = scale / scale_;
        rect_ = ui::Rect::from_xywh(rect_.x0, rect_.y0, std::max(rect_.width() * ratio, kComposerMinWidth),
                                    std::max(rect_.height() * ratio, kComposerMinHeight));
    }
    scale_ = scale;
    area_ = window;
    // Recorded even while closed, so the next opened() sees a closed composer and places it
    // afresh.
    was_open_ = compose_.open;
    if (!compose_.open) return;
    if (place_afresh_) {
        rect_ = composer_placement(area_, scale_, placement_);
        place_afresh_ = false;
    }
    // Clamped on every layout, so a shrunken window pulls the composer back inside.
    rect_ = clamp_composer(rect_, area_);
    place_rows();
    lay_out_body();
    // Cleared last, once the rows and the body reflect the current state.
    compose_.needs_layout = false;
}

// Rebuilds controls_ from the top down for the title bar, fields, options row and HTML toolbar. It
// then works from the bottom up for the buttons, the link prompt and the attachment row, and the
// body gets whatever lies between. The text inputs, including the plain-text body, receive their
// rectangles here, so they must be laid out before they handle events or draw.
void ComposerLayer::place_rows() {
    const float s = scale_;
    const ui::Rect r = rect_;
    const float pad = 14 * s;
    controls_.clear();
    float y = r.y0;
    // Title bar and its two buttons.
    const float title_h = kComposerTitleBar * s;
    // Close sits rightmost, 8 from the edge, and the mode button sits 32 further left; both are 28
    // square at scale 1.
    controls_.push_back({kTitleClose, ui::Rect::from_xywh(r.x1 - 8 * s - 28 * s, y + 5 * s, 28 * s, 28 * s)});
    controls_.push_back({kTitleMode, ui::Rect::from_xywh(r.x1 - 8 * s - 60 * s, y + 5 * s, 28 * s, 28 * s)});
    y += title_h;
    const float label_w = 64 * s;
    const float row_h = 34 * s;
    auto field_row = [&](int number) {
        // Field rows start after a 64-wide label column, which draw fills with the field's label.
        const ui::Rect row{r.x0 + pad + label_w, y + 2 * s, r.x1 - pad, y + row_h - 2 * s};
        controls_.push_back({number, row});
        if (ui::TextInput* input = field_of(compose_, number)) input->apply_layout_external(row);
        y += row_h;
    };
    field_row(9);
    // Without the Cc/Bcc switch, rows 10 and 11 are absent from controls_, and draw_field then
    // skips them.
    if (compose_.show_cc_bcc) {
        field_row(10);
        field_row(11);
    }
    field_row(12);
    // Options row: Cc/Bcc and Attach at the left, the format switch at the right.
    const float opt_h = 36 * s;
    const float bh = 26 * s;
    const float by = y + (opt_h - bh) / 2;
    float x = r.x0 + pad;
    const float ccw = button_width(text("mail-compose-cc-bcc"), 11.5f, 64, 10, s);
    controls_.push_back({5, ui::Rect::from_xywh(x, by, ccw, bh)});
    x += ccw + 6 * s;
    const float aw = button_width(text("mail-compose-attach"), 11.5f, 84, 10, s);
    controls_.push_back({4, ui::Rect::from_xywh(x, by, aw, bh)});
    // The format switch is sized for the HTML label whichever mode is on, so its width stays the
    // same when the mode changes.
    const float fw = button_width("\u25cf HTML", 11.5f, 96, 10, s);
    controls_.push_back({8, ui::Rect::from_xywh(r.x1 - pad - fw, by, fw, bh)});
    y += opt_h;
    // The formatting toolbar, in HTML mode only.
    if (!compose_.plain_text_mode) {
        const float tb_h = 34 * s;
        const float size = 28 * s;
        float tx = r.x0 + pad;
        // Numbers 14 to 22 become nine 28-square buttons, 2 apart.
        for (int number = 14; number <= 22; ++number) {
            controls_.push_back({number, ui::Rect::from_xywh(tx, y + 3 * s, size, size)});
            tx += size + 2 * s;
            // Gaps between the marks, the headings, the block kinds and the link.
            if (number == 16 || number == 18 || number == 21) tx += 10 * s;
        }
        y += tb_h;
    }
    // From the bottom up: the buttons, the prompt, the attachment row; the body takes the rest.
    float bottom = r.y1;
    const float bottom_h = 52 * s;
    const float btn_h = 34 * s;
    const float btn_y = bottom - bottom_h + (bottom_h - btn_h) / 2;
    float bx = r.x0 + pad;
    const float sw = button_width(text("mail-compose-send"), 13, 96, 12, s);
    controls_.push_back({1, ui::Rect::from_xywh(bx, btn_y, sw, btn_h)});
    bx += sw + 8 * s;
    const float svw = button_width(text("mail-compose-save-draft"), 13, 110, 12, s);
    controls_.push_back({3, ui::Rect::from_xywh(bx, btn_y, svw, btn_h)});
    const float dw = button_width(text("mail-compose-discard"), 13, 96, 12, s);
    controls_.push_back({2, ui::Rect::from_xywh(r.x1 - pad - dw, btn_y, dw, btn_h)});
    bottom -= bottom_h;
    // The prompt's row is 40 high. Its Cancel button is at the right and Add sits to Cancel's
    // left, and the input stretches from a 44-wide label to 8 before Add.
    if (compose_.link_prompt_open) {
        const float ph = 40 * s;
        const float py = bottom - ph + 4 * s;
        const float cw = button_width(text("mail-compose-prompt-cancel"), 12, 72, 10, s);
        const float adw = button_width(text("mail-compose-prompt-add"), 12.5f, 66, 10, s);
        const ui::Rect cancel = ui::Rect::from_xywh(r.x1 - pad - cw, py + 2 * s, cw, 30 * s);
        const ui::Rect add = ui::Rect::from_xywh(cancel.x0 - 6 * s - adw, py + 2 * s, adw, 30 * s);
        const ui::Rect input{r.x0 + pad + 44 * s, py + 2 * s, add.x0 - 8 * s, py + 32 * s};
        controls_.push_back({kPromptInput, input});
        controls_.push_back({kPromptAdd, add});
        controls_.push_back({kPromptCancel, cancel});
        // The prompt's text input is inset 8 horizontally inside the box that draw paints as a
        // card.
        compose_.link_prompt.apply_layout_external(input.inset(8 * s, 0));
        bottom -= ph;
    }
    // The attachment row exists only while the draft has attachments; otherwise its rectangle is
    // emptied, and draw checks the list again before using it.
    if (!compose_.attachments.empty()) {
        const float ah = 34 * s;
        attachments_row_ = {r.x0 + pad, bottom - ah, r.x1 - pad, bottom};
        bottom -= ah;
    } else {
        attachments_row_ = {};
    }
    // std::max keeps the body's height non-negative when the rows below take all the space.
    body_ = {r.x0 + 1, y, r.x1 - 1, std::max(y, bottom)};
    controls_.push_back({kBody, body_});
    // In HTML mode the body is shaped by lay_out_body instead of a text input.
    if (compose_.plain_text_mode) compose_.plain_body.apply_layout_external(body_.inset(4 * s, 4 * s));
}

// Shapes each block at the body's text width minus its indent. It reuses the previous layout for a
// block whose stamp and width are unchanged, and shaped_last_ counts the blocks shaped afresh in
// this pass. Replacing layouts_ with `kept` drops the layouts of blocks that are gone. Rectangles
// are built at content offsets from 0 and shifted to screen position at the end.
void ComposerLayer::lay_out_body() {
    const compose::WysiwygEditor& editor = compose_.editor;
    const float s = scale_;
    const ui::Theme& theme = ui::Theme::dark();
    // Leaves 12 on each side of the text, with the width never below 40.
    const float text_width = std::max(body_.width() - 24 * s, 40.0f);
    std::unordered_map<std::uint64_t, BlockLayout> kept;
    order_.clear();
    shaped_last_ = 0;
    float y = 0;
    const auto& blocks = editor.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const compose::EditorBlock& block = blocks[i];
        const float indent =
            (block.kind == BlockKind::Bulleted || block.kind == BlockKind::Numbered) ? 22 * s
            : block.kind == BlockKind::Quote                                          ? 16 * s
                                                                                      : 0;
        const float width = std::max(text_width - indent, 1.0f);
        BlockLayout laid;
        // A cached layout is used only at the same width; a resize or indent change reshapes the
        // block.
        if (auto it = layouts_.find(block.stamp); it != layouts_.end() && it->second.width == width) {
            laid = std::move(it->second);
        } else {
            ui::TypeRole role = ui::TypeRole::Body;
            // Level-1 headings use the Title role; other heading levels use Headline.
            if (block.kind == BlockKind::Heading) role = block.level == 1 ? ui::TypeRole::Title : ui::TypeRole::Headline;
            const ui::TextStyle style = ui::Typography::style(theme, role);
            ui::StyledText styled;
            styled.text = editor.block_text(i);
            styled.size_pt = style.size_pt * s;
            styled.weight = style.weight;
            styled.color = theme.colors.body_text;
            for (const compose::TextRun& run : editor.runs(i)) {
                ui::TextSpanStyle span;
                // Bold runs get weight 3, and link runs take the accent colour on top of their
                // other marks.
                if (run.marks.bold) span.weight = 3;
                span.italic = run.marks.italic;
                span.underline = run.marks.underline;
                if (run.link) span.color = theme.colors.accent;
                styled.runs.push_back({run.start, run.end, span});
            }
            laid.layout = ui::RichTextLayout::shape_styled(styled, width);
            laid.width = width;
            ++shaped_last_;
        }
        laid.indent = indent;
        const float h = laid.layout.height();
        laid.rect = ui::Rect::from_xywh(body_.x0 + 12 * s + indent, 0, width, h);
        laid.rect.y0 = y;
        laid.rect.y1 = y + h;
        // Blocks are spaced 10 after a heading and 6 after anything else, scaled. At scale 1, a
        // heading 20 high puts the next block at y 30.
        y += h + (block.kind == BlockKind::Heading ? 10 : 6) * s;
        order_.push_back(block.stamp);
        kept.emplace(block.stamp, std::move(laid));
    }
    layouts_ = std::move(kept);
    // Keep the caret in view: the body scrolls by an offset only.
    const float view_h = std::max(body_.height() - 20 * s, 1.0f);
    const float content_h = y;
    // The caret's block index is checked against order_ before use. For example, with view_h 300
    // and scroll_ 0, a caret whose bottom is at 340 sets scroll_ to 40, and a caret top above
    // scroll_ scrolls up to it.
    if (editor.focused() && editor.caret().block < order_.size()) {
        const BlockLayout& at = layouts_.at(order_[editor.caret().block]);
        const ui::Rect caret =
            at.layout.caret_geometry(editor.byte_offset(editor.caret().block, editor.caret().offset));
        const float top = at.rect.y0 + caret.y0;
        const float bottom = at.rect.y0 + caret.y1;
        if (top < scroll_) scroll_ = top;
        if (bottom > scroll_ + view_h) scroll_ = bottom - view_h;
    }
    // Clamped to the range from 0 to content height minus view height, so content shorter than the
    // view never scrolls. A wheel overshoot is also corrected here.
    scroll_ = std::clamp(scroll_, 0.0f, std::max(0.0f, content_h - view_h));
    // The origin adds 10 of top padding below the body's top before subtracting the scroll.
    const float origin = body_.y0 + 10 * s - scroll_;
    for (auto& [stamp, laid] : layouts_) laid.rect = laid.rect.translated(0, origin);
}

// The body is tested last, so any control overlapping it wins the hit.
std::optional<int> ComposerLayer::control_at(ui::Point point) const {
    for (const auto& [number, rect] : controls_)
        if (number != kBody && rect.contains(point)) return number;
    if (body_.contains(point)) return kBody;
    return std::nullopt;
}

// The title and prompt controls are handled here. Every other number goes through
// compose::find_control to activate_control; unknown numbers do nothing, and any request other
// than None is kept in request_.
void ComposerLayer::activate(int number) {
    if (number == kTitleClose) {
        compose::discard(compose_);
        return;
    }
    if (number == kTitleMode) {
        // Switching placement also forces a fresh placement at the next layout.
        placement_ = placement_ == ComposerPlacement::Centred ? ComposerPlacement::Corner : ComposerPlacement::Centred;
        place_afresh_ = true;
        return;
    }
    if (number == kPromptAdd) {
        compose::commit_link_prompt(compose_);
        return;
    }
    if (number == kPromptCancel) {
        compose::cancel_link_prompt(compose_);
        return;
    }
    const compose::ComposeControl* control = compose::find_control(number);
    if (!control) return;
    const compose::ControlOutcome outcome = compose::activate_control(compose_, control->id);
    if (outcome.request != compose::ComposeRequest::None) request_ = outcome.request;
}

// Focuses the body first. In plain-text mode the plain input positions the caret itself, so the
// rest is skipped, as it is when no block has been laid out.
void ComposerLayer::click_body(ui::Point point, bool extend) {
    compose::set_focus(compose_, ComposeFocus::Body);
    if (compose_.plain_text_mode || order_.empty()) return;
    // The block whose vertical extent is nearest the point, the first on a tie.
    std::size_t best = 0;
    float best_distance = INFINITY;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const ui::Rect r = layouts_.at(order_[i]).rect;
        const float d = point.y < r.y0 ? r.y0 - point.y : point.y > r.y1 ? point.y - r.y1 : 0;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    const BlockLayout& laid = layouts_.at(order_[best]);
    // Local coordinates are floored at 0, so a click left of or above the block hits its start.
    const ui::Point local{std::max(point.x - laid.rect.x0, 0.0f), std::max(point.y - laid.rect.y0, 0.0f)};
    const std::size_t byte = laid.layout.hit(local);
    // The hit's byte offset is turned into a character offset before placing the caret; `extend`
    // grows the selection instead of moving it.
    compose_.editor.place_caret({best, compose_.editor.char_offset(best, byte)}, extend);
}

// Ignored outside the window or for any button other than the left. Edge grips are tested before
// controls, so the edge strips resize even where a control lies under them.
void ComposerLayer::press(const ui::PointerPress& press) {
    const ui::Point p = press.position;
    if (!rect_.contains(p)) return;
    if (press.button != ui::PointerButton::Left) return;
    if (ComposerGrip grip = composer_grip(rect_, p); grip != ComposerGrip::None) {
        drag_ = Drag{grip, p, rect_};
        return;
    }
    const std::optional<int> number = control_at(p);
    if (!number) {
        // An empty spot in the title band starts a move; empty spots elsewhere do nothing.
        if (p.y < rect_.y0 + kComposerTitleBar * scale_) drag_ = Drag{ComposerGrip::Move, p, rect_};
        return;
    }
    if (ui::TextInput* input = field_of(compose_, *number)) {
        // The link prompt's input takes the press without changing the compose focus.
        if (*number != kPromptInput) compose::set_focus(compose_, focus_of(*number));
        input->handle_event(press);
        compose_.needs_layout = true;
        return;
    }
    if (*number == kBody) {
        if (compose_.plain_text_mode) {
            compose::set_focus(compose_, ComposeFocus::Body);
            compose_.plain_body.handle_event(press);
        } else {
            click_body(p, press.modifiers.shift);
        }
        compose_.needs_layout = true;
        return;
    }
    // Anything else, such as the title buttons, options, toolbar or bottom buttons, is activated
    // on press.
    activate(*number);
}

// Key presses and text commits always go to the composer and are consumed. Pointer and wheel
// events are consumed inside the window, and anywhere while centred, so the centred composer
// blocks the panes. In the corner, events outside it return false and reach the panes.
bool ComposerLayer::handle_event(const ui::Event& event) {
    if (const auto* key = std::get_if<ui::KeyPress>(&event)) {
        compose::compose_key(compose_, *key);
        return true;
    }
    if (const auto* commit = std::get_if<ui::TextCommit>(&event)) {
        compose::compose_text(compose_, commit->text);
        return true;
    }
    if (const auto* p = std::get_if<ui::PointerPress>(&event)) {
        press(*p);
        return rect_.contains(p->position) || placement_ == ComposerPlacement::Centred;
    }
    if (const auto* move = std::get_if<ui::PointerMove>(&event)) {
        // An active drag follows the pointer even outside the window and always consumes the move.
        if (drag_) {
            const ui::Point delta{move->position.x - drag_->start.x, move->position.y - drag_->start.y};
            rect_ = drag_composer(drag_->rect, drag_->grip, delta, area_);
            compose_.needs_layout = true;
            return true;
        }
        return rect_.contains(move->position) || placement_ == ComposerPlacement::Centred;
    }
    if (const auto* release = std::get_if<ui::PointerRelease>(&event)) {
        // Any release ends the drag, wherever it happens.
        drag_.reset();
        return rect_.contains(release->position) || placement_ == ComposerPlacement::Centred;
    }
    if (const auto* wheel = std::get_if<ui::Wheel>(&event)) {
        if (!rect_.contains(wheel->position)) return placement_ == ComposerPlacement::Centred;
        if (body_.contains(wheel->position)) {
            // Line steps move 20 each, scaled; pixel steps move by the raw delta. Here the scroll
            // is only floored at 0, and lay_out_body caps it on the next layout.
            const float step = wheel->unit == ui::WheelUnit::Lines ? 20 * scale_ : 1;
            scroll_ = std::max(0.0f, scroll_ + wheel->delta.y * step);
            compose_.needs_layout = true;
        }
        return true;
    }
    return false;
}

// --- drawing --------------------------------------------------------------------------------

void ComposerLayer::draw_body(ui::Painter& painter, const ui::Theme& theme) const {
    // Paints the placeholder only when the editor is empty and unfocused. Then, clipped to the
    // body, it paints each visible block's list marker or quote bar, its selection highlight, its
    // text and, in the caret's block, the caret.
    const compose::WysiwygEditor& editor = compose_.editor;
    const ui::Colors& c = theme.colors;
    const float s = scale_;
    if (editor.is_empty() && !editor.focused()) {
        ui::TextRenderer::draw_text(painter, kPlaceholder, {body_.x0 + 12 * s, body_.y0 + 10 * s},
                                    ui::Typography::style(theme, ui::TypeRole::Body).size_pt * s, 0, c.muted_text);
    }
    const auto selection = editor.selection();
    painter.push_clip(body_);
    // Only indices present both in order_ and in the editor's blocks are drawn.
    for (std::size_t i = 0; i < order_.size() && i < editor.blocks().size(); ++i) {
        const BlockLayout& laid = layouts_.at(order_[i]);
        // Blocks entirely above or below the body are skipped.
        if (laid.rect.y1 < body_.y0 || laid.rect.y0 > body_.y1) continue;
        const compose::EditorBlock& block = editor.blocks()[i];
        const float left = body_.x0 + 12 * s;
        if (block.kind == BlockKind::Bulleted) {
            ui::TextRenderer::draw_text(painter, "\u2022", {left + 4 * s, laid.rect.y0}, 13 * s, 2, c.secondary_text);
        } else if (block.kind == BlockKind::Numbered) {
            ui::TextRenderer::draw_text(painter, std::to_string(editor.list_number(i)) + ".", {left, laid.rect.y0},
                                        13 * s, 0, c.secondary_text);
        } else if (block.kind == BlockKind::Quote) {
            painter.fill_rect({left, laid.rect.y0, left + 3 * s, laid.rect.y1}, c.accent.with_alpha(0.6f));
        }
        // In a selected block, the first block starts at the selection's start and the last ends
        // at its end; blocks in between are highlighted whole.
        if (selection && i >= selection->first.block && i <= selection->second.block) {
            const std::size_t start = i == selection->first.block ? editor.byte_offset(i, selection->first.offset) : 0;
            const std::size_t end =
                i == selection->second.block ? editor.byte_offset(i, selection->second.offset) : editor.block_text(i).size();
            for (ui::Rect r : laid.layout.selection_rects(start, end))
                painter.fill_rect(r.translated(laid.rect.x0, laid.rect.y0), c.accent.with_alpha(0.35f));
        }
        laid.layout.draw(painter, {laid.rect.x0, laid.rect.y0});
        if (editor.focused() && editor.caret().block == i) {
            ui::Rect caret = laid.layout.caret_geometry(editor.byte_offset(i, editor.caret().offset));
            caret = caret.translated(laid.rect.x0, laid.rect.y0);
            // The caret is at least 1.5 wide, scaled, even when the layout reports a zero-width
            // caret.
            painter.fill_rect({caret.x0, caret.y0, caret.x0 + std::max(1.5f * s, caret.width()), caret.y1}, c.accent);
        }
    }
    painter.pop_clip();
}

void ComposerLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    // Relies on the rectangles place_rows stored, so it expects a layout to have run since the
    // composer opened.
    if (!compose_.open) return;
    const ui::Colors& c = theme.colors;
    const float s = scale_;
    const ui::Rect r = rect_;
    // The backdrop spans the whole window only when centred, matching modal_area.
    if (placement_ == ComposerPlacement::Centred) ui::ModalFrame::paint_backdrop(painter, theme, window);
    const float radius = 12 * s;
    ui::surface::shadow(painter, r, radius, 2);
    ui::surface::card(painter, r, radius, c.surface, ui::Border{ui::panel_border(theme), 1});
    ui::surface::edge_outline(painter, r, radius);
    const float pad = 14 * s;
    const ui::Color hairline = ui::Colors::hairline_on(c.surface);

    // Title bar.
    const float title_h = kComposerTitleBar * s;
    const ui::Rect title_mode = *control_rect(kTitleMode);
    // The title is elided to the space between the left padding and 8 before the mode button.
    const std::string title = ui::TextRenderer::elide_to_width(compose::window_title(compose_), 14 * s, 2,
                                                               title_mode.x0 - 8 * s - (r.x0 + pad));
    ui::TextRenderer::draw_text_aligned(painter, title, {r.x0 + pad, r.y0, title_mode.x0 - 8 * s, r.y0 + title_h},
                                        ui::TextAlign::Left, 14 * s, 2, c.primary_text);
    // The mode button shows Restore while centred and External while in the corner.
    ui::Button::paint(painter, theme, title_mode, ui::ButtonKind::Ghost, ui::ButtonState::Rest,
                      ui::ButtonContent(placement_ == ComposerPlacement::Centred ? ui::IconName::Restore
                                                                                 : ui::IconName::External)
                          .with_icon_size(15 * s),
                      6 * s);
    ui::Button::paint(painter, theme, *control_rect(kTitleClose), ui::ButtonKind::Ghost, ui::ButtonState::Rest,
                      ui::ButtonContent(ui::IconName::Close).with_icon_size(15 * s), 6 * s);
    ui::surface::separator(painter, r.x0, r.x1, r.y0 + title_h, hairline);

    // The field rows: a label at the left, the input, a hairline under the row.
    auto draw_field = [&](int number, std::string_view label) {
        // Rows absent from controls_, such as Cc and Bcc while hidden, are skipped.
        const std::optional<ui::Rect> row = control_rect(number);
        if (!row) return;
        ui::TextInput* input = field_of(compose_, number);
        const ui::Rect label_box{r.x0 + pad, row->y0, row->x0, row->y1};
        ui::TextRenderer::draw_text_aligned(painter, label, label_box, ui::TextAlign::Left, 12.5f * s, 1,
                                            input->is_focused() ? c.accent : c.secondary_text);
        input->draw(painter, theme);
        ui::surface::separator(painter, r.x0 + pad, r.x1 - pad, row->y1 + 2 * s, hairline);
    };
    draw_field(9, text("mail-compose-label-to"));
    draw_field(10, text("mail-compose-label-cc"));
    draw_field(11, text("mail-compose-label-bcc"));
    draw_field(12, text("mail-compose-label-subject"));

    // Options row.
    auto option = [&](int number, std::string_view label, bool on) {
        const ui::Rect box = *control_rect(number);
        ui::Button::paint(painter, theme, box, on ? ui::ButtonKind::Standard : ui::ButtonKind::Ghost,
                          on ? ui::ButtonState::Pressed : ui::ButtonState::Rest,
                          ui::ButtonContent(label).with_label_style(11.5f * s, 1), 6 * s);
    };
    option(5, text("mail-compose-cc-bcc"), compose_.show_cc_bcc);
    // Attach is never drawn pressed; only the Cc/Bcc option reflects state.
    option(4, text("mail-compose-attach"), false);
    {
        const ui::Rect box = *control_rect(8);
        const bool html = !compose_.plain_text_mode;
        ui::surface::pill(painter, box, html ? c.accent.with_alpha(0.18f) : c.hover_surface);
        ui::TextRenderer::draw_text_aligned(painter, html ? "\u25cf HTML" : "\u25cb Text", box, ui::TextAlign::Center,
                                            11.5f * s, 2, html ? c.accent : c.secondary_text);
    }

    // Formatting toolbar.
    if (!compose_.plain_text_mode) {
        const ui::Rect first = *control_rect(14);
        // The separator sits 3 above the first toolbar button.
        ui::surface::separator(painter, r.x0 + pad, r.x1 - pad, first.y0 - 3 * s, hairline);
        for (int number = 14; number <= 22; ++number) {
            const ui::Rect box = *control_rect(number);
            const compose::ComposeControl* control = compose::find_control(number);
            // A control's pressed look comes from control_pressed; a control without a pressed
            // state counts as not pressed.
            const bool on = control && compose::control_pressed(compose_, control->id).value_or(false);
            if (on) painter.fill_rounded_rect(box, 6 * s, c.accent.with_alpha(0.22f));
            const ui::Color ink = on ? c.accent : c.secondary_text;
            if (number == 17 || number == 18) {
                ui::TextRenderer::draw_text_aligned(painter, number == 17 ? "H1" : "H2", box, ui::TextAlign::Center,
                                                    12 * s, 3, ink);
            } else {
                ui::Icon::draw(painter, toolbar_icon(number), box.inset(6 * s, 6 * s), ink);
            }
            // Separators after 16, 18 and 21 fill the extra gaps place_rows left after those
            // buttons.
            if (number == 16 || number == 18 || number == 21)
                ui::surface::vertical_separator(painter, box.x1 + 6 * s, box.y0 + 5 * s, box.y1 - 5 * s, hairline);
        }
    }
    ui::surface::separator(painter, r.x0, r.x1, body_.y0, hairline);

    // Body.
    if (compose_.plain_text_mode) compose_.plain_body.draw(painter, theme);
    else draw_body(painter, theme);

    // Attachments: one chip per file.
    if (!compose_.attachments.empty()) {
        float x = attachments_row_.x0;
        const float h = 26 * s;
        const float y = attachments_row_.y0 + (attachments_row_.height() - h) / 2;
        for (const DraftAttachment& attachment : compose_.attachments) {
            const std::string label = "\U0001F4CE " + attachment.filename;
            // Each chip takes its label width plus 20, cut to the space left in the row. Once less
            // than 40 remains, the remaining files get no chip.
            const float w = std::min(ui::TextRenderer::measure(label, 12 * s, 1).width + 20 * s,
                                     attachments_row_.x1 - x);
            if (w < 40 * s) break;
            const ui::Rect chip = ui::Rect::from_xywh(x, y, w, h);
            ui::surface::pill(painter, chip, c.hover_surface);
            ui::TextRenderer::draw_text_aligned(
                painter, ui::TextRenderer::elide_to_width(label, 12 * s, 1, w - 20 * s), chip.inset(10 * s, 0),
                ui::TextAlign::Left, 12 * s, 1, c.primary_text);
            x += w + 6 * s;
        }
    }

    // Link prompt.
    if (compose_.link_prompt_open) {
        const ui::Rect input = *control_rect(kPromptInput);
        ui::TextRenderer::draw_text_aligned(painter, text("mail-compose-prompt-link"),
                                            {r.x0 + pad, input.y0, input.x0 - 6 * s, input.y1}, ui::TextAlign::Left,
                                            12 * s, 1, c.secondary_text);
        // The prompt input's card is painted before the input, so the text appears on top of it.
        ui::surface::card(painter, input, 6 * s, c.background, ui::Border{c.focus_ring, 1});
        compose_.link_prompt.draw(painter, theme);
        ui::Button::paint(painter, theme, *control_rect(kPromptAdd), ui::ButtonKind::Primary, ui::ButtonState::Rest,
                          ui::ButtonContent(text("mail-compose-prompt-add")).with_label_style(12.5f * s, 2), 6 * s);
        ui::Button::paint(painter, theme, *control_rect(kPromptCancel), ui::ButtonKind::Ghost, ui::ButtonState::Rest,
                          ui::ButtonContent(text("mail-compose-prompt-cancel")).with_label_style(12 * s, 1), 6 * s);
    }

    // Bottom row.
    const ui::Rect send = *control_rect(1);
    // The separator sits 9 above the Send button, across the full width.
    ui::surface::separator(painter, r.x0, r.x1, send.y0 - 9 * s, hairline);
    ui::Button::paint(painter, theme, send, ui::ButtonKind::Primary, ui::ButtonState::Rest,
                      ui::ButtonContent(ui::IconName::Send, text("mail-compose-send")).with_label_style(13 * s, 2)
                          .with_icon_size(15 * s),
                      8 * s);
    ui::Button::paint(painter, theme, *control_rect(3), ui::ButtonKind::Standard, ui::ButtonState::Rest,
                      ui::ButtonContent(text("mail-compose-save-draft")).with_label_style(13 * s, 1), 8 * s);
    ui::Button::paint(painter, theme, *control_rect(2), ui::ButtonKind::Ghost, ui::ButtonState::Rest,
                      ui::ButtonContent(ui::IconName::Trash, text("mail-compose-discard")).with_label_style(13 * s, 1)
                          .with_icon_size(15 * s),
                      8 * s);
}

// --- accessibility --------------------------------------------------------------------------

ui::AccessNode ComposerLayer::accessibility() const {
    // Builds a dialog node whose children follow accessible_control_ids, skipping ids that
    // find_control does not know. Text controls get the TextInput role, toggles get their pressed
    // state, and the fields and body get their current text. Each node gets the control's
    // rectangle when one was laid out. Keys are kKeyPrefix plus the control id, which
    // perform_semantic_action strips again.
    ui::AccessNode root(ui::AccessRole::Dialog, "Compose email");
    root.description = "Email composer";
    root.bounds = rect_;
    std::vector<ui::AccessNode> children;
    for (std::string_view id : compose::accessible_control_ids(compose_)) {
        const compose::ComposeControl* control = compose::find_control(id);
        if (!control) continue;
        ui::AccessRole role = ui::AccessRole::Button;
        if (control->kind == compose::ControlKind::TextInput || control->kind == compose::ControlKind::TextArea)
            role = ui::AccessRole::TextInput;
        ui::AccessNode node(role, std::string(control->label));
        node.key = std::string(kKeyPrefix) + std::string(id);
        if (auto rect = control_rect(control->number)) node.bounds = *rect;
        if (control->kind == compose::ControlKind::Toggle) node.pressed = compose::control_pressed(compose_, id);
        if (id == "to") node.value = compose_.to.text();
        else if (id == "cc") node.value = compose_.cc.text();
        else if (id == "bcc") node.value = compose_.bcc.text();
        else if (id == "subject") node.value = compose_.subject.text();
        else if (id == "body") node.value = compose::body_value(compose_);
        children.push_back(std::move(node));
    }
    return std::move(root).with_children(std::move(children));
}

bool ComposerLayer::perform_semantic_action(const ui::SemanticAction& action) {
    const std::string_view key = action.id;
    // Only keys with the compose prefix are taken, and only while the composer is open.
    if (!compose_.open || !key.starts_with(kKeyPrefix)) return false;
    const std::string_view id = key.substr(kKeyPrefix.size());
    switch (action.kind) {
        case ui::SemanticKind::Activate: {
            // Activate reports whether the control handled it and keeps any request in request_;
            // Focus and SetValue are passed on, and other kinds are refused.
            const compose::ControlOutcome outcome = compose::activate_control(compose_, id);
            if (outcome.request != compose::ComposeRequest::None) request_ = outcome.request;
            return outcome.handled;
        }
        case ui::SemanticKind::Focus: return compose::focus_control(compose_, id);
        case ui::SemanticKind::SetValue: return compose::set_control_value(compose_, id, action.value);
        default: return false;
    }
}

}  // namespace mail::app
