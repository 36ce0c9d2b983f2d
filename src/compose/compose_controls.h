#pragma once
// The composer's controls by id: what they are called, whether a toggle is pressed, and what
// activating, focusing or setting one does to the composer. Pointer presses, keyboard routing
// and accessibility actions all come through here; the window only places and draws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose_state.h"
#include "platform/ui/event.h"

namespace mail::compose {

enum class ControlKind : std::uint8_t { Button, Toggle, TextInput, TextArea };

struct ComposeControl {
    int number;  // also the control's hit region
    std::string_view id;
    std::string_view label;  // the accessible name
    ControlKind kind;
};

// Controls 1–5, 8 and 9–22 of the composer, in number order (the title-bar buttons and the
// link prompt's parts have no id).
const std::vector<ComposeControl>& compose_controls();
const ComposeControl* find_control(std::string_view id);
const ComposeControl* find_control(int number);

// The ids with an accessible node, in the tree's order: the fields (Cc and Bcc only while shown),
// then the buttons and toggles.
std::vector<std::string_view> accessible_control_ids(const ComposeState& state);
// A toggle's pressed state; nothing for other controls.
std::optional<bool> control_pressed(const ComposeState& state, std::string_view id);
// The body node's value: the plain input's text, or the editor's plain-text form.
const std::string& body_value(const ComposeState& state);

// What the owner must do after an activation the composer cannot carry out itself.
enum class ComposeRequest : std::uint8_t { None, Send, SaveDraft, OpenAttachmentPicker };

struct ControlOutcome {
    bool handled = false;
    ComposeRequest request = ComposeRequest::None;
};

// Each is ignored (not handled) while the composer is closed, for an unknown id, and for Cc and
// Bcc while their rows are hidden.
ControlOutcome activate_control(ComposeState& state, std::string_view id);
bool focus_control(ComposeState& state, std::string_view id);
// The value replaces the field's text (line breaks and control characters cleaned as typing
// would); for the body in HTML mode it goes through the editor's plain-text reading.
bool set_control_value(ComposeState& state, std::string_view id, std::string_view value);

// A key for the composer: Escape closes the link prompt or else the composer, Enter commits the
// prompt, Tab and Shift+Tab move between the fields, other keys go to the field with focus (the
// rich-text body also takes copy, cut and paste). Whether it was consumed.
bool compose_key(ComposeState& state, const ui::KeyPress& key);
// Text from the input method goes to the field with focus.
bool compose_text(ComposeState& state, std::string_view text);

}  // namespace mail::compose
