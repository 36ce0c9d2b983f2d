/*
 * Pairs a byte-driven edit generator with soundness checks on a WysiwygEditor. drive decodes bytes
 * into calls on the editor. problem then checks the model: block and caret ranges, link tables and
 * character classes. Next it round-trips the plain and HTML forms through fresh editors. Last it
 * calls html_problem, which parses the written HTML with a stack of open elements. Every check
 * returns a description of the first failure it meets, so a caller compares the result with an
 * empty string after each edit.
 */
#pragma once
// What must hold for the rich-text editor after any sequence of edits, and a driver that turns
// bytes into such a sequence; shared by the unit tests and the fuzz target.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "compose/wysiwyg_editor.h"
#include "platform/base/utf8.h"

namespace mail::compose::checks {

// Walks the HTML form: only the editor's own elements, properly nested, entities only of the
// four it writes; the text of each block read back must be the block's text. Answers the first
// problem, or an empty text.
inline std::string html_problem(const WysiwygEditor& editor) {
    // The gathered text spans inline tags and is flushed into block_texts only when a block
    // element closes, so "<p>a<b>b</b></p>" yields the single entry "ab".
    const std::string html = editor.html();
    std::vector<std::string> open;
    std::vector<std::string> block_texts;
    std::string text;
    static const std::vector<std::string_view> kTags = {"p", "h1", "h2", "h3", "blockquote", "ul", "ol", "li",
                                                        "b", "i", "u"};
    std::size_t at = 0;
    while (at < html.size()) {
        const char c = html[at];
        if (c == '&') {
            bool known = false;
            // Each listed entity is decoded to its one character so the gathered text can be
            // compared with block_text; any other & sequence ends the walk with a problem.
            for (auto [entity, ch] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
                if (std::string_view(html).substr(at).starts_with(entity)) {
                    text += ch;
                    at += std::string_view(entity).size();
                    known = true;
                    break;
                }
            }
            if (!known) return "stray & at " + std::to_string(at);
            continue;
        }
        // A > outside a tag means a character went out unescaped.
        if (c == '>' ) return "stray > at " + std::to_string(at);
        if (c != '<') {
            text += c;
            ++at;
            continue;
        }
        // A tag runs to the next >, and its text is everything between the angle brackets.
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos) return "unclosed tag at " + std::to_string(at);
        std::string_view tag = std::string_view(html).substr(at + 1, end - at - 1);
        at = end + 1;
        const bool closing = tag.starts_with('/');
        if (closing) tag.remove_prefix(1);
        std::string name(tag);
        // Only an opening a tag may carry an attribute, and only a double-quoted href whose value
        // holds no quote or angle bracket. Any other tag is matched by its whole text, so an
        // attribute on it makes it unknown.
        if (!closing && tag.starts_with("a href=\"")) {
            std::string_view url = tag.substr(8);
            if (!url.ends_with('"')) return "unquoted href";
            url.remove_suffix(1);
            if (url.find_first_of("\"<>") != std::string_view::npos) return "raw character in href";
            name = "a";
        }
        bool allowed = name == "a";
        for (std::string_view known : kTags) allowed = allowed || name == known;
        if (!allowed) return "unknown element <" + std::string(tag) + ">";
        // ul and ol are containers rather than blocks; their li children are what get counted
        // against the editor's blocks.
        const bool block = name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "blockquote" ||
                           name == "li";
        if (!closing) {
            // Opening a block while gathered text is still pending means characters sat between
            // blocks.
            if (block && !text.empty()) return "text outside a block";
            open.push_back(name);
            continue;
        }
        // A closing tag must match the innermost open element, which enforces proper nesting.
        if (open.empty() || open.back() != name) return "misnested </" + name + ">";
        open.pop_back();
        if (block) {
            block_texts.push_back(text);
            text.clear();
        }
    }
    if (!open.empty()) return "unclosed <" + open.back() + ">";
    // Closed blocks map in order onto editor blocks, so both their count and each text must agree.
    if (block_texts.size() != editor.blocks().size()) return "block count differs";
    for (std::size_t b = 0; b < block_texts.size(); ++b) {
        if (block_texts[b] != editor.block_text(b)) return "text of block " + std::to_string(b) + " differs";
    }
    return {};
}

// Checks the editor's model first, then both round trips. Returns the first problem found, or an
// empty text when all checks hold.
inline std::string problem(const WysiwygEditor& editor) {
    const auto& blocks = editor.blocks();
    if (blocks.empty()) return "no blocks";
    // An offset equal to chars.size() is allowed: it is the position after the last character.
    auto in_range = [&](TextPosition p) { return p.block < blocks.size() && p.offset <= blocks[p.block].chars.size(); };
    if (!in_range(editor.caret())) return "caret out of range";
    if (editor.anchor() && !in_range(*editor.anchor())) return "anchor out of range";
    for (const EditorBlock& block : blocks) {
        // used records which link entries at least one character refers to; an entry that no
        // character uses is itself a problem.
        std::vector<bool> used(block.links.size());
        for (const StyledChar& c : block.chars) {
            if (c.link && *c.link >= block.links.size()) return "dangling link index";
            if (c.link) used[*c.link] = true;
            // Scalar values exclude the surrogate range D800 to DFFF and anything above 10FFFF.
            if (c.ch > 0x10FFFF || (c.ch >= 0xD800 && c.ch <= 0xDFFF)) return "not a scalar value";
            // Tab is the only C0 control allowed; DEL and the C1 range 7F to 9F are rejected as
            // well.
            if ((c.ch < 0x20 && c.ch != '\t') || (c.ch >= 0x7F && c.ch <= 0x9F)) return "control character";
        }
        for (bool u : used) {
            if (!u) return "a link target no character uses";
        }
    }
    const std::string plain = editor.plain_text();
    if (!utf8::is_valid(plain)) return "plain text is not UTF-8";
    // A fresh editor reading the plain text must write it back unchanged and hold as many blocks,
    // so line breaks map one-to-one onto blocks.
    WysiwygEditor reread;
    reread.set_plain_text(plain);
    if (reread.plain_text() != plain) return "plain text does not read back";
    if (reread.blocks().size() != blocks.size()) return "plain text changes the line count";
    WysiwygEditor imported;
    // Importing the HTML must reproduce it byte for byte and yield the same plain text.
    imported.set_html(editor.html());
    if (imported.html() != editor.html()) return "HTML does not read back";
    if (imported.plain_text() != plain) return "HTML reads back to other text";
    return html_problem(editor);
}

// Interprets each byte (with the next one where it needs an argument) as one edit.
inline void drive(WysiwygEditor& editor, std::string_view bytes) {
    // kPieces has 16 entries and kHtml 8, and arg modulo each size picks one; for example arg 18
    // picks kPieces index 2, the space.
    static const char* const kPieces[] = {"a", "Z", " ", "<", ">", "&", "\"", "\u00e9", "\U0001F600", "\t",
                                          "\x01", "\xff", "&amp;", "\r\n", "x\ny", "> q"};
    static const char* const kHtml[] = {"<p>a<b>b</b></p>", "<ul><li>x", "<a href=\"u\">t</a><br>q", "<h1>&lt;&#65;",
                                        "</b></i><i>i", "<blockquote>q</blockquote><ol><li>1</li></ol>", "a<b", ""};
    // Focus comes first because an unfocused editor consumes no keys.
    editor.set_focused(true);
    auto key = [&](std::string name, bool shift = false, bool ctrl = false, std::string text = {}) {
        editor.handle_key(ui::KeyPress{std::move(name), std::move(text), ui::Modifiers{shift, ctrl, false, false}, false});
    };
    std::size_t at = 0;
    // next returns 0 once the bytes run out, so a lone trailing op byte still runs with arg 0.
    auto next = [&]() -> std::uint8_t { return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at++]) : 0; };
    while (at < bytes.size()) {
        const std::uint8_t op = next();
        const std::uint8_t arg = next();
        const char* piece = kPieces[arg % std::size(kPieces)];
        // op % 21 spans 0 to 20, so only 20 reaches default. Case 13 reads a third byte: bytes 13,
        // 0x85, 30 place the caret at block 5, offset 6, extending the selection because bit 7 of
        // 0x85 is set.
        switch (op % 21) {
        // Case 0 sends the piece through the key path as the key's text, while case 1 inserts the
        // same piece directly.
        case 0: key(piece, false, false, piece); break;
        case 1: editor.insert_text(piece); break;
        case 2: key("Enter"); break;
        case 3: key("Backspace"); break;
        case 4: key("Delete"); break;
        case 5: key("ArrowLeft", arg & 1); break;
        case 6: key("ArrowRight", arg & 1); break;
        case 7: key("b", false, true); break;
        case 8: key("i", false, true); break;
        case 9: key("u", false, true); break;
        case 10: key("a", false, true); break;
        // arg % 5 picks the kind and arg / 5 % 4 the level; for example arg 12 gives kind index 2,
        // level 2.
        case 11: editor.set_block_kind(static_cast<BlockKind>(arg % 5), static_cast<std::uint8_t>(arg / 5 % 4)); break;
        case 12: editor.insert_link(std::string("https://e.example/") + piece); break;
        case 13: editor.place_caret({std::size_t{arg} % 8, std::size_t{next()} % 12}, (arg & 0x80) != 0); break;
        case 14: editor.set_plain_text(std::string(piece) + "\n" + piece); break;
        // arg times 0x1111 spans 0 to 0x10EEEF, reaching NUL at arg 0 and the surrogate 0xDDDD at
        // arg 13.
        case 15: editor.insert_char(static_cast<char32_t>(arg) * 0x1111); break;
        case 16: editor.toggle_mark(static_cast<Mark>(arg % 3)); break;
        case 17: editor.select_all(); break;
        case 18: editor.insert_link(piece); break;
        case 19: editor.set_html(std::string_view(kHtml[arg % std::size(kHtml)])); break;
        default: key(" "); break;
        }
    }
}

}  // namespace mail::compose::checks
