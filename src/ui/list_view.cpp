/*
 * Lays out, draws and handles input for the message list pane. layout() rebuilds regions_, which
 * holds message rows, star buttons, bulk-action buttons and header controls, along with
 * row_counts_, which has one entry per message-row region in the same order. draw, find, press and
 * label then all work from those regions, so layout must run for the current state before any of
 * them. The search text input is kept in step with state.search_query in both directions. Pointer
 * events also drive a row-swipe gesture held in swipe_, which archives or deletes a message on
 * release.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <cmath>

#include "core/text_case.h"
#include "platform/ui/controls.h"
#include "platform/ui/empty_state.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/text_input.h"
#include "platform/ui/theme.h"
#include "ui/mail_format.h"

namespace mail::panes {

namespace {

// The shell's drawer button when it reports none: a 36-unit square 12 inside the pane's corner.
constexpr float kDefaultDrawerButtonRight = 12 + 36;
// Width of the clear-search hit area at the right end of the search field.
constexpr float kClearWidth = 26;
// How far the text input keeps its text inside its own rectangle.
constexpr float kInputPadding = 10;

// The sample has both a tall letter and a descender, so the measured height covers a full line at
// this size and weight.
float text_height(float size_pt, int weight) { return ui::TextRenderer::measure("Ag", size_pt, weight).height; }

// One bulk button in a two-column grid: column 0 is the left half, column 1 is the right half, and
// -1 spans both.
struct BulkButton {
    RegionKind kind;
    BulkAction action;
    int row, column;  // column -1: the full width
};

// Select all, then the actions in their button order.
constexpr BulkButton kBulkButtons[] = {
    {RegionKind::SelectAll, BulkAction::Archive, 0, 0},    {RegionKind::BulkAction, BulkAction::Archive, 0, 1},
    {RegionKind::BulkAction, BulkAction::MarkRead, 1, 0},  {RegionKind::BulkAction, BulkAction::MarkUnread, 1, 1},
    {RegionKind::BulkAction, BulkAction::Trash, 2, -1},
};

const char* bulk_label(BulkAction action) {
    switch (action) {
        case BulkAction::Archive: return "Archive";
        case BulkAction::Trash: return "Move to Trash";
        case BulkAction::Purge: return "Delete permanently";
        case BulkAction::MarkRead: return "Mark read";
        case BulkAction::MarkUnread: return "Mark unread";
    }
    // Reached only for a value outside the listed actions.
    return "";
}

ui::IconName bulk_icon(BulkAction action) {
    switch (action) {
        case BulkAction::Archive: return ui::IconName::Archive;
        case BulkAction::Trash: return ui::IconName::Trash;
        case BulkAction::Purge: return ui::IconName::TrashX;
        case BulkAction::MarkRead: return ui::IconName::Envelope;
        case BulkAction::MarkUnread: return ui::IconName::EnvelopeDot;
    }
    return ui::IconName::Trash;
}

// Null for regions whose target is not a message, such as header controls and bulk buttons.
const StableId* message_of(const HitRegion& region) { return std::get_if<StableId>(&region.target); }

}  // namespace

// Stacks sender, subject and snippet lines from the top padding with a gap between each. The row
// height is the largest of the stacked text plus padding, 78, and the avatar diameter plus
// padding. At s = 1 the avatar radius is 17, so the avatar needs 34 plus padding; at s = 2 it
// needs 68 plus padding, which can exceed 78.
RowMetrics RowMetrics::measure(const ui::Theme& theme, float s) {
    const float padding = theme.spacing.padding, gap = theme.spacing.gap;
    RowMetrics m;
    m.sender_height = text_height(13.5f, 3);
    m.subject_height = text_height(12.5f, 2);
    m.snippet_height = text_height(11.5f, 0);
    m.sender_top = padding;
    m.subject_top = padding + m.sender_height + gap;
    m.snippet_top = m.subject_top + m.subject_height + gap;
    m.star_centre = m.snippet_top + m.snippet_height / 2;
    m.avatar_radius = 17 * std::max(s, 1.0f);
    m.row_height = std::max({std::ceil(m.snippet_top + m.snippet_height + padding), 78.0f,
                             std::ceil(2 * m.avatar_radius + 2 * padding)});
    // Controls are at least 32 tall, and the header leaves at least 24 around them with a floor of
    // 56.
    m.control_height = std::max(text_height(13, 0) + 2 * theme.spacing.control_padding, 32.0f);
    m.header_height = std::max(m.control_height + 24, 56.0f);
    return m;
}

// Checks run from most to least specific: a non-empty folder with a search means nothing matched;
// a non-empty folder without one means the list itself is empty; no mailbox but some accounts
// means no sync yet; otherwise no account exists. Trimming makes a query of only spaces count as
// no search.
EmptyListMessage empty_list_message(const MailState& state) {
    if (state.mailbox.size() > 0 && !trim_white_space(state.search_query).empty())
        return {ui::IconName::Search, "No matching messages", "Try another sender, subject, or keyword."};
    if (state.mailbox.size() > 0)
        return {ui::IconName::Inbox, "No messages in this folder", "Messages moved here will appear in this list."};
    if (!state.accounts.empty())
        return {ui::IconName::Inbox, "Your inbox is ready", "New messages will appear here after the next sync."};
    return {ui::IconName::Envelope, "Connect your email",
            "Use Add account in the sidebar to start sending and receiving messages."};
}

ListView::ListView()
    : search_input_(std::make_unique<ui::TextInput>(
          ui::TextInput::local("mail.search").with_label("Search mail").with_font_size(13).with_frame(false))) {}

ListView::~ListView() = default;

float ListView::header_inset(const PaneFrame& frame, const MailState& state) {
    // With the sidebar shown beside the list, no drawer button covers the header. Otherwise the
    // header starts 4 past the button's right edge; with no reported button that is 48 + 4 = 52
    // from the pane's left.
    if (!state.layout.compact && state.layout.sidebar_open) return 20;
    const float button_right =
        state.layout.drawer_button ? state.layout.drawer_button->x1 : frame.rect.x0 + kDefaultDrawerButtonRight;
    return button_right - frame.rect.x0 + 4;
}

void ListView::focus_search() { search_input_->set_focused(true); }

void ListView::layout(const PaneFrame& frame, const MailState& state) {
    // Every region is rebuilt on each layout, so a pointer to a region taken earlier is invalid
    // after this call.
    regions_.clear();
    row_counts_.clear();
    metrics_ = RowMetrics::measure(*frame.theme, frame.s());
    const ui::Rect& r = frame.rect;
    const float s = frame.s();
    const float inset = header_inset(frame, state);
    const float control = metrics_.control_height;

    // The field follows the query when something else changed it (a folder change clears it).
    if (search_input_->text() != state.search_query) search_input_->set_text(state.search_query);
    // In bulk mode the search field has no layout, so it must not keep focus.
    if (state.bulk_mode) search_input_->set_focused(false);

    // Rows first: the header's controls are laid out after them and win where they meet.
    content_top_ = r.y0 + metrics_.header_height + (state.bulk_mode ? 140 * s : 0);
    const std::vector<VisibleRow>& rows = state.visible_list();
    if (state.bulk_mode) {
        // The selected count is recomputed only when the records or the selection change;
        // otherwise the cached value is reused, saving a bulk_summary call on each layout.
        if (!chosen_.valid || chosen_.records_revision != state.mailbox.records_revision() ||
            chosen_.selection != state.bulk_selection)
            chosen_ = {true, state.mailbox.records_revision(), state.bulk_selection, state.bulk_summary().existing};
        title_count_ = chosen_.value;
    } else {
        // The folder's messages, whatever a search leaves of them; kept by the mailbox.
        title_count_ = state.mailbox.message_count(state.folder);
    }
    float top = content_top_;
    for (const VisibleRow& row : rows) {
        if (top >= r.y1) break;  // rows below the pane cost nothing
        regions_.push_back({{r.x0, top, r.x1, top + metrics_.row_height}, RegionKind::MessageRow, row.id});
        // Kept in step with the message-row regions only, so draw can pair them by position.
        row_counts_.push_back(row.count);
        const float star_centre = top + metrics_.star_centre;
        // A 24 by 24 hit area around the drawn star. draw_row puts the 16-wide star at x1 - 38 to
        // x1 - 22, so the hit area adds 4 on each side.
        regions_.push_back({{r.x1 - 42, star_centre - 12, r.x1 - 18, star_centre + 12}, RegionKind::Star, row.id});
        top += metrics_.row_height;
    }

    if (state.bulk_mode) {
        const float block_top = r.y0 + metrics_.header_height + 6 * s;
        const float left = r.x0 + 14 * s, right = r.x1 - 14 * s;
        const float row_height = 38 * s, row_gap = 7 * s, column_gap = 8 * s;
        // Pane 300 wide at s = 1: left and right are 14 in, the span is 272, and each half is (272
        // - 8) / 2 = 132.
        const float half = (right - left - column_gap) / 2;
        const bool purge = state.bulk_selection_all_trashed();
        for (const BulkButton& button : kBulkButtons) {
            const float y = block_top + button.row * (row_height + row_gap);
            const float x0 = button.column == 1 ? left + half + column_gap : left;
            const float x1 = button.column == 0 ? left + half : right;
            BulkAction action = button.action;
            // When every selected message is already in Trash, the Trash button becomes a
            // permanent delete.
            if (action == BulkAction::Trash && purge) action = BulkAction::Purge;
            // Select all carries no target; draw_bulk_button and press tell it apart by kind.
            RegionTarget target = button.kind == RegionKind::SelectAll ? RegionTarget{} : RegionTarget{action};
            regions_.push_back({{x0, y, x1, y + row_height}, button.kind, target});
        }
    }

    const float header_top = r.y0 + 12;
    const ui::Rect refresh{r.x1 - 16 - control, header_top, r.x1 - 16, header_top + control};
    regions_.push_back({refresh, RegionKind::Refresh, {}});
    regions_.push_back({ui::Rect::from_xywh(r.x0 + inset, r.y0 + 12 * s, 32 * s, 32 * s), RegionKind::BulkToggle, {}});
    if (!state.bulk_mode) {
        const float right = refresh.x0 - 10;
        // The field takes 46% of the pane, clamped to 140–230, but its left edge never comes
        // closer than 70 past the inset, leaving room for the title. At pane width 400 it is 184
        // wide.
        const float left = std::max(right - std::clamp(0.46f * r.width(), 140.0f, 230.0f), r.x0 + inset + 70);
        const ui::Rect field{left, header_top, right, header_top + control};
        regions_.push_back({field, RegionKind::Search, {}});
        // The clear area exists only while a query exists, and draw_header draws the clear mark
        // only when this region is present.
        if (!state.search_query.empty())
            regions_.push_back({{field.x1 - kClearWidth, field.y0, field.x1, field.y1}, RegionKind::ClearSearch, {}});
        // The input pads its text itself: its text starts where the placeholder does and ends
        // before the clear mark.
        const float pad = kInputPadding;
        // Leaves room on the right for the clear mark when a query exists. The min keeps the
        // input's right edge within the field.
        const float trailing = state.search_query.empty() ? 8 * s : 28 * s;
        search_input_->apply_layout_external(
            {field.x0 + 30 * s - pad, field.y0, std::min(field.x1, field.x1 - trailing + pad), field.y1});
    } else {
        // An empty rectangle keeps the hidden input from taking space or clicks in bulk mode.
        search_input_->apply_layout_external({});
    }
}

const HitRegion* ListView::find(RegionKind kind) const {
    // Returns the first region of the kind. Header kinds appear once each, so this is unambiguous
    // for them but not for rows or stars.
    for (const HitRegion& region : regions_)
        if (region.kind == kind) return &region;
    return nullptr;
}

// --- drawing --------------------------------------------------------------------------------

void ListView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const {
    const ui::Theme& theme = *frame.theme;
    const ui::Rect& r = frame.rect;
    painter.fill_rect(r, theme.colors.list_background);
    painter.push_clip(r);

    std::size_t row_index = 0;
    bool any_row = false;
    // Regions lie in layout order, so rows come first and in vertical order, which makes the break
    // below correct.
    for (const HitRegion& region : regions_) {
        if (region.kind != RegionKind::MessageRow) continue;
        // The index moves forward before any skip or break, so each row stays paired with its own
        // count.
        const std::size_t count = row_counts_[row_index++];
        if (region.rect.y0 > r.y1 + 1) break;
        // A message removed since the last layout is skipped. If no row is drawn, the empty-state
        // message fills the content area.
        if (const StableId* id = message_of(region); id && state.mailbox.contains(*id)) {
            draw_row(painter, frame, state, region, count);
            any_row = true;
        }
    }
    if (!any_row) {
        const EmptyListMessage message = empty_list_message(state);
        ui::EmptyState empty(message.icon, message.title, message.text);
        empty.paint(painter, theme, {r.x0 + 16, content_top_, r.x1 - 16, r.y1});
    }

    // Bulk buttons, then the header, then the search input are drawn after the rows so they paint
    // over them. The input draws last so its text and caret sit on the field's card.
    for (const HitRegion& region : regions_)
        if (region.kind == RegionKind::SelectAll || region.kind == RegionKind::BulkAction)
            draw_bulk_button(painter, frame, state, region);
    draw_header(painter, frame, state);
    if (!state.bulk_mode) search_input_->draw(painter, theme);
    painter.pop_clip();
}

void ListView::draw_header(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const {
    const ui::Theme& theme = *frame.theme;
    const ui::Colors& c = theme.colors;
    const ui::Rect& r = frame.rect;
    const float s = frame.s();
    const ui::Color base = c.list_background;

    const HitRegion* toggle = find(RegionKind::BulkToggle);
    const HitRegion* refresh = find(RegionKind::Refresh);
    const HitRegion* search = find(RegionKind::Search);
    // Without a layout these regions are missing, and the header is not drawn.
    if (!toggle || !refresh) return;

    // Title and count.
    float title_left = toggle->rect.x1 + 10 * s;
    // With the sidebar hidden or the layout compact, the title moves clear of the drawer button.
    if ((state.layout.compact || !state.layout.sidebar_open) && state.layout.drawer_button)
        title_left = std::max(title_left, state.layout.drawer_button->x1 + theme.spacing.padding);
    const float title_limit = (search ? search->rect.x0 : refresh->rect.x0) - 12 * s;
    const std::string title = state.bulk_mode ? std::string("Selected") : std::string(folder_display_name(state.folder));
    // The title may run up to 12 * s short of the search field, or of refresh when there is no
    // field.
    const std::string shown = elide_text(title, 3, 18, title_limit - title_left);
    const ui::TextMetrics title_size = ui::TextRenderer::measure(shown, 18, 3);
    const float title_top = r.y0 + (metrics_.header_height - title_size.height) / 2;
    ui::TextRenderer::draw_text(painter, shown, {title_left, title_top}, 18, 3, c.primary_text);
    // The count is shown only when the title fits unshortened and at least 26 * s remains for it.
    if (shown == title) {
        const float count_left = title_left + title_size.width + 10 * s;
        if (title_limit - count_left >= 26 * s) {
            const std::size_t n = title_count_;
            ui::TextRenderer::draw_text_aligned(painter, std::to_string(n),
                                                {count_left, title_top, title_limit, title_top + title_size.height},
                                                ui::TextAlign::Left, 12, 0, c.secondary_text);
        }
    }

    // Bulk toggle.
    const ui::Rect& t = toggle->rect;
    ui::surface::card(painter, t, 8 * s, ui::Colors::lift(base, frame.hovered(t) ? 0.72f : 0.35f),
                      ui::Border{c.separator, 1});
    const float icon = 16 * s;
    const ui::Rect icon_box = ui::Rect::from_xywh(t.center().x - icon / 2, t.center().y - icon / 2, icon, icon);
    if (state.bulk_mode) ui::Icon::draw(painter, ui::IconName::Check, icon_box, c.accent);
    else ui::Icon::draw(painter, ui::IconName::SelectionBox, icon_box, c.secondary_text);

    // Search field; the input draws its own text and caret afterwards.
    if (search) {
        const ui::Rect& f = search->rect;
        const bool focused = search_input_->is_focused();
        ui::surface::card(painter, f, 9 * s, c.reader_background,
                          ui::Border{focused ? c.focus_ring : c.separator, 1});
        const float centre = f.center().y;
        ui::Icon::draw(painter, ui::IconName::Search, {f.x0 + 8 * s, centre - 8 * s, f.x0 + 24 * s, centre + 8 * s},
                       focused ? c.accent : c.secondary_text);
        // The placeholder shows only when the field is empty and unfocused; otherwise the input
        // draws its own text.
        if (state.search_query.empty() && !focused)
            ui::TextRenderer::draw_text_aligned(painter, "Search", {f.x0 + 30 * s, f.y0, f.x1, f.y1},
                                                ui::TextAlign::Left, 13, 0, c.secondary_text);
        if (const HitRegion* clear = find(RegionKind::ClearSearch)) {
            const bool hovered = frame.hovered(clear->rect);
            ui::Icon::draw(painter, ui::IconName::Clear, {f.x1 - 24 * s, centre - 8 * s, f.x1 - 8 * s, centre + 8 * s},
                           hovered ? c.primary_text : c.secondary_text);
        }
    }

    // Refresh.
    const ui::Rect& b = refresh->rect;
    ui::Button::paint(painter, theme, b, ui::ButtonKind::Standard,
                      frame.hovered(b) ? ui::ButtonState::Hover : ui::ButtonState::Rest,
                      ui::ButtonContent(ui::IconName::Refresh), 9);
}

// A region without a BulkAction target is Select all, which gets the selection icon and its own
// label.
void ListView::draw_bulk_button(ui::Painter& painter, const PaneFrame& frame, const MailState&,
                                const HitRegion& region) const {
    const ui::Colors& c = frame.theme->colors;
    const float s = frame.s();
    const ui::Rect& b = region.rect;
    const auto* action = std::get_if<BulkAction>(&region.target);
    // Trash and Purge are drawn in the danger colour.
    const bool danger = action && (*action == BulkAction::Trash || *action == BulkAction::Purge);
    ui::surface::card(painter, b, 8 * s, ui::Colors::lift(c.list_background, frame.hovered(b) ? 0.72f : 0.35f),
                      ui::Border{c.separator, 1});
    const ui::IconName icon = action ? bulk_icon(*action) : ui::IconName::SelectionBox;
    ui::Icon::draw(painter, icon, ui::Rect::from_xywh(b.x0 + 10 * s, b.y0 + 10 * s, 16 * s, 16 * s),
                   danger ? c.danger : c.body_text);
    const char* text = action ? bulk_label(*action) : "Select all";
    // The label starts after the 32 * s icon column and keeps 8 * s clear on the right.
    const float width = b.x1 - (b.x0 + 32 * s) - 8 * s;
    ui::TextRenderer::draw_text(painter, elide_text(text, 2, 11.5f, width), {b.x0 + 32 * s, b.y0 + 12 * s}, 11.5f, 2,
                                danger ? c.danger : c.primary_text);
}

// Expects a row region whose message is in the mailbox; draw checks this before calling, and the
// lookups below dereference without checking again.
void ListView::draw_row(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row,
                        std::size_t count) const {
    const ui::Theme& theme = *frame.theme;
    const ui::Colors& c = theme.colors;
    const float s = frame.s();
    const StableId& id = *message_of(row);
    const MailMessage& message = *state.mailbox.find(id);
    const ui::Rect& u = row.rect;
    // Only the row being swiped is offset.
    const float o = swipe_.active && swipe_.id == id ? swipe_.offset : 0;

    // What the swipe uncovers.
    if (std::abs(o) > 1) {
        if (o < 0) {
            painter.fill_rect(u, c.star.faded(0.9f));
            ui::Icon::draw(painter, ui::IconName::Archive, ui::Rect::from_xywh(u.x1 - 90, u.y0 + 20, 18, 18), c.white);
            ui::TextRenderer::draw_text(painter, "Archive", {u.x1 - 64, u.y0 + 22}, 12, 2, c.white);
        } else {
            painter.fill_rect(u, c.danger.faded(0.9f));
            ui::Icon::draw(painter, ui::IconName::Trash, ui::Rect::from_xywh(u.x0 + 18, u.y0 + 20, 18, 18), c.white);
            ui::TextRenderer::draw_text(painter, "Delete", {u.x0 + 44, u.y0 + 22}, 12, 2, c.white);
        }
    }

    // The row content moves by the offset but is clipped to the row's own rectangle. The
    // background fill covers the revealed layer wherever the moved content lies.
    const ui::Rect b = u.translated(o, 0);
    painter.push_clip(u);
    if (o != 0) painter.fill_rect(b, c.list_background);
    const bool in_bulk = state.bulk_mode &&
                         std::find(state.bulk_selection.begin(), state.bulk_selection.end(), id) !=
                             state.bulk_selection.end();
    // The open-message highlight is used only when the reader sits beside the list, not in compact
    // or bulk mode.
    const bool open = !state.bulk_mode && !state.layout.compact && state.selected == id;
    if (in_bulk || open) {
        painter.fill_rect(b, in_bulk ? c.accent.with_alpha(0.24f) : c.selected_surface);
        painter.fill_rect({b.x0, b.y0, b.x0 + 3, b.y1}, c.accent);
    } else if (frame.hovered(u)) {
        painter.fill_rect(b, ui::Colors::lift(c.list_background, 0.35f));
    }
    ui::surface::separator(painter, b.x0, b.x1, b.y1 - 1, c.separator);

    // Left mark: the bulk check box, or the unread dot.
    const ui::Point mark{b.x0 + 14 * s, b.y0 + b.height() / 2};
    // The bulk check takes priority, then an empty circle for unselected rows in bulk mode, then
    // the unread dot.
    if (in_bulk) {
        painter.fill_circle(mark, 7 * s, c.accent);
        ui::Icon::draw(painter, ui::IconName::Check,
                       {mark.x - 6 * s, mark.y - 6 * s, mark.x + 6 * s, mark.y + 6 * s}, c.white);
    } else if (state.bulk_mode) {
        painter.stroke_circle(mark, 7 * s, c.muted_icon, 1.5f);
    } else if (!message.seen) {
        painter.fill_circle(mark, 4 * s, c.accent);
    }

    // At large text scales the grown avatar moves clear of the check box and of the row's top.
    const float radius = metrics_.avatar_radius;
    // At s = 1 the lead is max(25, 25) = 25; at s = 2 it is 46, which clears the larger check box.
    const float lead = std::max(25.0f, 21 * s + 4);
    const float avatar_centre = std::max(30.25f, radius + theme.spacing.padding);
    draw_avatar(painter, theme, state.image_store.get(), message.from, 0, {b.x0 + lead + radius, b.y0 + avatar_centre},
                radius);

    const float text_x = b.x0 + lead + 2 * radius + theme.spacing.padding;
    const float right = b.x1 - 14;
    const float padding = theme.spacing.padding;

    // Sender and date.
    const float sender_top = b.y0 + metrics_.sender_top;
    // The date is right-aligned, and the sender is elided to the width left before it.
    const std::string date = list_date_text(message.date, state.now);
    const float date_width = ui::TextRenderer::measure(date, 11.5f, 0).width;
    ui::TextRenderer::draw_text_aligned(painter, date, {right - date_width, sender_top, right, sender_top + metrics_.sender_height},
                                        ui::TextAlign::Right, 11.5f, 0, c.secondary_text);
    const std::string& sender =
        message.from.name && !message.from.name->empty() ? *message.from.name : message.from.address;
    const int sender_weight = message.seen ? 1 : 3;
    ui::TextRenderer::draw_text(painter,
                                elide_text(sender, sender_weight, 13.5f, right - date_width - padding - text_x),
                                {text_x, sender_top}, 13.5f, sender_weight, c.primary_text);

    // Subject, with the thread's size.
    const float subject_top = b.y0 + metrics_.subject_top;
    std::string subject = display_subject(message.subject);
    const bool no_subject = subject.empty();
    if (no_subject) subject = "(no subject)";
    const int subject_weight = message.seen ? 0 : 2;
    // Reserves 48 * s for the thread-size pill when the thread holds two or more messages.
    const float subject_width = (right - text_x) - (count >= 2 ? 48 * s : 16 * s);
    ui::TextRenderer::draw_text(painter, elide_text(subject, subject_weight, 12.5f, subject_width),
                                {text_x, subject_top}, 12.5f, subject_weight,
                                message.seen || no_subject ? c.muted_text : c.primary_text);
    if (count >= 2) {
        const std::string number = std::to_string(count);
        const ui::TextMetrics size = ui::TextRenderer::measure(number, 10.5f, 2);
        // The pill is 18 wider than the number and at least 16 tall.
        const float width = size.width + 18, height = std::max(size.height + 2, 16.0f);
        const float centre = subject_top + metrics_.subject_height / 2;
        const ui::Rect pill{right - width, centre - height / 2, right, centre + height / 2};
        ui::surface::pill(painter, pill, c.neutral_badge);
        ui::TextRenderer::draw_text_aligned(painter, number, pill, ui::TextAlign::Center, 10.5f, 2, c.body_text);
    }

    // Snippet.
    const bool attachments = !message.attachments.empty();
    // With attachments, 64 * s is reserved so the paper clip and star fit after the snippet.
    const float snippet_width = (right - text_x) - (attachments ? 64 * s : 28 * s);
    ui::TextRenderer::draw_text(painter, elide_text(one_line_snippet(message.body), 0, 11.5f, snippet_width),
                                {text_x, b.y0 + metrics_.snippet_top}, 11.5f, 0, c.secondary_text);

    // Star and paper clip.
    const float mark_centre = b.y0 + metrics_.star_centre;
    const ui::Rect star{right - 24, mark_centre - 8, right - 8, mark_centre + 8};
    if (message.flagged) ui::Icon::draw_filled(painter, ui::IconName::Star, star, c.star);
    else ui::Icon::draw(painter, ui::IconName::Star, star, c.muted_icon);
    if (attachments)
        ui::Icon::draw(painter, ui::IconName::PaperClip, {right - 44, mark_centre - 7, right - 30, mark_centre + 7},
                       c.secondary_text);
    painter.pop_clip();
}

// --- input ----------------------------------------------------------------------------------

void ListView::take_search_edit(MailState& state) {
    // Only an edit reported by the input counts, and state is marked changed only when the text
    // really differs.
    if (!search_input_->take_edited()) return;
    if (state.search_query != search_input_->text()) {
        state.search_query = search_input_->text();
        state.changed = true;
    }
}

ui::EventResult ListView::handle_event(const ui::Event& event, const PaneFrame&, MailState& state) {
    if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        // Each press ends any swipe in progress. A press in the field, except on its clear mark,
        // goes to the input.
        swipe_ = {};
        const HitRegion* search = find(RegionKind::Search);
        const HitRegion* clear = find(RegionKind::ClearSearch);
        const bool in_field = search && search->rect.contains(press->position) &&
                              !(clear && clear->rect.contains(press->position));
        if (in_field) {
            search_input_->set_focused(true);
            search_input_->handle_event(event);
            return ui::EventResult::Handled;
        }
        search_input_->set_focused(false);
        // A left press on a row arms a swipe outside bulk mode. The press still returns Ignored,
        // so it stays available to other handling.
        if (!state.bulk_mode && press->button == ui::PointerButton::Left) {
            for (const HitRegion& region : regions_) {
                if (region.kind == RegionKind::MessageRow && region.rect.contains(press->position)) {
                    swipe_.armed = *message_of(region);
                    swipe_.press_x = press->position.x;
                    break;
                }
            }
        }
        return ui::EventResult::Ignored;
    }
    if (const auto* move = std::get_if<ui::PointerMove>(&event)) {
        if (swipe_.armed) {
            // Movement within the dead zone starts nothing, but moves are still consumed while a
            // swipe is armed.
            if (std::abs(move->position.x - swipe_.press_x) > RowSwipe::kDeadZone) {
                swipe_.active = true;
                swipe_.id = *swipe_.armed;
                swipe_.offset = move->position.x - swipe_.press_x;
                state.changed = true;
            }
            return ui::EventResult::Handled;
        }
        if (search_input_->is_focused()) search_input_->handle_event(event);
        return ui::EventResult::Ignored;
    }
    if (std::holds_alternative<ui::PointerRelease>(event)) {
        // The swipe state is cleared before any action runs, so a release always ends the gesture.
        const RowSwipe ended = std::exchange(swipe_, RowSwipe{});
        if (search_input_->is_focused()) search_input_->handle_event(event);
        if (!ended.active) return ui::EventResult::Ignored;
        // Offsets at or past the threshold to the left archive the message, and to the right
        // delete it; a shorter swipe only redraws.
        if (ended.offset <= -RowSwipe::kActThreshold) state.move_message(ended.id, FolderRole::Archive);
        else if (ended.offset >= RowSwipe::kActThreshold) state.delete_message(ended.id);
        state.changed = true;
        return ui::EventResult::Handled;
    }
    if (std::holds_alternative<ui::KeyPress>(event) || std::holds_alternative<ui::TextCommit>(event)) {
        if (!search_input_->is_focused()) return ui::EventResult::Ignored;
        // Escape only removes focus and leaves the query as it is.
        if (const auto* key = std::get_if<ui::KeyPress>(&event); key && key->key == "Escape") {
            search_input_->set_focused(false);
            state.changed = true;
            return ui::EventResult::Handled;
        }
        const ui::EventResult result = search_input_->handle_event(event);
        // The input handles the key first, and its edit is then copied into the state.
        take_search_edit(state);
        return result;
    }
    if (std::holds_alternative<ui::WindowFocus>(event)) search_input_->handle_event(event);
    return ui::EventResult::Ignored;
}

void ListView::press(const HitRegion& region, const ui::PointerPress& press, MailState& state) {
    // Right-clicking a row or its star queues a context menu. Other non-left buttons do nothing.
    if (press.button != ui::PointerButton::Left) {
        // A secondary click on a message asks for its menu; no other button acts on the list.
        const bool on_message = region.kind == RegionKind::MessageRow || region.kind == RegionKind::Star;
        if (press.button == ui::PointerButton::Right && on_message)
            if (const StableId* id = message_of(region)) state.queue_command(command::ContextMenu{*id, press.position});
        return;
    }
    switch (region.kind) {
        case RegionKind::MessageRow: {
            if (const StableId* id = message_of(region)) state.activate_message(*id);
            break;
        }
        case RegionKind::Star:
            if (const StableId* id = message_of(region)) state.toggle_star(*id);
            break;
        case RegionKind::Search: search_input_->set_focused(true); break;
        case RegionKind::ClearSearch:
            // Clears the input and the state together, so the next layout's sync finds them equal.
            search_input_->set_text({});
            search_input_->set_focused(false);
            state.search_query.clear();
            state.changed = true;
            break;
        case RegionKind::Refresh: state.queue_command(command::RefreshCurrentFolder{}); break;
        case RegionKind::BulkToggle:
            state.toggle_bulk_mode();
            // Entering bulk mode also drops search focus, as layout does.
            if (state.bulk_mode) search_input_->set_focused(false);
            break;
        case RegionKind::SelectAll: state.select_all_visible(); break;
        case RegionKind::BulkAction:
            if (const auto* action = std::get_if<BulkAction>(&region.target)) state.run_bulk_action(*action);
            break;
        default: break;
    }
}

std::string ListView::label(const HitRegion& region, const MailState& state) const {
    switch (region.kind) {
        case RegionKind::MessageRow: {
            const StableId* id = message_of(region);
            const MailMessage* message = id ? state.mailbox.find(*id) : nullptr;
            // Rows in Drafts open for editing, so their label differs.
            return message && message->folder == FolderRole::Drafts ? "Edit draft" : "Open message";
        }
        case RegionKind::Star: {
            const StableId* id = message_of(region);
            const MailMessage* message = id ? state.mailbox.find(*id) : nullptr;
            return message && message->flagged ? "Unstar (S)" : "Star (S)";
        }
        case RegionKind::Search: return "Search mail (/ or Ctrl+F)";
        case RegionKind::ClearSearch: return "Clear search";
        case RegionKind::Refresh: return "Refresh (F5)";
        case RegionKind::BulkToggle:
            return state.bulk_mode ? "Done selecting messages (Esc)" : "Select messages for bulk actions (X)";
        case RegionKind::SelectAll: return "Select all visible messages";
        case RegionKind::BulkAction:
            if (const auto* action = std::get_if<BulkAction>(&region.target)) {
                switch (*action) {
                    case BulkAction::Archive: return "Archive selected messages (E)";
                    case BulkAction::Trash: return "Move selected messages to Trash (Delete)";
                    case BulkAction::Purge: return "Delete selected trashed messages permanently (Shift+Delete)";
                    case BulkAction::MarkRead: return "Mark selected messages read";
                    case BulkAction::MarkUnread: return "Mark selected messages unread";
                }
            }
            break;
        default: break;
    }
    // Used for every kind without its own label.
    return "Open account";
}

}  // namespace mail::panes
