#pragma once
// The small text and avatar functions every pane draws with: dates, subjects, snippets,
// eliding, and avatars as a remote picture or coloured initials.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/folder_role.h"
#include "core/mail_message.h"
#include "platform/ui/icons.h"
#include "platform/ui/geometry.h"

namespace mail::ui {
class Painter;
class ImageStore;
struct Theme;
}  // namespace mail::ui

namespace mail::panes {

// `date` and `now` in minutes since the Unix epoch, days without a time-zone shift: "09:05" the
// same day, "Yesterday", a weekday for two to six days back, else "Mar 7" (future dates too).
std::string list_date_text(std::int64_t date, std::int64_t now);
// "Mar 7, 2026, 09:05".
std::string long_date_text(std::int64_t date);
// The subject without surrounding blanks and without its "Re:", "Fwd:", "Fw:" prefixes.
std::string display_subject(std::string_view subject);
// The first line of the body that is not blank, its runs of white space collapsed; empty when
// there is none. At most kSnippetLimit bytes: a hostile one-line body of megabytes would
// otherwise be copied and measured on every frame.
inline constexpr std::size_t kSnippetLimit = 2048;
std::string one_line_snippet(std::string_view body);
// The start of a text that can show in a box `width` wide and `height` high at `size_pt`
// (wrapped or on one line): no glyph is narrower than a fifth of the size, so characters
// beyond that many cannot fit. Keeps shaping in proportion to the box, not to the text.
std::string_view visible_prefix(std::string_view text, float size_pt, float width, float height);
// The text cut at its end, with "…", until it fits `width`; empty for a width of 1 or less.
std::string elide_text(std::string_view text, int weight, float size_pt, float width);

// The icon that stands for a folder wherever it is shown.
ui::IconName folder_icon(FolderRole role);

// The avatar service's picture for the address: the MD5 of the trimmed, lower-cased address.
std::string avatar_url(std::string_view address);
// A palette colour hashed from the address bytes as stored, starting from `seed`.
ui::Color avatar_colour(std::string_view address, std::uint8_t seed, const ui::Theme& theme);
// One or two upper-case letters from the display name, else the address; "?" for nothing.
std::string initials(const MailAddress& address);
// The remote picture clipped to the circle when the store has it, else coloured initials.
void draw_avatar(ui::Painter& painter, const ui::Theme& theme, ui::ImageStore* images, const MailAddress& address,
                 std::uint8_t seed, ui::Point centre, float radius);

}  // namespace mail::panes
