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
    ui::EventResult handle_event(const ui::Event& event, const PaneFrame& frame, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;

    // How far the wheel has moved the accounts up, when they are taller than the pane.
    float scroll() const { return scroll_; }

private:
    // The rows with everything below the compose button moved up by `scroll`, and as regions
    // the parts of them below the list's top; answers the height of the whole list of accounts
    // from the pane's top.
    float place(const PaneFrame& frame, const MailState& state, float scroll);

    void draw_account(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row) const;
    void draw_folder(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row) const;
    // Only the part of a row below the list's top shows, so only that part takes the hover.
    bool row_hovered(const PaneFrame& frame, const ui::Rect& row) const;

    // A row scrolled partly under the compose button is drawn whole (and clipped) from here.
    std::vector<HitRegion> rows_;
    float scroll_ = 0;
    float list_top_ = 0;  // accounts scrolled above this are hidden under the compose button
    float content_height_ = 0;
    float pane_height_ = 0;
};


}  // namespace mail::panes
