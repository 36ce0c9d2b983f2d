/*
 * Turns mail data into what the message list shows: dates relative to now, subjects, one-line
 * snippets, text cut to a width with an ellipsis, folder icons and sender avatars. Dates are
 * counted in minutes and split into days with floor_div, so values below zero still land on the
 * right day and time. Text fitting first bounds the text with a cheap byte estimate from
 * visible_prefix, then measures only that prefix with the renderer. draw_avatar uses an image
 * fetched by address when the store has one, and otherwise draws a coloured circle with initials.
 */
#include "ui/mail_format.h"

#include <array>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/conversations.h"
#include "core/civil_date.h"
#include "core/text_case.h"
#include "platform/images/image_store.h"
#include "platform/services/digest.h"
#include "platform/ui/avatar.h"
#include "platform/ui/painter.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::panes {

namespace {

constexpr std::int64_t kMinutesPerDay = 1440;
// Serves pictures by the MD5 of the lower-cased address and answers 404 for unknown ones.
constexpr std::string_view kAvatarServiceBase = "https://www.gravatar.com";
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Epoch day 0 was a Thursday.
constexpr std::array<const char*, 7> kWeekdaysFromThursday = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

std::string clock_text(std::int64_t minutes) {
    // floor_div keeps of_day in [0, 1440) even for negative input: -1 gives day -1 and of_day
    // 1439, shown as "23:59".
    const std::int64_t of_day = minutes - floor_div(minutes, kMinutesPerDay) * kMinutesPerDay;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(of_day / 60), static_cast<int>(of_day % 60));
    return text;
}

std::string month_day_text(const CivilDate& date) {
    // month is 1-based and must be 1 to 12; month 1 picks "Jan".
    return std::string(kMonths[date.month - 1]) + " " + std::to_string(date.day);
}

bool separates_initials(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' || c == '@' || c == '_'; }

// The first character of a piece, upper-cased when it is an ASCII letter.
std::string first_character_upper(std::string_view piece) {
    // The whole first character is kept, so a multibyte one stays intact; only a one-byte
    // lower-case letter is changed.
    std::string first(piece.substr(0, ui::text_selection::next_char_boundary(piece, 0)));
    if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
    return first;
}

// The prefix without its trailing white space, followed by "…".
std::string cut_with_ellipsis(std::string_view text, std::size_t end) {
    std::string_view kept = text.substr(0, end);
    const std::size_t last = kept.find_last_not_of(" \t\r\n\f\v");
    // A prefix made only of white space leaves just the ellipsis.
    kept = last == std::string_view::npos ? std::string_view() : kept.substr(0, last + 1);
    return std::string(kept) + "\u2026";
}

}  // namespace

// Example: now in day 100 and date in day 98 gives days_ago 2, and 98 mod 7 = 0 gives "Thu". Dates
// in the future or seven or more days back fall through to the month-and-day form.
std::string list_date_text(std::int64_t date, std::int64_t now) {
    const std::int64_t day = floor_div(date, kMinutesPerDay);
    const std::int64_t today = floor_div(now, kMinutesPerDay);
    const std::int64_t days_ago = today - day;
    if (days_ago == 0) return clock_text(date);
    if (days_ago == 1) return "Yesterday";
    if (days_ago >= 2 && days_ago <= 6) {
        // Computed with floor_div so the index stays in 0 to 6 for negative days too.
        const std::int64_t weekday = day - floor_div(day, 7) * 7;
        return kWeekdaysFromThursday[static_cast<std::size_t>(weekday)];
    }
    return month_day_text(civil_from_days(day));
}

std::string long_date_text(std::int64_t date) {
    const CivilDate civil = civil_from_days(floor_div(date, kMinutesPerDay));
    return month_day_text(civil) + ", " + std::to_string(civil.year) + ", " + clock_text(date);
}

std::string display_subject(std::string_view subject) { return std::string(subject_key(subject)); }

std::string one_line_snippet(std::string_view body) {
    // Blank lines are skipped; the first line holding text becomes the snippet.
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = trim_white_space(body.substr(0, end));
        if (!line.empty()) {
            std::string snippet;
            bool in_space = false;
            for (std::size_t at = 0; at < line.size(); ++at) {
                const char c = line[at];
                // Runs of these characters become one space between words; none leads, since the
                // line was trimmed.
                const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
                if (space) {
                    in_space = true;
                    continue;
                }
                if (in_space) snippet.push_back(' ');
                in_space = false;
                // Stop on a character boundary once the limit is reached.
                if (snippet.size() >= kSnippetLimit && (static_cast<unsigned char>(c) & 0xC0) != 0x80) break;
                snippet.push_back(c);
            }
            return snippet;
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return {};
}

std::string_view visible_prefix(std::string_view text, float size_pt, float width, float height) {
    const float narrowest = std::max(size_pt, 1.0f) / 5;
    const float line_height = std::max(size_pt, 1.0f) * 1.25f;
    const double per_line = std::max(width, 0.0f) / narrowest + 1;
    const double lines = std::max(height, 0.0f) / line_height + 1;
    const double limit = per_line * lines;
    // Every character takes at least one byte, so a text no longer in bytes than the limit has no
    // more characters than it.
    if (static_cast<double>(text.size()) <= limit) return text;  // bytes bound characters
    std::size_t at = 0;
    // Steps by characters, not bytes, until the limit is counted.
    for (double counted = 0; at < text.size() && counted < limit; ++counted)
        at = ui::text_selection::next_char_boundary(text, at);
    return text.substr(0, at);
}

std::string elide_text(std::string_view text, int weight, float size_pt, float width) {
    if (width <= 1) return {};
    // Only what could fit on the line is measured; a cut text cannot fit whole.
    const std::string_view candidate = visible_prefix(text, size_pt, width, 0);
    // The full text is measured only when the estimate left it whole.
    if (candidate.size() == text.size() && ui::TextRenderer::measure(text, size_pt, weight).width <= width)
        return std::string(text);
    text = candidate;
    // The longest prefix that, trimmed and followed by "…", fits; widths grow with the prefix,
    // so the cut is found by halving rather than one character at a time.
    std::vector<std::size_t> ends;  // character boundaries, shortest prefix first (without the empty one)
    for (std::size_t at = 0; at < text.size();) {
        at = ui::text_selection::next_char_boundary(text, at);
        if (at < text.size()) ends.push_back(at);
    }
    // The halving relies on wider prefixes never measuring narrower, so the fitting ends form one
    // run at the front.
    std::size_t low = 0, high = ends.size();  // ends[0, low) fit; ends[high, …) do not
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (ui::TextRenderer::measure(cut_with_ellipsis(text, ends[mid]), size_pt, weight).width <= width) low = mid + 1;
        else high = mid;
    }
    // low 0 means not even the first character fits beside the ellipsis, so the ellipsis alone is
    // returned.
    return low == 0 ? std::string("\u2026") : cut_with_ellipsis(text, ends[low - 1]);
}

ui::IconName folder_icon(FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return ui::IconName::Inbox;
        case FolderRole::Starred: return ui::IconName::Star;
        case FolderRole::Sent: return ui::IconName::Sent;
        case FolderRole::Drafts: return ui::IconName::Drafts;
        case FolderRole::Archive: return ui::IconName::Archive;
        case FolderRole::Trash: return ui::IconName::Trash;
        case FolderRole::Junk: return ui::IconName::Junk;
    }
    // A role value outside the listed cases gets the generic folder icon.
    return ui::IconName::Folder;
}

std::string avatar_url(std::string_view address) {
    // Trimming and lower-casing first make addresses that differ only in case or surrounding space
    // share one URL and one stored image.
    return std::string(kAvatarServiceBase) + "/avatar/" +
           services::md5_hex(to_ascii_lower(trim_white_space(address))) + "?s=96&d=404";
}

ui::Color avatar_colour(std::string_view address, std::uint8_t seed, const ui::Theme& theme) {
    std::uint32_t h = seed;
    // A multiply-by-31 hash over the bytes, starting from seed and wrapping in 32 bits, so the
    // same address and seed always give the same colour.
    for (unsigned char b : address) h = b + 31u * h;
    // Slots 6 and 7 are fixed colours; slots 0 to 5 come from the theme, whose palette therefore
    // needs at least six entries.
    switch (h % 8) {
        case 6: return ui::Color::rgb(217, 70, 239);
        case 7: return ui::Color::rgb(20, 184, 166);
        default: return theme.colors.avatar_palette[h % 8];
    }
}

std::string initials(const MailAddress& address) {
    // The display name is preferred when present and non-empty; otherwise the address is split.
    const std::string_view text = address.name && !address.name->empty() ? *address.name : address.address;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // i runs up to text.size() so the last piece is closed at the end; separators in a row give no
    // empty piece. Example: "ada.lovelace@x" splits into "ada" and "lovelace" and gives "AL".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separates_initials(text[i])) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            if (pieces.size() == 2) break;
            start = i + 1;
        }
    }
    // A text made only of separators, or empty, gives "?".
    if (pieces.empty()) return "?";
    if (pieces.size() == 1) return first_character_upper(pieces[0]);
    return first_character_upper(pieces[0]) + first_character_upper(pieces[1]);
}

void draw_avatar(ui::Painter& painter, const ui::Theme& theme, ui::ImageStore* images, const MailAddress& address,
                 std::uint8_t seed, ui::Point centre, float radius) {
    if (images) {
        // Zero-sized images are passed over, which also keeps the scale below from dividing by
        // zero.
        if (auto image = images->get(avatar_url(address.address)); image && image->width() > 0 && image->height() > 0) {
            const float diameter = 2 * radius;
            // The larger ratio makes the image cover the circle, cropping the longer side: a 96 by
            // 48 image at radius 17 gets max(34/96, 34/48) ≈ 0.708, so its height fills 34 and its
            // width spans 68.
            const float scale = std::max(diameter / static_cast<float>(image->width()),
                                         diameter / static_cast<float>(image->height()));
            painter.draw_image_in_circle(*image, centre, radius, scale);
            return;
        }
    }
    // The fallback's box is the square around the circle, built from centre and radius.
    ui::Avatar::draw_at(painter, {centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius},
                        initials(address), avatar_colour(address.address, seed, theme));
}

}  // namespace mail::panes
