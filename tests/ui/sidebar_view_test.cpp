/*
 * Tests for the mail sidebar pane, run through PaneFixture. Each test lays the pane out in a rect
 * and reads back the hit regions it produced. It then hovers, clicks or scrolls and checks the
 * resulting MailState and queued commands. The layout tests pin exact pixel rectangles, so any
 * change to sidebar spacing or row heights must update them. The press tests pick regions of one
 * kind by index, and those indices follow top-to-bottom layout order. The scroll test checks that
 * only the account list moves, clamped at both ends, while compose stays put.
 */
#include <gtest/gtest.h>

#include "pane_test_support.h"
#include "ui/sidebar_view.h"

namespace mail::panes {
namespace {

using testing::account;
using testing::PaneFixture;

// Two accounts, both expanded unless a test collapses one; each expanded account contributes seven
// folder rows.
struct SidebarFixture : PaneFixture {
    SidebarFixture()
        : PaneFixture(PaneRole::Sidebar,
                      std::make_shared<MailState>(
                          std::vector<MailAccount>{account("a@example.com"), account("b@example.com")}, 0, 0)) {}
};

TEST(SidebarRegions, ComposeAccountsFoldersAndAddAccountStackFromTheTop) {
    SidebarFixture f;
    f.state->accounts[1].collapsed = true;
    // A width of 260 puts the row edges at 8 and 252 and the compose edges at 12 and 248, each
    // inset from the pane's sides.
    f.lay_out({0, 0, 260, 900});

    EXPECT_EQ(f.only(RegionKind::Compose).rect, (ui::Rect{12, 64, 248, 104}));

    const std::vector<HitRegion> accounts = f.regions(RegionKind::Account);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].rect, (ui::Rect{8, 120, 252, 164}));
    const std::vector<HitRegion> expanders = f.regions(RegionKind::ExpandAccount);
    // The expander is the row's left 28 pixels and the settings button a square near its right
    // edge; both overlap the account row, which is why region_at precedence is checked below.
    EXPECT_EQ(expanders[0].rect, (ui::Rect{8, 120, 36, 164}));
    const std::vector<HitRegion> settings = f.regions(RegionKind::AccountSettings);
    EXPECT_EQ(settings[0].rect, (ui::Rect{216, 127, 246, 157})) << "30 square, 14 from the right, centred 22 down";

    // Only the expanded account lists its folders, in the drawer's fixed order.
    const std::vector<HitRegion> folders = f.regions(RegionKind::Folder);
    // Seven rows, because only account 0 is expanded and collapsed account 1 lists none.
    ASSERT_EQ(folders.size(), 7u);
    const FolderRole order[] = {FolderRole::Inbox,   FolderRole::Starred, FolderRole::Sent, FolderRole::Drafts,
                                FolderRole::Archive, FolderRole::Junk,    FolderRole::Trash};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(std::get<FolderTarget>(folders[i].target), (FolderTarget{0, order[i]}));
        // Folders start 6 below the account row's bottom at 164 and are each 36 tall, so the
        // seventh ends at 170 + 36 * 7 = 422.
        const float top = 170 + 36 * static_cast<float>(i);
        EXPECT_EQ(folders[i].rect, (ui::Rect{14, top, 250, top + 36}));
    }
    // The next account 16 below the last folder; the add row 16 below the collapsed account.
    EXPECT_EQ(accounts[1].rect.y0, 422 + 16);
    // The collapsed second account spans 438 to 482, so the add row starts at 498 and is 38 tall.
    EXPECT_EQ(f.only(RegionKind::AddAccount).rect, (ui::Rect{8, 438 + 44 + 16, 252, 438 + 44 + 16 + 38}));

    // The row's own controls win over the row.
    EXPECT_EQ(f.pane.view().region_at({20, 140})->kind, RegionKind::ExpandAccount);
    EXPECT_EQ(f.pane.view().region_at({230, 140})->kind, RegionKind::AccountSettings);
    // A point inside the row but outside both controls falls through to the account itself.
    EXPECT_EQ(f.pane.view().region_at({120, 140})->kind, RegionKind::Account);
}

TEST(SidebarRegions, WithoutAccountsTheAddRowFollowsCompose) {
    PaneFixture f(PaneRole::Sidebar, std::make_shared<MailState>());
    f.lay_out({0, 0, 260, 600});
    EXPECT_TRUE(f.regions(RegionKind::Account).empty());
    // With no accounts, the add row takes the first account's top of 120 and the same 8 to 252
    // span.
    EXPECT_EQ(f.only(RegionKind::AddAccount).rect, (ui::Rect{8, 120, 252, 158}));
}

TEST(SidebarPresses, EachRegionDoesItsOneThing) {
    SidebarFixture f;
    f.lay_out({0, 0, 260, 900});
    // The label is dereferenced without a check, so this assumes every region kind tested here has
    // a hover label.
    const auto labelled = [&](RegionKind kind, std::size_t index = 0) {
        const HitRegion region = f.regions(kind).at(index);
        return *f.pane.hover_label(region.rect.center());
    };
    EXPECT_EQ(labelled(RegionKind::Compose), "Compose (C)");
    EXPECT_EQ(labelled(RegionKind::Account), "Open account");
    EXPECT_EQ(labelled(RegionKind::ExpandAccount), "Expand or collapse account");
    EXPECT_EQ(labelled(RegionKind::AccountSettings), "Account settings");
    EXPECT_EQ(labelled(RegionKind::Folder), "Open folder");
    EXPECT_EQ(labelled(RegionKind::AddAccount), "Add account");

    f.click(f.only(RegionKind::Compose));
    EXPECT_EQ(f.queued<command::Compose>(), 1u);

    f.click(f.regions(RegionKind::AccountSettings).at(1));
    ASSERT_EQ(f.queued<command::OpenSetup>(), 1u);
    const auto setup = std::get<command::OpenSetup>(f.state->commands.back());
    EXPECT_EQ(setup.mode, SetupMode::Edit);
    EXPECT_EQ(setup.account_index, 1u);
    EXPECT_EQ(f.state->selected_account, 0u) << "settings do not switch accounts";

    f.click(f.only(RegionKind::AddAccount));
    EXPECT_EQ(std::get<command::OpenSetup>(f.state->commands.back()).mode, SetupMode::Add);

    // The Archive row of the second account.
    f.state->commands.clear();
    // Both accounts are expanded here, so indices 0 to 6 are the first account's folders and 7 + 4
    // is the second account's fifth folder, Archive.
    f.click(f.regions(RegionKind::Folder).at(7 + 4));
    EXPECT_EQ(f.state->selected_account, 1u);
    EXPECT_EQ(f.state->folder, FolderRole::Archive);
    EXPECT_EQ(f.queued<command::CloseDrawer>(), 1u);

    // Opening an account switches the selection and resets the folder to Inbox.
    f.click(f.regions(RegionKind::Account).at(0));
    EXPECT_EQ(f.state->selected_account, 0u);
    EXPECT_EQ(f.state->folder, FolderRole::Inbox);

    f.state->changed = false;
    // Toggling expansion marks the state changed but leaves the selected account alone.
    f.click(f.regions(RegionKind::ExpandAccount).at(0));
    EXPECT_TRUE(f.state->accounts[0].collapsed);
    EXPECT_TRUE(f.state->changed);
    EXPECT_EQ(f.state->selected_account, 0u);
    f.relayout();
    EXPECT_EQ(f.regions(RegionKind::Folder).size(), 7u) << "only the second account's folders are left";
}

}  // namespace
}  // namespace mail::panes

namespace mail::panes {
namespace {

TEST(SidebarScroll, TheWheelMovesTheAccountsOnlyAsFarAsTheyOverflow) {
    SidebarFixture f;
    f.lay_out({0, 0, 260, 900});
    const float unscrolled = f.only(RegionKind::AddAccount).rect.y1;
    // At height 900, both expanded accounts and the add row fit, so scrolling is clamped at zero
    // and a five-line wheel moves nothing.
    f.pane.handle_event(ui::Wheel{{100, 300}, {0, 5}, ui::WheelUnit::Lines});
    f.relayout();
    EXPECT_EQ(f.only(RegionKind::AddAccount).rect.y1, unscrolled) << "everything fits: nothing moves";

    f.lay_out({0, 0, 260, 600});
    // Forty lines is far past the overflow, so this checks the clamp at the bottom, where the add
    // row ends kAccountSpacing above the pane's bottom edge.
    f.pane.handle_event(ui::Wheel{{100, 300}, {0, 40}, ui::WheelUnit::Lines});
    f.relayout();
    EXPECT_EQ(f.only(RegionKind::AddAccount).rect.y1, 600 - SidebarView::kAccountSpacing) << "the last row shows";
    EXPECT_EQ(f.only(RegionKind::Compose).rect, (ui::Rect{12, 64, 248, 104})) << "compose stays";

    // Rows scrolled under the compose button own nothing there: the pointer, the hover label and
    // the bounds given to assistive technology all find the button.
    const float list_top = 112;
    const ui::Point over_compose = f.only(RegionKind::Compose).rect.center();
    ASSERT_NE(f.pane.view().region_at(over_compose), nullptr);
    EXPECT_EQ(f.pane.view().region_at(over_compose)->kind, RegionKind::Compose);
    EXPECT_EQ(f.pane.hover_label(over_compose), "Compose (C)");
    // Account 0's row lies wholly above 112 and is dropped, while account 1's row is still inside
    // the viewport.
    EXPECT_EQ(f.regions(RegionKind::Account).size(), 1u) << "the first account is wholly above the list";
    for (const HitRegion& region : f.pane.view().regions()) {
        if (region.kind != RegionKind::Compose) {
            EXPECT_GE(region.rect.y0, list_top);
        }
    }
    // A folder half under the button keeps its visible part.
    EXPECT_EQ(f.pane.hover_label({100, list_top + 4}), "Open folder");
    // Regions crossing the list top are clipped to start at 112 rather than removed.
    EXPECT_EQ(f.regions(RegionKind::Folder).at(0).rect.y0, list_top);

    // A press above the accounts' viewport reaches the compose button, never a hidden row.
    f.state->commands.clear();
    f.click(ui::Point{100, 100});
    EXPECT_EQ(f.queued<command::Compose>(), 1u);
    EXPECT_EQ(f.state->selected_account, 0u);
    // 58 is above the compose button's top of 64 and above the list, so the press hits nothing and
    // only the earlier Compose command stays queued.
    f.click(ui::Point{100, 58});
    EXPECT_EQ(f.state->commands.size(), 1u);

    // A large negative pixel delta checks the clamp at the top, bringing the first account back to
    // 120.
    f.pane.handle_event(ui::Wheel{{100, 300}, {0, -1000}, ui::WheelUnit::Pixels});
    f.relayout();
    EXPECT_EQ(f.regions(RegionKind::Account).at(0).rect.y0, 120) << "back at the top, not past it";
}

}  // namespace
}  // namespace mail::panes
