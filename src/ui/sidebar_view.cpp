/*
 * Lays out and paints the drawer, and turns presses and wheel turns on it into changes to the mail
 * state. Layout builds two lists: full-size rows for drawing, and hit regions, which hold the
 * fixed compose button first and then only the parts of rows below the list's top. Drawing paints
 * the rows clipped under the compose button and then draws the button from the first region, so
 * layout must run before draw. The wheel changes only the scroll offset and marks the state
 * changed; the next layout clamps the offset and places the rows again.
 */
#include "ui/sidebar_view.h"

#include <algorithm>

#include "platform/ui/icons.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"
#include "ui/mail_format.h"

namespace mail::panes {

namespace {

// Falls back from display name to address to a fixed text, so an account with neither still has a
// label in the drawer.
std::string drawer_account_label(const StoredConfig& config) {
    if (!config.display_name.empty()) return config.display_name;
    if (!config.email.empty()) return config.email;
    return "New account";
}

}  // namespace

// The first pass at zero scroll gives a content height that does not depend on the old offset. The
// offset is then clamped to 0..content-pane: with content 900 and pane 600 it stays within 0..300,
// and if collapsing an account shrinks content to 500 it drops to 0. The second pass runs only for
// a nonzero offset, since the first already placed everything at zero.
void SidebarView::layout(const PaneFrame& frame, const MailState& state) {
    pane_height_ = frame.rect.height();
    content_height_ = place(frame, state, 0);
    const float clamped = std::clamp(scroll_, 0.0f, std::max(0.0f, content_height_ - pane_height_));
    scroll_ = clamped;
    if (scroll_ > 0) place(frame, state, scroll_);
}

// Both lists start empty on each call. The compose region goes in first and is never moved by
// `scroll`, which lets draw find it at the front.
float SidebarView::place(const PaneFrame& frame, const MailState& state, float scroll) {
    regions_.clear();
    rows_.clear();
    const ui::Rect& r = frame.rect;
    const float compose_top = r.y0 + kHeaderHeight + 8;
    regions_.push_back({{r.x0 + 12, compose_top, r.x1 - 12, compose_top + kComposeHeight}, RegionKind::Compose, {}});
    // The list's top sits 8 below the button, while the first account starts kAccountSpacing (16)
    // below it, so at zero scroll there is an 8-unit gap above the first row.
    list_top_ = compose_top + kComposeHeight + 8;

    float top = compose_top + kComposeHeight + kAccountSpacing - scroll;
    for (std::size_t i = 0; i < state.accounts.size(); ++i) {
        const float row_bottom = top + kAccountHeight;
        // Each account gives three rows with the same index target: the whole row, the expand
        // control over its left 28 units, and a 30-unit settings square centred 22 below the row's
        // top, 14 from the right edge.
        rows_.push_back({{r.x0 + 8, top, r.x1 - 8, row_bottom}, RegionKind::Account, i});
        rows_.push_back({{r.x0 + 8, top, r.x0 + 36, row_bottom}, RegionKind::ExpandAccount, i});
        const float settings_centre = top + 22;
        rows_.push_back({{r.x1 - 14 - 30, settings_centre - 15, r.x1 - 14, settings_centre + 15},
                         RegionKind::AccountSettings, i});
        float bottom = row_bottom;
        // A collapsed account adds no folder rows. An expanded one adds one row per role in
        // kFolderDisplayOrder, starting 6 below the account row.
        if (!state.accounts[i].collapsed) {
            float folder_top = row_bottom + 6;
            for (FolderRole role : kFolderDisplayOrder) {
                rows_.push_back({{r.x0 + 14, folder_top, r.x1 - 10, folder_top + kFolderHeight}, RegionKind::Folder,
                                 FolderTarget{i, role}});
                folder_top += kFolderHeight;
            }
            bottom = folder_top;
        }
        top = bottom + kAccountSpacing;
    }
    rows_.push_back({{r.x0 + 8, top, r.x1 - 8, top + kAddAccountHeight}, RegionKind::AddAccount, {}});
    // Rows scrolled under the compose button answer neither the pointer nor assistive
    // technology there.
    for (const HitRegion& row : rows_) {
        // Rows wholly above the list's top are dropped, and rows partly above it are trimmed. A
        // row at 100..144 with the list's top at 120 becomes a region at 120..144.
        if (row.rect.y1 <= list_top_) continue;
        HitRegion shown = row;
        shown.rect.y0 = std::max(shown.rect.y0, list_top_);
        regions_.push_back(shown);
    }
    // Room below the last row, as above the first.
    return top + kAddAccountHeight + kAccountSpacing + scroll - r.y0;
}

// Wheel events are ignored when the content fits the pane. Line units are scaled by 40 (3 lines
// move 120) and pixel units are taken as they are. A positive delta moves the accounts up. At an
// edge, where the clamp leaves the offset unchanged, the event still counts as handled but the
// state is not marked changed.
ui::EventResult SidebarView::handle_event(const ui::Event& event, const PaneFrame&, MailState& state) {
    const auto* wheel = std::get_if<ui::Wheel>(&event);
    if (!wheel) return ui::EventResult::Ignored;
    const float limit = std::max(0.0f, content_height_ - pane_height_);
    if (limit <= 0) return ui::EventResult::Ignored;
    constexpr float kLine = 40;
    const float delta = wheel->unit == ui::WheelUnit::Lines ? wheel->delta.y * kLine : wheel->delta.y;
    const float next = std::clamp(scroll_ + delta, 0.0f, limit);
    if (next == scroll_) return ui::EventResult::Handled;
    scroll_ = next;
    state.changed = true;
    return ui::EventResult::Handled;
}

// Paints from the lists built by the last layout. The outer clip keeps everything inside the pane.
// The inner clip starts at the list's top, so rows scrolled up vanish under the compose button.
void SidebarView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const {
    const ui::Theme& theme = *frame.theme;
    const ui::Colors& c = theme.colors;
    const ui::Rect& r = frame.rect;
    painter.fill_rect(r, c.sidebar_background);
    painter.push_clip(r);

    // The application's mark beside its name.
    const ui::Rect mark = ui::Rect::from_xywh(r.x0 + 22, r.y0 + 15, 26, 26);
    painter.fill_rounded_rect(mark, 8, c.accent);
    ui::Icon::draw(painter, ui::IconName::Envelope, mark.inset(5), c.white);
    ui::TextRenderer::draw_text(painter, "Mail", {r.x0 + 60, r.y0 + 19}, 16, 2, c.primary_text);

    // Accounts scrolled up go under the compose button, not over it.
    painter.push_clip({r.x0, list_top_, r.x1, r.y1});
    // The whole rows are drawn, not the trimmed regions, so a half-covered row keeps its shape and
    // the clip cuts it.
    for (const HitRegion& region : rows_) {
        switch (region.kind) {
            case RegionKind::Account: draw_account(painter, frame, state, region); break;
            case RegionKind::Folder: draw_folder(painter, frame, state, region); break;
            case RegionKind::AddAccount: {
                const ui::Rect& b = region.rect;
                const bool hovered = row_hovered(frame, b);
                if (hovered) ui::surface::pill(painter, b, 9, c.hover_surface);
                const ui::Color colour = hovered ? c.accent_hover : c.accent;
                ui::Icon::draw(painter, ui::IconName::Plus, ui::Rect::from_xywh(b.x0 + 12, b.y0 + 11, 16, 16), colour);
                ui::TextRenderer::draw_text(painter, "Add account", {b.x0 + 38, b.y0 + 11}, 13, 2, colour);
                break;
            }
            default: break;  // the expand and settings controls are drawn with their account
        }
    }
    painter.pop_clip();
    // The edge the accounts scroll under.
    if (scroll_ > 0) ui::surface::separator(painter, r.x0, r.x1, list_top_, c.separator);

    // Before any layout the regions are empty, so the check on the first region keeps this from
    // reading past the end.
    if (const HitRegion* compose = regions_.empty() ? nullptr : &regions_.front();
        compose && compose->kind == RegionKind::Compose) {
        const ui::Rect& b = compose->rect;
        ui::surface::pill(painter, b, 10, frame.hovered(b) ? c.accent_hover : c.accent);
        constexpr float kIcon = 18, kGap = 8, kSize = 14;
        const float text_width = ui::TextRenderer::measure("Compose", kSize, 2).width;
        // Centres the icon, gap and text as one group. In a 200-wide button with 60-wide text,
        // left = x0 + (200 - 86) / 2 = x0 + 57.
        const float left = b.x0 + (b.width() - (kIcon + kGap + text_width)) / 2;
        ui::Icon::draw(painter, ui::IconName::Compose, ui::Rect::from_xywh(left, b.y0 + 11, kIcon, kIcon), c.white);
        ui::TextRenderer::draw_text(painter, "Compose", {left + kIcon + kGap, b.y0 + 11}, kSize, 2, c.white);
    }
    painter.pop_clip();
}

// Rows whose index is no longer within state.accounts are skipped. The selected account's card
// wins over the hover card.
void SidebarView::draw_account(ui::Painter& painter, const PaneFrame& frame, const MailState& state,
                               const HitRegion& row) const {
    const auto* index = std::get_if<std::size_t>(&row.target);
    if (!index || *index >= state.accounts.size()) return;
    const MailAccount& account = state.accounts[*index];
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& b = row.rect;
    const float x = b.x0, top = b.y0, centre = top + 22;

    if (*index == state.selected_account) ui::surface::card(painter, b, 9, c.selected_surface);
    else if (row_hovered(frame, b)) ui::surface::card(painter, b, 9, c.hover_surface);

    ui::Icon::draw(painter, account.collapsed ? ui::IconName::ChevronRight : ui::IconName::ChevronDown,
                   ui::Rect::from_xywh(x + 6, centre - 8, 16, 16), c.secondary_text);

    MailAddress address;
    address.address = account.config.email;
    if (!account.config.display_name.empty()) address.name = account.config.display_name;
    draw_avatar(painter, *frame.theme, state.image_store.get(), address, account.avatar_seed, {x + 36, centre}, 13);

    // Leaves 108 units of the pane's width for the chevron, avatar, padding and settings button.
    // The name and address are both elided to fit what remains.
    const float text_width = frame.rect.width() - 108;
    ui::TextRenderer::draw_text(painter, elide_text(drawer_account_label(account.config), 2, 13, text_width),
                                {x + 54, top + 6}, 13, 2, c.primary_text);
    if (!account.config.email.empty())
        ui::TextRenderer::draw_text(painter, elide_text(account.config.email, 0, 10.5f, text_width), {x + 54, top + 24},
                                    10.5f, 0, c.secondary_text);

    // The settings button is the region laid out right after the row's expand control.
    for (const HitRegion& region : rows_) {
        if (region.kind != RegionKind::AccountSettings || region.target != row.target) continue;
        const bool hovered = row_hovered(frame, region.rect);
        if (hovered) ui::surface::pill(painter, region.rect, 8, c.hover_surface);
        ui::Icon::draw(painter, ui::IconName::Gear, region.rect.inset(7), hovered ? c.primary_text : c.secondary_text);
        break;
    }
}

// A folder is current only in the selected account and only for the state's folder role. The
// current folder gets a 3-wide accent bar, inset 6 from top and bottom, at its left edge.
void SidebarView::draw_folder(ui::Painter& painter, const PaneFrame& frame, const MailState& state,
                              const HitRegion& row) const {
    const auto* target = std::get_if<FolderTarget>(&row.target);
    if (!target || target->account >= state.accounts.size()) return;
    const ui::Theme& theme = *frame.theme;
    const ui::Colors& c = theme.colors;
    const ui::Rect& b = row.rect;
    const float x = b.x0, centre = b.y0 + 18;
    const bool active_group = target->account == state.selected_account;
    const bool current = active_group && target->role == state.folder;

    if (current) {
        ui::surface::pill(painter, b, 8, c.selected_surface);
        painter.fill_rounded_rect({b.x0, b.y0 + 6, b.x0 + 3, b.y1 - 6}, 1.5f, c.accent);
    } else if (row_hovered(frame, b)) {
        ui::surface::pill(painter, b, 8, c.hover_surface);
    }
    ui::Icon::draw(painter, folder_icon(target->role), ui::Rect::from_xywh(x + 12, centre - 9, 18, 18),
                   current ? c.accent : c.muted_icon);

    const float padding = theme.spacing.control_padding;
    float label_end = b.x1 - padding;
    // Unread counts are asked of the state by role alone, so only the selected account's folders
    // show a badge.
    const std::size_t unread = active_group ? state.unread_count(target->role) : 0;
    if (unread > 0) {
        const std::string count = std::to_string(unread);
        // The badge is the count's width plus 14, at least 20 wide. When it is shown, the label
        // must end a padding's width before it.
        const float width = std::max(ui::TextRenderer::measure(count, 11, 2).width + 14, 20.0f);
        const ui::Rect badge{b.x1 - padding - width, b.y0 + 8, b.x1 - padding, b.y0 + 28};
        ui::surface::pill(painter, badge, 10, current ? c.accent : c.neutral_badge);
        ui::TextRenderer::draw_text_aligned(painter, count, badge, ui::TextAlign::Center, 11, 2, c.white);
        label_end = badge.x0 - padding;
    }
    const int weight = current ? 2 : 0;
    const std::string label(folder_display_name(target->role));
    ui::TextRenderer::draw_text_aligned(painter, elide_text(label, weight, 13, label_end - (x + 40)),
                                        {x + 40, b.y0, label_end, b.y1}, ui::TextAlign::Left, 13, weight,
                                        current ? c.primary_text : c.muted_text);
}

// A row can sit under the compose button while the pointer is over the button. Requiring the
// pointer to be at or below the list's top stops such a hidden row from lighting up.
bool SidebarView::row_hovered(const PaneFrame& frame, const ui::Rect& row) const {
    return frame.hovered(row) && frame.pointer->y >= list_top_;
}

// Compose and setup are queued as commands. Selecting an account opens its inbox. Expand flips
// `collapsed` and marks the state changed so the next layout adds or drops the folder rows.
void SidebarView::press(const HitRegion& region, const ui::PointerPress&, MailState& state) {
    switch (region.kind) {
        case RegionKind::Compose: state.queue_command(command::Compose{}); break;
        case RegionKind::Account:
            if (const auto* i = std::get_if<std::size_t>(&region.target)) state.select_account_folder(*i, FolderRole::Inbox);
            break;
        case RegionKind::ExpandAccount:
            if (const auto* i = std::get_if<std::size_t>(&region.target); i && *i < state.accounts.size()) {
                state.accounts[*i].collapsed = !state.accounts[*i].collapsed;
                state.changed = true;
            }
            break;
        case RegionKind::AccountSettings:
            if (const auto* i = std::get_if<std::size_t>(&region.target); i && *i < state.accounts.size())
                state.queue_command(command::OpenSetup{SetupMode::Edit, *i});
            break;
        case RegionKind::Folder:
            if (const auto* t = std::get_if<FolderTarget>(&region.target)) state.select_account_folder(t->account, t->role);
            break;
        case RegionKind::AddAccount: state.queue_command(command::OpenSetup{SetupMode::Add, 0}); break;
        default: break;
    }
}

// These are the names given to assistive technology. Account rows fall to the default.
std::string SidebarView::label(const HitRegion& region, const MailState&) const {
    switch (region.kind) {
        case RegionKind::Compose: return "Compose (C)";
        case RegionKind::ExpandAccount: return "Expand or collapse account";
        case RegionKind::AccountSettings: return "Account settings";
        case RegionKind::Folder: return "Open folder";
        case RegionKind::AddAccount: return "Add account";
        default: return "Open account";
    }
}

}  // namespace mail::panes
