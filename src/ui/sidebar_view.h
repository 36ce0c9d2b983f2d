#pragma once
// The folder drawer: compose button, accounts with their folders, add account.
#include "ui/pane_view.h"

namespace mail::panes {

class SidebarView : public PaneView {
public:
    // Sizes of the drawer's rows, in layout units.
    static constexpr float kHeaderHeight = 56;
    static constexpr float kComposeHeight = 40;
    static constexpr float kAccountHeight = 44;
    static constexpr float kFolderHeight = 36;
    static constexpr float kAddAccountHeight = 38;
    static constexpr float kAccountSpacing = 16;

    void layout(const PaneFrame& frame, const MailState& state) override;
    void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const override;
    void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;

private:
    void draw_account(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row) const;
    void draw_folder(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row) const;
};

// The drawer shows folders in this order, whatever the role numbers say.
inline constexpr FolderRole kDrawerFolderOrder[] = {FolderRole::Inbox,   FolderRole::Starred, FolderRole::Sent,
                                                    FolderRole::Drafts,  FolderRole::Archive, FolderRole::Junk,
                                                    FolderRole::Trash};

}  // namespace mail::panes
