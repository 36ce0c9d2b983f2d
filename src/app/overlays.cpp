/*
 * Picks a toast tone for status text and implements two overlays. The welcome screen shows while
 * no account exists and the setup sheet is closed. The status line paints the transient status and
 * stacked notices. The welcome layer wraps an EmptyState and passes layout, events, accessibility
 * and its button's invocation through to it; show_unreadable_accounts swaps in a warning screen.
 */
#include "app/overlays.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/text_case.h"
#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace mail::app {

// Checks the tones in order, so error words win: "Sync failed" becomes Error, not Progress.
// Matching runs on the lowercased text, and both apostrophe forms of "couldn't" count.
ui::ToastTone status_tone(const std::string& status) {
    const std::string lower = to_ascii_lower(status);
    if (contains_any(lower, {"failed", "couldn\u2019t", "couldn't", "error"})) return ui::ToastTone::Error;
    if (contains_any(lower, {"offline", "isn't available"})) return ui::ToastTone::Warning;
    if (contains_any(lower, {"sync", "connecting", "opening"})) return ui::ToastTone::Progress;
    return ui::ToastTone::Plain;
}

// --- welcome screen -------------------------------------------------------------------------

WelcomeLayer::WelcomeLayer(const MailState& state, const SetupSheetLayer& setup)
    : state_(state),
      setup_(setup),
      screen_(ui::IconName::Envelope, "Welcome to Mail", "Add your email account to start reading and sending mail.") {
    // The button asks for the "mail.add-account" action, which take_control_invocation hands on.
    screen_.with_button("Add account", "mail.add-account");
}

// The replacement screen has no button. unreadable_ makes the accessibility root describe it.
void WelcomeLayer::show_unreadable_accounts(const std::string& error) {
    screen_ = ui::EmptyState(
        ui::IconName::Warning, "Your accounts couldn\u2019t be read",
        error + ". Mail leaves this file as it is: repair it or move it away, then start Mail again.");
    unreadable_ = true;
}

// Depends on the setup sheet being hidden, so the welcome screen and the sheet never show
// together.
bool WelcomeLayer::shown() const { return state_.accounts.empty() && !setup_.shown(); }

void WelcomeLayer::layout(ui::Rect window, const ui::LayoutContext& context) {
    window_ = window;
    screen_.apply_layout(window, context);
}

void WelcomeLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    // Filled first so the shell beneath does not show through.
    painter.fill_rect(window, theme.colors.background);
    screen_.draw(painter, theme);
}

bool WelcomeLayer::handle_event(const ui::Event& event) {
    screen_.handle_event(event);
    // The screen covers the whole window: nothing reaches the panes.
    return true;
}

ui::AccessNode WelcomeLayer::accessibility() const {
    ui::AccessNode root(ui::AccessRole::Application, "Mail");
    // Only the unreadable screen puts its title and text into the root's description.
    if (unreadable_) root.description = screen_.title() + ": " + screen_.text();
    // The screen's buttons ("Add account") under the root, with the keys its semantic actions
    // answer to, so a screen reader reaches what the screen offers.
    return std::move(root).with_children(screen_.accessibility().children);
}

bool WelcomeLayer::perform_semantic_action(const ui::SemanticAction& action) {
    return screen_.perform_semantic_action(action);
}

std::optional<ui::ControlInvocation> WelcomeLayer::take_control_invocation() { return screen_.take_control_invocation(); }

// --- status line ----------------------------------------------------------------------------

void StatusLineLayer::add_notice(std::string label, std::string text) {
    notices_.push_back({std::move(label), std::move(text)});
}

void StatusLineLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    // The transient status is drawn only while the state holds one, toned by status_tone.
    if (state_.status) ui::toast::paint_transient(painter, theme, window, *state_.status, status_tone(*state_.status));
    // The notices one under another at the top.
    float top = window.y0 + 12;
    for (const Notice& notice : notices_) {
        const ui::Rect card = ui::toast::paint_notice(painter, theme, window, top, notice.text, ui::ToastTone::Warning);
        // Each card sits 8 units below the previous one, starting 12 from the window's top. A card
        // of no width ends the column.
        if (card.width() <= 0) return;
        top = card.y1 + 8;
    }
}

}  // namespace mail::app
