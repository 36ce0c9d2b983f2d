#pragma once
// One of the three panes inside the navigation shell: the folder drawer, the message list and
// the reading pane. A pane is a host: its role's view lays out, draws and acts; the pane feeds
// it the window's frame and the shared MailState, where requests for MailApp are queued.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/mail_state.h"
#include "platform/ui/theme.h"
#include "platform/ui/widget.h"
#include "ui/pane_view.h"

namespace mail::panes {

enum class PaneRole { Sidebar = 0, List = 1, Reader = 2 };

class Pane : public ui::Widget {
public:
    Pane(std::shared_ptr<MailState> state, PaneRole role, ui::Theme theme);

    PaneRole role() const { return role_; }
    // "MailSidebar", "MailList", "MailReader".
    std::string_view widget_type_name() const;
    // "mail_sidebar", "mail_list", "mail_reader".
    std::string_view test_id() const;

    // Lays the view out again over the state as it is now; MailApp calls it after every
    // layout pass of the shell, once the window's flags are published to the state.
    void rebuild_regions();
    const PaneView& view() const { return *view_; }
    PaneView& view_mut() { return *view_; }
    PaneFrame frame() const;
    // The hover label of the region under the point, when there is one.
    std::optional<std::string> hover_label(ui::Point point) const;

    void apply_layout(ui::Rect bounds, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme) override;
    ui::EventResult handle_event(const ui::Event& event) override;
    bool needs_animation_frame() const override { return view_->needs_animation_frame(); }
    // A view that moves is drawn at every frame it moves in.
    bool needs_redraw() const override { return view_->needs_animation_frame(); }
    std::string_view debug_type_name() const override { return "mail::pane::Pane"; }

private:
    std::shared_ptr<MailState> state_;
    PaneRole role_;
    ui::Theme theme_;
    float text_scale_ = 1;
    std::unique_ptr<PaneView> view_;
};

}  // namespace mail::panes
