/*
 * Drives the composer through its control layer: controls are listed for accessibility in tree
 * order, activated by id as buttons, given values and focused. Keyboard input is routed to the
 * focused field, with Tab order and clipboard keys tested in the body. Each test opens a composer
 * with compose_new first, since a closed ComposeState takes no action, focus or value. Checks read
 * the fields, the editor's HTML and the draft built by to_draft.
 */
#include "compose/compose_controls.h"

#include <gtest/gtest.h>

#include "platform/ui/clipboard.h"

#include <string>
#include <vector>

namespace mail::compose {
namespace {

// Modifiers are positional: the first flag is shift, as Shift+Tab and Shift+ArrowLeft use below,
// and the second is ctrl.
ui::KeyPress key(std::string name, std::string text = {}, bool ctrl = false) {
    return ui::KeyPress{std::move(name), std::move(text), ui::Modifiers{false, ctrl, false, false}, false};
}

// Sends one press per byte, with text equal to the key; a failed assert ends only this helper, not
// the calling test.
void type(ComposeState& state, std::string_view text) {
    for (char c : text) {
        std::string s(1, c);
        ASSERT_TRUE(compose_key(state, key(s, s))) << s;
    }
}

ComposeState open_composer(bool plain = false) {
    ComposeState state(plain);
    compose_new(state);
    return state;
}

TEST(ComposeControlsTest, AccessibleNodesInTreeOrder) {
    ComposeState state = open_composer();
    const std::vector<std::string_view> common = {"send",   "discard",   "save",      "attach",   "cc-bcc",
                                                  "format", "bold",      "italic",    "underline", "heading-1",
                                                  "heading-2", "bullet", "numbered", "quote",    "link"};
    // Cc and Bcc are listed only while shown, between To and Subject; the button and format
    // controls follow the fields in both layouts.
    std::vector<std::string_view> expected = {"to", "subject", "body"};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(accessible_control_ids(state), expected);

    state.show_cc_bcc = true;
    expected = {"to", "cc", "bcc", "subject", "body"};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(accessible_control_ids(state), expected);

    EXPECT_EQ(state.subject.accessibility().key, "mail.compose:subject");
    for (std::string_view id : accessible_control_ids(state)) {
        const ComposeControl* control = find_control(id);
        ASSERT_NE(control, nullptr) << id;
        // Numbers and ids look each other up both ways, and only Toggle controls report a pressed
        // state.
        EXPECT_EQ(find_control(control->number), control);
        EXPECT_EQ(control_pressed(state, id).has_value(), control->kind == ControlKind::Toggle) << id;
    }
    EXPECT_EQ(find_control(6), nullptr);
    EXPECT_EQ(find_control(23), nullptr);
}

TEST(ComposeControlsTest, ActivationActsAsTheButtons) {
    // A default ComposeState is not open, so activation, focus and values are all refused.
    ComposeState closed;
    EXPECT_FALSE(activate_control(closed, "send").handled);
    EXPECT_FALSE(focus_control(closed, "to"));
    EXPECT_FALSE(set_control_value(closed, "subject", "x"));

    ComposeState state = open_composer();
    EXPECT_EQ(activate_control(state, "send").request, ComposeRequest::Send);
    EXPECT_EQ(activate_control(state, "save").request, ComposeRequest::SaveDraft);
    EXPECT_EQ(activate_control(state, "attach").request, ComposeRequest::OpenAttachmentPicker);
    EXPECT_FALSE(activate_control(state, "nothing").handled);

    // Rich mode reports format as pressed; activating it twice returns to rich mode for the steps
    // below.
    EXPECT_EQ(control_pressed(state, "format"), true);
    activate_control(state, "format");
    EXPECT_TRUE(state.plain_text_mode);
    EXPECT_EQ(control_pressed(state, "format"), false);
    activate_control(state, "format");

    // Cc and Bcc exist only while shown; hiding them takes the keyboard away from them.
    EXPECT_FALSE(focus_control(state, "cc"));
    EXPECT_FALSE(set_control_value(state, "bcc", "x@example.org"));
    activate_control(state, "cc-bcc");
    EXPECT_EQ(control_pressed(state, "cc-bcc"), true);
    EXPECT_TRUE(focus_control(state, "bcc"));
    EXPECT_TRUE(state.bcc.is_focused());
    activate_control(state, "cc-bcc");
    EXPECT_EQ(state.focus, ComposeFocus::None);
    EXPECT_FALSE(state.bcc.is_focused());

    // Marks and block kinds act on the editor and show as pressed.
    EXPECT_TRUE(activate_control(state, "body").handled);
    EXPECT_EQ(state.focus, ComposeFocus::Body);
    activate_control(state, "bold");
    activate_control(state, "heading-2");
    EXPECT_EQ(control_pressed(state, "bold"), true);
    EXPECT_EQ(control_pressed(state, "heading-2"), true);
    EXPECT_EQ(control_pressed(state, "heading-1"), false);
    type(state, "Hi");
    // The bold mark and the heading-2 block were set before typing, so the typed text takes both.
    EXPECT_EQ(to_draft(state).html_body, "<h2><b>Hi</b></h2>");

    activate_control(state, "link");
    EXPECT_TRUE(state.link_prompt_open);

    activate_control(state, "discard");
    EXPECT_FALSE(state.open);
    // Discard closes the composer, after which even editor buttons are refused.
    EXPECT_FALSE(activate_control(state, "bold").handled);
}

TEST(ComposeControlsTest, SetValueReplacesTheFieldText) {
    ComposeState state = open_composer();
    EXPECT_TRUE(set_control_value(state, "to", "a@example.org,\nb@example.org"));
    EXPECT_EQ(state.to.text(), "a@example.org, b@example.org");  // one line, as typing gives
    EXPECT_TRUE(set_control_value(state, "body", "Hello <b>\r\n> quoted"));
    // The value is set as text, not markup: angle brackets are escaped, CRLF splits lines, and a
    // line starting "> " becomes a quote block, which body_value gives back as "> " text.
    EXPECT_EQ(state.editor.html(), "<p>Hello &lt;b&gt;</p><blockquote>quoted</blockquote>");
    EXPECT_EQ(body_value(state), "Hello <b>\n> quoted");
    EXPECT_FALSE(set_control_value(state, "send", "x"));

    ComposeState plain = open_composer(true);
    EXPECT_TRUE(set_control_value(plain, "body", "one\r\ntwo\x01"));
    // In plain mode CRLF becomes a newline and the control character is dropped.
    EXPECT_EQ(plain.plain_body.text(), "one\ntwo");
    EXPECT_EQ(body_value(plain), "one\ntwo");
}

TEST(ComposeControlsTest, KeysGoToTheFocusedField) {
    ComposeState state = open_composer();
    // compose_new gave To the focus, so the typed address lands there.
    type(state, "x@example.org");
    EXPECT_EQ(state.to.text(), "x@example.org");
    focus_control(state, "subject");
    EXPECT_TRUE(compose_text(state, "Sub"));
    EXPECT_EQ(state.subject.text(), "Sub");

    focus_control(state, "body");
    EXPECT_TRUE(compose_key(state, key("i", {}, true)));
    type(state, "ab");
    EXPECT_TRUE(compose_text(state, "c\nd"));
    EXPECT_EQ(state.editor.html(), "<p><i>abc</i></p><p>d</p>");

    // With the prompt open, keys edit the address; Enter commits it as a link on a selection.
    state.editor.select_all();
    activate_control(state, "link");
    for (char c : std::string("x.example")) compose_key(state, key(std::string(1, c), std::string(1, c)));
    EXPECT_EQ(state.link_prompt.text(), "https://x.example");
    EXPECT_TRUE(compose_key(state, key("Enter")));
    EXPECT_FALSE(state.link_prompt_open);
    EXPECT_EQ(state.editor.html(),
              "<p><a href=\"https://x.example\"><u><i>abc</i></u></a></p><p><a href=\"https://x.example\"><u>d</u></a></p>");

    // Escape closes the prompt first, then the composer.
    activate_control(state, "link");
    EXPECT_TRUE(compose_key(state, key("Escape")));
    EXPECT_FALSE(state.link_prompt_open);
    EXPECT_TRUE(state.open);
    EXPECT_TRUE(compose_key(state, key("Escape")));
    EXPECT_FALSE(state.open);
    // A closed composer no longer takes typed keys.
    EXPECT_FALSE(compose_key(state, key("a", "a")));
}

TEST(ComposeControlsTest, TabWalksTheVisibleFields) {
    ComposeState state = open_composer();
    const ui::KeyPress tab{"Tab", {}, {}, false};
    const ui::KeyPress back{"Tab", {}, ui::Modifiers{true, false, false, false}, false};
    std::vector<ComposeFocus> seen;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(compose_key(state, tab));
        seen.push_back(state.focus);
    }
    // Starting from To, Tab visits Subject and Body and then wraps to To; Cc and Bcc are hidden
    // and skipped.
    EXPECT_EQ(seen, (std::vector{ComposeFocus::Subject, ComposeFocus::Body, ComposeFocus::To, ComposeFocus::Subject}));
    activate_control(state, "cc-bcc");
    // With Cc and Bcc shown, Shift+Tab from Subject lands on Bcc, the field just before it.
    compose_key(state, back);
    EXPECT_EQ(state.focus, ComposeFocus::Bcc);
    EXPECT_TRUE(state.bcc.is_focused());
    // The body keeps its own text: a tab is not typed into it.
    focus_control(state, "body");
    compose_key(state, tab);
    EXPECT_EQ(state.focus, ComposeFocus::To);
    EXPECT_TRUE(state.editor.is_empty());
    set_focus(state, ComposeFocus::None);
    compose_key(state, tab);
    // With no field focused, Tab starts at To.
    EXPECT_EQ(state.focus, ComposeFocus::To);
}

TEST(ComposeControlsTest, CopyCutAndPasteInTheBody) {
    ComposeState state = open_composer();
    focus_control(state, "body");
    ui::set_clipboard_text("kept");
    EXPECT_TRUE(compose_key(state, key("c", {}, true)));  // nothing selected: the clipboard stays
    EXPECT_EQ(ui::clipboard_text(), "kept");

    type(state, "one two");
    // Three Shift+ArrowLeft presses from the end select "two", which Ctrl+X then cuts.
    for (int i = 0; i < 3; ++i) compose_key(state, ui::KeyPress{"ArrowLeft", {}, ui::Modifiers{true, false, false, false}, false});
    EXPECT_TRUE(compose_key(state, key("x", {}, true)));
    EXPECT_EQ(ui::clipboard_text(), "two");
    EXPECT_EQ(body_value(state), "one ");

    ui::set_clipboard_text("<b>pasted</b>\r\nlines");
    // The press's own text is a non-printing character and is not inserted. The clipboard text is
    // pasted as plain text, with markup escaped and CRLF starting a new paragraph.
    EXPECT_TRUE(compose_key(state, key("v", "\x16", true)));
    EXPECT_EQ(state.editor.html(), "<p>one &lt;b&gt;pasted&lt;/b&gt;</p><p>lines</p>");

    state.editor.select_all();
    // An uppercase C with Ctrl still copies, and the copy is the plain form, with a newline
    // between paragraphs.
    EXPECT_TRUE(compose_key(state, key("C", {}, true)));
    EXPECT_EQ(ui::clipboard_text(), "one <b>pasted</b>\nlines");
}

}  // namespace
}  // namespace mail::compose
