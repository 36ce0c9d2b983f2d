#include "ui/reader_view.h"

#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace mail::panes {

void ReaderView::layout(const PaneFrame&, const MailState&) { regions_.clear(); }

void ReaderView::draw(ui::Painter& painter, const PaneFrame& frame, const MailState&) const {
    painter.fill_rect(frame.rect, frame.theme->colors.reader_background);
}

void ReaderView::press(const HitRegion&, const ui::PointerPress&, MailState&) {}

std::string ReaderView::label(const HitRegion&, const MailState&) const { return "Open account"; }

}  // namespace mail::panes
