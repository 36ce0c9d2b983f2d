/*
 * Edits one field of text, on one line or several, that can be masked as a password. The text is
 * kept as bytes, with caret_ and anchor_ as byte offsets snapped to character starts; the
 * selection is the span between them. Keys, committed text and pointer drags change the text
 * through insert and the delete methods, which call edited() to bump the revision and raise a flag
 * the owner collects with take_edited. Geometry goes through a shaped layout of the display text,
 * cached on what it depends on. Password offsets are mapped between the text and its bullets.
 * Scrolling is recomputed lazily whenever scroll_dirty_ is set, before hit tests, caret queries
 * and drawing.
 */
#include "platform/ui/text_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/base/utf8.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::ui {

namespace ts = text_selection;

namespace {

// Three bytes per masked character, which to_display and from_display rely on.
constexpr std::string_view bullet = "\xE2\x80\xA2";  // •
constexpr float pad_x = 10;
constexpr float pad_y = 7;

// Characters as the caret counts them (text_selection), so a masked text and its caret agree
// even over bytes that are not UTF-8.
std::size_t count_chars(std::string_view text, std::size_t end) {
    // Counts the steps utf8::next takes before reaching byte `end`. For example, "éa" (2 + 1
    // bytes) up to byte 3 counts 2.
    std::size_t n = 0;
    for (std::size_t i = 0; i < end && i < text.size(); ++n) utf8::next(text, i);
    return n;
}

// The byte offset of character number `index` (the end when there are fewer).
std::size_t offset_of_char(std::string_view text, std::size_t index) {
    std::size_t i = 0;
    // Walks one character boundary per step; in "éa", index 1 gives byte 2 and index 5 gives the
    // end, 3.
    while (i < text.size() && index > 0) {
        i = ts::next_char_boundary(text, i);
        --index;
    }
    return i;
}

// Snaps an offset onto the start of the character that holds it.
std::size_t snap(std::string_view text, std::size_t offset) {
    // Offsets at or past the end clamp to the end, so a stale offset after an edit stays in range.
    if (offset >= text.size()) return text.size();
    return utf8::char_start(text, offset);
}

// Line breaks become spaces in a single-line input, CR LF becomes LF in a multi-line one, and
// other control characters are dropped.
std::string clean_input(std::string_view typed, bool multiline) {
    // Works byte by byte; bytes 0x80 and up pass through untouched, so multi-byte characters
    // survive.
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char ch = typed[i];
        if (ch == '\r' || ch == '\n') {
            // CR LF counts as one break: "a\r\nb" becomes "a b" on one line and "a\nb" in a
            // multi-line input.
            if (ch == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') ++i;
            out += multiline ? '\n' : ' ';
        } else if (ch == '\t') {
            out += multiline ? '\t' : ' ';
        } else if ((static_cast<unsigned char>(ch) < 0x20) || ch == 0x7F) {
            continue;
        } else {
            out += ch;
        }
    }
    return out;
}

bool is_space_at(std::string_view text, std::size_t i) {
    return i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n');
}

// Whether the character at `i` belongs to a word, by the toolkit's own word boundaries.
bool is_word_at(std::string_view text, std::size_t i) {
    // Holds when the word that ends at the next word boundary starts at or before `i`.
    if (i >= text.size()) return false;
    std::size_t end = ts::next_word_boundary(text, i);
    return end > i && ts::prev_word_boundary(text, end) <= i;
}

// The word, run of blanks or run of punctuation around offset `at`.
std::pair<std::size_t, std::size_t> unit_around(std::string_view text, std::size_t at) {
    // An offset at or past the end stands for the last character, so a double-click after the text
    // selects the final unit.
    if (text.empty()) return {0, 0};
    std::size_t i = at >= text.size() ? ts::prev_char_boundary(text, text.size()) : snap(text, at);
    if (is_word_at(text, i)) {
        std::size_t end = ts::next_word_boundary(text, i);
        return {ts::prev_word_boundary(text, end), end};
    }
    const bool space = is_space_at(text, i);
    // A neighbour joins the run when it is not in a word and has the same blank-or-not kind, so
    // blanks and punctuation form separate runs.
    auto same = [&](std::size_t k) { return !is_word_at(text, k) && is_space_at(text, k) == space; };
    std::size_t start = i;
    while (start > 0) {
        std::size_t p = ts::prev_char_boundary(text, start);
        if (!same(p)) break;
        start = p;
    }
    std::size_t end = ts::next_char_boundary(text, i);
    while (end < text.size() && same(end)) end = ts::next_char_boundary(text, end);
    return {start, end};
}

}  // namespace

// The shaped layout together with every input it was made from, compared by shaped() to decide
// whether it can be reused.
struct TextInput::Shape {
    std::string display;
    float wrap = 0;
    float size = 0;
    Color color;
    RichTextLayout layout;
};

TextInput TextInput::local(std::string id) { return TextInput(std::move(id)); }

TextInput&& TextInput::with_placeholder(std::string placeholder) && {
    placeholder_ = std::move(placeholder);
    return std::move(*this);
}

TextInput&& TextInput::with_initial_value(std::string value) && {
    text_ = std::move(value);
    // The caret starts at the end of the initial value. Neither the revision nor the edited flag
    // changes, so the owner does not see its own value reported as an edit.
    caret_ = anchor_ = text_.size();
    scroll_dirty_ = true;
    return std::move(*this);
}

TextInput&& TextInput::with_kind(TextInputKind kind) && {
    set_kind(kind);
    return std::move(*this);
}

TextInput&& TextInput::with_label(std::string label) && {
    label_ = std::move(label);
    return std::move(*this);
}

TextInput&& TextInput::with_font_size(float size_pt) && {
    font_size_ = size_pt;
    return std::move(*this);
}

TextInput&& TextInput::with_frame(bool frame) && {
    frame_ = frame;
    return std::move(*this);
}

void TextInput::set_kind(TextInputKind kind) {
    kind_ = kind;
    // Masking changes the display text and so the caret position, so scrolling must be recomputed.
    scroll_dirty_ = true;
}

void TextInput::set_text(std::string text) {
    // The same text only moves the caret to the end. A new text bumps the revision without raising
    // edited_, since a change made in code is not a user edit.
    if (text == text_) {
        caret_ = anchor_ = text_.size();
        return;
    }
    text_ = std::move(text);
    caret_ = anchor_ = text_.size();
    goal_x_.reset();
    ++revision_;
    scroll_dirty_ = true;
}

void TextInput::set_focused(bool focused) {
    focused_ = focused;
    // Losing focus ends any drag, so a later move does not keep extending the selection.
    if (!focused) dragging_ = false;
}

std::string TextInput::selected_text() const {
    return text_.substr(selection_start(), selection_end() - selection_start());
}

void TextInput::set_selection(std::size_t anchor, std::size_t caret) {
    // Both ends are snapped to character starts, so a selection never splits a UTF-8 sequence.
    anchor_ = snap(text_, anchor);
    caret_ = snap(text_, caret);
    goal_x_.reset();
    scroll_dirty_ = true;
}

void TextInput::select_all() { set_selection(0, text_.size()); }

bool TextInput::take_edited() {
    // Reports each run of edits once: the flag is cleared as it is read.
    bool was = edited_;
    edited_ = false;
    return was;
}

void TextInput::edited() {
    // The revision goes up on every edit, the vertical goal column is dropped, and the caret is
    // scrolled into view on the next query.
    ++revision_;
    edited_ = true;
    goal_x_.reset();
    scroll_dirty_ = true;
}

void TextInput::erase_selection() {
    // Leaves the caret at the start of what was removed. It does not call edited(); each caller
    // does that.
    if (!has_selection()) return;
    const std::size_t start = selection_start();
    text_.erase(start, selection_end() - start);
    caret_ = anchor_ = start;
}

void TextInput::insert(std::string_view typed) {
    std::string clean = clean_input(typed, is_multiline());
    // An empty insert still replaces a selection, so pasting only control characters deletes the
    // selected text.
    if (clean.empty() && !has_selection()) return;
    erase_selection();
    text_.insert(caret_, clean);
    // The caret ends after the inserted text with no selection: inserting "xy" at 3 leaves caret_
    // and anchor_ at 5.
    caret_ += clean.size();
    anchor_ = caret_;
    edited();
}

void TextInput::move_caret(std::size_t to, bool extend) {
    caret_ = snap(text_, to);
    // Extending keeps the anchor, so the selection grows from where it started.
    if (!extend) anchor_ = caret_;
    scroll_dirty_ = true;
}

bool TextInput::delete_backward(bool by_word) {
    if (has_selection()) {
        erase_selection();
        edited();
        return true;
    }
    // Returns false only when nothing was deleted, at the start with no selection.
    if (caret_ == 0) return false;
    // A password has no visible words; a word deletion clears up to the caret.
    std::size_t from = by_word ? (is_password() ? 0 : ts::prev_word_boundary(text_, caret_))
                               : ts::prev_char_boundary(text_, caret_);
    // For example, "abc" with the caret at 3: a character deletion removes "c" and leaves caret_
    // and anchor_ at 2.
    text_.erase(from, caret_ - from);
    caret_ = anchor_ = from;
    edited();
    return true;
}

bool TextInput::delete_forward(bool by_word) {
    if (has_selection()) {
        erase_selection();
        edited();
        return true;
    }
    if (caret_ >= text_.size()) return false;
    std::size_t to = by_word ? (is_password() ? text_.size() : ts::next_word_boundary(text_, caret_))
                             : ts::next_char_boundary(text_, caret_);
    text_.erase(caret_, to - caret_);
    // The caret stays put and the text after it closes up; the anchor is reset to collapse any
    // selection.
    anchor_ = caret_;
    edited();
    return true;
}

void TextInput::copy_selection() const {
    // A password never leaves its field.
    if (is_password() || !has_selection()) return;
    set_clipboard_text(selected_text());
}

std::size_t TextInput::line_start(std::size_t offset) const {
    // Searches back from offset - 1, so a caret right after '\n' is already at its line start: in
    // "ab\ncd", offset 3 gives 3 and offset 2 gives 0.
    if (!is_multiline() || offset == 0) return 0;
    std::size_t nl = text_.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t TextInput::line_end(std::size_t offset) const {
    if (!is_multiline()) return text_.size();
    // A caret sitting on '\n' is already at its line end; a single-line input treats the whole
    // text as one line.
    std::size_t nl = text_.find('\n', offset);
    return nl == std::string::npos ? text_.size() : nl;
}

EventResult TextInput::handle_key(const KeyPress& key) {
    const Modifiers& m = key.modifiers;
    // Ctrl or Alt moves and deletes by word.
    const bool word = m.ctrl || m.alt;
    const std::string& k = key.key;
    const bool vertical = k == "ArrowUp" || k == "ArrowDown";
    // Every key except Up and Down drops the goal column, so repeated vertical moves keep their
    // starting column until another key is pressed.
    if (!vertical) goal_x_.reset();

    if (k == "ArrowLeft" || k == "ArrowRight") {
        const bool left = k == "ArrowLeft";
        // Left or Right without Shift collapses a selection to its near edge instead of moving
        // past it.
        if (has_selection() && !m.shift) {
            move_caret(left ? selection_start() : selection_end(), false);
            return EventResult::Handled;
        }
        std::size_t to;
        if (word && is_password()) to = left ? 0 : text_.size();
        else if (word) to = left ? ts::prev_word_boundary(text_, caret_) : ts::next_word_boundary(text_, caret_);
        else to = left ? ts::prev_char_boundary(text_, caret_) : ts::next_char_boundary(text_, caret_);
        move_caret(to, m.shift);
        return EventResult::Handled;
    }
    if (k == "Home" || k == "End") {
        const bool home = k == "Home";
        // Ctrl+Home and Ctrl+End go to the ends of the whole text; without Ctrl they go to the
        // ends of the current line.
        std::size_t to = m.ctrl ? (home ? 0 : text_.size()) : (home ? line_start(caret_) : line_end(caret_));
        move_caret(to, m.shift);
        return EventResult::Handled;
    }
    if (vertical) {
        // A single-line input leaves Up and Down to outer handlers.
        if (!is_multiline()) return EventResult::Ignored;
        move_caret(vertical_move(k == "ArrowUp" ? -1 : 1), m.shift);
        return EventResult::Handled;
    }
    if (k == "Backspace") {
        delete_backward(word);
        return EventResult::Handled;  // never let an editing key fall through to a shortcut
    }
    if (k == "Delete") {
        delete_forward(word);
        return EventResult::Handled;
    }
    if (k == "Enter") {
        // Enter adds a line only in a multi-line input and only without Command or Alt; otherwise
        // it goes on to outer handlers.
        if (!is_multiline() || m.command() || m.alt) return EventResult::Ignored;
        insert("\n");
        return EventResult::Handled;
    }
    if (k == "Tab" || k == "Escape") return EventResult::Ignored;

    if (m.command() && !m.alt) {
        // Single-character keys are lowercased, so a shortcut matches whether or not Shift or Caps
        // Lock changed the key's case.
        std::string lower = k.size() == 1 ? std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(k[0])))) : k;
        if (lower == "a") {
            select_all();
            return EventResult::Handled;
        }
        if (lower == "c") {
            copy_selection();
            return EventResult::Handled;
        }
        if (lower == "x") {
            // Cutting from a password does nothing but still counts as handled, so the shortcut
            // goes no further.
            if (!is_password() && has_selection()) {
                copy_selection();
                erase_selection();
                edited();
            }
            return EventResult::Handled;
        }
        if (lower == "v") {
            std::string pasted = clipboard_text();
            // Paste goes through insert, so clipboard text is cleaned like typed text.
            if (!pasted.empty()) insert(pasted);
            return EventResult::Handled;
        }
        return EventResult::Ignored;
    }

    if (!key.text.empty()) {
        // Typed text is cleaned as one line, so only Enter can add a line break from the keyboard.
        std::string clean = clean_input(key.text, false);
        if (clean.empty()) return EventResult::Ignored;
        insert(clean);
        return EventResult::Handled;
    }
    return EventResult::Ignored;
}

EventResult TextInput::handle_event(const Event& event) {
    if (auto* key = std::get_if<KeyPress>(&event)) {
        if (!focused_) return EventResult::Ignored;
        return handle_key(*key);
    }
    if (auto* commit = std::get_if<TextCommit>(&event)) {
        if (!focused_) return EventResult::Ignored;
        insert(commit->text);
        return EventResult::Handled;
    }
    if (auto* press = std::get_if<PointerPress>(&event)) {
        // A press inside focuses the input; a non-left press only focuses it and leaves the caret
        // alone.
        if (!bounds_.contains(press->position)) return EventResult::Ignored;
        focused_ = true;
        if (press->button != PointerButton::Left) return EventResult::Handled;
        const std::size_t at = hit(press->position);
        goal_x_.reset();
        dragging_ = true;
        // A double-click on a password selects everything, since its bullets show no words.
        if (press->click_count >= 3 || (press->click_count == 2 && is_password())) {
            drag_unit_ = 3;
            select_all();
        } else if (press->click_count == 2) {
            drag_unit_ = 2;
            auto [start, end] = unit_around(text_, at);
            // The double-clicked unit is kept as the drag origin, so dragging extends by whole
            // units while always including it.
            drag_origin_start_ = start;
            drag_origin_end_ = end;
            set_selection(start, end);
        } else {
            drag_unit_ = 1;
            move_caret(at, press->modifiers.shift);
        }
        return EventResult::Handled;
    }
    if (auto* move = std::get_if<PointerMove>(&event)) {
        hovered_ = bounds_.contains(move->position);
        if (!dragging_) return EventResult::Ignored;
        const std::size_t at = hit(move->position);
        if (drag_unit_ == 1) {
            move_caret(at, true);
        } else if (drag_unit_ == 2) {
            auto [start, end] = unit_around(text_, at);
            // Dragging before the origin anchors at the origin's end and extends to the start of
            // the unit under the pointer; otherwise it extends from the origin's start to at least
            // its end.
            if (at < drag_origin_start_) set_selection(drag_origin_end_, start);
            else set_selection(drag_origin_start_, std::max(end, drag_origin_end_));
        }
        return EventResult::Handled;
    }
    if (std::holds_alternative<PointerRelease>(event)) {
        if (!dragging_) return EventResult::Ignored;
        dragging_ = false;
        return EventResult::Handled;
    }
    if (auto* wheel = std::get_if<Wheel>(&event)) {
        if (!is_multiline() || !bounds_.contains(wheel->position)) return EventResult::Ignored;
        ensure_scrolled();
        // A line step is three lines: with a 14 pt font and delta 1 it scrolls 14 × 1.25 × 3 =
        // 52.5 units.
        const float step = wheel->unit == WheelUnit::Lines ? wheel->delta.y * font_size_ * 1.25f * 3 : wheel->delta.y;
        const float max_scroll = std::max(0.0f, shaped().layout.height() - text_area().height());
        const float next = std::clamp(scroll_y_ + step, 0.0f, max_scroll);
        if (next == scroll_y_) return EventResult::Ignored;  // at an end: let an outer view scroll
        scroll_y_ = next;
        return EventResult::Handled;
    }
    if (std::holds_alternative<PointerLeave>(event)) {
        hovered_ = false;
        return EventResult::Ignored;
    }
    if (auto* focus = std::get_if<WindowFocus>(&event)) {
        if (!focus->focused) dragging_ = false;
        return EventResult::Ignored;
    }
    return EventResult::Ignored;
}

// --- geometry -------------------------------------------------------------------------------

std::string TextInput::display_text() const {
    if (is_password()) {
        // One bullet per character, so the field shows the length and nothing else.
        std::string out;
        const std::size_t n = count_chars(text_, text_.size());
        out.reserve(n * bullet.size());
        for (std::size_t i = 0; i < n; ++i) out += bullet;
        return out;
    }
    if (is_multiline()) return text_;
    std::string out = text_;
    // Each break or tab byte becomes one space byte, so display offsets equal text offsets with no
    // mapping.
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return out;
}

std::size_t TextInput::to_display(std::size_t offset) const {
    if (!is_password()) return offset;
    // For example, in "éa" byte offset 2 is after one character, so its display offset is 3.
    return count_chars(text_, offset) * bullet.size();
}

std::size_t TextInput::from_display(std::size_t offset) const {
    if (!is_password()) return snap(text_, offset);
    // Integer division maps any offset inside a bullet to that character's start, then to its byte
    // offset in the real text.
    return offset_of_char(text_, offset / bullet.size());
}

Rect TextInput::text_area() const {
    const float line = font_size_ * 1.25f;
    if (is_multiline()) return bounds_.inset(pad_x, pad_y + 1);
    // One line, vertically centred in the bounds.
    const float top = bounds_.y0 + std::max(0.0f, (bounds_.height() - line) / 2);
    return {bounds_.x0 + pad_x, top, bounds_.x1 - pad_x, top + line};
}

const TextInput::Shape& TextInput::shaped(Color color) const {
    std::string display = display_text();
    const float wrap = is_multiline() ? std::max(1.0f, text_area().width()) : 0.0f;
    // The default Color means any colour will do, so calls that only need geometry reuse the
    // cached shape whatever colour it was shaped with.
    const bool keep_color = color == Color{};
    if (shape_ && shape_->display == display && shape_->wrap == wrap && shape_->size == font_size_ &&
        (keep_color || shape_->color == color)) {
        // The returned reference points into shape_ and stays valid only until a later call
        // reshapes.
        return *shape_;
    }
    auto next = std::make_shared<Shape>();
    next->display = std::move(display);
    next->wrap = wrap;
    next->size = font_size_;
    // A geometry-only reshape keeps the colour the last draw used.
    next->color = keep_color && shape_ ? shape_->color : color;
    StyledText styled;
    styled.text = next->display;
    styled.size_pt = font_size_;
    styled.weight = 0;
    styled.color = next->color;
    next->layout = RichTextLayout::shape_styled(styled, wrap);
    shape_ = std::move(next);
    return *shape_;
}

void TextInput::ensure_scrolled() const {
    if (!scroll_dirty_) return;
    scroll_dirty_ = false;
    const Rect area = text_area();
    // Stays clean when there is no area yet; the next bounds change marks it dirty again.
    if (area.is_empty()) return;
    const Shape& s = shaped();
    const Rect caret = s.layout.caret_geometry(to_display(caret_));
    if (is_multiline()) {
        scroll_x_ = 0;
        const float max_scroll = std::max(0.0f, s.layout.height() - area.height());
        // Vertically, the caret line is scrolled to just inside the top or bottom edge, clamped to
        // the text's height.
        if (caret.y0 - scroll_y_ < 0) scroll_y_ = caret.y0;
        if (caret.y1 - scroll_y_ > area.height()) scroll_y_ = caret.y1 - area.height();
        scroll_y_ = std::clamp(scroll_y_, 0.0f, max_scroll);
        return;
    }
    scroll_y_ = 0;
    // Room for the caret itself past the last character.
    const float width = area.width() - 2;
    const float max_scroll = std::max(0.0f, s.layout.width() - width);
    if (caret.x0 - scroll_x_ < 0) scroll_x_ = caret.x0;
    if (caret.x0 - scroll_x_ > width) scroll_x_ = caret.x0 - width;
    scroll_x_ = std::clamp(scroll_x_, 0.0f, max_scroll);
}

std::size_t TextInput::hit(Point window_point) const {
    ensure_scrolled();
    const Rect area = text_area();
    Point local{window_point.x - area.x0 + scroll_x_, window_point.y - area.y0 + scroll_y_};
    // A single-line hit uses a fixed y inside the line, so a press anywhere in the field's height
    // lands on the text.
    if (!is_multiline()) local.y = font_size_ * 0.6f;
    return from_display(shaped().layout.hit(local));
}

std::size_t TextInput::vertical_move(int direction) const {
    const Shape& s = shaped();
    const Rect caret = s.layout.caret_geometry(to_display(caret_));
    const float x = goal_x_.value_or(caret.x0);
    // The first Up or Down stores the caret's x, so passing a short line does not shift the column
    // of later moves.
    goal_x_ = x;
    const float line = caret.height() > 0 ? caret.height() : font_size_ * 1.25f;
    // The layout is probed half a line above or below the caret. Past the first or last line the
    // caret goes to the start or end of the text.
    const float y = direction < 0 ? caret.y0 - line / 2 : caret.y1 + line / 2;
    if (y < 0) return 0;
    if (y >= s.layout.height()) return text_.size();
    return from_display(s.layout.hit({x, y}));
}

Rect TextInput::caret_rect() const {
    ensure_scrolled();
    const Rect area = text_area();
    Rect c = shaped().layout.caret_geometry(to_display(caret_));
    // The caret in window coordinates, after the current scroll.
    return c.translated(area.x0 - scroll_x_, area.y0 - scroll_y_);
}

void TextInput::apply_layout_external(Rect rect) {
    // Only a real bounds change marks scrolling dirty, so an unchanged layout each frame keeps the
    // scroll as it is.
    if (!(rect == bounds_)) scroll_dirty_ = true;
    bounds_ = rect;
}

void TextInput::apply_layout(Rect bounds, const LayoutContext&) { apply_layout_external(bounds); }

Size TextInput::measure(Size available, const LayoutContext&) {
    if (is_multiline()) return available;
    // A single-line height: with a 14 pt font, ceil(17.5 + 14 + 2) = 34.
    return {available.width, std::ceil(font_size_ * 1.25f + 2 * pad_y + 2)};
}

void TextInput::draw(Painter& painter, const Theme& theme) {
    if (bounds_.is_empty()) return;
    const Colors& c = theme.colors;
    if (frame_) {
        const float radius = 8;
        // The fill lies 45% of the way from the surface colour toward the background colour,
        // channel by channel.
        Color fill = {c.surface.r + (c.background.r - c.surface.r) * 0.45f,
                      c.surface.g + (c.background.g - c.surface.g) * 0.45f,
                      c.surface.b + (c.background.b - c.surface.b) * 0.45f, 1};
        surface::card(painter, bounds_, radius, fill, Border{hovered_ && !focused_ ? Colors::lift(c.separator, 1) : c.separator, 1});
        // An error ring takes the place of the focus rings, so an invalid field looks the same
        // focused or not.
        if (error_) {
            painter.stroke_rounded_rect(bounds_.inset(0.75f), radius - 0.75f, c.danger, 1.5f);
        } else if (focused_) {
            painter.stroke_rounded_rect(bounds_.inset(0.75f), radius - 0.75f, c.focus_ring, 1.5f);
            painter.stroke_rounded_rect(bounds_.inset(-1.5f), radius + 1.5f, c.focus_ring.with_alpha(0.22f), 2.5f);
        }
    }

    const Rect area = text_area();
    // Shaped with the text colour before ensure_scrolled, so scrolling reuses this layout instead
    // of shaping again.
    const Shape& s = shaped(c.primary_text);
    ensure_scrolled();
    const Point origin{area.x0 - scroll_x_, area.y0 - scroll_y_};

    // Clip a little outside the text area so the caret at either end stays whole.
    Rect clip = is_multiline() ? bounds_.inset(pad_x - 2, 2) : Rect{area.x0 - 2, bounds_.y0 + 1, area.x1 + 2, bounds_.y1 - 1};
    painter.push_clip(clip);
    // The placeholder shows only while the text is empty; on one line it is elided to the area's
    // width.
    if (text_.empty()) {
        if (!placeholder_.empty()) {
            std::string shown = is_multiline() ? placeholder_
                                               : TextRenderer::elide_to_width(placeholder_, font_size_, 0, area.width());
            if (is_multiline()) {
                TextRenderer::draw_wrapped(painter, shown, {area.x0, area.y0}, font_size_, 0, c.secondary_text, area.width());
            } else {
                TextRenderer::draw_text(painter, shown, {area.x0, area.y0}, font_size_, 0, c.secondary_text);
            }
        }
    } else {
        if (has_selection()) {
            // The selection stays visible without focus, in a muted colour.
            Color sel = focused_ ? c.accent.with_alpha(0.36f) : Colors::lift(c.surface, 1).with_alpha(0.55f);
            for (Rect r : s.layout.selection_rects(to_display(selection_start()), to_display(selection_end()))) {
                painter.fill_rect(r.translated(origin.x, origin.y), sel);
            }
        }
        s.layout.draw(painter, origin);
    }
    if (focused_) {
        Rect caret = s.layout.caret_geometry(to_display(caret_)).translated(origin.x, origin.y);
        // The caret's x is snapped to the nearest half unit (10.3 becomes 10.5) and trimmed by 8%
        // of its height at each end. It is drawn on an empty field too.
        const float x = std::round(caret.x0 * 2) / 2;
        const float top = caret.y0 + caret.height() * 0.08f;
        const float bottom = caret.y1 - caret.height() * 0.08f;
        painter.fill_rect({x - 0.75f, top, x + 0.75f, bottom}, c.focus_ring);
    }
    painter.pop_clip();
}

AccessNode TextInput::accessibility() const {
    // The label names the node, falling back to the placeholder; with both present, the
    // placeholder becomes the description.
    AccessNode node(AccessRole::TextInput, label_.empty() ? placeholder_ : label_);
    node.key = id_;
    node.bounds = bounds_;
    if (is_password()) {
        // Assistive technology hears how many characters there are, never which.
        node.value = display_text();
    } else {
        node.value = text_;
    }
    if (!label_.empty() && !placeholder_.empty()) node.description = placeholder_;
    return node;
}

bool TextInput::perform_semantic_action(const SemanticAction& action) {
    if (action.id != id_) return false;
    switch (action.kind) {
    case SemanticKind::SetValue:
        // Values set by assistive technology are cleaned like typed text. edited_ is raised here
        // because set_text does not raise it.
        set_text(clean_input(action.value, is_multiline()));
        edited_ = true;
        return true;
    case SemanticKind::Focus:
    case SemanticKind::Activate:
        set_focused(true);
        return true;
    default:
        return false;
    }
}

}  // namespace mail::ui
