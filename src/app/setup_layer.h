#pragma once
// The account setup sheet: a modal dialog over the window holding the setup form. It draws the
// form, routes keys and presses to it, and publishes its tree with the "mail.setup:" keys its
// semantic actions answer to. UI thread only.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "accounts/setup_form.h"
#include "app/overlay_layer.h"
#include "core/mail_state.h"
#include "core/pane_command.h"
#include "platform/ui/modal.h"
#include "platform/ui/text_input.h"

namespace mail::app {

class SetupSheetLayer : public OverlayLayer {
public:
    // Without a verification starter, Save & verify says the check could not start.
    SetupSheetLayer(MailState& state, accounts::StartVerification verify = {},
                    accounts::StartDiscovery discover = accounts::thread_discovery());

    // Edit mode opens the account at `account_index` (new-account values when there is none).
    void open(SetupMode mode, std::size_t account_index);
    void close();
    SetupMode mode() const { return form_.editing() ? SetupMode::Edit : SetupMode::Add; }
    std::size_t account_index() const { return form_.editing().value_or(0); }
    const accounts::SetupForm& form() const { return form_; }
    accounts::SetupForm& form_mut() { return form_; }

    // On every synchronisation: takes a finished check or discovery without waiting. A config
    // verified and unchanged is kept for the window to finish.
    void poll();
    // A check or discovery is running: the window keeps polling.
    bool waiting() const { return form_.verifying() || form_.discovering(); }
    std::optional<StoredConfig> take_verified() { return std::exchange(verified_, std::nullopt); }
    // Saving the verified settings failed: the sheet stays open and says why.
    void fail_finish(std::string message) {
        form_.fail_finish(std::move(message));
        refresh();
    }
    // The sheet's error line: set (for a sign-in that cannot start here) or cleared.
    void show_error(std::optional<std::string> message) {
        if (message) form_.set_error(std::move(*message));
        else form_.clear_error();
        refresh();
    }
    // Where Save & verify sends the settings to be checked.
    void set_verification(accounts::StartVerification verify) { form_.set_verification(std::move(verify)); }

    bool shown() const override { return form_.is_open(); }
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;
    std::optional<ui::Rect> modal_area() const override { return frame_.window; }
    std::optional<ui::ControlInvocation> take_control_invocation() override {
        return std::exchange(invocation_, std::nullopt);
    }

    // Where the last layout put the sheet (for tests and the tree's bounds).
    const ui::ModalLayout& frame() const { return frame_; }
    ui::Rect input_rect(accounts::SetupField field) const { return input_rects_[static_cast<std::size_t>(field)]; }

private:
    enum class Control { AuthPassword, AuthOAuth, OAuthSignIn, ImapTls, SmtpTls, Save, Cancel, Remove };
    static constexpr std::size_t kControlCount = 8;

    // Brings the inputs in line with the form (fills, focus, error style) and the status line
    // with what the form has to say.
    void refresh();
    void activate(Control control);
    bool control_present(Control control) const;
    std::string control_label(Control control) const;
    std::string oauth_note() const;

    MailState& state_;
    accounts::SetupForm form_;
    std::array<ui::TextInput, accounts::kSetupFieldCount> inputs_;
    std::optional<StoredConfig> verified_;
    std::optional<ui::ControlInvocation> invocation_;

    ui::ModalLayout frame_;
    bool narrow_ = false;
    std::array<ui::Rect, accounts::kSetupFieldCount> input_rects_{};
    std::array<ui::Rect, accounts::kSetupFieldCount> label_rects_{};
    std::array<ui::Rect, kControlCount> control_rects_{};
    float heading_y_ = 0, subtitle_y_ = 0, sign_in_label_y_ = 0, note_y_ = 0, hint_y_ = 0, error_y_ = 0;
    std::optional<ui::Point> pointer_;
};

}  // namespace mail::app
