/*
 * Lays out and draws the reading pane as a list of recorded steps. layout clears and refills
 * steps_ and regions_ from the shared state, draw replays the steps in order without changing
 * anything, and press acts on the regions of the last layout. Layout picks one of four modes: a
 * bulk notice, a placeholder, stacked text for scales above 1.25, or the conversation view. In the
 * conversation view the newest message gets the HTML page or the plain body, and earlier ones get
 * a header and a one-line snippet. The ReaderPage is driven from layout, so it tracks the selected
 * message and its remote-image policy even while hidden.
 */
#include "ui/reader_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/draft.h"
#include "core/message_operations.h"
#include "core/text_case.h"
#include "platform/ui/controls.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"
#include "platform/util/format.h"
#include "platform/util/link.h"
#include "ui/mail_format.h"

namespace mail::panes {

namespace {

constexpr float kButtonHeight = 32;
constexpr float kButtonGap = 8;
constexpr float kIconOnlyWidth = 38;
// Widths of the labelled buttons, in the order Reply, Archive, Delete, Star, Mark unread; a
// measured label can still widen a button past its entry.
constexpr std::array<float, 5> kButtonWidths = {78, 88, 78, 64, 104};
// Below this pane width the buttons drop their labels.
constexpr float kNarrowReader = 480;

// The lines of a body, split at line feed, a carriage return before it dropped.
std::vector<std::string_view> body_lines(std::string_view body) {
    // A body with no line feed gives one line, and a trailing line feed gives a final empty line.
    // For example, "a\r\nb\n" gives "a", "b" and "".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

float text_height(std::string_view sample, float size_pt, int weight) {
    // The "Ag" sample, used when none is given, has both an ascender and a descender, so its
    // height serves as one full line height at that size and weight.
    return ui::TextRenderer::measure(sample.empty() ? std::string_view("Ag") : sample, size_pt, weight).height;
}

const MailMessage* find_message(const MailState& state, const RegionTarget& target) {
    // A target that is not a message id, or an id no longer in the mailbox, gives null.
    if (const auto* id = std::get_if<StableId>(&target)) return state.mailbox.find(*id);
    return nullptr;
}

}  // namespace

ui::IconName attachment_icon(std::string_view mime_type) {
    // Tests run on the lower-cased type and the first match wins. For example,
    // "application/x-gzip" matches none of the earlier tests and then "gzip" gives Archive.
    // "text/calendar" becomes Document, because text/ is tested before calendar.
    const std::string type = to_ascii_lower(mime_type);
    const auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    if (type.starts_with("image/")) return ui::IconName::Picture;
    if (has("pdf") || type.starts_with("text/")) return ui::IconName::Document;
    if (has("zip") || has("compressed") || has("tar") || has("gzip")) return ui::IconName::Archive;
    if (has("calendar")) return ui::IconName::Calendar;
    return ui::IconName::PaperClip;
}

ReaderView::ReaderView() = default;

ReaderView::ReaderView(std::shared_ptr<ui::WebViewEngine> engine) : page_(std::move(engine)) {}

void ReaderView::text(std::string content, ui::Point origin, float size_pt, int weight, ui::Color color, float wrap) {
    steps_.push_back(Text{std::move(content), origin, size_pt, weight, color, wrap});
}

// Collects only the text steps, in layout order; draw reads steps_ directly instead.
std::vector<ReaderView::Text> ReaderView::texts() const {
    std::vector<Text> out;
    for (const Step& step : steps_)
        if (const auto* t = std::get_if<Text>(&step)) out.push_back(*t);
    return out;
}

void ReaderView::layout(const PaneFrame& frame, const MailState& state) {
    // Everything from the previous layout is dropped first, so a mode that sets none of these
    // members leaves them empty.
    regions_.clear();
    steps_.clear();
    remote_chip_.reset();
    reading_area_.reset();
    shown_.reset();
    // Links the page reports go to the browser; the page itself never navigates away.
    for (const ui::WebEvent& event : page_.web_view().drain_events())
        if (const auto* link = std::get_if<ui::web::LinkActivated>(&event)) (void)link::try_os_open(link->url);

    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    const float w = r.width();

    // Bulk mode takes precedence over any selection. No buttons or regions are laid out, so
    // presses in the pane find nothing to act on.
    if (state.bulk_mode) {
        mode_ = Mode::Bulk;
        page_.hide();
        text(count_text(state.bulk_selection.size(), "message") + " selected", {r.x0 + 28, r.y0 + 38}, 20, 3,
             c.primary_text);
        text("Choose a batch action in the message list. Individual message actions are paused while selecting.",
             {r.x0 + 28, r.y0 + 68}, 13, 0, c.secondary_text, std::max(w - 56, 120.0f));
        return;
    }

    const std::vector<const MailMessage*> conversation = state.reader_conversation();
    // A text scale above 1.25 drops the envelope icon from the placeholder and puts the reader in
    // stacked mode, where the HTML page stays hidden.
    const bool stacked = frame.text_scale > 1.25f;
    if (conversation.empty()) {
        mode_ = Mode::Placeholder;
        page_.hide();
        const float cy = (r.y0 + r.y1) / 2;
        const float cx = (r.x0 + r.x1) / 2;
        if (!stacked) steps_.push_back(IconStep{ui::IconName::Envelope, {cx - 26, cy - 66, cx + 26, cy - 14}, c.muted_icon});
        const std::string message = "Select a conversation to read";
        // Centred by measurement: the text starts half its width to the left of the pane's centre.
        const float width = ui::TextRenderer::measure(message, 14, 0).width;
        text(message, {cx - width / 2, cy}, 14, 0, c.secondary_text);
        return;
    }

    // state.selected is dereferenced here once the conversation is known to be non-empty; every
    // button region carries that id.
    layout_buttons(frame, state, *state.selected, stacked);
    if (stacked) {
        mode_ = Mode::Stacked;
        page_.hide();
        layout_stacked(frame, state, conversation);
    } else {
        mode_ = Mode::Conversation;
        layout_conversation(frame, state, conversation);
    }
}

void ReaderView::layout_buttons(const PaneFrame& frame, const MailState& state, const StableId& selected,
                                bool stacked) {
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    // Icons only when stacked, in compact layout, or narrower than kNarrowReader. For example, a
    // pane 470 wide at scale 1 gets five buttons 38 wide each.
    const bool icon_only = stacked || state.layout.compact || r.width() < kNarrowReader;
    const MailMessage* message = state.mailbox.find(selected);
    const bool starred = message && message->flagged;

    struct ActionButton {
        RegionKind kind;
        ui::IconName icon;
        std::string_view label;
    };
    const std::array<ActionButton, 5> buttons = {{
        {RegionKind::Reply, ui::IconName::Reply, "Reply"},
        {RegionKind::Archive, ui::IconName::Archive, "Archive"},
        {RegionKind::Delete, ui::IconName::Trash, "Delete"},
        {RegionKind::ToggleStar, ui::IconName::Star, starred ? "Starred" : "Star"},
        {RegionKind::MarkUnread, ui::IconName::Envelope, "Mark unread"},
    }};
    // In compact layout with the detail open, the row starts 118 in instead of 20. Stacked mode
    // moves the row 56 lower.
    float x = r.x0 + (state.layout.compact && state.layout.detail_open ? 118 : 20);
    const float y = r.y0 + 12 + (stacked ? 56 : 0);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // With labels, each button is at least 36 wider than its label, rounded up. For example, a
        // label 50 wide makes Reply max(78, ceil(30 + 50 + 6)) = 86 wide.
        float width = icon_only ? kIconOnlyWidth : kButtonWidths[i];
        // A label never ends cut: "Starred", or a wider font than the widths were made for, widens
        // its button.
        if (!icon_only) width = std::max(width, std::ceil(30 + ui::TextRenderer::measure(buttons[i].label, 12, 0).width + 6));
        const ui::Rect rect{x, y, x + width, y + kButtonHeight};
        // Each region carries the id selected at layout time, and press acts on that id.
        regions_.push_back({rect, buttons[i].kind, selected});
        // Delete is the only button drawn in the destructive style.
        ButtonStep button{rect, buttons[i].icon, icon_only ? std::string() : std::string(buttons[i].label),
                          buttons[i].kind == RegionKind::Delete, std::nullopt};
        // A starred message gets the star colour and a filled icon. When drawing, the toolkit icon
        // is left out and the star is painted solid instead.
        if (buttons[i].kind == RegionKind::ToggleStar && starred) {
            button.icon_color = c.star;
            button.filled = true;
        }
        steps_.push_back(std::move(button));
        x += width + kButtonGap;
    }
}

void ReaderView::layout_conversation(const PaneFrame& frame, const MailState& state,
                                     const std::vector<const MailMessage*>& conversation) {
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    const float w = r.width();
    // The conversation's last entry is taken as the newest. Only it gets a full body; each earlier
    // one gets a snippet.
    const MailMessage& newest = *conversation.back();
    shown_ = newest.id;

    // The subject is elided to the pane width less 48, matching the 24 margin on each side.
    text(elide_text(display_subject(newest.subject), 3, 20, w - 48), {r.x0 + 24, r.y0 + 64}, 20, 3, c.primary_text);
    text(count_text(conversation.size(), "message") + " \u00b7 " + std::string(folder_display_name(state.folder)),
         {r.x0 + 24, r.y0 + 94}, 12, 0, c.secondary_text);

    float y = r.y0 + 120;
    // The pill appears only when the state marks the newest message as previewed, and it moves the
    // separator and everything below it 28 lower.
    if (state.previewing == newest.id) {
        const std::string pill = newest.seen ? "Preview \u00b7 read state unchanged" : "Preview \u00b7 remains unread";
        const float width = ui::TextRenderer::measure(pill, 11, 1).width;
        // Pill width is the measured label plus 34: 25 before the text for the eye icon and 9
        // after it.
        const ui::Rect rect{r.x0 + 24, r.y0 + 115, r.x0 + 24 + width + 34, r.y0 + 137};
        steps_.push_back(FillStep{rect, 7, c.accent.with_alpha(0.14f)});
        steps_.push_back(IconStep{ui::IconName::Eye, ui::Rect::from_xywh(rect.x0 + 7, rect.y0 + 4, 14, 14), c.accent});
        text(pill, {rect.x0 + 25, rect.y0 + 4}, 11, 1, c.accent);
        y += 28;
    }
    steps_.push_back(LineStep{r.x0 + 24, r.x1 - 24, y});

    bool newest_laid_out = false;
    float top = y + 16;
    for (const MailMessage* message : conversation) {
        // A message whose header would start within 40 of the pane's bottom is dropped, along with
        // every message after it.
        if (top > r.y1 - 40) break;
        const float bottom = layout_header(frame, *message, top);
        if (message != &newest) {
            text(elide_text(one_line_snippet(message->body), 0, 12, w - 56), {r.x0 + 24, bottom}, 12, 0,
                 c.secondary_text);
            // Each earlier message takes its header height plus 32 for its one snippet line.
            top = bottom + 32;
            continue;
        }
        newest_laid_out = true;
        if (newest.html_body)
            layout_html(frame, newest, bottom);
        else
            layout_plain(frame, newest, bottom);
    }
    if (!newest_laid_out) {
        // Off the bottom of the pane: nothing of it is shown, but the page still follows the
        // selection so its remote-image switch starts over for a new message.
        if (newest.html_body)
            page_.show(newest.id, *newest.html_body);
        else
            page_.show_plain(newest.id);
        // Shown and then hidden straight away: the page's state follows the selection, but nothing
        // of it is placed on screen.
        page_.hide();
    }
}

float ReaderView::layout_header(const PaneFrame& frame, const MailMessage& message, float top) {
    const ui::Colors& c = frame.theme->colors;
    const float padding = frame.theme->spacing.padding;
    const float x = frame.rect.x0 + 24;
    const float width = frame.rect.width() - 48;
    const float right = x + width;
    // The avatar grows with the text scale but never shrinks below 17. For example, the radius is
    // 17 at scale 0.8 and 25.5 at scale 1.5.
    const float radius = 17 * std::max(frame.s(), 1.0f);
    const ui::Point centre{x + radius + 1, top + radius + 1};
    steps_.push_back(AvatarStep{message.from, centre, radius});

    const float name_height = text_height({}, 13.5f, 2);
    const float address_height = text_height({}, 11.5f, 0);
    // The name line and address line together are centred on the avatar's centre.
    const float name_top = centre.y - (name_height + address_height) / 2;
    const float address_top = name_top + name_height;
    const float text_x = x + 2 * radius + 10;

    const std::string date = long_date_text(message.date);
    const float date_width = ui::TextRenderer::measure(date, 11.5f, 0).width;
    // The date is right-aligned and vertically centred on the name line.
    text(date, {right - date_width, name_top + (name_height - text_height({}, 11.5f, 0)) / 2}, 11.5f, 0,
         c.secondary_text);
    float to_width = 0;
    if (!message.to.empty()) {
        // The recipient text gets 40% of the width, at least 150, but never more than width - 60.
        // For example, a width of 500 gives 200, and a width of 200 gives min(150, 140) = 140.
        const float limit = std::min(std::max(0.4f * width, 150.0f), width - 60);
        const std::string to = elide_text("to " + format_address_list(message.to), 0, 11, limit);
        to_width = ui::TextRenderer::measure(to, 11, 0).width;
        text(to, {right - to_width, address_top + (address_height - text_height({}, 11, 0)) / 2}, 11, 0,
             c.secondary_text);
    }
    // The name is elided to stop padding short of the date. The address below it stops padding
    // short of the recipients.
    text(elide_text(message.from.shown(), 2, 13.5f, right - date_width - padding - text_x), {text_x, name_top}, 13.5f,
         2, c.primary_text);
    // The address line is drawn only when there is a non-empty display name.
    if (message.from.name && !message.from.name->empty())
        text(elide_text(message.from.address, 0, 11.5f, right - to_width - padding - text_x), {text_x, address_top},
             11.5f, 0, c.secondary_text);
    // Returns the lower of the text bottom and avatar bottom, plus padding, but never less than 48
    // below the top.
    const float lower = std::max(address_top + address_height, centre.y + radius);
    return std::max(lower + padding, top + 48);
}

void ReaderView::layout_html(const PaneFrame& frame, const MailMessage& message, float header_bottom) {
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    // show runs before the height check, so the page follows the selection even when the area
    // turns out too small.
    page_.show(message.id, *message.html_body);
    const ui::Rect area{r.x0 + 24, header_bottom + 8, r.x1 - 24, r.y1 - 46};
    // An area 48 high or less gets no page: the page is hidden and no chip or region is laid out.
    if (area.height() <= 48) {
        page_.hide();
        return;
    }
    reading_area_ = area;
    page_.place(area);
    // With a rendering engine, the page is drawn by a PageStep in its place among the steps, and
    // the chip below it offers the remote-image switch.
    if (page_.engine_renders()) {
        steps_.push_back(PageStep{});
        layout_remote_chip(frame, {area.x0, area.y1 + 8},
                           page_.remote_images_loaded() ? ChipForm::RemoteLoaded : ChipForm::RemoteBlocked, message.id);
        return;
    }

    // The safe text version: the message's own plain text in a card.
    steps_.push_back(FillStep{area, 6, c.list_background});
    // The text card wraps 18 in from each side and is never narrower than 80.
    const float wrap = std::max(area.width() - 36, 80.0f);
    float y = area.y0 + 18;
    for (std::string_view line : body_lines(message.body)) {
        // Lines stop 24 above the card's bottom; a blank line adds 9 instead of a full line
        // height.
        if (y > area.y1 - 24) break;
        if (trim_white_space(line).empty()) {
            y += 9;
            continue;
        }
        const float height = ui::TextRenderer::measure_wrapped(line, 13.5f, 0, wrap).height;
        text(std::string(line), {area.x0 + 18, y}, 13.5f, 0, line.starts_with('>') ? c.secondary_text : c.body_text,
             wrap);
        // Each line advances by its wrapped height, at least 19, plus 5.
        y += 5 + std::max(height, 19.0f);
    }
    // The chip in SafeText form does nothing when pressed: press checks the form and ignores it.
    layout_remote_chip(frame, {area.x0, area.y1 + 8}, ChipForm::SafeText, message.id);
}

void ReaderView::layout_remote_chip(const PaneFrame& frame, ui::Point at, ChipForm form, const StableId& message) {
    const ui::Colors& c = frame.theme->colors;
    ui::IconName icon = ui::IconName::Info;
    ui::Color icon_color = c.secondary_text;
    std::string label = "Safe text version \u00b7 Rich HTML unavailable";
    if (form == ChipForm::RemoteBlocked) {
        icon = ui::IconName::Blocked;
        icon_color = c.star;
        label = "Remote content blocked \u00b7 Load images";
    } else if (form == ChipForm::RemoteLoaded) {
        icon = ui::IconName::Picture;
        label = "Remote images loaded";
    }
    // Chip width is 30 before the label for the icon, the measured label, and 14 after it.
    const float width = 30 + ui::TextRenderer::measure(label, 11.5f, 0).width + 14;
    const ui::Rect rect = ui::Rect::from_xywh(at.x, at.y, width, 28);
    steps_.push_back(ChipStep{rect});
    steps_.push_back(IconStep{icon, ui::Rect::from_xywh(rect.x0 + 8, rect.y0 + 6, 16, 16), icon_color});
    text(std::move(label), {rect.x0 + 30, rect.y0 + 7}, 11.5f, 0, c.primary_text);
    // The form is recorded here so press can tell whether the chip may toggle.
    remote_chip_ = RemoteChip{rect, form};
    regions_.push_back({rect, RegionKind::RemoteContent, message});
}

void ReaderView::layout_plain(const PaneFrame& frame, const MailMessage& message, float header_bottom) {
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    const float padding = frame.theme->spacing.padding;
    // show_plain resets the remote-image switch when the message changes and makes the next HTML
    // message load afresh.
    page_.show_plain(message.id);

    const float wrap = r.width() - 56;
    float y = header_bottom;
    for (std::string_view line : body_lines(message.body)) {
        if (y > r.y1) break;  // painted down to where the pane ends
        if (trim_white_space(line).empty()) {
            y += 8;
            continue;
        }
        // A very long line is cut to what could fit in the remaining height before it is measured.
        line = visible_prefix(line, 13, wrap, r.y1 - y);
        const float height = ui::TextRenderer::measure_wrapped(line, 13, 0, wrap).height;
        // Only a line that starts with the quote mark is quoted; " >" is the writer's own text.
        text(std::string(line), {r.x0 + 24, y}, 13, 0, line.starts_with('>') ? c.secondary_text : c.body_text, wrap);
        // Each line advances by its wrapped height, at least 18, plus 2.
        y += std::max(height, 18.0f) + 2;
    }
    // No attachment section is laid out once the body has run past the pane's bottom.
    if (message.attachments.empty() || y > r.y1) return;

    const float label_top = y + 8;
    text(count_text(message.attachments.size(), "attachment"), {r.x0 + 24, label_top}, 11.5f, 1, c.secondary_text);
    const float left = r.x0 + 24;
    const float limit = r.x1 - 24;
    float x = left;
    float top = label_top + 20;
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const AttachmentRef& attachment = message.attachments[i];
        const std::string size = format::bytes(attachment.size);
        // A name too long for the pane is cut rather than pushing the chip past its edge.
        const float width = std::min(ui::TextRenderer::measure(attachment.file_name + "  " + size, 11.5f, 0).width + 64,
                                     std::max(limit - left, 120.0f));
        // A chip that would cross the limit moves to a new row 36 lower, unless it is already
        // first in its row. A single over-wide chip therefore stays where it is.
        if (x > left && x + width > limit) {
            x = left;
            top += 36;
        }
        // Chips stop once a row would start below the pane.
        if (top > r.y1) break;
        const ui::Rect chip = ui::Rect::from_xywh(x, top, width, 30);
        steps_.push_back(ChipStep{chip});
        steps_.push_back(IconStep{attachment_icon(attachment.mime_type), ui::Rect::from_xywh(chip.x0 + 7, chip.y0 + 7, 16, 16),
                                  c.muted_text});
        // The name gets the chip width less 30 on the left for the type icon and 28 on the right
        // for the save icon.
        text(elide_text(attachment.file_name, 0, 11.5f, width - 30 - 28), {chip.x0 + 30, chip.y0 + 4}, 11.5f, 0,
             c.primary_text);
        text(size, {chip.x0 + 30, chip.y0 + 17}, 10, 0, c.secondary_text);
        // An attachment counts as saved only when it is marked downloaded and its content is
        // non-empty; it then gets the save icon in the accent colour.
        const bool saved = attachment.downloaded && !attachment.content.empty();
        steps_.push_back(IconStep{saved ? ui::IconName::Save : ui::IconName::Download,
                                  {chip.x1 - 24, chip.y0 + 7, chip.x1 - 8, chip.y0 + 23},
                                  saved ? c.accent : c.muted_icon});
        // The region holds the message id and attachment index; press checks the index against the
        // message's current attachments again.
        regions_.push_back({chip, RegionKind::AttachmentChip, AttachmentTarget{message.id, i}});
        x += width + padding;
    }
}

void ReaderView::layout_stacked(const PaneFrame& frame, const MailState& state,
                                const std::vector<const MailMessage*>& conversation) {
    const ui::Colors& c = frame.theme->colors;
    const ui::Rect& r = frame.rect;
    const float wrap = std::max(r.width() - 48, 120.0f);
    const MailMessage& newest = *conversation.back();
    shown_ = newest.id;

    const std::string subject = display_subject(newest.subject);
    const float subject_height = ui::TextRenderer::measure_wrapped(subject, 20, 3, wrap).height;
    // In stacked mode the subject wraps instead of being elided, and its measured height places
    // the line below it.
    text(subject, {r.x0 + 24, r.y0 + 124}, 20, 3, c.primary_text, wrap);
    const float meta_top = r.y0 + 124 + subject_height + 10;
    text(count_text(conversation.size(), "message") + " \u00b7 " + std::string(folder_display_name(state.folder)),
         {r.x0 + 24, meta_top}, 12, 0, c.secondary_text, wrap);

    float y = meta_top + 38;
    // The loop stops once the next message would start within 30 of the pane's bottom.
    for (std::size_t i = 0; i < conversation.size() && y < r.y1 - 30; ++i) {
        const MailMessage& message = *conversation[i];
        // Every message except the first gets a separator 12 above it.
        if (i > 0) steps_.push_back(LineStep{r.x0 + 24, r.x1 - 24, y - 12});
        text(message.from.shown(), {r.x0 + 24, y}, 14, 2, c.primary_text, wrap);
        text(long_date_text(message.date), {r.x0 + 24, y + 28}, 11.5f, 0, c.secondary_text);
        const float body_top = y + 56;
        // Every line takes at least one line height, so lines past this many cannot show: a
        // long body costs no more than the part that fits.
        const auto fits = static_cast<std::size_t>(std::max(0.0f, (r.y1 - body_top) / (13.5f * 1.25f))) + 1;
        std::string_view body = message.body;
        // Finds the fits-th line feed and cuts the body there. With fewer line feeds than that,
        // the body stays whole.
        for (std::size_t line = 0, at = 0; line < fits; ++line, ++at) {
            at = body.find('\n', at);
            if (at == std::string_view::npos) break;
            if (line + 1 == fits) body = body.substr(0, at);
        }
        // Then it is cut by character count too, so one very long line costs only the part that
        // fits.
        body = visible_prefix(body, 13.5f, wrap, r.y1 - body_top);
        const float body_height = ui::TextRenderer::measure_wrapped(body, 13.5f, 0, wrap).height;
        text(std::string(body), {r.x0 + 24, body_top}, 13.5f, 0, c.primary_text, wrap);
        y = body_top + body_height + 24;
    }
}

void ReaderView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const {
    const ui::Theme& theme = *frame.theme;
    const ui::Colors& c = theme.colors;
    // The background is filled first and clipping starts, so no step paints outside the pane.
    painter.fill_rect(frame.rect, c.reader_background);
    painter.push_clip(frame.rect);
    // Steps are painted in the order they were recorded, so later steps paint over earlier ones.
    for (const Step& step : steps_) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, Text>) {
                    if (s.wrap_width > 0)
                        ui::TextRenderer::draw_wrapped(painter, s.text, s.origin, s.size_pt, s.weight, s.color,
                                                       s.wrap_width);
                    else
                        ui::TextRenderer::draw_text(painter, s.text, s.origin, s.size_pt, s.weight, s.color);
                } else if constexpr (std::is_same_v<S, IconStep>) {
                    if (s.filled)
                        ui::Icon::draw_filled(painter, s.icon, s.rect, s.color);
                    else
                        ui::Icon::draw(painter, s.icon, s.rect, s.color);
                } else if constexpr (std::is_same_v<S, AvatarStep>) {
                    // Every avatar in the reader uses seed 0 for its colour.
                    draw_avatar(painter, theme, state.image_store.get(), s.address, 0, s.centre, s.radius);
                } else if constexpr (std::is_same_v<S, LineStep>) {
                    ui::surface::separator(painter, s.x0, s.x1, s.y, c.separator);
                } else if constexpr (std::is_same_v<S, FillStep>) {
                    ui::surface::card(painter, s.rect, s.radius, s.color);
                } else if constexpr (std::is_same_v<S, ChipStep>) {
                    // Hover is judged at draw time from the frame's pointer, so a chip lights up
                    // without a new layout.
                    ui::surface::card(painter, s.rect, 8,
                                      frame.hovered(s.rect) ? c.hover_surface : ui::Colors::lift(c.surface, 0.35f));
                } else if constexpr (std::is_same_v<S, ButtonStep>) {
                    const ui::ButtonState button_state = frame.hovered(s.rect) ? ui::ButtonState::Hover : ui::ButtonState::Rest;
                    // An icon-only button centres its 16-wide icon; a labelled one puts the icon
                    // at 10 and the label at 30.
                    const ui::Point icon_at =
                        s.label.empty() ? ui::Point{(s.rect.width() - 16) / 2, 8} : ui::Point{10, 8};
                    ui::ButtonContent content(s.label);
                    content.with_label_style(12, 0).with_label_at({30, 9});
                    // The toolkit button draws outline icons; a set star is drawn solid over it.
                    if (!s.filled) {
                        content.icon = s.icon;
                        content.with_icon_size(16).with_icon_at(icon_at);
                        if (s.icon_color) content.with_icon_color(*s.icon_color);
                    }
                    ui::Button::paint(painter, theme, s.rect,
                                      s.destructive ? ui::ButtonKind::Destructive : ui::ButtonKind::Standard,
                                      button_state, content, 8);
                    if (s.filled)
                        ui::Icon::draw_filled(painter, s.icon,
                                              ui::Rect::from_xywh(s.rect.x0 + icon_at.x, s.rect.y0 + icon_at.y, 16, 16),
                                              s.icon_color.value_or(c.star));
                } else if constexpr (std::is_same_v<S, PageStep>) {
                    // The web view is drawn at the PageStep's place among the steps, under
                    // anything recorded after it.
                    page_.web_view().draw(painter);
                }
            },
            step);
    }
    painter.pop_clip();
}

void ReaderView::press(const HitRegion& region, const ui::PointerPress&, MailState& state) {
    // Before acting, each message action checks that the region's id is still in the mailbox,
    // since the state may have changed after the last layout.
    switch (region.kind) {
        case RegionKind::Reply:
            if (find_message(state, region.target))
                apply_message_operation(state, std::get<StableId>(region.target), MessageOperation::Reply);
            break;
        case RegionKind::Archive:
            if (find_message(state, region.target))
                apply_message_operation(state, std::get<StableId>(region.target), MessageOperation::Archive);
            break;
        case RegionKind::Delete:
            if (find_message(state, region.target))
                apply_message_operation(state, std::get<StableId>(region.target), MessageOperation::Delete);
            break;
        case RegionKind::ToggleStar:
            if (find_message(state, region.target))
                apply_message_operation(state, std::get<StableId>(region.target), MessageOperation::ToggleStar);
            break;
        case RegionKind::MarkUnread:
            // Mark unread sets the read state directly instead of going through a message
            // operation.
            if (find_message(state, region.target)) state.set_read(std::get<StableId>(region.target), false);
            break;
        case RegionKind::AttachmentChip:
            if (const auto* target = std::get_if<AttachmentTarget>(&region.target)) {
                const MailMessage* message = state.mailbox.find(target->message);
                // The index is checked against the message's current attachments before the save
                // is queued.
                if (message && target->index < message->attachments.size())
                    state.queue_command(command::SaveAttachment{target->message, target->index});
            }
            break;
        case RegionKind::RemoteContent: {
            const MailMessage* message = find_message(state, region.target);
            // Toggles only for a message with an HTML body whose chip was laid out in the loaded
            // or blocked form.
            if (!message || !message->html_body || !remote_chip_ || remote_chip_->form == ChipForm::SafeText) break;
            page_.toggle_remote_images(*message->html_body);
            state.changed = true;  // the chip changes form: lay out again
            break;
        }
        default: break;
    }
}

ui::EventResult ReaderView::handle_event(const ui::Event& event, const PaneFrame&, MailState&) {
    // Every event goes to the web view. For a press, Pane calls press afterwards if a region lies
    // under it.
    return page_.web_view().handle_event(event);
}

std::string ReaderView::label(const HitRegion& region, const MailState& state) const {
    switch (region.kind) {
        case RegionKind::Reply: return "Reply (R)";
        case RegionKind::Archive: return "Archive (E)";
        case RegionKind::Delete: return "Delete (Delete)";
        case RegionKind::ToggleStar: {
            const MailMessage* message = find_message(state, region.target);
            return message && message->flagged ? "Unstar (S)" : "Star (S)";
        }
        case RegionKind::MarkUnread: return "Mark unread (U)";
        case RegionKind::AttachmentChip: return "Save attachment";
        case RegionKind::RemoteContent: return "Load or block remote images";
        // Any kind this view does not lay out gets this default label.
        default: return "Open account";
    }
}

}  // namespace mail::panes
