#include "ui/list_view.h"

#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace mail::panes {

void ListView::layout(const PaneFrame&, const MailState&) { regions_.clear(); }

void ListView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState&) const {
    painter.fill_rect(frame.rect, frame.theme->colors.list_background);
}

void ListView::press(const HitRegion&, const ui::PointerPress&, MailState&) {}

std::string ListView::label(const HitRegion&, const MailState&) const { return "Open account"; }

}  // namespace mail::panes
