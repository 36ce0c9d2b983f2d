/*
 * Checks the pure formatting helpers the mail panes use: list and long date text, subject and
 * snippet cleanup, cutting and eliding text to fit, sender initials, and avatar picture addresses
 * and colours. Date values are minutes since the Unix epoch, as kDay = 1440 and the epoch cases
 * show. The elide tests measure with the platform text renderer, so their fixture starts the GUI
 * application first. Table-driven tests stream each case's name or input so a failure names the
 * row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/offscreen.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"
#include "ui/mail_format.h"

namespace mail::panes {
namespace {

// Minutes in a day; every date below is a count of minutes, so day boundaries fall on multiples of
// this.
constexpr std::int64_t kDay = 1440;
// The one-character ellipsis is three bytes in UTF-8, which is why later tests cut three bytes off
// the end to find it.
constexpr char kEllipsis[] = "\u2026";

TEST(ListDateText, CountsDaysFromMidnightWithoutATimeZone) {
    const std::int64_t today = 20000 * kDay;  // Friday, Oct 4, 2024
    struct Case {
        const char* name;
        std::int64_t date, now;
        const char* expected;
    };
    // The rows trace one rule: the same calendar day gives HH:MM, one day back gives "Yesterday",
    // two to six days back give the weekday, and anything else gives month and day, whether seven
    // or more days back or a later day. Days are whole multiples of kDay from the epoch, floored,
    // so minute -1 lies on day -1. That day is a Wednesday, because day 0 is a Thursday, and seen
    // from day 2 it is three days back.
    const Case cases[] = {
        {"five past midnight, drawn a minute before the next", today + 5, today + kDay - 1, "00:05"},
        {"a minute before midnight yesterday, drawn a minute after", today - 1, today + 1, "Yesterday"},
        {"two days back", today - 2 * kDay + 600, today, "Wed"},
        {"six days back", today - 6 * kDay, today, "Sat"},
        {"epoch day 0 seen from day 3", 0, 3 * kDay, "Thu"},
        {"seven days back", 6 * kDay, 13 * kDay, "Jan 7"},
        {"a later date today is still the time", today + 600, today + 5, "10:00"},
        {"tomorrow", today + kDay, today, "Oct 5"},
        {"before the epoch", -1, -1, "23:59"},
        {"before the epoch, days back", -1, 2 * kDay, "Wed"},
    };
    for (const Case& c : cases) EXPECT_EQ(list_date_text(c.date, c.now), c.expected) << c.name;
}

TEST(LongDateText, GivesMonthDayYearAndTime) {
    // The -1 row checks that a negative value rounds down into the previous day and year rather
    // than toward zero.
    EXPECT_EQ(long_date_text(29547905), "Mar 7, 2026, 09:05");
    EXPECT_EQ(long_date_text(28487519), "Feb 29, 2024, 23:59");
    EXPECT_EQ(long_date_text(0), "Jan 1, 1970, 00:00");
    EXPECT_EQ(long_date_text(-1), "Dec 31, 1969, 23:59");
}

TEST(DisplaySubject, StripsReplyAndForwardPrefixesRepeatedly) {
    // Prefixes match in any case, need no space after the colon, and are removed until none is
    // left. "Re" only counts with its colon, and a prefix that follows other text stays.
    const std::pair<const char*, const char*> cases[] = {
        {"  Lunch  ", "Lunch"},
        {"RE: Fwd:  fw:Lunch", "Lunch"},
        {"Re: Re: Re:", ""},
        {"Rebase plan", "Rebase plan"},
        {"Lunch re: later", "Lunch re: later"},
    };
    for (const auto& [subject, expected] : cases) EXPECT_EQ(display_subject(subject), expected) << subject;
}

TEST(OneLineSnippet, TakesTheFirstLineWithTextAndCollapsesBlanks) {
    // Blank and whitespace-only lines are skipped, and runs of spaces and tabs inside the kept
    // line become one space. The carriage return of a CRLF ending is not kept.
    const std::pair<const char*, const char*> cases[] = {
        {"\n   \n  Hello \t  world  \nsecond line", "Hello world"},
        {"Hi,\r\nmore", "Hi,"},
        {" \n\t\n", ""},
        {"", ""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(one_line_snippet(body), expected) << body;
}

// A hostile message can be one line of megabytes: what the panes copy and shape of it is bounded
// by what can show, and the cut never splits a character.
TEST(HostileText, AOneLineBodyOfMegabytesIsCutToWhatCanShow) {
    std::string body(4 << 20, 'x');
    // The bytes at kSnippetLimit - 1 and kSnippetLimit become one é, so a plain byte cut at the
    // limit would land inside it; the size bounds let the cut fall just before it (limit - 1) or
    // just after it (limit + 1).
    body.replace(kSnippetLimit - 1, 2, "\u00e9");  // a two-byte character across the limit
    const std::string snippet = one_line_snippet(body);
    EXPECT_LE(snippet.size(), kSnippetLimit + 1);
    EXPECT_GE(snippet.size(), kSnippetLimit - 1);
    // The snippet's last character must end exactly at the snippet's end, so no lead byte is left
    // dangling.
    EXPECT_TRUE(ui::text_selection::next_char_boundary(snippet, snippet.size() - 1) == snippet.size());

    struct Case {
        float size, width, height;
        std::size_t most;  // characters
    };
    // Each row gives the text size, box width and height, and roughly how many characters fit,
    // within one either way. 153 is three times 51, so height 25 at size 10 allows three lines'
    // worth while height 0 still keeps one line; a zero or negative box still keeps one character.
    for (const auto& [size, width, height, most] : std::vector<Case>{
             {10, 100, 0, 51}, {10, 100, 25, 153}, {20, 0, 0, 1}, {10, -5, -5, 1}}) {
        const std::string_view kept = visible_prefix(body, size, width, height);
        EXPECT_LE(kept.size(), most + 1) << size << " " << width << " " << height;
        EXPECT_GE(kept.size(), most - 1) << size << " " << width << " " << height;
    }
    // Text shorter than what can show comes back whole.
    EXPECT_EQ(visible_prefix("short", 10, 100, 0), "short");
}

class ElideText : public ::testing::Test {
protected:
    // Measuring text needs the GUI application, so each elide test starts it first.
    void SetUp() override { ui::ensure_gui_application(); }
};

TEST_F(ElideText, CutsAtTheEndUntilTheEllipsisFits) {
    const std::string text = "Quarterly-planning-notes";
    const float full = ui::TextRenderer::measure(text, 13, 0).width;
    // Widths 1 and 0.5 leave nothing, width 2 leaves the bare ellipsis, and the full measured
    // width keeps the text unchanged.
    EXPECT_EQ(elide_text(text, 0, 13, 1), "");
    EXPECT_EQ(elide_text(text, 0, 13, 0.5f), "");
    EXPECT_EQ(elide_text(text, 0, 13, full), text);
    EXPECT_EQ(elide_text(text, 0, 13, 2), kEllipsis) << "too narrow for one character and the ellipsis";

    const float width = full * 0.6f;
    const std::string cut = elide_text(text, 0, 13, width);
    ASSERT_GT(cut.size(), std::string(kEllipsis).size());
    EXPECT_LE(ui::TextRenderer::measure(cut, 13, 0).width, width);
    // Dropping the three bytes of the UTF-8 ellipsis leaves the part of the text that was kept.
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(cut.substr(kept.size()), kEllipsis);
    EXPECT_EQ(text.rfind(kept, 0), 0u) << "a prefix of the text";
    // The longest cut that fits: one more character is too wide.
    EXPECT_GT(ui::TextRenderer::measure(text.substr(0, kept.size() + 1) + kEllipsis, 13, 0).width, width);

    // Blanks before the cut go.
    const std::string spaced = "Hello      world";
    // The width fits "Hello…" plus one unit, so the run of spaces after "Hello" is dropped rather
    // than ending the cut.
    EXPECT_EQ(elide_text(spaced, 0, 13, ui::TextRenderer::measure("Hello\u2026", 13, 0).width + 1), "Hello\u2026");
}

TEST_F(ElideText, AHugeLineIsCutWithoutShapingAllOfIt) {
    const std::string line(8 << 20, 'm');
    // 200 units at size 13 hold far fewer than 100 bytes of 'm', so the result stays short even
    // though the line is 8 MiB.
    const std::string cut = elide_text(line, 0, 13, 200);
    EXPECT_LE(ui::TextRenderer::measure(cut, 13, 0).width, 200);
    EXPECT_EQ(cut.substr(cut.size() - 3), kEllipsis);
    EXPECT_LT(cut.size(), 100u);
}

TEST_F(ElideText, NeverSplitsACharacter) {
    const std::string text = "Überweisung für März bestätigt";
    const std::string cut = elide_text(text, 0, 13, ui::TextRenderer::measure(text, 13, 0).width / 2);
    // Walking the cut by character boundaries must never step past its end, which would happen if
    // a multi-byte character had been cut short.
    for (std::size_t i = 0; i < cut.size(); i = ui::text_selection::next_char_boundary(cut, i))
        ASSERT_LE(ui::text_selection::next_char_boundary(cut, i), cut.size());
    EXPECT_EQ(cut.substr(cut.size() - 3), kEllipsis);
}

TEST(Initials, TakeTheFirstLettersOfTheFirstTwoPieces) {
    struct Case {
        const char* address;
        const char* name;  // nullptr: none
        const char* expected;
    };
    // Without a name, the address splits into pieces at dots, underscores and the @ sign, and the
    // first letters of the first two pieces are upper-cased. A one-word name gives one letter, and
    // with nothing usable the result is "?".
    const Case cases[] = {
        {"jane.doe@example.com", nullptr, "JD"},
        {"ci_bot@example.com", nullptr, "CB"},
        {"x@example.com", "Cher", "C"},
        {"x@example.com", "maya   lindqvist-berg", "ML"},
        {"x@example.com", "", "XE"},  // an empty name counts as none: the address pieces
        {"", nullptr, "?"},
        {"", "", "?"},
        {"...@__", nullptr, "?"},
    };
    for (const Case& c : cases) {
        // Each row builds a fresh address, so a name from one row never carries into the next.
        MailAddress address;
        address.address = c.address;
        if (c.name) address.name = c.name;
        EXPECT_EQ(initials(address), c.expected) << c.address << " / " << (c.name ? c.name : "(none)");
    }
}

TEST(Avatar, PictureAddressIsTrimmedAndLowerCasedButTheColourHashesTheBytesAsStored) {
    const std::string expected = "/avatar/9e26471d35a78862c17e467d87cddedf?s=96&d=404";
    // A padded, mixed-case address must give the same picture URL as its trimmed lower-case form.
    // The URL must use https and end with the fixed path and query.
    const std::string url = avatar_url(" Jane@Example.COM ");
    EXPECT_EQ(url, avatar_url("jane@example.com"));
    ASSERT_GT(url.size(), expected.size());
    EXPECT_EQ(url.substr(url.size() - expected.size()), expected);
    EXPECT_EQ(url.rfind("https://", 0), 0u);

    const ui::Theme theme = ui::Theme::dark();
    // h = b + 31h over the bytes, from the seed; entry h mod 8 of the palette.
    EXPECT_EQ(avatar_colour(" Jane@Example.COM ", 0, theme), theme.colors.avatar_palette[5]);
    EXPECT_EQ(avatar_colour("jane@example.com", 0, theme), theme.colors.avatar_palette[3]);
    EXPECT_EQ(avatar_colour("jane@example.com", 7, theme), theme.colors.avatar_palette[2]);
    // With no bytes, h is just the seed: seed 0 picks entry 0, and seeds 6 and 7 pick entries 6
    // and 7, which pins those dark-theme palette colours by value.
    EXPECT_EQ(avatar_colour("", 0, theme), theme.colors.avatar_palette[0]);
    EXPECT_EQ(avatar_colour("", 6, theme), ui::Color::rgb(217, 70, 239));
    EXPECT_EQ(avatar_colour("", 7, theme), ui::Color::rgb(20, 184, 166));
}

}  // namespace
}  // namespace mail::panes
