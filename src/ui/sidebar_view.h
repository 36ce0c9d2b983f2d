#pragma once
// The folder drawer: compose button, accounts with their folders, add account.
#include "ui/pane_view.h"

namespace mail::panes {

class SidebarView : public PaneView {
public:
    void layout(const PaneFrame& frame, const MailState& state) override;
    void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const override;
    void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;
};

}  // namespace mail::panes
