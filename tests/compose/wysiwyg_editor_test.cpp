#include "compose/wysiwyg_editor.h"

#include "compose/editor_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mail::compose {
namespace {

ui::KeyPress key(std::string name, ui::Modifiers modifiers = {}) {
    return ui::KeyPress{std::move(name), {}, modifiers, false};
}

ui::Modifiers ctrl() { return ui::Modifiers{false, true, false, false}; }
ui::Modifiers shift() { return ui::Modifiers{true, false, false, false}; }

bool press(WysiwygEditor& editor, std::string name, ui::Modifiers modifiers = {}) {
    return editor.handle_key(key(std::move(name), modifiers));
}

// Types as the keyboard does: one key event per character, carrying its text.
void type(WysiwygEditor& editor, std::string_view text) {
    for (char c : text) {
        std::string s(1, c);
        ASSERT_TRUE(editor.handle_key(ui::KeyPress{s, s, {}, false})) << "typing " << s;
    }
}

WysiwygEditor focused_editor() {
    WysiwygEditor editor;
    editor.set_focused(true);
    return editor;
}

std::vector<std::string> texts(const WysiwygEditor& editor) {
    std::vector<std::string> out;
    for (std::size_t b = 0; b < editor.blocks().size(); ++b) out.push_back(editor.block_text(b));
    return out;
}

std::vector<BlockKind> kinds(const WysiwygEditor& editor) {
    std::vector<BlockKind> out;
    for (const EditorBlock& block : editor.blocks()) out.push_back(block.kind);
    return out;
}

TEST(WysiwygEditorTest, NewEditorHoldsOneEmptyParagraph) {
    WysiwygEditor editor;
    EXPECT_EQ(editor.blocks().size(), 1u);
    EXPECT_TRUE(editor.is_empty());
    EXPECT_EQ(editor.caret(), (TextPosition{0, 0}));
    EXPECT_FALSE(editor.anchor());
    EXPECT_FALSE(editor.focused());
    EXPECT_EQ(editor.typing_marks(), Marks{});
    EXPECT_EQ(editor.html(), "<p></p>");
    EXPECT_EQ(editor.plain_text(), "");
}

// Each case builds a document through the editor's operations and checks both written forms
// byte for byte.
TEST(WysiwygEditorTest, HtmlAndPlainFormsAreExact) {
    struct Case {
        const char* name;
        std::function<void(WysiwygEditor&)> build;
        std::string html;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"bold paragraph with markup characters",
         [](WysiwygEditor& e) {
             press(e, "b", ctrl());
             type(e, "a<b & \"c\"");
         },
         "<p><b>a&lt;b &amp; \"c\"</b></p>", "a<b & \"c\""},
        {"typed markup stays text",
         [](WysiwygEditor& e) { type(e, "<script>alert('x')</script> &amp;"); },
         "<p>&lt;script&gt;alert('x')&lt;/script&gt; &amp;amp;</p>", "<script>alert('x')</script> &amp;"},
        {"numbered, paragraph, numbered",
         [](WysiwygEditor& e) {
             e.set_block_kind(BlockKind::Numbered, 0);
             type(e, "a");
             press(e, "Enter");
             type(e, "b");
             press(e, "Enter");
             press(e, "Enter");  // the empty item leaves the list
             type(e, "c");
             press(e, "Enter");
             e.set_block_kind(BlockKind::Numbered, 0);
             type(e, "d");
         },
         "<ol><li>a</li><li>b</li></ol><p>c</p><ol><li>d</li></ol>", "1. a\n2. b\nc\n1. d"},
        {"bullets followed by numbers make two lists",
         [](WysiwygEditor& e) {
             e.set_block_kind(BlockKind::Bulleted, 0);
             type(e, "x");
             press(e, "Enter");
             e.set_block_kind(BlockKind::Numbered, 0);
             type(e, "y");
         },
         "<ul><li>x</li></ul><ol><li>y</li></ol>", "\u2022 x\n1. y"},
        {"headings and quote",
         [](WysiwygEditor& e) {
             e.set_block_kind(BlockKind::Heading, 1);
             type(e, "One");
             press(e, "Enter");
             e.set_block_kind(BlockKind::Heading, 2);
             type(e, "Two");
             press(e, "Enter");
             e.set_block_kind(BlockKind::Heading, 7);
             type(e, "Three");
             press(e, "Enter");
             e.set_block_kind(BlockKind::Quote, 0);
             type(e, "said");
         },
         "<h1>One</h1><h2>Two</h2><h3>Three</h3><blockquote>said</blockquote>", "One\nTwo\nThree\n> said"},
        {"marks nest bold inside italic inside underline inside the link",
         [](WysiwygEditor& e) {
             type(e, "x");
             press(e, "b", ctrl());
             press(e, "i", ctrl());
             type(e, "y");
             press(e, "ArrowLeft", shift());
             e.insert_link("https://a.example/");
         },
         "<p>x<a href=\"https://a.example/\"><u><i><b>y</b></i></u></a></p>", "xy"},
        {"a double quote in a link target",
         [](WysiwygEditor& e) { e.insert_link("  https://e.example/?q=\"<x>\"&r  "); },
         "<p><a href=\"https://e.example/?q=&quot;&lt;x&gt;&quot;&amp;r\"><u>https://e.example/?q=\"&lt;x&gt;\"&amp;r</u></a></p>",
         "https://e.example/?q=\"<x>\"&r"},
        {"runs split where marks change",
         [](WysiwygEditor& e) {
             type(e, "ab");
             press(e, "u", ctrl());
             type(e, "cd");
             press(e, "u", ctrl());
             type(e, "e");
         },
         "<p>ab<u>cd</u>e</p>", "abcde"},
        {"empty blocks are written",
         [](WysiwygEditor& e) { press(e, "Enter"); },
         "<p></p><p></p>", "\n"},
    };
    for (const Case& c : cases) {
        WysiwygEditor editor = focused_editor();
        c.build(editor);
        EXPECT_EQ(editor.html(), c.html) << c.name;
        EXPECT_EQ(editor.plain_text(), c.plain) << c.name;
    }
}

TEST(WysiwygEditorTest, PlainTextIsReadIntoBlocks) {
    struct Case {
        std::string text;
        std::vector<std::string> blocks;
        std::vector<BlockKind> kinds;
        std::string plain;
    };
    const BlockKind P = BlockKind::Paragraph, Q = BlockKind::Quote;
    const std::vector<Case> cases = {
        {"", {""}, {P}, ""},
        {"x\n", {"x", ""}, {P, P}, "x\n"},
        {"> quoted\n>not\n>  two", {"quoted", ">not", " two"}, {Q, P, Q}, "> quoted\n>not\n>  two"},
        {"\u2022 item\n1. one", {"\u2022 item", "1. one"}, {P, P}, "\u2022 item\n1. one"},
        {"crlf\r\nlines\r\n", {"crlf", "lines", ""}, {P, P, P}, "crlf\nlines\n"},
        {std::string("tab\tkept, bell\a and nul\0 dropped", 32), {"tab\tkept, bell and nul dropped"}, {P}, "tab\tkept, bell and nul dropped"},
        {"bad \xff byte", {"bad \xEF\xBF\xBD byte"}, {P}, "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        WysiwygEditor editor;
        editor.set_plain_text(c.text);
        EXPECT_EQ(texts(editor), c.blocks) << c.text;
        EXPECT_EQ(kinds(editor), c.kinds) << c.text;
        EXPECT_EQ(editor.plain_text(), c.plain) << c.text;
        EXPECT_EQ(editor.caret(), (TextPosition{c.blocks.size() - 1, editor.blocks().back().chars.size()}));
        EXPECT_FALSE(editor.anchor());
    }
}

// The editor's own HTML reads back exactly (the random-edit test below checks that for any
// document); HTML from elsewhere gives a sound document with its text as text.
TEST(WysiwygEditorTest, HtmlReadsBackIntoBlocks) {
    struct Case {
        std::string html;
        std::string written;  // html() after reading
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"", "<p></p>", ""},
        {"<p></p><p></p><p>On it</p><blockquote>q</blockquote>", "<p></p><p></p><p>On it</p><blockquote>q</blockquote>",
         "\n\nOn it\n> q"},
        {"<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>", "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>",
         "\u2022 a\n\u2022 b\n1. c"},
        {"<p>a</p>\n  <p>b</p>", "<p>a</p><p>b</p>", "a\nb"},
        {"<P><STRONG>x</STRONG><em>y</em></P>", "<p><b>x</b><i>y</i></p>", "xy"},
        {"<script>alert(1)</script>", "<p>alert(1)</p>", "alert(1)"},
        {"a < b && c > d", "<p>a &lt; b &amp;&amp; c &gt; d</p>", "a < b && c > d"},
        {"&#60;&#x3E;&bogus;&#xD800;&#99999999;&nbsp;", "<p>&lt;&gt;&amp;bogus;&amp;#xD800;&amp;#99999999;\u00a0</p>",
         "<>&bogus;&#xD800;&#99999999;\u00a0"},
        {"<a href='u&amp;\"v'>t</a><a>plain</a>", "<p><a href=\"u&amp;&quot;v\">t</a>plain</p>", "tplain"},
        {"</b></i>x<b>y", "<p>x<b>y</b></p>", "xy"},
        {"<h4>deep</h4><div>d</div>line<br>break", "<h3>deep</h3><p>d</p><p>line</p><p>break</p>", "deep\nd\nline\nbreak"},
        {"<p>tab\there\x01</p>", "<p>tab\there</p>", "tab\there"},
        {"<p>unclosed <b", "<p>unclosed &lt;b</p>", "unclosed <b"},
    };
    for (const Case& c : cases) {
        WysiwygEditor editor = focused_editor();
        type(editor, "old");
        editor.set_html(c.html);
        EXPECT_EQ(editor.html(), c.written) << c.html;
        EXPECT_EQ(editor.plain_text(), c.plain) << c.html;
        EXPECT_EQ(editor.caret(), (TextPosition{editor.blocks().size() - 1, editor.blocks().back().chars.size()}));
        EXPECT_EQ(checks::problem(editor), "") << c.html;
    }
}

TEST(WysiwygEditorTest, ToggleMarkOverASelection) {
    WysiwygEditor editor = focused_editor();
    type(editor, "ab");
    press(editor, "ArrowLeft", shift());
    EXPECT_EQ(editor.selected_text(), "b");
    press(editor, "b", ctrl());
    EXPECT_TRUE(editor.active_marks().bold);
    EXPECT_EQ(editor.html(), "<p>a<b>b</b></p>");
    press(editor, "B", ctrl());
    EXPECT_FALSE(editor.active_marks().bold);
    EXPECT_EQ(editor.html(), "<p>ab</p>");

    // Half the selection bold: the first press makes all of it bold.
    press(editor, "b", ctrl());
    press(editor, "ArrowLeft", shift());
    EXPECT_EQ(editor.selected_text(), "ab");
    EXPECT_FALSE(editor.active_marks().bold);
    press(editor, "b", ctrl());
    EXPECT_EQ(editor.html(), "<p><b>ab</b></p>");

    // Without a selection the typing mark flips and applies to what is typed next. Right drops
    // the selection and moves one step from the caret, which stood at the start.
    press(editor, "ArrowRight");
    EXPECT_EQ(editor.caret(), (TextPosition{0, 1}));
    press(editor, "ArrowRight");
    EXPECT_FALSE(editor.has_selection());
    EXPECT_EQ(editor.active_marks(), Marks{});
    press(editor, "i", ctrl());
    EXPECT_TRUE(editor.active_marks().italic);
    type(editor, "c");
    EXPECT_EQ(editor.html(), "<p><b>ab</b><i>c</i></p>");
    // Moving the caret resets the typing marks.
    press(editor, "ArrowLeft");
    EXPECT_EQ(editor.typing_marks(), Marks{});
}

TEST(WysiwygEditorTest, BlockKindsToggleAndEnterEndsThem) {
    WysiwygEditor editor = focused_editor();
    editor.set_block_kind(BlockKind::Bulleted, 0);
    EXPECT_EQ(editor.current_block().first, BlockKind::Bulleted);
    editor.set_block_kind(BlockKind::Bulleted, 0);
    EXPECT_EQ(editor.current_block().first, BlockKind::Paragraph);

    // H2 over H1 changes the level; H1 again turns the heading back into a paragraph.
    editor.set_block_kind(BlockKind::Heading, 1);
    editor.set_block_kind(BlockKind::Heading, 2);
    EXPECT_EQ(editor.current_block(), std::make_pair(BlockKind::Heading, std::uint8_t{2}));
    editor.set_block_kind(BlockKind::Heading, 2);
    EXPECT_EQ(editor.current_block().first, BlockKind::Paragraph);

    // Enter at the end of a heading starts a paragraph; in a list item it starts another item,
    // and on an empty item it leaves the list.
    editor.set_block_kind(BlockKind::Heading, 1);
    type(editor, "Title");
    press(editor, "Enter");
    EXPECT_EQ(kinds(editor), (std::vector{BlockKind::Heading, BlockKind::Paragraph}));
    editor.set_block_kind(BlockKind::Bulleted, 0);
    type(editor, "item");
    press(editor, "Enter");
    EXPECT_EQ(editor.current_block().first, BlockKind::Bulleted);
    press(editor, "Enter");
    EXPECT_EQ(kinds(editor), (std::vector{BlockKind::Heading, BlockKind::Bulleted, BlockKind::Paragraph}));
    EXPECT_EQ(editor.caret(), (TextPosition{2, 0}));

    // A selection spanning a heading and a paragraph: not all quotes, so both become quotes.
    editor.select_all();
    editor.set_block_kind(BlockKind::Quote, 0);
    EXPECT_EQ(kinds(editor), (std::vector{BlockKind::Quote, BlockKind::Quote, BlockKind::Quote}));
}

TEST(WysiwygEditorTest, EnterSplitsTheBlockAtTheCaret) {
    WysiwygEditor editor = focused_editor();
    editor.set_block_kind(BlockKind::Numbered, 0);
    type(editor, "abcd");
    press(editor, "ArrowLeft");
    press(editor, "ArrowLeft");
    press(editor, "b", ctrl());
    press(editor, "Enter");
    EXPECT_EQ(texts(editor), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(kinds(editor), (std::vector{BlockKind::Numbered, BlockKind::Numbered}));
    EXPECT_EQ(editor.caret(), (TextPosition{1, 0}));
    EXPECT_EQ(editor.typing_marks(), Marks{});
    EXPECT_EQ(editor.list_number(1), 2u);

    // Enter at the start of a heading or a quote leaves the line as it was and opens an empty
    // paragraph above it, the caret staying with the text.
    for (BlockKind kind : {BlockKind::Heading, BlockKind::Quote}) {
        WysiwygEditor e = focused_editor();
        e.set_block_kind(kind, 1);
        type(e, "Text");
        e.place_caret({0, 0}, false);
        press(e, "Enter");
        EXPECT_EQ(texts(e), (std::vector<std::string>{"", "Text"}));
        EXPECT_EQ(kinds(e), (std::vector{BlockKind::Paragraph, kind}));
        EXPECT_EQ(e.caret(), (TextPosition{1, 0}));
    }
}

TEST(WysiwygEditorTest, DeletionKeys) {
    WysiwygEditor editor = focused_editor();
    type(editor, "ab");
    press(editor, "Enter");
    type(editor, "cd");
    editor.set_block_kind(BlockKind::Quote, 0);

    // Backspace at the start of the second block joins it to the first; the first keeps its kind.
    editor.place_caret({1, 0}, false);
    press(editor, "Backspace");
    EXPECT_EQ(texts(editor), std::vector<std::string>{"abcd"});
    EXPECT_EQ(editor.current_block().first, BlockKind::Paragraph);
    EXPECT_EQ(editor.caret(), (TextPosition{0, 2}));

    press(editor, "Backspace");
    EXPECT_EQ(texts(editor), std::vector<std::string>{"acd"});
    press(editor, "Delete");
    EXPECT_EQ(texts(editor), std::vector<std::string>{"ad"});

    // Delete at a block end joins the next block; at the very end and start nothing happens.
    press(editor, "Enter");
    editor.place_caret({0, 1}, false);
    press(editor, "Delete");
    EXPECT_EQ(texts(editor), std::vector<std::string>{"ad"});
    editor.place_caret({0, 2}, false);
    EXPECT_TRUE(press(editor, "Delete"));
    editor.place_caret({0, 0}, false);
    EXPECT_TRUE(press(editor, "Backspace"));
    EXPECT_EQ(texts(editor), std::vector<std::string>{"ad"});

    // A selection over three blocks: the first and last join, the middle goes.
    editor.set_plain_text("one\ntwo\nthree");
    editor.place_caret({0, 1}, false);
    editor.place_caret({2, 2}, true);
    EXPECT_EQ(editor.selected_text(), "ne\ntwo\nth");
    type(editor, "X");
    EXPECT_EQ(texts(editor), std::vector<std::string>{"oXree"});
    EXPECT_EQ(editor.caret(), (TextPosition{0, 2}));

    // Ctrl+A then typing replaces everything.
    press(editor, "a", ctrl());
    type(editor, "new");
    EXPECT_EQ(editor.plain_text(), "new");
}

TEST(WysiwygEditorTest, CaretMovesAcrossBlocksByScalarValues) {
    WysiwygEditor editor = focused_editor();
    editor.set_plain_text("h\u00e9\n\U0001F600");
    editor.place_caret({0, 0}, false);
    press(editor, "ArrowRight");
    press(editor, "ArrowRight");
    EXPECT_EQ(editor.caret(), (TextPosition{0, 2}));
    press(editor, "ArrowRight");
    EXPECT_EQ(editor.caret(), (TextPosition{1, 0}));
    press(editor, "ArrowRight", shift());
    EXPECT_EQ(editor.caret(), (TextPosition{1, 1}));
    EXPECT_EQ(editor.selected_text(), "\U0001F600");
    EXPECT_EQ(editor.byte_offset(1, 1), 4u);
    press(editor, "ArrowRight");  // at the end: stays, the selection is dropped
    EXPECT_EQ(editor.caret(), (TextPosition{1, 1}));
    EXPECT_FALSE(editor.has_selection());
    press(editor, "Backspace");
    EXPECT_EQ(editor.plain_text(), "h\u00e9\n");
    press(editor, "ArrowLeft");
    press(editor, "Backspace");
    EXPECT_EQ(editor.plain_text(), "h\n");
}

TEST(WysiwygEditorTest, KeysTheEditorLeavesAlone) {
    WysiwygEditor editor;
    // Not focused: nothing is consumed.
    EXPECT_FALSE(press(editor, "Enter"));
    EXPECT_FALSE(editor.handle_key(ui::KeyPress{"a", "a", {}, false}));
    editor.set_focused(true);
    for (const char* name : {"Tab", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown", "Escape", "F1"}) {
        EXPECT_FALSE(press(editor, name)) << name;
    }
    // A shortcut with the primary modifier never types its letter, whatever text it carries.
    EXPECT_FALSE(editor.handle_key(ui::KeyPress{"s", "s", ctrl(), false}));
    EXPECT_FALSE(editor.handle_key(ui::KeyPress{"v", "\x16", ctrl(), false}));
    // Named keys keep their meaning with the modifier held.
    EXPECT_TRUE(press(editor, "Enter", ctrl()));
    EXPECT_TRUE(press(editor, "Backspace", ctrl()));
    EXPECT_TRUE(editor.is_empty());
    // Text carrying a control character is not typed.
    EXPECT_FALSE(editor.handle_key(ui::KeyPress{"Unidentified", "a\x1b", {}, false}));
    EXPECT_TRUE(editor.is_empty());
    // Space is typed; text of several characters (an input method commit) goes in whole.
    EXPECT_TRUE(press(editor, " "));
    EXPECT_TRUE(editor.handle_key(ui::KeyPress{"Unidentified", "\u00e9t\u00e9", {}, false}));
    EXPECT_EQ(editor.plain_text(), " \u00e9t\u00e9");
}

TEST(WysiwygEditorTest, LinksFollowTheirCharactersThroughSplitsAndJoins) {
    WysiwygEditor editor = focused_editor();
    type(editor, "see ");
    editor.insert_link("https://one.example/");
    EXPECT_EQ(editor.selected_text(), "https://one.example/");
    EXPECT_TRUE(editor.active_marks().underline);
    press(editor, "ArrowRight");
    press(editor, "Enter");
    type(editor, "and ");
    editor.insert_link("https://two.example/");
    const std::string both =
        "<p>see <a href=\"https://one.example/\"><u>https://one.example/</u></a></p>"
        "<p>and <a href=\"https://two.example/\"><u>https://two.example/</u></a></p>";
    EXPECT_EQ(editor.html(), both);

    // Joining the second block onto the first keeps each link on its own text.
    editor.place_caret({1, 0}, false);
    press(editor, "Backspace");
    EXPECT_EQ(editor.html(),
              "<p>see <a href=\"https://one.example/\"><u>https://one.example/</u></a>"
              "and <a href=\"https://two.example/\"><u>https://two.example/</u></a></p>");
    // Splitting inside the first link carries its tail, still linked, into the new block.
    editor.place_caret({0, 12}, false);
    press(editor, "Enter");
    EXPECT_EQ(editor.html(),
              "<p>see <a href=\"https://one.example/\"><u>https://</u></a></p>"
              "<p><a href=\"https://one.example/\"><u>one.example/</u></a>"
              "and <a href=\"https://two.example/\"><u>https://two.example/</u></a></p>");

    // Breaking and joining a linked line again and again keeps one target per link, not a
    // doubling pile of copies.
    for (int i = 0; i < 20; ++i) {
        editor.place_caret({0, 2}, false);
        press(editor, "Enter");
        press(editor, "Backspace");
    }
    EXPECT_EQ(editor.blocks()[0].links.size(), 1u);
    EXPECT_EQ(editor.blocks()[1].links.size(), 2u);

    // A blank address inserts nothing; line breaks in a pasted address are dropped.
    WysiwygEditor other = focused_editor();
    other.insert_link("   ");
    EXPECT_TRUE(other.is_empty());
    other.insert_link("https://x.example/\n<y>");
    EXPECT_EQ(other.blocks().size(), 1u);
    EXPECT_EQ(other.html(), "<p><a href=\"https://x.example/&lt;y&gt;\"><u>https://x.example/&lt;y&gt;</u></a></p>");
}

TEST(WysiwygEditorTest, PastedTextSplitsAtLineBreaks) {
    WysiwygEditor editor = focused_editor();
    type(editor, "[]");
    press(editor, "ArrowLeft");
    editor.insert_text("one\r\ntwo\nthree\x07");
    EXPECT_EQ(texts(editor), (std::vector<std::string>{"[one", "two", "three]"}));
    EXPECT_EQ(editor.caret(), (TextPosition{2, 5}));
}

// A keystroke changes only the caret's block: every other block keeps its stamp, so a view
// lays out again only that one. Enter changes the split block and adds one.
TEST(WysiwygEditorTest, EditsInALongBodyStayLocal) {
    std::string body;
    for (int i = 0; i < 5000; ++i) body += "line " + std::to_string(i) + " of a long message body\n";
    WysiwygEditor editor = focused_editor();
    editor.set_plain_text(body);
    auto stamps = [&] {
        std::vector<std::uint64_t> out;
        for (const EditorBlock& block : editor.blocks()) out.push_back(block.stamp);
        return out;
    };
    const std::string plain_before = editor.plain_text();
    std::vector<std::uint64_t> before = stamps();
    editor.place_caret({2500, 4}, false);
    type(editor, "!");
    std::vector<std::uint64_t> after = stamps();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t b = 0; b < after.size(); ++b) {
        EXPECT_EQ(after[b] != before[b], b == 2500) << b;
    }
    EXPECT_NE(editor.plain_text(), plain_before);  // the cached form follows the edit

    before = after;
    press(editor, "Enter");
    after = stamps();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (std::size_t b = 0; b < after.size(); ++b) {
        const std::uint64_t old = b <= 2500 ? before[b] : before[b - 1];
        EXPECT_EQ(after[b] != old, b == 2500 || b == 2501) << b;
    }

    // A new editor never reuses a stamp, so cached layouts of the old one cannot be mistaken
    // for its blocks.
    WysiwygEditor fresh;
    for (std::uint64_t stamp : after) EXPECT_NE(fresh.blocks()[0].stamp, stamp);
}

// Random edit sequences (a fixed seed, so a failure repeats): after every edit the document is
// sound, its HTML holds only the editor's own elements with the typed text as text, and its
// plain-text form reads back unchanged.
TEST(WysiwygEditorTest, AnySequenceOfEditsKeepsTheDocumentSound) {
    std::mt19937 random(20240229);
    for (int run = 0; run < 400; ++run) {
        WysiwygEditor editor;
        std::string script;
        for (int step = 0; step < 60; ++step) {
            const std::string edit{static_cast<char>(random()), static_cast<char>(random())};
            script += edit;
            checks::drive(editor, edit);
            const std::string problem = checks::problem(editor);
            ASSERT_EQ(problem, "") << "run " << run << " step " << step;
        }
    }
}

}  // namespace
}  // namespace mail::compose
