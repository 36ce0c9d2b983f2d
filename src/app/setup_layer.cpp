/*
 * Runs the account setup sheet as a modal layer over a form object that holds the field texts,
 * focus, marks, auth method, TLS flags and verification. refresh copies the form into the eight
 * text inputs and moves the form's status onto the shared state. It runs after every change so
 * that the inputs never lag behind the form. layout sizes the frame to fit the rows the current
 * mode shows and stores rectangles that draw, handle_event and accessibility all read, so it must
 * run again after any change of method or mode. The OAuth sign-in and the removal are handed to
 * the window as control invocations.
 */
#include "app/setup_layer.h"

#include <algorithm>

#include "app/texts.h"
#include "engine/oauth_refresh.h"
#include "platform/ui/controls.h"
#include "platform/ui/painter.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::app {

namespace {

using accounts::SetupField;
using accounts::kSetupFieldCount;

// Indexed by SetupField, so the order must match it: display name, email, username, password, IMAP
// host, IMAP port, SMTP host, SMTP port. Both ports share one label key.
constexpr const char* kLabelKeys[kSetupFieldCount] = {
    "mail-setup-label-display-name", "mail-setup-label-email",     "mail-setup-label-username",
    "mail-setup-label-password",     "mail-setup-label-imap-host", "mail-setup-label-port",
    "mail-setup-label-smtp-host",    "mail-setup-label-port",
};
// The port fields have no placeholder.
constexpr const char* kPlaceholders[kSetupFieldCount] = {
    "Your name", "you@example.com", "Usually your email", "Account password", "imap.example.com", "",
    "smtp.example.com", "",
};
constexpr ui::TextInputKind kKinds[kSetupFieldCount] = {
    ui::TextInputKind::Plain,  ui::TextInputKind::Email, ui::TextInputKind::Plain,  ui::TextInputKind::Password,
    ui::TextInputKind::Url,    ui::TextInputKind::Number, ui::TextInputKind::Url,   ui::TextInputKind::Number,
};

// perform_semantic_action parses these ids back, one digit per field.
std::string field_id(std::size_t index) { return "mail.setup:field:" + std::to_string(index); }

// Each input is local and framed, and takes its kind, placeholder and label from the tables at the
// same index.
ui::TextInput make_input(std::size_t k) {
    return ui::TextInput::local(field_id(k))
        .with_kind(kKinds[k])
        .with_placeholder(kPlaceholders[k])
        .with_label(text(kLabelKeys[k]))
        .with_frame(true);
}

// A field block is the label, a 4 gap and the input: 56 in all.
constexpr float kLabelHeight = 18;
constexpr float kInputHeight = 34;
constexpr float kRowGap = 12;
constexpr float kButtonHeight = 34;
constexpr float kPortWidth = 84;
constexpr float kTlsWidth = 92;

}  // namespace

// The inputs are listed one by one for eight fields, so this list must grow with kSetupFieldCount.
SetupSheetLayer::SetupSheetLayer(MailState& state, accounts::StartVerification verify, accounts::StartDiscovery discover)
    : state_(state),
      form_(std::move(verify), std::move(discover)),
      inputs_{make_input(0), make_input(1), make_input(2), make_input(3),
              make_input(4), make_input(5), make_input(6), make_input(7)} {}

void SetupSheetLayer::open(SetupMode mode, std::size_t account_index) {
    if (mode == SetupMode::Add) {
        form_.open_add();
    } else {
        // An index past the account list hands the form no config.
        const StoredConfig* config =
            account_index < state_.accounts.size() ? &state_.accounts[account_index].config : nullptr;
        form_.open_edit(account_index, config);
    }
    // Any verification result from an earlier opening is dropped.
    verified_.reset();
    refresh();
}

void SetupSheetLayer::close() {
    form_.close();
    verified_.reset();
    refresh();
}

void SetupSheetLayer::poll() {
    // A closed sheet polls nothing.
    if (!form_.is_open()) return;
    // Only a new result replaces the one kept; an empty poll keeps the last.
    if (auto verified = form_.poll()) verified_ = std::move(verified);
    refresh();
}

void SetupSheetLayer::refresh() {
    for (std::size_t k = 0; k < kSetupFieldCount; ++k) {
        const auto field = static_cast<SetupField>(k);
        // Text is set only when it differs, so an input that already matches the form is left as
        // it is.
        if (inputs_[k].text() != form_.text(field)) inputs_[k].set_text(form_.text(field));
        // No input shows focus while the form is closed.
        inputs_[k].set_focused(form_.is_open() && form_.focus() == field);
        // The edited flag is cleared next, so text pushed in from the form is never read back as a
        // user edit in handle_event.
        inputs_[k].set_error(form_.marked(field));
        (void)inputs_[k].take_edited();
    }
    // The status moves to the shared state once and is then gone from the form.
    if (auto status = form_.take_status()) state_.status = std::move(status);
}

// --- controls -------------------------------------------------------------------------------

bool SetupSheetLayer::control_present(Control control) const {
    // The provider sign-in exists only under OAuth, and Remove only while an existing account is
    // being edited.
    switch (control) {
        case Control::OAuthSignIn: return form_.method() == AuthMethod::OAuth;
        case Control::Remove: return form_.editing().has_value();
        default: return true;
    }
}

std::string SetupSheetLayer::control_label(Control control) const {
    switch (control) {
        case Control::AuthPassword: return text("mail-setup-auth-password");
        case Control::AuthOAuth: return text("mail-setup-auth-oauth");
        case Control::OAuthSignIn: {
            // With no provider known, the label uses a fallback name.
            const auto provider = form_.oauth_provider();
            i18n::FluentArgs args;
            args.emplace_back("provider", provider ? std::string(engine::provider_config(*provider).display_name)
                                                   : text("mail-setup-oauth-provider-fallback"));
            return text("mail-setup-oauth-sign-in", args);
        }
        case Control::ImapTls:
        case Control::SmtpTls: return text("mail-setup-tls");
        case Control::Save: return text(form_.primary_label_key());
        case Control::Cancel: return text("mail-setup-cancel");
        case Control::Remove: return text("mail-setup-remove");
    }
    return {};
}

std::string SetupSheetLayer::oauth_note() const {
    // The browser sign-in needs the provider's client id, configured per installation.
    const auto provider = form_.oauth_provider();
    // The note reads as available only when there is a provider and that provider has a client id.
    return text(provider && engine::client_id(*provider) ? "mail-setup-oauth-note-available"
                                                         : "mail-setup-oauth-note-unavailable");
}

void SetupSheetLayer::activate(Control control) {
    switch (control) {
        case Control::AuthPassword: form_.set_method(AuthMethod::Password); break;
        case Control::AuthOAuth: form_.set_method(AuthMethod::OAuth); break;
        // The browser sign-in and the removal are finished by the window.
        case Control::OAuthSignIn: invocation_ = ui::ControlInvocation{"mail.setup:oauth-sign-in"}; break;
        case Control::Remove: invocation_ = ui::ControlInvocation{"mail.setup:remove"}; break;
        case Control::ImapTls: form_.toggle_imap_tls(); break;
        case Control::SmtpTls: form_.toggle_smtp_tls(); break;
        case Control::Save: form_.save_and_verify(); break;
        // close already refreshes, hence return rather than break.
        case Control::Cancel: close(); return;
    }
    refresh();
}

// --- layout and drawing ---------------------------------------------------------------------

void SetupSheetLayer::layout(ui::Rect window, const ui::LayoutContext& context) {
    (void)context;
    // Below 640 wide, the identity fields stack in one column and the frame narrows to 520.
    narrow_ = window.width() < 640;
    const bool oauth = form_.method() == AuthMethod::OAuth;
    const bool add = !form_.editing();
    // The height the rows need, so the frame fits them.
    const int identity_rows = narrow_ ? (oauth ? 3 : 4) : 2;
    const float field_block = kLabelHeight + 4 + kInputHeight;
    // A wide window adding a password account gives: 68 for the heading and subtitle, 136 for two
    // identity rows, 68 for the sign-in row, 136 for the two server rows and 98 for hint, error
    // and buttons. That is 506 in all; narrow, the two extra identity rows make it 642.
    float height = 28 + (add ? 24 : 0) + 16;
    height += identity_rows * (field_block + kRowGap);
    height += kLabelHeight + 4 + kButtonHeight + (oauth ? 22 : 0) + kRowGap;
    height += 2 * (field_block + kRowGap);
    height += 20 + 34 + 10 + kButtonHeight;
    // The frame's padding is added on both sides.
    frame_ = ui::ModalFrame::layout(window, {narrow_ ? 520.0f : 600.0f, height + 2 * ui::ModalFrame::padding});

    const ui::Rect c = frame_.content;
    float y = c.y0;
    heading_y_ = y;
    y += 28;
    subtitle_y_ = y;
    if (add) y += 24;
    y += 16;

    auto place = [&](SetupField field, float x0, float x1, float top) {
        const auto k = static_cast<std::size_t>(field);
        label_rects_[k] = {x0, top, x1, top + kLabelHeight};
        input_rects_[k] = {x0, top + kLabelHeight + 4, x1, top + field_block};
    };
    // Identity: two columns in a wide window, one in a narrow one.
    input_rects_ = {};
    // Clearing both first leaves an unplaced field, such as the password under OAuth, at zero
    // width. Drawing, hit testing and the input layout all skip zero-width fields.
    label_rects_ = {};
    std::vector<SetupField> identity{SetupField::DisplayName, SetupField::Email, SetupField::Username};
    // The password joins only for password sign-in.
    if (!oauth) identity.push_back(SetupField::Password);
    if (narrow_) {
        for (SetupField f : identity) {
            place(f, c.x0, c.x1, y);
            y += field_block + kRowGap;
        }
    } else {
        const float mid = (c.x0 + c.x1) / 2;
        for (std::size_t i = 0; i < identity.size(); ++i) {
            // Even positions go left and odd ones right. The row advances after a right field or
            // after a lone last field, so three fields give two rows.
            const bool left = i % 2 == 0;
            place(identity[i], left ? c.x0 : mid + 8, left ? mid - 8 : c.x1, y);
            if (!left || i + 1 == identity.size()) y += field_block + kRowGap;
        }
    }

    // Sign-in: the method as two segments, the browser sign-in beside them under OAuth.
    control_rects_ = {};
    sign_in_label_y_ = y;
    y += kLabelHeight + 4;
    // Each method segment is 104 wide, so the pair takes the left 208.
    const float segment = 104;
    control_rects_[static_cast<std::size_t>(Control::AuthPassword)] = {c.x0, y, c.x0 + segment, y + kButtonHeight};
    control_rects_[static_cast<std::size_t>(Control::AuthOAuth)] = {c.x0 + segment, y, c.x0 + 2 * segment,
                                                                   y + kButtonHeight};
    if (oauth) {
        // The sign-in button is at most 220 wide and keeps 12 clear of the segments; content 520
        // wide gets the full 220.
        const float w = std::min(220.0f, c.x1 - (c.x0 + 2 * segment + 12));
        control_rects_[static_cast<std::size_t>(Control::OAuthSignIn)] = {c.x1 - w, y, c.x1, y + kButtonHeight};
    }
    y += kButtonHeight;
    // The note sits just under the buttons, and only OAuth reserves room for it.
    note_y_ = y + 4;
    if (oauth) y += 22;
    y += kRowGap;

    // The servers: host, port and TLS on one row each.
    auto server_row = [&](SetupField host, SetupField port, Control tls) {
        // TLS takes the right 92, the port the 84 before it, and the host the rest, each 12 apart.
        // Content from 0 to 560 puts TLS at 468, the port at 372 to 456 and the host at 0 to 360.
        const float tls_x = c.x1 - kTlsWidth;
        const float port_x = tls_x - 12 - kPortWidth;
        place(host, c.x0, port_x - 12, y);
        place(port, port_x, tls_x - 12, y);
        const float top = y + kLabelHeight + 4;
        // The switch lines up with the inputs, not with their labels.
        control_rects_[static_cast<std::size_t>(tls)] = {tls_x, top, c.x1, top + kInputHeight};
        y += field_block + kRowGap;
    };
    server_row(SetupField::ImapHost, SetupField::ImapPort, Control::ImapTls);
    server_row(SetupField::SmtpHost, SetupField::SmtpPort, Control::SmtpTls);

    hint_y_ = y;
    y += 20;
    error_y_ = y;
    y += 34 + 10;  // two lines of error

    // Buttons: Remove alone on the left, Cancel and the primary action on the right.
    const float save_w = 132, cancel_w = 96, remove_w = 96;
    // The buttons sit at the bottom of the content, or just below the rows when the content is
    // shorter.
    const float bottom = std::max(y + kButtonHeight, c.y1);
    const float top = bottom - kButtonHeight;
    control_rects_[static_cast<std::size_t>(Control::Save)] = {c.x1 - save_w, top, c.x1, bottom};
    control_rects_[static_cast<std::size_t>(Control::Cancel)] = {c.x1 - save_w - 10 - cancel_w, top,
                                                                 c.x1 - save_w - 10, bottom};
    // Remove gets a rectangle only while editing; in add mode its rectangle stays empty.
    if (!add) control_rects_[static_cast<std::size_t>(Control::Remove)] = {c.x0, top, c.x0 + remove_w, bottom};

    // Unplaced inputs keep their old layout but are neither drawn nor hit.
    for (std::size_t k = 0; k < kSetupFieldCount; ++k)
        if (input_rects_[k].width() > 0) inputs_[k].apply_layout_external(input_rects_[k]);
}

void SetupSheetLayer::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    ui::ModalFrame::paint_backdrop(painter, theme, window);
    ui::ModalFrame::paint_frame(painter, theme, frame_);
    const ui::Rect c = frame_.content;
    const auto& colors = theme.colors;
    using ui::TextRenderer;

    TextRenderer::draw_text(painter, text(form_.editing() ? "mail-setup-heading-edit" : "mail-setup-heading-add"),
                            {c.x0, heading_y_}, 17, 2, colors.primary_text);
    // The subtitle appears only while adding.
    if (!form_.editing())
        TextRenderer::draw_text(painter,
                                TextRenderer::elide_to_width(text("mail-setup-subtitle-add"), 12, 0, c.width()),
                                {c.x0, subtitle_y_}, 12, 0, colors.secondary_text);

    for (std::size_t k = 0; k < kSetupFieldCount; ++k) {
        // Unplaced fields get neither a label nor an input.
        if (input_rects_[k].width() <= 0) continue;
        TextRenderer::draw_text(painter, text(kLabelKeys[k]), {label_rects_[k].x0, label_rects_[k].y0}, 11.5f, 2,
                                colors.secondary_text);
        inputs_[k].draw(painter, theme);
    }

    auto hovered = [&](Control control) {
        // Hover follows the last pointer move; before any move, nothing is hovered.
        return pointer_ && control_rects_[static_cast<std::size_t>(control)].contains(*pointer_);
    };
    auto face_state = [&](Control control) { return hovered(control) ? ui::ButtonState::Hover : ui::ButtonState::Rest; };

    TextRenderer::draw_text(painter, text("mail-setup-label-sign-in"), {c.x0, sign_in_label_y_}, 11.5f, 2,
                            colors.secondary_text);
    for (Control method : {Control::AuthPassword, Control::AuthOAuth}) {
        // The segment for the current method is painted as primary and the other as standard.
        const bool chosen = (method == Control::AuthOAuth) == (form_.method() == AuthMethod::OAuth);
        const ui::Rect r = control_rects_[static_cast<std::size_t>(method)];
        ui::Button::paint(painter, theme, r.inset(1), chosen ? ui::ButtonKind::Primary : ui::ButtonKind::Standard,
                          face_state(method), ui::ButtonContent(std::string_view(control_label(method))));
    }
    // The sign-in button and the note appear only under OAuth.
    if (form_.method() == AuthMethod::OAuth) {
        const std::string label = control_label(Control::OAuthSignIn);
        ui::Button::paint(painter, theme, control_rects_[static_cast<std::size_t>(Control::OAuthSignIn)],
                          ui::ButtonKind::Standard, face_state(Control::OAuthSignIn),
                          ui::ButtonContent(ui::IconName::Globe, label));
        TextRenderer::draw_text(painter, TextRenderer::elide_to_width(oauth_note(), 11.5f, 0, c.width()),
                                {c.x0, note_y_}, 11.5f, 0, colors.muted_text);
    }

    for (Control tls : {Control::ImapTls, Control::SmtpTls}) {
        const ui::Rect r = control_rects_[static_cast<std::size_t>(tls)];
        const bool on = tls == Control::ImapTls ? form_.imap_tls() : form_.smtp_tls();
        // The TLS word takes the left 34 of the row, and the switch starts 4 after it.
        TextRenderer::draw_text_aligned(painter, text("mail-setup-tls"), {r.x0, r.y0, r.x0 + 34, r.y1},
                                        ui::TextAlign::Left, 12, 2, colors.secondary_text);
        ui::Toggle::paint(painter, theme, {r.x0 + 38, r.y0, r.x1, r.y1}, on, hovered(tls));
    }

    TextRenderer::draw_text(painter, TextRenderer::elide_to_width(text("mail-setup-hint-verified"), 11.5f, 0, c.width()),
                            {c.x0, hint_y_}, 11.5f, 0, colors.muted_text);
    // The error wraps to the content width within the room that layout left for two lines.
    if (form_.error())
        TextRenderer::draw_wrapped(painter, *form_.error(), {c.x0, error_y_}, 12, 2, colors.danger, c.width());

    const std::string save = control_label(Control::Save);
    // Save shows as disabled while verification or discovery runs.
    const bool busy = form_.verifying() || form_.discovering();
    ui::Button::paint(painter, theme, control_rects_[static_cast<std::size_t>(Control::Save)], ui::ButtonKind::Primary,
                      busy ? ui::ButtonState::Disabled : face_state(Control::Save),
                      ui::ButtonContent(std::string_view(save)));
    const std::string cancel = control_label(Control::Cancel);
    ui::Button::paint(painter, theme, control_rects_[static_cast<std::size_t>(Control::Cancel)],
                      ui::ButtonKind::Standard, face_state(Control::Cancel), ui::ButtonContent(std::string_view(cancel)));
    if (form_.editing()) {
        const std::string remove = control_label(Control::Remove);
        ui::Button::paint(painter, theme, control_rects_[static_cast<std::size_t>(Control::Remove)],
                          ui::ButtonKind::Destructive, face_state(Control::Remove),
                          ui::ButtonContent(std::string_view(remove)));
    }
}

// --- input ----------------------------------------------------------------------------------

bool SetupSheetLayer::handle_event(const ui::Event& event) {
    // The position is kept for hover, and the move still falls through to the focused input below.
    if (const auto* move = std::get_if<ui::PointerMove>(&event)) pointer_ = move->position;
    if (const auto* press = std::get_if<ui::PointerPress>(&event)) {
        // A press that the frame counts as dismissing closes the sheet.
        if (frame_.dismisses(press->position)) {
            close();
            return true;
        }
        for (std::size_t k = 0; k < kSetupFieldCount; ++k) {
            if (input_rects_[k].width() <= 0 || !input_rects_[k].contains(press->position)) continue;
            // The form takes focus first and refresh marks the input as focused; only then does
            // the input get the press.
            form_.focus_field(static_cast<SetupField>(k));
            refresh();
            inputs_[k].handle_event(event);
            return true;
        }
        for (std::size_t k = 0; k < kControlCount; ++k) {
            const auto control = static_cast<Control>(k);
            // Absent controls are skipped even if their rectangle is not empty.
            if (control_present(control) && control_rects_[k].contains(press->position)) {
                activate(control);
                return true;
            }
        }
        // A press on nothing is still consumed.
        return true;
    }
    if (const auto* key = std::get_if<ui::KeyPress>(&event)) {
        if (key->key == "Escape") {
            close();
            return true;
        }
        if (key->key == "Tab") {
            // Shift+Tab moves focus back and Tab moves it forward.
            key->modifiers.shift ? form_.focus_previous() : form_.focus_next();
            refresh();
            return true;
        }
        if (key->key == "Enter") {
            // Enter is handed to the form rather than to the input.
            form_.enter();
            refresh();
            return true;
        }
    }
    // Everything else goes to the focused input; what it changed goes back to the form.
    if (auto focus = form_.focus()) {
        const auto k = static_cast<std::size_t>(*focus);
        // Only key presses other than Escape, Tab and Enter, committed text, releases and moves
        // reach the input. Presses never reach it here, because every press has already returned
        // above.
        if (std::holds_alternative<ui::KeyPress>(event) || std::holds_alternative<ui::TextCommit>(event) ||
            std::holds_alternative<ui::PointerRelease>(event) || std::holds_alternative<ui::PointerMove>(event)) {
            inputs_[k].handle_event(event);
            // An edit made by the input is copied into the form, and refresh then brings marks and
            // focus back in line.
            if (inputs_[k].take_edited()) form_.set_text(*focus, inputs_[k].text());
            refresh();
        }
    }
    // The sheet is modal: nothing reaches the panes behind it.
    return true;
}

// --- accessibility --------------------------------------------------------------------------

ui::AccessNode SetupSheetLayer::accessibility() const {
    ui::AccessNode dialog(ui::AccessRole::Dialog, "Mail account setup");
    dialog.description = text(form_.editing() ? "mail-setup-heading-edit" : "mail-setup-heading-add");
    dialog.bounds = frame_.frame;
    std::vector<ui::AccessNode> children;
    for (std::size_t k = 0; k < kSetupFieldCount; ++k) {
        // Fields follow the form's idea of presence rather than layout, so the tree lists them
        // even before any layout.
        if (!form_.field_present(static_cast<SetupField>(k))) continue;
        ui::AccessNode node = inputs_[k].accessibility();
        node.label = text(kLabelKeys[k]);
        // The password's value is kept out of the tree.
        if (k == static_cast<std::size_t>(SetupField::Password)) node.value.reset();
        if (form_.marked(static_cast<SetupField>(k))) node.description = "Check this field";
        children.push_back(std::move(node));
    }
    struct Entry {
        Control control;
        const char* key;
        const char* label;
    };
    // perform_semantic_action accepts these same keys; this order sets the order of the children.
    static constexpr Entry kEntries[] = {
        {Control::AuthPassword, "mail.setup:auth-password", "Password sign-in"},
        {Control::AuthOAuth, "mail.setup:auth-oauth", "OAuth sign-in"},
        {Control::OAuthSignIn, "mail.setup:oauth-sign-in", "Sign in with provider"},
        {Control::ImapTls, "mail.setup:imap-tls", "IMAP TLS"},
        {Control::SmtpTls, "mail.setup:smtp-tls", "SMTP TLS"},
        {Control::Save, "mail.setup:save", "Save and verify"},
        {Control::Cancel, "mail.setup:cancel", "Cancel"},
        {Control::Remove, "mail.setup:remove", "Remove account"},
    };
    for (const Entry& e : kEntries) {
        if (!control_present(e.control)) continue;
        const bool is_switch = e.control == Control::ImapTls || e.control == Control::SmtpTls;
        ui::AccessNode node(is_switch ? ui::AccessRole::Switch : ui::AccessRole::Button, e.label);
        node.key = e.key;
        const ui::Rect r = control_rects_[static_cast<std::size_t>(e.control)];
        // Controls not yet laid out go without bounds.
        if (r.width() > 0) node.bounds = r;
        if (is_switch) node.pressed = e.control == Control::ImapTls ? form_.imap_tls() : form_.smtp_tls();
        if (e.control == Control::AuthPassword) node.selected = form_.method() == AuthMethod::Password;
        if (e.control == Control::AuthOAuth) node.selected = form_.method() == AuthMethod::OAuth;
        if (e.control == Control::OAuthSignIn) node.description = oauth_note();
        // While verification or discovery runs, the Save label is repeated as the description.
        if (e.control == Control::Save && (form_.verifying() || form_.discovering()))
            node.description = control_label(Control::Save);
        children.push_back(std::move(node));
    }
    if (form_.error()) {
        ui::AccessNode error(ui::AccessRole::Text, *form_.error());
        children.push_back(std::move(error));
    }
    return std::move(dialog).with_children(std::move(children));
}

bool SetupSheetLayer::perform_semantic_action(const ui::SemanticAction& action) {
    constexpr std::string_view field_prefix = "mail.setup:field:";
    if (action.id.starts_with(field_prefix)) {
        const std::string_view rest = std::string_view(action.id).substr(field_prefix.size());
        // Exactly one digit from 0 to 7 is accepted; "mail.setup:field:12" and ":8" are refused.
        if (rest.size() != 1 || rest[0] < '0' || rest[0] > '7') return false;
        const auto field = static_cast<SetupField>(rest[0] - '0');
        if (!form_.field_present(field)) return false;
        if (action.kind == ui::SemanticKind::SetValue) {
            // SetValue sets the text; any other kind only focuses the field.
            form_.set_text(field, action.value, true);
        } else {
            form_.focus_field(field);
        }
        refresh();
        return true;
    }
    static constexpr std::pair<std::string_view, Control> kKeys[] = {
        {"mail.setup:auth-password", Control::AuthPassword}, {"mail.setup:auth-oauth", Control::AuthOAuth},
        {"mail.setup:oauth-sign-in", Control::OAuthSignIn},  {"mail.setup:imap-tls", Control::ImapTls},
        {"mail.setup:smtp-tls", Control::SmtpTls},           {"mail.setup:save", Control::Save},
        {"mail.setup:cancel", Control::Cancel},              {"mail.setup:remove", Control::Remove},
    };
    for (const auto& [key, control] : kKeys) {
        if (action.id != key) continue;
        // Controls take only Activate, and only while present, so Remove while adding reports
        // false.
        if (action.kind != ui::SemanticKind::Activate || !control_present(control)) return false;
        activate(control);
        return true;
    }
    return false;
}

}  // namespace mail::app
