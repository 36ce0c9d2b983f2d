/*
 * Places, draws and drives the actions menu for one message. open finds the message and builds its
 * items. refresh runs on every layout, event and semantic action: it rebuilds the items from the
 * live message and recomputes the geometry that drawing, hit tests and accessible bounds all read.
 * Keys, pointer presses and accessibility actions all end in run_operation, which closes the menu
 * before applying the operation to the shared MailState. Nearly every change sets state_.changed
 * to ask for a redraw, and item keys carry the message id and index so semantic actions can find
 * their item again.
 */
#include "app/context_menu_layer.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "core/text_case.h"
#include "platform/ui/icons.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"
#include "ui/mail_format.h"

namespace mail::app {

namespace {

// Sizes in unscaled units; context_menu_geometry and draw multiply each by the clamped text scale.
constexpr float kWidth = 248;
constexpr float kItemHeight = 36;
constexpr float kChrome = 54;        // the header above the items and the padding below them
// Offset of the first item from the menu's top, inside the 54 units of chrome, so 6 units remain
// below the last item.
constexpr float kItemsTop = 48;
constexpr float kItemInset = 6;
constexpr float kRightBottomMargin = 8;
constexpr float kLeftTopMargin = 4;

constexpr const char* kTitle = "Message actions";
constexpr const char* kHint = "Use Up and Down Arrow to choose an action, Enter to activate, or Escape to close.";
constexpr const char* kGone = "That message is no longer available.";
// Prefix of every item's accessible key; perform_semantic_action turns down any id that does not
// start with it.
constexpr std::string_view kKeyPrefix = "mail.context:";

// Chooses the icon from the operation, and for ToggleRead from the label, which tells which way
// the toggle goes; More is returned only for a value outside the listed cases.
ui::IconName item_icon(const MessageMenuItem& item) {
    switch (item.operation) {
        case MessageOperation::Reply: return ui::IconName::Reply;
        case MessageOperation::ReplyAll: return ui::IconName::ReplyAll;
        case MessageOperation::Forward: return ui::IconName::Forward;
        // The icon shows what the item makes of the message.
        case MessageOperation::ToggleRead:
            return item.label == "Mark read" ? ui::IconName::EnvelopeOpen : ui::IconName::EnvelopeDot;
        case MessageOperation::ToggleStar: return ui::IconName::Star;
        case MessageOperation::Archive: return ui::IconName::Archive;
        case MessageOperation::Delete: return ui::IconName::Trash;
        case MessageOperation::MoveToInbox: return ui::IconName::Inbox;
        case MessageOperation::MarkJunk: return ui::IconName::Junk;
    }
    return ui::IconName::More;
}

// Joins prefix, message id, a colon and the index, so the fourth item's key ends in ":3";
// perform_semantic_action splits it at the last colon.
std::string item_key(const StableId& id, std::size_t index) {
    return std::string(kKeyPrefix) + id.to_string() + ":" + std::to_string(index);
}

// Only the written form of an index names it: "01" or "+1" do not.
std::optional<std::size_t> parse_index(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Besides parse errors and trailing characters, the round trip through to_string turns away
    // any text that is not the number's plain decimal form, so each index has exactly one key.
    if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text) return std::nullopt;
    return value;
}

}  // namespace

// At scale 1 with 5 items in a window whose x1 is 1000, the height is 36*5 + 54 = 234 and the
// width 248, and a request at x = 900 gives left = min(900, 1000 - 8 - 248) = 744.
ContextMenuGeometry context_menu_geometry(ui::Point requested, std::size_t item_count, ui::Rect window,
                                          float text_scale) {
    ContextMenuGeometry g;
    g.scale = std::clamp(text_scale, 0.75f, 2.0f);
    const float s = g.scale;
    const float width = kWidth * s;
    const float height = s * (kItemHeight * static_cast<float>(item_count) + kChrome);
    // Pulling the corner in by the menu's size plus 8 keeps its far edges inside the window; a
    // request already far enough in is kept as it is.
    float left = std::min(requested.x, window.x1 - kRightBottomMargin - width);
    float top = std::min(requested.y, window.y1 - kRightBottomMargin - height);
    // A window too small for the menu keeps its top-left corner in view.
    left = std::max(left, window.x0 + kLeftTopMargin);
    top = std::max(top, window.y0 + kLeftTopMargin);
    g.menu = ui::Rect::from_xywh(left, top, width, height);
    for (std::size_t i = 0; i < item_count; ++i) {
        // Item i starts 48 scaled units below the menu top and is 36 tall, so at scale 1 the third
        // item (i = 2) spans top+120 to top+156, inset 6 on both sides.
        const float y = top + kItemsTop * s + kItemHeight * s * static_cast<float>(i);
        g.items.push_back({left + kItemInset * s, y, g.menu.x1 - kItemInset * s, y + kItemHeight * s});
    }
    return g;
}

// The items are built from the message as found now and the highlight starts on the first item; an
// empty window rectangle keeps the last laid-out window.
void ContextMenuLayer::open(const StableId& id, ui::Point position, ui::Rect window) {
    const MailMessage* message = state_.mailbox.find(id);
    if (!message) return;
    menu_ = Menu{id, position, message_menu_items(*message), 0};
    if (!window.is_empty()) window_ = window;
    refresh();
    state_.changed = true;
}

const std::vector<MessageMenuItem>& ContextMenuLayer::items() const {
    // A static empty vector lets the method return a reference while no menu is open.
    static const std::vector<MessageMenuItem> none;
    return menu_ ? menu_->items : none;
}

void ContextMenuLayer::refresh() {
    if (!menu_) return;
    // A message gone meanwhile keeps the items it had; running one then says it is gone.
    if (const MailMessage* message = state_.mailbox.find(menu_->id)) menu_->items = message_menu_items(*message);
    // Keeps the highlight within the list after the rebuilt items may have become fewer.
    menu_->highlight = std::min(menu_->highlight, menu_->items.size() - 1);
    // The geometry follows the latest window and text scale, so it is current for whatever reads
    // it next.
    geometry_ = context_menu_geometry(menu_->position, menu_->items.size(), window_, text_scale_);
}

// Stores the window and text scale that refresh reads, then recomputes.
void ContextMenuLayer::layout(ui::Rect window, const ui::LayoutContext& context) {
    window_ = window;
    text_scale_ = context.text_scale;
    refresh();
}

void ContextMenuLayer::run(std::size_t index) {
    // A closed menu or an index past the items does nothing.
    if (!menu_ || index >= menu_->items.size()) return;
    run_operation(menu_->items[index].operation);
}

// The id is copied first because close() resets menu_, and the Menu with it.
void ContextMenuLayer::run_operation(MessageOperation operation) {
    if (!menu_) return;
    const StableId id = menu_->id;
    close();
    state_.changed = true;
    // A message removed since the menu opened sets the status text instead of applying the
    // operation.
    if (!state_.mailbox.contains(id)) {
        state_.status = kGone;
        return;
    }
    apply_message_operation(state_, id, operation);
}

// Linear scan of the item rectangles; a point in the header or padding matches none.
std::optional<std::size_t> ContextMenuLayer::item_at(ui::Point point) const {
    for (std::size_t i = 0; i < geometry_.items.size(); ++i)
        if (geometry_.items[i].contains(point)) return i;
    return std::nullopt;
}

// Returns true for every key, bound or not, so no key press reaches anything beneath the open
// menu.
bool ContextMenuLayer::handle_key(const ui::KeyPress& key) {
    const ui::Modifiers& m = key.modifiers;
    // Every key press is the menu's while it is open; with a command modifier none runs anything.
    if (m.ctrl || m.alt || m.meta) return true;
    const std::string& k = key.key;
    const std::size_t n = menu_->items.size();
    std::size_t& highlight = menu_->highlight;
    // Letter shortcuts run their operation directly, whatever item is highlighted.
    if (k == "r") run_operation(MessageOperation::Reply);
    else if (k == "u") run_operation(MessageOperation::ToggleRead);
    else if (k == "s") run_operation(MessageOperation::ToggleStar);
    else if (k == "e") run_operation(MessageOperation::Archive);
    else if (k == "Delete" || k == "Backspace") run_operation(MessageOperation::Delete);
    else if (k == "Enter" || k == " ") run(highlight);
    // Shift+Tab goes back, as it does everywhere else.
    else if ((k == "Tab" && m.shift) || k == "ArrowUp") highlight = (highlight + n - 1) % n;
    else if (k == "Tab" || k == "ArrowDown") highlight = (highlight + 1) % n;
    else if (k == "Home") highlight = 0;
    else if (k == "End") highlight = n - 1;
    else if (k == "Escape") close();
    state_.changed = true;
    return true;
}

bool ContextMenuLayer::handle_event(const ui::Event& event) {
    // Refreshing first makes hit tests and key handling use items and geometry that match the
    // message as it is now.
    refresh();
    if (const auto* key = std::get_if<ui::KeyPress>(&event)) return handle_key(*key);
    if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        const std::optional<std::size_t> item = item_at(press->position);
        // A left press on an item runs it; any other press, outside the items or with another
        // button, closes the menu, and the press is consumed either way.
        if (press->button == ui::PointerButton::Left && item) run(*item);
        else close();
        state_.changed = true;
        return true;
    }
    // Moves, releases and the wheel go on: hover is read from the shared pointer.
    return false;
}

// Draws the card, a header with the fixed title and the message subject, a hairline, then each
// item, every size being its unscaled value times geometry_.scale.
void ContextMenuLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect) {
    if (!menu_) return;
    const ui::Colors& c = theme.colors;
    const float s = geometry_.scale;
    const ui::Rect r = geometry_.menu;
    const float radius = 10 * s;
    ui::surface::shadow(painter, r, radius, 1);
    ui::surface::card(painter, r, radius, c.surface_raised, ui::Border{ui::panel_border(theme), 1});
    ui::surface::edge_outline(painter, r, radius);

    const MailMessage* message = state_.mailbox.find(menu_->id);
    ui::Icon::draw(painter, ui::IconName::Envelope, ui::Rect::from_xywh(r.x0 + 14 * s, r.y0 + 11 * s, 16 * s, 16 * s),
                   c.secondary_text);
    ui::TextRenderer::draw_text(painter, kTitle, {r.x0 + 38 * s, r.y0 + 10 * s}, 12.5f * s, 2, c.primary_text);
    std::string subtitle = kTitle;
    // The subtitle falls back to the title when the message is gone, and to "(no subject)" when
    // the subject is only white space.
    if (message) subtitle = trim_white_space(message->subject).empty() ? "(no subject)" : message->subject;
    ui::TextRenderer::draw_text(painter, panes::elide_text(subtitle, 0, 10.5f * s, r.width() - 48 * s),
                                {r.x0 + 38 * s, r.y0 + 25 * s}, 10.5f * s, 0, c.secondary_text);
    painter.fill_rect({r.x0 + 10 * s, r.y0 + 41 * s, r.x1 - 10 * s, r.y0 + 42 * s}, ui::Colors::hairline_on(c.surface_raised));

    // The item under the pointer, else the keyboard's.
    const std::optional<std::size_t> hovered = state_.pointer ? item_at(*state_.pointer) : std::nullopt;
    const std::size_t lit = hovered.value_or(menu_->highlight);
    // A hovered item gets a stronger accent tint than the keyboard highlight.
    const float lit_opacity = hovered ? 0.22f : 0.16f;
    // Both bounds are checked because the items and the geometry live in separate fields.
    for (std::size_t i = 0; i < menu_->items.size() && i < geometry_.items.size(); ++i) {
        const MessageMenuItem& item = menu_->items[i];
        const ui::Rect box = geometry_.items[i];
        if (i == lit) painter.fill_rounded_rect(box, 6 * s, c.accent.with_alpha(c.accent.a * lit_opacity));
        const bool danger = item.operation == MessageOperation::Delete;
        const ui::Rect icon = ui::Rect::from_xywh(box.x0 + 10 * s, box.y0 + 9 * s, 16 * s, 16 * s);
        // An item that would remove the star shows a filled star in the star colour; Delete items
        // draw icon and label in the danger colour.
        if (item.operation == MessageOperation::ToggleStar && item.label == "Remove star")
            ui::Icon::draw_filled(painter, ui::IconName::Star, icon, c.star);
        else
            ui::Icon::draw(painter, item_icon(item), icon, danger ? c.danger : c.secondary_text);
        ui::TextRenderer::draw_text(painter, item.label, {box.x0 + 36 * s, box.y0 + 10 * s}, 12.5f * s, 1,
                                    danger ? c.danger : c.primary_text);
        if (!item.key_hint.empty()) {
            // The hint box is one line tall, 1.25 times the 10.5 hint size, and right-aligned 10
            // units in from the item's right edge.
            const float line = 10.5f * s * 1.25f;
            ui::TextRenderer::draw_text_aligned(painter, item.key_hint,
                                                {box.x0, box.y0 + 11 * s, box.x1 - 10 * s, box.y0 + 11 * s + line},
                                                ui::TextAlign::Right, 10.5f * s, 0, c.secondary_text);
        }
    }
}

// The Menu node carries title, hint and bounds even while closed, then with no children; each item
// becomes a MenuItem whose key perform_semantic_action can parse back, with a 1-based position out
// of n.
ui::AccessNode ContextMenuLayer::accessibility() const {
    ui::AccessNode menu(ui::AccessRole::Menu, kTitle);
    menu.description = kHint;
    menu.bounds = geometry_.menu;
    if (!menu_) return menu;
    std::vector<ui::AccessNode> children;
    const std::size_t n = menu_->items.size();
    for (std::size_t i = 0; i < n; ++i) {
        const MessageMenuItem& item = menu_->items[i];
        ui::AccessNode node(ui::AccessRole::MenuItem, item.label);
        node.key = item_key(menu_->id, i);
        node.pos = {static_cast<int>(i + 1), static_cast<int>(n)};
        node.selected = i == menu_->highlight;
        if (i < geometry_.items.size()) node.bounds = geometry_.items[i];
        if (!item.key_hint.empty()) node.description = "Shortcut: " + std::string(item.key_hint);
        children.push_back(std::move(node));
    }
    return std::move(menu).with_children(std::move(children));
}

// Accepts only keys made by item_key for the open message: it checks the prefix, splits at the
// last colon, parses the id and the index, and requires the same message and an index below the
// item count before activating or focusing.
bool ContextMenuLayer::perform_semantic_action(const ui::SemanticAction& action) {
    if (!menu_) return false;
    // refresh runs before the index check so that the item count matches the message now.
    refresh();
    const std::string_view id = action.id;
    if (!id.starts_with(kKeyPrefix)) return false;
    const std::string_view rest = id.substr(kKeyPrefix.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::optional<StableId> message = Uuid::parse(rest.substr(0, colon));
    const std::optional<std::size_t> index = parse_index(rest.substr(colon + 1));
    if (!message || *message != menu_->id || !index || *index >= menu_->items.size()) return false;
    switch (action.kind) {
        case ui::SemanticKind::Activate: run(*index); return true;
        case ui::SemanticKind::Focus:
            menu_->highlight = *index;
            state_.changed = true;
            return true;
        // Other action kinds are reported as not handled.
        default: return false;
    }
}

}  // namespace mail::app
