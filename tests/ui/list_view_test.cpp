/*
 * Tests the message list pane: the geometry of its header controls, rows and bulk block, what
 * presses, swipes and typing do, and how the header count is worked out. PaneFixture lays the pane
 * out over a MailState the test also holds, and the test reads the hit regions that layout
 * produced. Clicks and events go through the pane, and their effects show up as changes to that
 * state or as commands queued on it. Most geometry checks pin exact rectangles, so they double as
 * a record of the layout numbers.
 */
#include <gtest/gtest.h>

#include "pane_test_support.h"
#include "platform/ui/text_input.h"
#include "ui/list_view.h"

namespace mail::panes {
namespace {

using mail::testing::add;
using mail::testing::Msg;
using testing::account;
using testing::PaneFixture;

// A state holding one account, enough for the list to show messages rather than the connect
// prompt.
std::shared_ptr<MailState> state_with_account() {
    return std::make_shared<MailState>(std::vector<MailAccount>{account("me@example.com")}, 0, 100000);
}

struct ListFixture : PaneFixture {
    ListFixture() : PaneFixture(PaneRole::List, state_with_account()) {}
    // The downcast holds because the fixture is built with PaneRole::List.
    const ListView& list() const { return static_cast<const ListView&>(pane.view()); }
    // Adds to the mailbox shared with the pane and returns the new message's id.
    StableId add_message(const Msg& m) { return add(state->mailbox, m); }
};

// The layout used by most tests; with it the bulk toggle sits 20 units from the pane's left edge.
constexpr ShellLayout kWide{false, false, true, std::nullopt};

TEST(ListRegions, HeaderInsetMakesRoomForTheDrawerButtonOnlyWhenItIsShown) {
    struct Case {
        const char* name;
        ShellLayout flags;
        float toggle_left;  // relative to the pane
    };
    const Case cases[] = {
        {"sidebar beside the list", kWide, 20},
        {"compact, the shell's button", {true, false, false, ui::Rect{272, 12, 308, 48}}, 52},
        {"compact, drawer open over the list", {true, false, true, ui::Rect{272, 12, 308, 48}}, 52},
        {"no sidebar, no button reported", {false, false, false, std::nullopt}, 52},
        {"a wider button", {true, false, false, ui::Rect{272, 12, 330, 48}}, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        f.lay_out({260, 0, 600, 800}, 1, c.flags);
        // The toggle is 32 units square at y 12, offset from the pane's left edge by the case's
        // value.
        EXPECT_EQ(f.only(RegionKind::BulkToggle).rect, (ui::Rect{260 + c.toggle_left, 12, 292 + c.toggle_left, 44}));
    }
}

TEST(ListRegions, SearchFieldTakesAClampedShareOfTheWidthLeftOfRefresh) {
    struct Case {
        float width;
        ShellLayout flags;
        float left;  // of the search field, relative to the pane
    };
    const Case cases[] = {
        {340, kWide, 340 - 58 - 0.46f * 340},  // 46 % of the pane
        {800, kWide, 800 - 58 - 230},          // at most 230
        {420, kWide, 420 - 58 - 193.2f},
        {250, kWide, 20 + 70},                 // kept clear of the title
        {250, {true, false, false, std::nullopt}, 52 + 70},
        {330, kWide, 330 - 58 - 151.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ListFixture f;
        f.lay_out({100, 0, 100 + c.width, 800}, 1, c.flags);
        const ui::Rect refresh = f.only(RegionKind::Refresh).rect;
        // Refresh is 32 units wide and ends 16 units from the pane's right edge, 48 to 16 from it.
        EXPECT_EQ(refresh, (ui::Rect{100 + c.width - 48, 12, 100 + c.width - 16, 44}));
        const ui::Rect search = f.only(RegionKind::Search).rect;
        EXPECT_NEAR(search.x0, 100 + c.left, 1e-3);
        // The field ends 10 units left of Refresh, so its right end is pane width − 58.
        EXPECT_EQ(search.x1, refresh.x0 - 10);
        EXPECT_EQ(search.y0, 12);
        EXPECT_EQ(search.y1, 44);
        EXPECT_TRUE(f.regions(RegionKind::ClearSearch).empty()) << "nothing to clear";
    }
    // 140 at the least: the clamp's lower end shows once the pane is narrow but the title has room.
    ListFixture f;
    f.lay_out({0, 0, 300, 800}, 1, kWide);
    // Width 300: 46 % is 138, raised to 140, and 300 − 58 − 140 = 102 still clears the title at
    // 90.
    EXPECT_NEAR(f.only(RegionKind::Search).rect.width(), 140, 1e-3);
}

TEST(ListRegions, ClearSearchIsTheFieldsRightEndWhileThereIsAQuery) {
    ListFixture f;
    f.state->search_query = "invoice";
    f.lay_out({260, 0, 600, 800}, 1, kWide);
    const ui::Rect search = f.only(RegionKind::Search).rect;
    // With a query, the clear button is the field's last 26 units at the same height.
    EXPECT_EQ(f.only(RegionKind::ClearSearch).rect, (ui::Rect{search.x1 - 26, search.y0, search.x1, search.y1}));
}

TEST(ListRegions, RowsFollowTheHeaderAndStopAtThePaneBottom) {
    ListFixture f;
    for (int i = 0; i < 1000; ++i) f.add_message({.subject = "Message " + std::to_string(i), .date = i});
    f.lay_out({260, 0, 600, 300}, 1, kWide);
    const std::vector<HitRegion> rows = f.regions(RegionKind::MessageRow);
    // The header is 56 tall and each row 79; only rows starting above the pane's bottom are laid
    // out, even with 1000 messages.
    ASSERT_EQ(rows.size(), 4u) << "56, 135, 214 and 293 start above the bottom at 300";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float top = 56 + 79 * static_cast<float>(i);
        EXPECT_EQ(rows[i].rect, (ui::Rect{260, top, 600, top + 79}));
    }
    // Each row's target is the StableId of the matching entry in visible_list.
    EXPECT_EQ(std::get<StableId>(rows[0].target), f.state->visible_list()[0].id);
    const std::vector<HitRegion> stars = f.regions(RegionKind::Star);
    ASSERT_EQ(stars.size(), 4u);
    // The star is a 24-unit square centred 30 units left of the pane's right edge and 59.6875
    // below its row's top.
    EXPECT_EQ(stars[1].rect, (ui::Rect{558, 135 + 59.6875f - 12, 582, 135 + 59.6875f + 12}));
    // The star wins over its row.
    EXPECT_EQ(f.pane.view().region_at(stars[1].rect.center())->kind, RegionKind::Star);

    // A row starting exactly at the bottom is not laid out; one starting a unit above it is.
    f.lay_out({260, 0, 600, 293}, 1, kWide);
    // With the bottom at 293 the fourth row's top of 293 is not above it, so three rows remain; at
    // 294 it is.
    EXPECT_EQ(f.regions(RegionKind::MessageRow).size(), 3u);
    f.lay_out({260, 0, 600, 294}, 1, kWide);
    EXPECT_EQ(f.regions(RegionKind::MessageRow).size(), 4u);
}

TEST(ListRegions, BulkBlockScalesWithTheTextAndPushesTheRowsDown) {
    ListFixture f;
    StableId id = f.add_message({.date = 1});
    f.state->toggle_bulk(id);
    // A chosen message puts the list in bulk mode, and the layout is at text scale 1.5.
    f.lay_out({0, 0, 340, 800}, 1.5f, kWide);
    // At scale 1.5 the toggle is 48 square at y 18, while its 20-unit left offset is not scaled.
    EXPECT_EQ(f.only(RegionKind::BulkToggle).rect, (ui::Rect{20, 18, 68, 66}));
    EXPECT_TRUE(f.regions(RegionKind::Search).empty()) << "the field is not shown while selecting";

    // At scale 1.5 the block starts at 56 + 9 = 65, each button is 57 tall and each line steps
    // 67.5.
    const float s = 1.5f, header = 56, top = header + 6 * s, row = 38 * s, step = 38 * s + 7 * s;
    // Insets are 21 on both sides of the 340 pane, and the two half-width buttons share the rest
    // after an 8 × 1.5 gap: (298 − 12) / 2 = 143.
    const float left = 14 * s, right = 340 - 14 * s, half = (right - left - 8 * s) / 2;
    EXPECT_EQ(f.only(RegionKind::SelectAll).rect, (ui::Rect{left, top, left + half, top + row}));
    const std::vector<HitRegion> actions = f.regions(RegionKind::BulkAction);
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(std::get<BulkAction>(actions[0].target), BulkAction::Archive);
    EXPECT_EQ(actions[0].rect, (ui::Rect{left + half + 8 * s, top, right, top + row}));
    EXPECT_EQ(std::get<BulkAction>(actions[1].target), BulkAction::MarkRead);
    EXPECT_EQ(actions[1].rect.y0, top + step);
    EXPECT_EQ(std::get<BulkAction>(actions[2].target), BulkAction::MarkUnread);
    EXPECT_EQ(std::get<BulkAction>(actions[3].target), BulkAction::Trash);
    // Trash takes the full width on the third line, at 65 + 135 = 200.
    EXPECT_EQ(actions[3].rect, (ui::Rect{left, top + 2 * step, right, top + 2 * step + row}));

    const std::vector<HitRegion> rows = f.regions(RegionKind::MessageRow);
    ASSERT_EQ(rows.size(), 1u);
    // The rows start below the block at 56 + 140 × 1.5 = 266.
    EXPECT_EQ(rows[0].rect.y0, header + 140 * s);
    EXPECT_EQ(rows[0].rect.height(), f.list().metrics().row_height);
}

TEST(ListRegions, RowMetricsComeFromTheThemeAndMatchTheFallbackAtScaleOne) {
    ListFixture f;
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    const RowMetrics fallback;
    const RowMetrics& m = f.list().metrics();
    EXPECT_FLOAT_EQ(m.sender_top, fallback.sender_top);
    EXPECT_FLOAT_EQ(m.subject_top, fallback.subject_top);
    EXPECT_FLOAT_EQ(m.snippet_top, fallback.snippet_top);
    EXPECT_FLOAT_EQ(m.star_centre, fallback.star_centre);
    EXPECT_FLOAT_EQ(m.avatar_radius, fallback.avatar_radius);
    EXPECT_FLOAT_EQ(m.row_height, fallback.row_height);
    EXPECT_FLOAT_EQ(m.header_height, fallback.header_height);

    // A large text scale grows the avatar, and the row with it.
    const RowMetrics big = RowMetrics::measure(ui::Theme::dark(), 2);
    // At scale 2 the avatar radius is 34 and the row 92; at scale 0.5 the radius is 17, not the
    // 8.5 a proportional scale would give.
    EXPECT_FLOAT_EQ(big.avatar_radius, 34);
    EXPECT_FLOAT_EQ(big.row_height, 92);
    EXPECT_FLOAT_EQ(RowMetrics::measure(ui::Theme::dark(), 0.5f).avatar_radius, 17);
}

TEST(EmptyList, TheMessageSaysWhyThereAreNoRows) {
    struct Case {
        const char* name;
        bool account, message;
        const char* query;
        const char* title;
    };
    const Case cases[] = {
        {"search without a match", true, true, "zebra", "No matching messages"},
        {"empty folder", true, true, "", "No messages in this folder"},
        {"blank query counts as none", true, true, "   ", "No messages in this folder"},
        {"nothing synced yet", true, false, "zebra", "Your inbox is ready"},
        {"no account", false, false, "", "Connect your email"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an account a default MailState is used, and the "Connect your email" title takes
        // priority over everything else.
        MailState state = c.account ? MailState({account("me@example.com")}, 0, 0) : MailState();
        if (c.message) add(state.mailbox, {.folder = FolderRole::Archive});
        state.search_query = c.query;
        EXPECT_STREQ(empty_list_message(state).title, c.title);
    }
}

TEST(ListPresses, ARowOpensTheMessageOrItsDraftOrTogglesItsBulkSelection) {
    ListFixture f;
    StableId draft = f.add_message({.subject = "Unsent", .date = 5, .folder = FolderRole::Drafts});
    StableId mail = f.add_message({.subject = "Hello", .date = 4});

    f.state->folder = FolderRole::Drafts;
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    const HitRegion row = f.regions(RegionKind::MessageRow).at(0);
    // In Drafts the row's hover label and press target the composer: one EditDraft for the draft's
    // id.
    EXPECT_EQ(f.pane.hover_label(row.rect.center()), "Edit draft");
    f.click(row);
    ASSERT_EQ(f.queued<command::EditDraft>(), 1u);
    EXPECT_EQ(std::get<command::EditDraft>(f.state->commands.back()).id, draft);
    // Opening a draft leaves the reader's selection empty.
    EXPECT_FALSE(f.state->selected) << "a draft goes to the composer, not the reader";

    f.state->commands.clear();
    f.state->folder = FolderRole::Inbox;
    f.relayout();
    const HitRegion inbox_row = f.regions(RegionKind::MessageRow).at(0);
    EXPECT_EQ(f.pane.hover_label(inbox_row.rect.center()), "Open message");
    f.click(inbox_row);
    // An ordinary row selects the message, marks it seen and queues ShowReadingPane.
    EXPECT_EQ(f.state->selected, mail);
    EXPECT_TRUE(f.state->mailbox.find(mail)->seen);
    EXPECT_EQ(f.queued<command::ShowReadingPane>(), 1u);

    f.state->commands.clear();
    f.state->toggle_bulk_mode();
    // The selection is cleared so the check below shows that a bulk-mode press never selects.
    f.state->selected.reset();
    f.relayout();
    f.click(f.regions(RegionKind::MessageRow).at(0));
    // In bulk mode each press toggles the row's message in bulk_selection, so a second press
    // removes it.
    EXPECT_EQ(f.state->bulk_selection, std::vector<StableId>{mail});
    EXPECT_FALSE(f.state->selected) << "bulk mode only selects";
    f.click(f.regions(RegionKind::MessageRow).at(0));
    EXPECT_TRUE(f.state->bulk_selection.empty());
}

TEST(ListPresses, StarRefreshAndBulkControls) {
    ListFixture f;
    StableId id = f.add_message({.date = 4, .flagged = true});
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    const HitRegion star = f.only(RegionKind::Star);
    EXPECT_EQ(f.pane.hover_label(star.rect.center()), "Unstar (S)");
    // The star toggles the flag, and its hover label follows the new flag without a relayout.
    f.click(star);
    EXPECT_FALSE(f.state->mailbox.find(id)->flagged);
    EXPECT_EQ(f.pane.hover_label(star.rect.center()), "Star (S)");
    // The star's region is above the row's, so the press does not open the message.
    EXPECT_FALSE(f.state->selected) << "the star does not open the row under it";

    f.click(f.only(RegionKind::Refresh));
    EXPECT_EQ(f.queued<command::RefreshCurrentFolder>(), 1u);

    const HitRegion toggle = f.only(RegionKind::BulkToggle);
    EXPECT_EQ(f.pane.hover_label(toggle.rect.center()), "Select messages for bulk actions (X)");
    f.click(toggle);
    EXPECT_TRUE(f.state->bulk_mode);
    f.relayout();
    // The toggle's hover label switches to the exit wording once the layout sees bulk mode.
    EXPECT_EQ(f.pane.hover_label(toggle.rect.center()), "Done selecting messages (Esc)");
    f.click(f.only(RegionKind::SelectAll));
    EXPECT_EQ(f.state->bulk_selection, std::vector<StableId>{id});
    f.click(f.only(RegionKind::BulkToggle));
    EXPECT_FALSE(f.state->bulk_mode);
    // Leaving bulk mode clears the chosen messages as well as the mode.
    EXPECT_TRUE(f.state->bulk_selection.empty()) << "leaving bulk mode forgets the selection";
}

TEST(ListHeader, TheTitleCountsTheFolderWhateverTheSearchAndInBulkModeTheChosenMessages) {
    ListFixture f;
    StableId plan = f.add_message({.subject = "Plan", .date = 1, .message_id = "<p@x>"});
    // The reply names the first message in in_reply_to, so the two share one row: Inbox shows 2
    // rows but 3 messages.
    StableId reply = f.add_message({.subject = "Re: Plan", .date = 2, .message_id = "<r@x>", .in_reply_to = "<p@x>"});
    f.add_message({.subject = "Budget", .date = 3, .flagged = true});
    f.add_message({.subject = "Kept", .date = 4, .folder = FolderRole::Archive, .flagged = true});
    f.add_message({.subject = "Binned", .date = 5, .folder = FolderRole::Trash, .flagged = true});
    // The count is computed during layout, so each check lays the pane out again.
    auto count_after_layout = [&] {
        f.lay_out({0, 0, 600, 800}, 1, kWide);
        return f.list().title_count();
    };

    EXPECT_EQ(f.state->visible_list().size(), 2u);
    EXPECT_EQ(count_after_layout(), 3u) << "messages, not conversation rows";
    f.state->search_query = "Budget";
    ASSERT_EQ(f.state->visible_list().size(), 1u);
    EXPECT_EQ(count_after_layout(), 3u) << "a search leaves the folder's number alone";
    f.state->search_query.clear();
    f.state->folder = FolderRole::Starred;
    // Starred counts flagged messages in every folder but Trash: Budget and Kept make 2; flagging
    // Plan makes 3.
    EXPECT_EQ(count_after_layout(), 2u) << "flagged messages of every folder but Trash";
    f.state->mailbox.set_flagged(plan, true);
    EXPECT_EQ(count_after_layout(), 3u);

    f.state->folder = FolderRole::Inbox;
    StableId gone = f.add_message({.subject = "Gone", .date = 6});
    f.state->toggle_bulk(plan);
    f.state->toggle_bulk(gone);
    // In bulk mode the title counts chosen messages that still exist: Plan and Gone give 2, then 1
    // once Gone is removed.
    EXPECT_EQ(count_after_layout(), 2u);
    f.state->mailbox.remove(gone);
    EXPECT_EQ(count_after_layout(), 1u) << "a chosen message that no longer exists";
    f.state->toggle_bulk(reply);
    EXPECT_EQ(count_after_layout(), 2u);
}

TEST(ListPresses, TheThirdBulkButtonPurgesOnlyAnAllTrashSelectionAndAsksFirst) {
    ListFixture f;
    StableId a = f.add_message({.date = 3, .folder = FolderRole::Trash});
    StableId b = f.add_message({.date = 2, .folder = FolderRole::Trash});
    StableId inbox = f.add_message({.date = 1});
    StableId gone = f.add_message({.date = 0});
    f.state->toggle_bulk(a);
    f.state->toggle_bulk(b);
    // Chosen, then removed by a sync: no longer part of the selection, as for the tree.
    f.state->toggle_bulk(gone);
    f.state->mailbox.remove(gone);
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    // The last bulk action changes with the selection: Purge when every chosen message that still
    // exists is in Trash.
    HitRegion third = f.regions(RegionKind::BulkAction).back();
    EXPECT_EQ(std::get<BulkAction>(third.target), BulkAction::Purge);
    EXPECT_EQ(f.pane.hover_label(third.rect.center()), "Delete selected trashed messages permanently (Shift+Delete)");
    f.click(third);
    // Purge only queues a confirmation; no message is removed by the click.
    EXPECT_EQ(f.queued<command::ConfirmPurge>(), 1u);
    EXPECT_TRUE(f.state->mailbox.contains(a)) << "nothing is removed before the confirmation";

    // Adding an Inbox message means not every chosen message is in Trash, so the same button
    // becomes the Trash action.
    f.state->toggle_bulk(inbox);
    f.relayout();
    third = f.regions(RegionKind::BulkAction).back();
    EXPECT_EQ(std::get<BulkAction>(third.target), BulkAction::Trash);
    EXPECT_EQ(f.pane.hover_label(third.rect.center()), "Move selected messages to Trash (Delete)");
    f.click(third);
    EXPECT_EQ(f.state->mailbox.find(inbox)->folder, FolderRole::Trash);
    // The Trash action moves the message at once and reports the count in the status line.
    EXPECT_EQ(f.state->status, "Moved 1 message to Trash");
}

TEST(ListSwipes, ReleasingSeventyTwoUnitsAwayArchivesOrDeletes) {
    struct Case {
        const char* name;
        std::vector<float> moves;  // pointer x offsets from the press, in order
        std::optional<FolderRole> folder_after;  // nothing: the message is gone
        bool active_before_release;
    };
    const Case cases[] = {
        {"-72 archives", {-30, -72}, FolderRole::Archive, true},
        {"-71 does nothing", {-71}, FolderRole::Inbox, true},
        {"+72 deletes", {72}, FolderRole::Trash, true},
        {"+71 does nothing", {71}, FolderRole::Inbox, true},
        {"inside the dead zone nothing starts", {6, -6}, FolderRole::Inbox, false},
        {"a move back inside the dead zone keeps the offset", {-80, 3}, FolderRole::Archive, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        StableId id = f.add_message({.date = 4, .seen = true});
        f.lay_out({0, 0, 340, 800}, 1, kWide);
        const ui::Point at = f.only(RegionKind::MessageRow).rect.center();
        f.pane.handle_event(ui::PointerPress{at});
        for (float dx : c.moves) f.pane.handle_event(ui::PointerMove{{at.x + dx, at.y}});
        // The swipe is active before the release only when a move has left the dead zone.
        EXPECT_EQ(f.list().swipe().active, c.active_before_release);
        if (c.active_before_release) {
            EXPECT_EQ(f.list().swipe().id, id);
        }
        // The release is at the last move's position.
        f.pane.handle_event(ui::PointerRelease{{at.x + c.moves.back(), at.y}});
        EXPECT_FALSE(f.list().swipe().active) << "every release ends the swipe";
        // Every case keeps the message: even the +72 swipe only moves it to Trash.
        ASSERT_TRUE(f.state->mailbox.contains(id));
        EXPECT_EQ(f.state->mailbox.find(id)->folder, c.folder_after);
    }
}

TEST(ListSwipes, NoSwipeInBulkMode) {
    ListFixture f;
    StableId id = f.add_message({.date = 4});
    f.state->toggle_bulk_mode();
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    const ui::Point at = f.only(RegionKind::MessageRow).rect.center();
    f.pane.handle_event(ui::PointerPress{at});
    f.pane.handle_event(ui::PointerMove{{at.x - 100, at.y}});
    f.pane.handle_event(ui::PointerRelease{{at.x - 100, at.y}});
    // In bulk mode a 100-unit drag does not swipe, and the message stays in Inbox.
    EXPECT_EQ(f.state->mailbox.find(id)->folder, FolderRole::Inbox);
}

TEST(ListSearch, TypingFiltersTheListAndClearingUnfocuses) {
    ListFixture f;
    f.add_message({.subject = "Invoice March", .date = 2});
    f.add_message({.subject = "Lunch", .date = 1});
    f.lay_out({0, 0, 340, 800}, 1, kWide);
    ASSERT_EQ(f.state->visible_list().size(), 2u);

    f.click(f.only(RegionKind::Search));
    EXPECT_TRUE(f.list().search_input().is_focused());
    // Typed keys go to the focused field and straight into the state's search_query, which filters
    // visible_list at once.
    for (const char* key : {"i", "n", "v"}) f.pane.handle_event(ui::KeyPress{key, key});
    EXPECT_EQ(f.state->search_query, "inv");
    EXPECT_EQ(f.state->visible_list().size(), 1u);
    f.pane.handle_event(ui::KeyPress{"Backspace", ""});
    EXPECT_EQ(f.state->search_query, "in");

    f.relayout();
    // The clear button only exists while there is a query, so a relayout after typing is needed
    // before it can be clicked.
    f.click(f.only(RegionKind::ClearSearch));
    EXPECT_EQ(f.state->search_query, "");
    EXPECT_EQ(f.list().search_input().text(), "");
    // Clearing empties both the query and the field and takes the focus away.
    EXPECT_FALSE(f.list().search_input().is_focused());

    // A query changed elsewhere (a folder change clears it) shows in the field.
    f.state->search_query = "lunch";
    f.relayout();
    // A query set on the state shows up in the field at the next layout.
    EXPECT_EQ(f.list().search_input().text(), "lunch");

    // Keys reach the field only while it has the focus; entering bulk mode takes it away.
    f.click(f.only(RegionKind::Search));
    f.click(f.only(RegionKind::BulkToggle));
    // Entering bulk mode takes the focus from the field, so the next key is Ignored and the query
    // is unchanged.
    EXPECT_FALSE(f.list().search_input().is_focused());
    EXPECT_EQ(f.pane.handle_event(ui::KeyPress{"x", "x"}), ui::EventResult::Ignored);
    EXPECT_EQ(f.state->search_query, "lunch");
}

}  // namespace
}  // namespace mail::panes
