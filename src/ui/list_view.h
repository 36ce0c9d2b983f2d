#pragma once
// The message list: header with search and refresh, the bulk block, the rows, the empty states.
#include "ui/pane_view.h"

namespace mail::panes {

class ListView : public PaneView {
public:
    void layout(const PaneFrame& frame, const MailState& state) override;
    void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const override;
    void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;
};

}  // namespace mail::panes
