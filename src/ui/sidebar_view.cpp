#include "ui/sidebar_view.h"

#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace mail::panes {

void SidebarView::layout(const PaneFrame&, const MailState&) { regions_.clear(); }

void SidebarView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState&) const {
    painter.fill_rect(frame.rect, frame.theme->colors.sidebar_background);
}

void SidebarView::press(const HitRegion&, const ui::PointerPress&, MailState&) {}

std::string SidebarView::label(const HitRegion&, const MailState&) const { return "Open account"; }

}  // namespace mail::panes
