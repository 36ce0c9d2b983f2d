#pragma once
// The overlay layers that exist so far besides the setup sheet (setup_layer.h): the welcome
// screen and the status line with the lasting notices. UI thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/overlay_layer.h"
#include "app/setup_layer.h"
#include "core/mail_state.h"
#include "core/pane_command.h"
#include "platform/ui/empty_state.h"
#include "platform/ui/toast.h"

namespace mail::app {

// The toast tone of a status text, from its words.
ui::ToastTone status_tone(const std::string& status);

// Stands in for the panes while there is no account and the setup sheet is closed: it covers
// the window and takes every event. Its "Add account" button asks the window to run
// "mail.add-account"; the tree is the root "Mail" with that button as its one child.
class WelcomeLayer : public OverlayLayer {
public:
    WelcomeLayer(const MailState& state, const SetupSheetLayer& setup);

    // An account list that could not be read at all: what is wrong and where, and no
    // invitation to add an account, which would write over the list.
    void show_unreadable_accounts(const std::string& error);
    const ui::EmptyState& screen() const { return screen_; }

    bool shown() const override;
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;
    std::optional<ui::Rect> modal_area() const override { return window_; }
    std::optional<ui::ControlInvocation> take_control_invocation() override;

private:
    const MailState& state_;
    const SetupSheetLayer& setup_;
    ui::EmptyState screen_;
    bool unreadable_ = false;
    ui::Rect window_;
};

// The status line (MailState::status as a toast) and the notices that stay at the top of the
// window for as long as it lives: what the user must not miss, which the status line would lose
// in seconds. Input passes through.
class StatusLineLayer : public OverlayLayer {
public:
    struct Notice {
        std::string label;
        std::string text;
    };
    explicit StatusLineLayer(const MailState& state) : state_(state) {}

    void add_notice(std::string label, std::string text);
    const std::vector<Notice>& notices() const { return notices_; }

    bool shown() const override { return state_.status.has_value() || !notices_.empty(); }
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;

private:
    const MailState& state_;
    std::vector<Notice> notices_;
};

}  // namespace mail::app
