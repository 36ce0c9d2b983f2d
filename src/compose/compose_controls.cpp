/*
 * Ties the composer's control ids to their effects on a ComposeState. A built-once table gives
 * each control its number, id, accessible label and kind, and the lookups scan it in order.
 * activate_control, focus_control, set_control_value, compose_key and compose_text all refuse
 * while the composer is closed. Each change that lands sets needs_layout for the window. A key
 * goes first to an open link prompt, then to Escape and Tab handling, then to whichever input has
 * focus. That is either the rich-text editor or a plain TextInput, chosen by plain_text_mode.
 */
#include "compose/compose_controls.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/clipboard.h"
#include "platform/ui/widget.h"

namespace mail::compose {
namespace {

// Cc and Bcc resolve to nothing while their rows are hidden, so values for them are rejected. The
// body is not a TextInput here; set_control_value handles it separately.
ui::TextInput* field_input(ComposeState& state, std::string_view id) {
    if (id == "to") return &state.to;
    if (id == "cc" && state.show_cc_bcc) return &state.cc;
    if (id == "bcc" && state.show_cc_bcc) return &state.bcc;
    if (id == "subject") return &state.subject;
    return nullptr;
}

// Unlike field_input, this includes the body, so activating "body" focuses it.
std::optional<ComposeFocus> field_focus(const ComposeState& state, std::string_view id) {
    if (id == "to") return ComposeFocus::To;
    if (id == "cc" && state.show_cc_bcc) return ComposeFocus::Cc;
    if (id == "bcc" && state.show_cc_bcc) return ComposeFocus::Bcc;
    if (id == "subject") return ComposeFocus::Subject;
    if (id == "body") return ComposeFocus::Body;
    return std::nullopt;
}

std::optional<Mark> mark_of(std::string_view id) {
    if (id == "bold") return Mark::Bold;
    if (id == "italic") return Mark::Italic;
    if (id == "underline") return Mark::Underline;
    return std::nullopt;
}

// The second value is the heading level. Non-heading blocks carry 0.
std::optional<std::pair<BlockKind, std::uint8_t>> block_of(std::string_view id) {
    if (id == "heading-1") return std::pair{BlockKind::Heading, std::uint8_t{1}};
    if (id == "heading-2") return std::pair{BlockKind::Heading, std::uint8_t{2}};
    if (id == "bullet") return std::pair{BlockKind::Bulleted, std::uint8_t{0}};
    if (id == "numbered") return std::pair{BlockKind::Numbered, std::uint8_t{0}};
    if (id == "quote") return std::pair{BlockKind::Quote, std::uint8_t{0}};
    return std::nullopt;
}

ui::EventResult send_to(ui::TextInput& input, const ui::Event& event) { return input.handle_event(event); }

// The plain input with the keyboard; nothing for the rich-text body or no focus.
ui::TextInput* focused_input(ComposeState& state) {
    switch (state.focus) {
    case ComposeFocus::To: return &state.to;
    case ComposeFocus::Cc: return &state.cc;
    case ComposeFocus::Bcc: return &state.bcc;
    case ComposeFocus::Subject: return &state.subject;
    // In HTML mode the body is the editor, which is not a TextInput, so there is nothing to
    // return.
    case ComposeFocus::Body: return state.plain_text_mode ? &state.plain_body : nullptr;
    case ComposeFocus::None: break;
    }
    return nullptr;
}

// Copy, cut and paste in the rich-text body, as the plain inputs have them: pasted text keeps
// its line breaks as blocks and takes the typing marks.
bool editor_clipboard_key(WysiwygEditor& editor, const ui::KeyPress& key) {
    // Only single-character keys with the command modifier and no Alt qualify.
    if (!editor.focused() || !key.modifiers.command() || key.modifiers.alt || key.key.size() != 1) return false;
    // The letter is lower-cased, so "C" with Shift held still counts as copy.
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(key.key[0])));
    if (letter == 'c' || letter == 'x') {
        if (editor.has_selection()) {
            ui::set_clipboard_text(editor.selected_text());
            // The text is copied before it is deleted, so a cut never loses it.
            if (letter == 'x') editor.delete_backward();
        }
        // Copy or cut with nothing selected still consumes the key but leaves the clipboard
        // untouched.
        return true;
    }
    if (letter == 'v') {
        editor.insert_text(ui::clipboard_text());
        return true;
    }
    return false;
}

}  // namespace

const std::vector<ComposeControl>& compose_controls() {
    using K = ControlKind;
    // Built once on first call and shared by every lookup. The references find_control returns
    // stay valid for the program's life.
    static const std::vector<ComposeControl> controls = {
        {1, "send", "Send", K::Button},
        {2, "discard", "Discard", K::Button},
        {3, "save", "Save draft", K::Button},
        {4, "attach", "Attach file", K::Button},
        {5, "cc-bcc", "Show Cc and Bcc", K::Toggle},
        {8, "format", "Use HTML formatting", K::Toggle},
        {9, "to", "To", K::TextInput},
        {10, "cc", "Cc", K::TextInput},
        {11, "bcc", "Bcc", K::TextInput},
        {12, "subject", "Subject", K::TextInput},
        {13, "body", "Message body", K::TextArea},
        {14, "bold", "Bold", K::Toggle},
        {15, "italic", "Italic", K::Toggle},
        {16, "underline", "Underline", K::Toggle},
        {17, "heading-1", "Heading 1", K::Toggle},
        {18, "heading-2", "Heading 2", K::Toggle},
        {19, "bullet", "Bulleted list", K::Toggle},
        {20, "numbered", "Numbered list", K::Toggle},
        {21, "quote", "Quote", K::Toggle},
        {22, "link", "Insert link", K::Button},
    };
    return controls;
}

// Linear scan; the first matching id wins. Null when no control matches.
const ComposeControl* find_control(std::string_view id) {
    for (const ComposeControl& control : compose_controls()) {
        if (control.id == id) return &control;
    }
    return nullptr;
}

const ComposeControl* find_control(int number) {
    for (const ComposeControl& control : compose_controls()) {
        if (control.number == number) return &control;
    }
    return nullptr;
}

// The fields are pushed first, by hand, so Cc and Bcc follow show_cc_bcc. The loop then adds only
// numbers up to 8 and from 14. This skips 9–13, the fields already listed.
std::vector<std::string_view> accessible_control_ids(const ComposeState& state) {
    std::vector<std::string_view> ids = {"to"};
    if (state.show_cc_bcc) {
        ids.push_back("cc");
        ids.push_back("bcc");
    }
    ids.push_back("subject");
    ids.push_back("body");
    for (const ComposeControl& control : compose_controls()) {
        if (control.number <= 8 || control.number >= 14) ids.push_back(control.id);
    }
    return ids;
}

std::optional<bool> control_pressed(const ComposeState& state, std::string_view id) {
    // These two toggles are answered before the editor is read. The formatting toggles below read
    // the editor's marks and block even while the plain-text body is in use.
    if (id == "cc-bcc") return state.show_cc_bcc;
    if (id == "format") return !state.plain_text_mode;
    const Marks marks = state.editor.active_marks();
    if (id == "bold") return marks.bold;
    if (id == "italic") return marks.italic;
    if (id == "underline") return marks.underline;
    const auto [kind, level] = state.editor.current_block();
    // A heading counts as pressed only at its own level. A level-2 heading leaves heading-1
    // unpressed.
    if (id == "heading-1") return kind == BlockKind::Heading && level == 1;
    if (id == "heading-2") return kind == BlockKind::Heading && level == 2;
    if (id == "bullet") return kind == BlockKind::Bulleted;
    if (id == "numbered") return kind == BlockKind::Numbered;
    if (id == "quote") return kind == BlockKind::Quote;
    return std::nullopt;
}

const std::string& body_value(const ComposeState& state) {
    // The reference points into the plain input or the editor. It stays valid only until that text
    // changes.
    return state.plain_text_mode ? state.plain_body.text() : state.editor.plain_text();
}

ControlOutcome activate_control(ComposeState& state, std::string_view id) {
    if (!state.open) return {};
    // Send, save and attach only report a request; the owner carries it out.
    if (id == "send") return {true, ComposeRequest::Send};
    if (id == "save") return {true, ComposeRequest::SaveDraft};
    if (id == "attach") return {true, ComposeRequest::OpenAttachmentPicker};
    if (id == "discard") {
        discard(state);
        return {true};
    }
    if (id == "cc-bcc") {
        state.show_cc_bcc = !state.show_cc_bcc;
        // Hidden rows cannot keep the keyboard.
        if (!state.show_cc_bcc && (state.focus == ComposeFocus::Cc || state.focus == ComposeFocus::Bcc)) {
            // Hiding the rows while Cc or Bcc has focus drops focus to None.
            set_focus(state, ComposeFocus::None);
        }
        state.needs_layout = true;
        return {true};
    }
    if (id == "format") {
        set_plain_text_mode(state, !state.plain_text_mode);
        return {true};
    }
    if (id == "link") {
        open_link_prompt(state);
        return {true};
    }
    if (auto mark = mark_of(id)) {
        state.editor.toggle_mark(*mark);
        state.needs_layout = true;
        return {true};
    }
    if (auto block = block_of(id)) {
        state.editor.set_block_kind(block->first, block->second);
        state.needs_layout = true;
        return {true};
    }
    // Any id not matched above, including the fields and unknown ids, is tried as a focus target.
    // An unknown id gives handled false with no request.
    return {focus_control(state, id)};
}

bool focus_control(ComposeState& state, std::string_view id) {
    if (!state.open) return false;
    auto focus = field_focus(state, id);
    if (!focus) return false;
    set_focus(state, *focus);
    return true;
}

bool set_control_value(ComposeState& state, std::string_view id, std::string_view value) {
    if (!state.open) return false;
    if (ui::TextInput* input = field_input(state, id)) {
        // The value goes in as a SetValue action on the input itself, so it gets the same cleaning
        // as typing.
        input->perform_semantic_action(ui::SemanticAction{input->id(), ui::SemanticKind::SetValue, std::string(value)});
    } else if (id == "body") {
        if (state.plain_text_mode) {
            state.plain_body.perform_semantic_action(
                ui::SemanticAction{state.plain_body.id(), ui::SemanticKind::SetValue, std::string(value)});
        } else {
            // In HTML mode the editor's previous content and formatting are replaced by the
            // plain-text reading of the value.
            state.editor.set_plain_text(value);
        }
    } else {
        return false;
    }
    state.needs_layout = true;
    return true;
}

bool compose_key(ComposeState& state, const ui::KeyPress& key) {
    if (!state.open) return false;
    // While the prompt is open every key is consumed. Escape cancels it, Enter commits it, and the
    // rest edit the URL.
    if (state.link_prompt_open) {
        if (key.key == "Escape") cancel_link_prompt(state);
        else if (key.key == "Enter") commit_link_prompt(state);
        else send_to(state.link_prompt, key);
        // The prompt holds the keyboard while it is open.
        state.needs_layout = true;
        return true;
    }
    if (key.key == "Escape") {
        // Escape closes the composer through discard. The fields keep their text until the next
        // reset.
        discard(state);
        return true;
    }
    if (key.key == "Tab" && !key.modifiers.command() && !key.modifiers.alt) {
        // Tab walks the fields in their order, Shift+Tab back, round from the body to To.
        std::vector<ComposeFocus> order = {ComposeFocus::To};
        if (state.show_cc_bcc) order.insert(order.end(), {ComposeFocus::Cc, ComposeFocus::Bcc});
        order.insert(order.end(), {ComposeFocus::Subject, ComposeFocus::Body});
        const std::size_t n = order.size();
        const auto it = std::find(order.begin(), order.end(), state.focus);
        // When focus is on no listed field (None), Tab goes to To and Shift+Tab to the body.
        std::size_t next = key.modifiers.shift ? n - 1 : 0;
        if (it != order.end()) {
            const auto at = static_cast<std::size_t>(it - order.begin());
            // Adding n − 1 instead of subtracting 1 avoids unsigned underflow. With Cc and Bcc
            // hidden the order is To, Subject, Body (n = 3). Shift+Tab from To (0) gives (0 + 2) %
            // 3 = 2, the body.
            next = key.modifiers.shift ? (at + n - 1) % n : (at + 1) % n;
        }
        set_focus(state, order[next]);
        return true;
    }
    bool consumed = false;
    if (state.focus == ComposeFocus::Body && !state.plain_text_mode) {
        // Clipboard keys are tried before the editor's own key handling.
        consumed = editor_clipboard_key(state.editor, key) || state.editor.handle_key(key);
    } else if (ui::TextInput* input = focused_input(state)) {
        // A plain input consumes the key only when it reports Handled.
        consumed = send_to(*input, key) == ui::EventResult::Handled;
    }
    if (consumed) state.needs_layout = true;
    return consumed;
}

bool compose_text(ComposeState& state, std::string_view text) {
    if (!state.open) return false;
    // Text for the rich-text body always counts as consumed. An open link prompt takes precedence
    // over the body.
    if (!state.link_prompt_open && state.focus == ComposeFocus::Body && !state.plain_text_mode) {
        state.editor.insert_text(text);
        state.needs_layout = true;
        return true;
    }
    ui::TextInput* input = state.link_prompt_open ? &state.link_prompt : focused_input(state);
    // No field has focus (None), so the text is refused.
    if (!input) return false;
    const bool consumed = input->handle_event(ui::TextCommit{std::string(text)}) == ui::EventResult::Handled;
    if (consumed) state.needs_layout = true;
    return consumed;
}

}  // namespace mail::compose
