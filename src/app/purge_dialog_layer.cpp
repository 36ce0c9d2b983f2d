/*
 * Holds the permanent-delete confirmation. open records the exact ids being asked about; draw and
 * accessibility render them; handle_event and perform_semantic_action route keys, clicks and
 * assistive actions to confirm or close. Both confirm and close clear the recorded ids, which is
 * what hides the layer. confirm checks the shared bulk selection against the recorded ids before
 * it purges, then runs the carry-out callback. layout must run before drawing or hit testing,
 * because both use the geometry it stores.
 */
#include "app/purge_dialog_layer.h"

#include <algorithm>
#include <utility>

#include "platform/ui/icons.h"
#include "platform/ui/modal.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::app {

namespace {

constexpr const char* kTitle = "Delete permanently?";
constexpr const char* kSecondLine = "This cannot be undone or recovered from the server.";
constexpr const char* kCancelLabel = "Cancel";
constexpr const char* kConfirmLabel = "Delete permanently";

// trashed(1) gives "1 trashed message"; every other count, 0 included, takes the plural.
std::string trashed(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " trashed message" : " trashed messages");
}

}  // namespace

// The dialog is at most 420 by 206, keeps 20 clear on each side and is centred. A 1000 by 800
// window at the origin gives the dialog 290,297 to 710,503, Confirm 544,451 to 686,485 and Cancel
// 448,451 to 534,485. Both buttons are anchored to the bottom-right corner with 10 between them. A
// window under 40 wide or high clamps that side of the dialog to zero.
PurgeDialogGeometry purge_dialog_geometry(ui::Rect window) {
    const float w = std::max(0.0f, std::min(window.width() - 40, 420.0f));
    const float h = std::max(0.0f, std::min(window.height() - 40, 206.0f));
    const float left = window.x0 + (window.width() - w) / 2;
    const float top = window.y0 + (window.height() - h) / 2;
    PurgeDialogGeometry out;
    out.dialog = ui::Rect::from_xywh(left, top, w, h);
    const float r = out.dialog.x1;
    const float b = out.dialog.y1;
    out.confirm = {r - 166, b - 52, r - 24, b - 18};
    out.cancel = {r - 262, b - 52, r - 176, b - 18};
    return out;
}

std::string purge_dialog_line(std::size_t count) {
    return trashed(count) + " will be removed from this mailbox.";
}

std::string purge_dialog_description(std::size_t count) {
    return trashed(count) + " will be removed from this mailbox and cannot be recovered from the server.";
}

PurgeDialogLayer::PurgeDialogLayer(MailState& state, std::function<void()> carry_out)
    : state_(state), carry_out_(std::move(carry_out)) {}

void PurgeDialogLayer::open(std::vector<StableId> ids) {
    // An empty list opens nothing, so the dialog is never shown with a count of zero.
    if (ids.empty()) return;
    asked_ = std::move(ids);
    state_.changed = true;
}

void PurgeDialogLayer::close() {
    asked_.reset();
    state_.changed = true;
}

void PurgeDialogLayer::confirm() {
    if (!asked_) return;
    // Clearing asked_ first closes the dialog whatever follows, and a second Enter or click then
    // finds nothing to confirm.
    const std::vector<StableId> asked = *std::exchange(asked_, std::nullopt);
    state_.changed = true;
    // Only what the user was asked about may go: a selection that gained a message, or one no
    // longer all in Trash, deletes nothing. Messages that vanished meanwhile are simply gone.
    const std::vector<const MailMessage*> chosen = state_.bulk_messages();
    // Only the current selection is checked against the asked ids. A selection that lost messages
    // still passes, while a single extra message fails the whole confirm.
    const bool same = std::all_of(chosen.begin(), chosen.end(), [&](const MailMessage* message) {
        return std::find(asked.begin(), asked.end(), message->id) != asked.end();
    });
    // Having left bulk mode, or a selected message having left Trash, also refuses; the status
    // line then says nothing was deleted.
    if (!state_.bulk_mode || !same || !state_.bulk_selection_all_trashed()) {
        state_.status = kPurgeStaleSelection;
        return;
    }
    // A write of the document that failed has already said so on the status line.
    state_.bulk_purge();
    // The callback is optional; when none was given, bulk_purge still changes the state but
    // nothing here runs the queued commands.
    if (carry_out_) carry_out_();
}

void PurgeDialogLayer::layout(ui::Rect window, const ui::LayoutContext&) {
    window_ = window;
    geometry_ = purge_dialog_geometry(window);
}

void PurgeDialogLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    // Hidden: nothing is painted, not even the backdrop.
    if (!asked_) return;
    const ui::Colors& colors = theme.colors;
    ui::ModalFrame::paint_backdrop(painter, theme, window);
    const ui::Rect d = geometry_.dialog;
    // The backdrop still dims the window when the window is too small to hold the dialog.
    if (d.is_empty()) return;
    // Half the shorter side caps the corner radius so a squeezed dialog keeps a valid rounded
    // shape; at full size the radius is 16.
    const float radius = std::min(16.0f, std::min(d.width(), d.height()) / 2);
    ui::surface::shadow(painter, {d.x0, d.y0 + 6, d.x1, d.y1 + 10}, radius, 2);
    ui::surface::card(painter, d, radius, colors.surface, ui::Border{ui::panel_border(theme), 1});

    // The clip keeps the icon, the text and the buttons inside the rounded card when the window
    // shrinks it.
    painter.push_clip_rounded(d, radius);
    ui::Icon::draw(painter, ui::IconName::TrashX, ui::Rect::from_xywh(d.x0 + 24, d.y0 + 24, 28, 28), colors.danger);
    const float text_width = std::max(0.0f, d.width() - 48);
    // The title starts 64 in, beside the icon, and keeps a 24 margin on the right, hence the width
    // minus 88. The two lines below use 24 margins on both sides.
    ui::TextRenderer::draw_text(painter, ui::TextRenderer::elide_to_width(kTitle, 20, 3, d.width() - 88),
                                {d.x0 + 64, d.y0 + 27}, 20, 3, colors.primary_text);
    ui::TextRenderer::draw_text(painter,
                                ui::TextRenderer::elide_to_width(purge_dialog_line(asked_->size()), 13, 0, text_width),
                                {d.x0 + 24, d.y0 + 76}, 13, 0, colors.primary_text);
    ui::TextRenderer::draw_text(painter, ui::TextRenderer::elide_to_width(kSecondLine, 13, 0, text_width),
                                {d.x0 + 24, d.y0 + 100}, 13, 0, colors.secondary_text);

    auto button = [&](ui::Rect r, const char* label, ui::Color fill, ui::Color ink) {
        painter.fill_rounded_rect(r, 9, fill);
        // The label is measured so that it can be centred in its button.
        const float w = ui::TextRenderer::measure(label, 12.5f, 2).width;
        ui::TextRenderer::draw_text(painter, label, {r.center().x - w / 2, r.y0 + 11}, 12.5f, 2, ink);
    };
    button(geometry_.cancel, kCancelLabel, ui::Colors::lift(colors.surface, 0.55f), colors.primary_text);
    button(geometry_.confirm, kConfirmLabel, colors.danger, colors.white);
    painter.pop_clip();
}

bool PurgeDialogLayer::handle_event(const ui::Event& event) {
    if (const auto* key = std::get_if<ui::KeyPress>(&event)) {
        // Other keys are swallowed without effect.
        if (key->key == "Escape") close();
        else if (key->key == "Enter") confirm();
    } else if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        if (press->button == ui::PointerButton::Left) {
            if (geometry_.confirm.contains(press->position)) confirm();
            else if (geometry_.cancel.contains(press->position)) close();
            else if (!geometry_.dialog.contains(press->position)) close();
        }
    }
    // Modal: nothing behind the dialog sees any event while it is open.
    return true;
}

ui::AccessNode PurgeDialogLayer::accessibility() const {
    ui::AccessNode dialog(ui::AccessRole::Dialog, kTitle);
    // With the dialog closed, the description is built for a count of 0.
    dialog.description = purge_dialog_description(asked_ ? asked_->size() : 0);
    dialog.bounds = geometry_.dialog;
    ui::AccessNode cancel(ui::AccessRole::Button, kCancelLabel);
    cancel.key = kPurgeCancelId;
    cancel.bounds = geometry_.cancel;
    ui::AccessNode confirm(ui::AccessRole::Button, kConfirmLabel);
    confirm.key = kPurgeConfirmId;
    confirm.bounds = geometry_.confirm;
    return std::move(dialog).with_children({std::move(cancel), std::move(confirm)});
}

bool PurgeDialogLayer::perform_semantic_action(const ui::SemanticAction& action) {
    // Only Activate on one of the two button keys does anything, and only while the dialog is
    // open; everything else reports false.
    if (!asked_ || action.kind != ui::SemanticKind::Activate) return false;
    if (action.id == kPurgeConfirmId) {
        confirm();
        return true;
    }
    if (action.id == kPurgeCancelId) {
        close();
        return true;
    }
    return false;
}

}  // namespace mail::app
