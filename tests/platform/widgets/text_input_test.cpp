/*
 * Tests TextInput editing, clipboard, accessibility and semantic actions through synthesized
 * events, plus pointer and scroll behaviour that needs real text layout. key_event turns a short
 * notation into a KeyPress or TextCommit, focused_input builds a focused field with a collapsed
 * caret, and press_keys feeds a sequence of notations. The table test checks the resulting text,
 * caret and selection, all as UTF-8 byte offsets. The pointer tests use a fixture that starts the
 * GUI application once per suite, and each one places the field with apply_layout_external before
 * sending pointer events.
 */
#include "platform/ui/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/clipboard.h"
#include "platform/ui/offscreen.h"

namespace mail::ui {
namespace {

// Only the position is set; the other PointerRelease fields keep their defaults.
PointerRelease release_at(Point p) {
    PointerRelease r;
    r.position = p;
    return r;
}

// "S-" shift, "C-" ctrl, "A-" alt before a key name; "=text" types text, "~text" commits it.
Event key_event(std::string written) {
    // "=p" becomes a KeyPress whose key and text are both "p", with no modifiers, so the field
    // types it.
    if (!written.empty() && written[0] == '=') return KeyPress{written.substr(1), written.substr(1), {}, false};
    // "~" followed by text becomes a TextCommit carrying that text.
    if (!written.empty() && written[0] == '~') return TextCommit{written.substr(1)};
    Modifiers m;
    // Strips one "X-" prefix per pass while more than two characters remain: "C-Backspace" sets
    // ctrl and leaves "Backspace"; "S-ArrowLeft" sets shift. A prefix letter other than S, C or A
    // is stripped but sets nothing.
    while (written.size() > 2 && written[1] == '-') {
        if (written[0] == 'S') m.shift = true;
        if (written[0] == 'C') m.ctrl = true;
        if (written[0] == 'A') m.alt = true;
        written = written.substr(2);
    }
    // Named keys carry empty text, so "Enter" or "C-j" can only act as a command, never insert
    // characters.
    return KeyPress{written, "", m, false};
}

// Focus is set because an unfocused field ignores key events, as tested further down; the
// selection is collapsed at the caret.
TextInput focused_input(const std::string& text, std::size_t caret, TextInputKind kind = TextInputKind::Plain) {
    TextInput input = TextInput::local("field").with_initial_value(text).with_kind(kind);
    input.set_focused(true);
    input.set_selection(caret, caret);
    return input;
}

void press_keys(TextInput& input, const std::vector<std::string>& keys) {
    for (const auto& k : keys) input.handle_event(key_event(k));
}

// One table row: starting text and caret, the key notations to press, and the expected text, caret
// and selection, all in bytes.
struct EditCase {
    const char* name;
    std::string text;
    std::size_t caret;
    std::vector<std::string> keys;
    std::string want_text;
    std::size_t want_caret;
    std::size_t want_sel_start;
    std::size_t want_sel_end;
    TextInputKind kind = TextInputKind::Plain;
};

TEST(TextInputEditing, KeySequencesGiveTextCaretAndSelection) {
    // Byte offsets: "a" is 0, the four-byte character spans 1 to 5, and "b" is 5 to 6.
    const std::string emoji = "a\xF0\x9F\x98\x80" "b";  // a😀b
    // Byte offsets in action: in "h\xC3\xA9llo" a caret at 3 sits after the two-byte letter, so
    // Backspace removes both bytes and leaves the caret at 1. In a password, Ctrl word moves and
    // deletes treat the whole text as one word.
    const std::vector<EditCase> cases = {
        {"backspace at end", "hello", 5, {"Backspace"}, "hell", 4, 4, 4},
        {"backspace removes a two-byte character", "h\xC3\xA9llo", 3, {"Backspace"}, "hllo", 1, 1, 1},
        {"backspace removes a four-byte character", emoji, 5, {"Backspace"}, "ab", 1, 1, 1},
        {"delete removes the character after", emoji, 1, {"Delete"}, "ab", 1, 1, 1},
        {"backspace at start does nothing", "abc", 0, {"Backspace"}, "abc", 0, 0, 0},
        {"delete at end does nothing", "abc", 3, {"Delete"}, "abc", 3, 3, 3},
        {"ctrl+backspace deletes a word", "hello world", 11, {"C-Backspace"}, "hello ", 6, 6, 6},
        {"ctrl+delete deletes a word", "hello world", 0, {"C-Delete"}, " world", 0, 0, 0},
        {"arrow steps over a multi-byte character", emoji, 1, {"ArrowRight"}, emoji, 5, 5, 5},
        {"shift+arrows select", "hello", 5, {"S-ArrowLeft", "S-ArrowLeft"}, "hello", 3, 3, 5},
        {"typing replaces the selection", "hello", 5, {"S-ArrowLeft", "S-ArrowLeft", "=p"}, "help", 4, 4, 4},
        {"backspace deletes the selection", "hello", 0, {"S-ArrowRight", "S-ArrowRight", "Backspace"}, "llo", 0, 0, 0},
        {"arrow collapses a selection to its edge", "abcd", 1, {"S-ArrowRight", "S-ArrowRight", "ArrowLeft"}, "abcd", 1, 1, 1},
        {"home and end", "abc", 1, {"Home"}, "abc", 0, 0, 0},
        {"shift+end selects to the end", "abc", 1, {"S-End"}, "abc", 3, 1, 3},
        {"ctrl+arrows move by word", "one two", 0, {"C-ArrowRight", "C-ArrowRight", "C-ArrowLeft"}, "one two", 4, 4, 4},
        {"select all then type", "old text", 2, {"C-a", "=x"}, "x", 1, 1, 1},
        {"typed text goes in at the caret", "ac", 1, {"=b"}, "abc", 2, 2, 2},
        {"committed text goes in at the caret", "ab", 1, {"~\xC3\xBC"}, "a\xC3\xBC" "b", 3, 3, 3},
        {"ctrl with a letter is not typing", "ab", 2, {"C-j"}, "ab", 2, 2, 2},
        {"enter is not typed in a single line", "ab", 1, {"Enter"}, "ab", 1, 1, 1},
        {"enter breaks a multi-line text", "ab", 1, {"Enter"}, "a\nb", 2, 2, 2, TextInputKind::Multiline},
        {"home goes to the start of the line", "ab\ncd", 5, {"Home"}, "ab\ncd", 3, 3, 3, TextInputKind::Multiline},
        {"end stops before the line break", "ab\ncd", 0, {"End"}, "ab\ncd", 2, 2, 2, TextInputKind::Multiline},
        {"ctrl+home goes to the start of the text", "ab\ncd", 5, {"C-Home"}, "ab\ncd", 0, 0, 0, TextInputKind::Multiline},
        {"ctrl+backspace clears a password to the caret", "ab cd", 5, {"C-Backspace"}, "", 0, 0, 0, TextInputKind::Password},
        {"ctrl+arrow in a password jumps to the end", "ab cd", 0, {"C-ArrowRight"}, "ab cd", 5, 5, 5, TextInputKind::Password},
    };
    // Each case starts from a fresh field, so no selection or state carries over between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above tags any failure with the case name.
        TextInput input = focused_input(c.text, c.caret, c.kind);
        press_keys(input, c.keys);
        EXPECT_EQ(input.text(), c.want_text);
        EXPECT_EQ(input.caret(), c.want_caret);
        EXPECT_EQ(input.selection_start(), c.want_sel_start);
        EXPECT_EQ(input.selection_end(), c.want_sel_end);
    }
}

TEST(TextInputEditing, EditingKeysAreConsumedButShortcutsAndNavigationPassThrough) {
    TextInput input = focused_input("abc", 0);
    // Backspace at the start changes nothing but must not reach a "delete message" shortcut.
    EXPECT_EQ(input.handle_event(key_event("Backspace")), EventResult::Handled);
    // A plain typed letter is consumed, so a one-key shortcut for the same letter does not fire
    // while typing.
    EXPECT_EQ(input.handle_event(key_event("=j")), EventResult::Handled);
    // Keys the field does not use, including Enter in a single-line field and Ctrl with a letter,
    // come back Ignored so the surrounding view can act on them.
    EXPECT_EQ(input.handle_event(key_event("Escape")), EventResult::Ignored);
    EXPECT_EQ(input.handle_event(key_event("Tab")), EventResult::Ignored);
    EXPECT_EQ(input.handle_event(key_event("Enter")), EventResult::Ignored);
    EXPECT_EQ(input.handle_event(key_event("ArrowDown")), EventResult::Ignored);
    EXPECT_EQ(input.handle_event(key_event("C-n")), EventResult::Ignored);

    // Without focus both typing and committed text are ignored and the text stays as it was.
    TextInput unfocused = TextInput::local("other").with_initial_value("abc");
    EXPECT_EQ(unfocused.handle_event(key_event("=x")), EventResult::Ignored);
    EXPECT_EQ(unfocused.handle_event(TextCommit{"x"}), EventResult::Ignored);
    EXPECT_EQ(unfocused.text(), "abc");
}

TEST(TextInputEditing, PasteCleansLineBreaksForOneLineAndKeepsThemForMany) {
    set_clipboard_text("one\r\ntwo\tthree\x01");
    TextInput line = focused_input("", 0);
    press_keys(line, {"C-v"});
    // In one line, "\r\n" becomes a single space, the tab becomes a space, and the control
    // character is dropped.
    EXPECT_EQ(line.text(), "one two three");

    TextInput body = focused_input("", 0, TextInputKind::Multiline);
    press_keys(body, {"C-v"});
    // A multi-line field turns "\r\n" into "\n", keeps the tab and still drops the control
    // character.
    EXPECT_EQ(body.text(), "one\ntwo\tthree");
}

TEST(TextInputClipboard, CopyAndCutPlainTextButNeverAPassword) {
    set_clipboard_text("before");
    TextInput secret = focused_input("hunter2", 0, TextInputKind::Password);
    press_keys(secret, {"C-a", "C-c"});
    // Copying from a password leaves the clipboard unchanged, whatever is selected.
    EXPECT_EQ(clipboard_text(), "before");
    press_keys(secret, {"C-x"});
    EXPECT_EQ(clipboard_text(), "before");
    EXPECT_EQ(secret.text(), "hunter2");  // a cut that cannot copy must not delete either

    TextInput plain = focused_input("copy me", 0);
    // S-End selects from the caret at 0 to the end, so the copy takes the whole text.
    press_keys(plain, {"S-End", "C-c"});
    EXPECT_EQ(clipboard_text(), "copy me");
    // After S-End the anchor is 0 and the caret 7; S-Home moves the caret back to the anchor,
    // leaving an empty selection, and two S-ArrowRight then select bytes 0 to 2.
    press_keys(plain, {"S-Home", "S-ArrowRight", "S-ArrowRight"});  // select "co"
    EXPECT_EQ(plain.selected_text(), "co");
    press_keys(plain, {"C-x"});
    EXPECT_EQ(clipboard_text(), "co");
    EXPECT_EQ(plain.text(), "py me");
    // End collapses the selection at the end, so the paste appends the cut "co".
    press_keys(plain, {"End", "C-v"});
    EXPECT_EQ(plain.text(), "py meco");
}

TEST(TextInputAccessibility, PasswordValueIsMaskedPerCharacter) {
    TextInput secret = TextInput::local("mail.setup:field:3")
                           .with_kind(TextInputKind::Password)
                           .with_label("Password")
                           .with_initial_value("p\xC3\xA4sswort");  // 8 characters, 9 bytes
    AccessNode node = secret.accessibility();
    EXPECT_EQ(node.role, AccessRole::TextInput);
    EXPECT_EQ(node.label, "Password");
    EXPECT_EQ(node.key, "mail.setup:field:3");
    std::string bullets;
    for (int i = 0; i < 8; ++i) bullets += "\xE2\x80\xA2";
    // One three-byte bullet per character: the value "p\xC3\xA4sswort" gives 8 bullets, not 9.
    EXPECT_EQ(node.value, bullets);

    // A byte that is not UTF-8 is one character to the caret, so it is one bullet too.
    TextInput odd = TextInput::local("p").with_kind(TextInputKind::Password).with_initial_value("a\x80\xC3\xA4z");
    // "a\x80\xC3\xA4z" counts as a, the stray byte, the two-byte letter and z: 4 bullets, 12
    // bytes.
    EXPECT_EQ(odd.accessibility().value, bullets.substr(0, 4 * 3));

    TextInput plain = TextInput::local("q").with_placeholder("Search").with_initial_value("abc");
    // With no label the placeholder is used as the accessible label; a plain field exposes its
    // text unmasked.
    EXPECT_EQ(plain.accessibility().label, "Search");
    EXPECT_EQ(plain.accessibility().value, "abc");
}

TEST(TextInputSemantics, SetValueAndFocusByKey) {
    TextInput input = TextInput::local("mail.search");
    // An action whose key differs from the field's returns false and changes nothing.
    EXPECT_FALSE(input.perform_semantic_action({"other", SemanticKind::SetValue, "x"}));
    EXPECT_TRUE(input.perform_semantic_action({"mail.search", SemanticKind::SetValue, "invoice"}));
    EXPECT_EQ(input.text(), "invoice");
    // SetValue puts the caret at the end: "invoice" is 7 bytes.
    EXPECT_EQ(input.caret(), 7u);
    EXPECT_TRUE(input.take_edited());
    // take_edited reports a change once and then clears it.
    EXPECT_FALSE(input.take_edited());
    // Setting the value by action does not focus the field; only the Focus action does.
    EXPECT_FALSE(input.is_focused());
    EXPECT_TRUE(input.perform_semantic_action({"mail.search", SemanticKind::Focus, ""}));
    EXPECT_TRUE(input.is_focused());
}

TEST(TextInputSemantics, RevisionCountsChangesAndSetTextDropsTheSelection) {
    TextInput input = focused_input("abc", 0);
    const auto start = input.revision();
    press_keys(input, {"ArrowRight", "S-ArrowRight"});
    // Caret moves and selection changes leave the revision alone; only text changes count.
    EXPECT_EQ(input.revision(), start);
    press_keys(input, {"=x"});
    EXPECT_EQ(input.revision(), start + 1);
    // set_text counts as one change, drops the selection and puts the caret at the end, byte 5 of
    // "fresh".
    input.set_text("fresh");
    EXPECT_EQ(input.revision(), start + 2);
    EXPECT_FALSE(input.has_selection());
    EXPECT_EQ(input.caret(), 5u);
    // Offsets inside a character snap to its start.
    input.set_text("\xC3\xA9t\xC3\xA9");
    // In "\xC3\xA9t\xC3\xA9" the letters span 0 to 2, 2 to 3 and 3 to 5, so offset 1 snaps to 0
    // and offset 4 snaps to 3.
    input.set_selection(1, 4);
    EXPECT_EQ(input.selection_start(), 0u);
    EXPECT_EQ(input.selection_end(), 3u);
}

// Pointer input and scrolling need real text layout.
class TextInputPointer : public ::testing::Test {
protected:
    // The application is started once per suite because text layout needs it.
    static void SetUpTestSuite() { ensure_gui_application(); }

    // Builds a press at a point with a click count, 2 for a double click, and an optional shift
    // modifier.
    static PointerPress click(Point p, int count = 1, bool shift = false) {
        PointerPress press;
        press.position = p;
        press.click_count = count;
        press.modifiers.shift = shift;
        return press;
    }
};

TEST_F(TextInputPointer, ClicksPlaceTheCaretAndSelectWords) {
    TextInput input = TextInput::local("f").with_initial_value("hello world");
    // The field spans x 100 to 400 and y 50 to 84; the click at x 10 below lies outside it.
    input.apply_layout_external({100, 50, 400, 84});
    EXPECT_EQ(input.handle_event(click({10, 60})), EventResult::Ignored);  // outside
    EXPECT_FALSE(input.is_focused());

    // A press inside focuses the field; near the right end it puts the caret after the last byte,
    // 11.
    EXPECT_EQ(input.handle_event(click({395, 66})), EventResult::Handled);
    EXPECT_TRUE(input.is_focused());
    EXPECT_EQ(input.caret(), 11u);
    input.handle_event(release_at({395, 66}));

    input.handle_event(click({101, 66}));
    input.handle_event(release_at({101, 66}));
    EXPECT_EQ(input.caret(), 0u);

    // Shift+click extends from the caret.
    input.set_selection(8, 8);
    // Offset 8 is "r" in "hello world"; 2 units past its left edge the pointer still maps to
    // offset 8 rather than 9.
    const float x_of_r = input.caret_rect().x0 + 2;  // just inside "r", nearer its left edge
    input.set_selection(2, 2);
    // With the caret at 2, a shift click at "r" extends the selection to 2..8 instead of moving
    // the caret.
    input.handle_event(click({x_of_r, 66}, 1, true));
    input.handle_event(release_at({x_of_r, 66}));
    EXPECT_EQ(input.selection_start(), 2u);
    EXPECT_EQ(input.selection_end(), 8u);

    // A double click selects the word under the pointer.
    input.handle_event(click({x_of_r, 66}, 2));
    EXPECT_EQ(input.selection_start(), 6u);
    EXPECT_EQ(input.selection_end(), 11u);
    EXPECT_EQ(input.selected_text(), "world");
}

TEST_F(TextInputPointer, DragSelectsAndReleaseEndsTheDrag) {
    TextInput input = TextInput::local("f").with_initial_value("drag across this");
    input.apply_layout_external({0, 0, 400, 34});
    input.handle_event(click({1, 17}));
    // Dragging from the left edge to the right edge of the 400-wide field selects the whole text.
    input.handle_event(PointerMove{{399, 17}, {}});
    EXPECT_EQ(input.selection_start(), 0u);
    EXPECT_EQ(input.selection_end(), input.text().size());
    input.handle_event(release_at({399, 17}));
    // After the release, pointer moves no longer change the selection.
    input.handle_event(PointerMove{{1, 17}, {}});
    EXPECT_EQ(input.selection_end(), input.text().size());  // no drag after release
}

TEST_F(TextInputPointer, SingleLineScrollsToKeepTheCaretVisible) {
    TextInput input = focused_input("a rather long line of text that cannot fit in a narrow field", 0);
    // In a 120-wide field the long line overflows, so End must scroll to bring the caret into
    // view.
    input.apply_layout_external({0, 0, 120, 34});
    EXPECT_EQ(input.scroll_offset(), 0.0f);
    press_keys(input, {"End"});
    EXPECT_GT(input.scroll_offset(), 0.0f);
    Rect caret = input.caret_rect();
    // The caret rectangle stays within the field's 0 to 120 width after scrolling.
    EXPECT_GE(caret.x0, 0.0f);
    EXPECT_LE(caret.x1, 120.0f);
    press_keys(input, {"Home"});
    // Home scrolls back to the start, offset 0.
    EXPECT_EQ(input.scroll_offset(), 0.0f);
    EXPECT_GE(input.caret_rect().x0, 0.0f);
}

TEST_F(TextInputPointer, UpAndDownMoveBetweenLinesKeepingTheColumn) {
    // Lines are "abcd" at 0 to 4, "ab" at 5 to 7 and "abcd" at 8 to 12, separated by "\n" at 4 and
    // 7; the caret starts in column 3.
    TextInput input = focused_input("abcd\nab\nabcd", 3, TextInputKind::Multiline);
    input.apply_layout_external({0, 0, 300, 120});
    press_keys(input, {"ArrowDown"});
    EXPECT_EQ(input.caret(), 7u);  // end of the short line
    press_keys(input, {"ArrowDown"});
    // The remembered column 3 on the last line is byte 8 + 3 = 11, not the shorter line's end.
    EXPECT_EQ(input.caret(), 11u);  // back in the remembered column
    press_keys(input, {"ArrowDown"});
    EXPECT_EQ(input.caret(), 12u);  // below the last line: the end
    press_keys(input, {"ArrowUp", "ArrowUp", "ArrowUp"});
    EXPECT_EQ(input.caret(), 0u);   // above the first line: the start
    // Home goes to 0, and S-ArrowDown selects to the start of the second line, byte 5.
    press_keys(input, {"Home", "S-ArrowDown"});
    EXPECT_EQ(input.selection_start(), 0u);
    EXPECT_EQ(input.selection_end(), 5u);
}

TEST_F(TextInputPointer, WheelScrollsAMultiLineTextWithinItsEnds) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
    TextInput input = focused_input(text, 0, TextInputKind::Multiline);
    // Thirty lines in a 100-tall field overflow, so the wheel has room to scroll.
    input.apply_layout_external({0, 0, 200, 100});
    const float top = input.caret_rect().y0;
    Wheel wheel;
    wheel.position = {50, 50};
    wheel.delta = {0, 60};
    EXPECT_EQ(input.handle_event(wheel), EventResult::Handled);
    // A positive delta of 60 moves the content up by exactly 60, shown by the caret rectangle
    // moving the same amount.
    EXPECT_FLOAT_EQ(input.caret_rect().y0, top - 60);
    wheel.delta = {0, -1000};
    EXPECT_EQ(input.handle_event(wheel), EventResult::Handled);
    // A large negative delta stops at the top rather than scrolling past it.
    EXPECT_FLOAT_EQ(input.caret_rect().y0, top);
    // Once at the top, a further scroll up changes nothing and is Ignored so a parent can use it.
    EXPECT_EQ(input.handle_event(wheel), EventResult::Ignored);  // already at the top
    // Typing brings the caret back into view.
    wheel.delta = {0, 10000};
    input.handle_event(wheel);
    press_keys(input, {"=x"});
    // After the wheel scrolls far down, the typed character brings the caret back within the
    // field's height of 100.
    EXPECT_GE(input.caret_rect().y0, 0.0f);
    EXPECT_LE(input.caret_rect().y1, 100.0f);
}

}  // namespace
}  // namespace mail::ui
