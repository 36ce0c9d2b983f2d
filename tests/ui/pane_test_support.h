#pragma once
// A list or drawer pane over a small mailbox, driven the way the window drives it.
#include <memory>
#include <stdexcept>
#include <string>

#include "core/mail_state.h"
#include "core/message_fixture.h"
#include "platform/ui/offscreen.h"
#include "platform/ui/theme.h"
#include "ui/pane.h"

namespace mail::panes::testing {

using mail::testing::account;

struct PaneFixture {
    std::shared_ptr<MailState> state;
    Pane pane;

    PaneFixture(PaneRole role, std::shared_ptr<MailState> s)
        : state(std::move(s)), pane(state, role, ui::Theme::dark()) {
        ui::ensure_gui_application();
    }

    // Lays the pane out at `rect` with the window's flags as given.
    void lay_out(ui::Rect rect, float text_scale = 1, ShellLayout flags = {}) {
        state->layout = flags;
        ui::LayoutContext context;
        context.text_scale = text_scale;
        pane.apply_layout(rect, context);
        pane.rebuild_regions();
    }
    void relayout() { pane.rebuild_regions(); }

    std::vector<HitRegion> regions(RegionKind kind) const {
        std::vector<HitRegion> out;
        for (const HitRegion& r : pane.view().regions())
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    const HitRegion& only(RegionKind kind) const {
        for (const HitRegion& r : pane.view().regions())
            if (r.kind == kind) return r;
        throw std::runtime_error("no such region");
    }

    // A click: press and release at one point.
    void click(ui::Point at) {
        pane.handle_event(ui::PointerPress{at});
        pane.handle_event(ui::PointerRelease{at});
    }
    void click(const HitRegion& region) { click(region.rect.center()); }

    template <typename C>
    std::size_t queued() const {
        std::size_t n = 0;
        for (const PaneCommand& c : state->commands) n += std::holds_alternative<C>(c);
        return n;
    }
};

}  // namespace mail::panes::testing
