/*
 * Holds the rich-text body as blocks. Each block has a kind and level, styled code points whose
 * link field indexes the block's own list of targets, and a stamp; the constructor and both
 * loaders leave at least one block. Caret and anchor are (block, character) positions. Edits that
 * change a block's characters or links pass it to touch(), which compacts links, restamps it and
 * drops the plain-text cache, then call changed() for the revision and layout flag. set_plain_text
 * and set_html replace the document, plain_text and html write it out, and byte_offset and
 * char_offset map character positions to the UTF-8 offsets used by runs and the selection helpers.
 */
#include "compose/wysiwyg_editor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "core/text_case.h"
#include "platform/base/utf8.h"
#include "platform/ui/text.h"

namespace mail::compose {
namespace {

// Stamps are unique across editors, so a view's cache survives the composer replacing its
// editor with a new one.
std::uint64_t fresh_stamp() {
    // Relaxed ordering is enough because only uniqueness of the returned values matters, not their
    // order relative to other memory.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Covers C0 (which includes '\n' and '\t'), DEL and C1 as code points, so each caller that keeps
// tabs or handles newlines exempts them itself.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Rejects UTF-16 surrogates and anything past U+10FFFF, the values that cannot be encoded as UTF-8
// scalars.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

bool is_list(BlockKind kind) { return kind == BlockKind::Bulleted || kind == BlockKind::Numbered; }

// The UTF-8 length of one code point, for example 1 for 'a', 2 for U+00E9 and 3 for U+20AC.
// byte_offset, char_offset and runs all add these up.
std::size_t encoded_length(char32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

bool has_mark(const StyledChar& c, Mark mark) {
    switch (mark) {
    case Mark::Bold: return c.bold;
    case Mark::Italic: return c.italic;
    case Mark::Underline: return c.underline;
    }
    return false;
}

void set_mark(StyledChar& c, Mark mark, bool on) {
    switch (mark) {
    case Mark::Bold: c.bold = on; break;
    case Mark::Italic: c.italic = on; break;
    case Mark::Underline: c.underline = on; break;
    }
}

// Returns a reference into the pending typing marks so toggle_mark can flip one in place;
// Underline reaches the return after the switch.
bool& typing_mark(Marks& marks, Mark mark) {
    switch (mark) {
    case Mark::Bold: return marks.bold;
    case Mark::Italic: return marks.italic;
    case Mark::Underline: break;
    }
    return marks.underline;
}

// A double quote is escaped only inside an attribute value, since html() always writes attributes
// in double quotes; single quotes are left as they are.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (in_attribute) out += "&quot;";
            else out += c;
            break;
        default: out += c;
        }
    }
}

// Appends `from`'s characters from `first` on to `into`, with the link targets they use.
void append_block(EditorBlock& into, const EditorBlock& from, std::size_t first = 0) {
    // `moved` maps each of `from`'s link indexes to its new index in `into`, so a target is copied
    // once and only if a copied character uses it. For example, if only link 1 of ["a","b"] is
    // used after `first`, `into` gains just "b". `first` must not exceed from.chars.size(),
    // because the reserve subtracts it.
    std::vector<std::optional<std::uint32_t>> moved(from.links.size());
    into.chars.reserve(into.chars.size() + (from.chars.size() - first));
    for (std::size_t i = first; i < from.chars.size(); ++i) {
        StyledChar c = from.chars[i];
        if (c.link) {
            auto& index = moved[*c.link];
            if (!index) {
                index = static_cast<std::uint32_t>(into.links.size());
                into.links.push_back(from.links[*c.link]);
            }
            c.link = index;
        }
        into.chars.push_back(c);
    }
}

// Keeps only the link targets some character uses, so splitting and joining lines again and
// again cannot pile up copies of them.
void compact_links(EditorBlock& block) {
    // Renumbers targets in order of first use. For example, links ["x","y","z"] with characters
    // using 2 then 0 become ["z","x"], and those characters become 0 and 1.
    if (block.links.empty()) return;
    std::vector<std::optional<std::uint32_t>> kept_at(block.links.size());
    std::vector<std::string> kept;
    for (StyledChar& c : block.chars) {
        if (!c.link) continue;
        auto& index = kept_at[*c.link];
        if (!index) {
            index = static_cast<std::uint32_t>(kept.size());
            kept.push_back(std::move(block.links[*c.link]));
        }
        c.link = index;
    }
    block.links = std::move(kept);
}

}  // namespace

// Any heading level other than 1 or 2 writes "h3". Both list kinds are "li", and html() chooses
// the surrounding ul or ol.
std::string_view block_tag(const EditorBlock& block) {
    switch (block.kind) {
    case BlockKind::Heading: return block.level == 1 ? "h1" : block.level == 2 ? "h2" : "h3";
    case BlockKind::Quote: return "blockquote";
    case BlockKind::Bulleted: return "li";
    case BlockKind::Numbered: return "li";
    case BlockKind::Paragraph: break;
    }
    return "p";
}

// Starting with one empty paragraph sets up the at-least-one-block rule that clamp, is_empty and
// the caret code rely on.
WysiwygEditor::WysiwygEditor() { blocks_.push_back(make_block(BlockKind::Paragraph, 0)); }

EditorBlock WysiwygEditor::make_block(BlockKind kind, std::uint8_t level) {
    EditorBlock block;
    block.kind = kind;
    block.level = level;
    block.stamp = fresh_stamp();
    return block;
}

// The new stamp tells views that cache per block that this block changed. Dropping plain_cache_
// makes the next plain_text() rebuild.
void WysiwygEditor::touch(EditorBlock& block) {
    compact_links(block);
    block.stamp = fresh_stamp();
    plain_cache_.reset();
}

// Kept apart from touch() because caret and selection changes alter no block but still need a
// redraw.
void WysiwygEditor::changed() {
    ++revision_;
    needs_layout_ = true;
}

// blocks_.size() - 1 is safe only because the document never has zero blocks.
void WysiwygEditor::clamp(TextPosition& at) const {
    at.block = std::min(at.block, blocks_.size() - 1);
    at.offset = std::min(at.offset, blocks_[at.block].chars.size());
}

// The smaller of anchor and caret comes first, so callers read the pair as start then end
// whichever way the selection was made.
std::optional<std::pair<TextPosition, TextPosition>> WysiwygEditor::selection() const {
    if (!has_selection()) return std::nullopt;
    return std::minmax(*anchor_, caret_);
}

bool WysiwygEditor::is_empty() const { return blocks_.size() == 1 && blocks_[0].chars.empty(); }

// Each '\n' starts a new paragraph. A line beginning "> " becomes a quote with the prefix removed.
// Empty text gives one empty paragraph, and a trailing newline gives an empty last block. For
// example, "a\n> b" gives the paragraph "a" and the quote "b". The "• " and "N. " markers that
// plain_text writes are not recognised, so they come back as paragraph text.
void WysiwygEditor::set_plain_text(std::string_view text) {
    std::vector<EditorBlock> blocks;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        EditorBlock block = make_block(BlockKind::Paragraph, 0);
        if (line.starts_with("> ")) {
            block.kind = BlockKind::Quote;
            line.remove_prefix(2);
        }
        block.chars.reserve(line.size());
        for (std::size_t at = 0; at < line.size();) {
            char32_t c = utf8::next(line, at);
            // Carriage returns of CRLF text and other control characters cannot be typed and
            // have no place inside a block; a tab is kept.
            if (is_control(c) && c != '\t') continue;
            block.chars.push_back(StyledChar{std::nullopt, c});
        }
        blocks.push_back(std::move(block));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The blocks are replaced wholesale rather than touched, since make_block already gave each
    // one a fresh stamp; the cache is still dropped below.
    blocks_ = std::move(blocks);
    caret_ = {blocks_.size() - 1, blocks_.back().chars.size()};
    anchor_.reset();
    plain_cache_.reset();
    changed();
}

namespace {

// Decodes the character references html() writes and the common others; anything else after
// "&" is kept as text.
void append_decoded(std::string_view text, std::string& out) {
    // A reference needs its ';' within ten characters of the '&'. Otherwise, or when the name is
    // unknown or invalid, only the '&' is copied and scanning resumes at the next character, so
    // the rest shows literally. For example, "&#65;" and "&#x41;" both give 'A'.
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        const std::size_t end = text.find(';', at);
        if (end == std::string_view::npos || end - at > 10) {
            out += text[at++];
            continue;
        }
        const std::string_view name = text.substr(at + 1, end - at - 1);
        char32_t c = 0;
        if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "quot") c = '"';
        else if (name == "apos") c = '\'';
        else if (name == "nbsp") c = 0xA0;
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            std::uint32_t value = 0;
            bool valid = name.size() > (hex ? 2u : 1u);
            for (char d : name.substr(hex ? 2 : 1)) {
                int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                            : hex && std::isxdigit(static_cast<unsigned char>(d))
                                ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                                : -1;
                // Stopping once value exceeds U+10FFFF, before multiplying again, keeps the
                // arithmetic within 32 bits. A last digit can still push it past the limit, and
                // is_scalar rejects that below.
                if (digit < 0 || value > 0x10FFFF) {
                    valid = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            c = valid ? static_cast<char32_t>(value) : 0;
        }
        // A zero value covers both a failed parse and "&#0;", which therefore stays as text, as do
        // surrogate references.
        if (c == 0 || !is_scalar(c)) {
            out += text[at++];
            continue;
        }
        utf8::encode(c, out);
        at = end + 1;
    }
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The href attribute of an "a" start tag's inside, decoded; nothing when it has none.
std::optional<std::string> href_of(std::string_view inside) {
    // "href" is found in a lowercase copy so it matches in any case. The value is then cut from
    // the original, which works because lower_ascii keeps the length. A match must start the text
    // or follow white space, so "data-href" is skipped. Only the first valid href counts.
    const std::string lower = lower_ascii(inside);
    for (std::size_t at = lower.find("href"); at != std::string::npos; at = lower.find("href", at + 4)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(lower[at - 1]))) continue;
        std::size_t i = at + 4;
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        if (i >= inside.size() || inside[i] != '=') continue;
        ++i;
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        std::string_view value;
        // A quoted value runs to the matching quote, or to the end if there is none. An unquoted
        // one runs to the next white space.
        if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
            const std::size_t close = inside.find(inside[i], i + 1);
            value = inside.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        } else {
            std::size_t end = i;
            while (end < inside.size() && !std::isspace(static_cast<unsigned char>(inside[end]))) ++end;
            value = inside.substr(i, end - i);
        }
        std::string decoded;
        append_decoded(value, decoded);
        return decoded;
    }
    return std::nullopt;
}

}  // namespace

// A tolerant tag scanner rather than a full parser. Block tags open blocks. Bold, italic and
// underline are nesting depths, and links are a stack. Text is added to the newest block with the
// marks and innermost link in force when it appears. For example,
// "<ul><li>a</li><li><b>b</b></li></ul>" gives two bulleted blocks, the second bold.
void WysiwygEditor::set_html(std::string_view html) {
    std::vector<EditorBlock> blocks;
    bool in_block = false;
    std::vector<BlockKind> lists;
    int bold = 0, italic = 0, underline = 0;
    std::vector<std::optional<std::string>> links;  // open "a" elements; nothing for one without href
    std::optional<std::uint32_t> link_index;         // the innermost link's index in the current block

    // Link indexes are per block, so a new block must not reuse the previous block's index.
    auto start_block = [&](BlockKind kind, std::uint8_t level) {
        blocks.push_back(make_block(kind, level));
        in_block = true;
        link_index.reset();
    };
    auto current_link = [&]() -> std::optional<std::string> {
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            if (*it) return *it;
        }
        return std::nullopt;
    };
    // Control characters except tab are dropped after decoding, so a source line break inside a
    // block joins the words: "<p>a\nb</p>" gives "ab". Text outside any block opens one of the
    // innermost list's kind, or a paragraph.
    auto add_text = [&](std::string_view raw) {
        std::string text;
        append_decoded(raw, text);
        if (!in_block) {
            // Layout white space between elements is not text.
            bool blank = true;
            for (char c : text) blank = blank && std::isspace(static_cast<unsigned char>(c));
            if (blank) return;
            start_block(lists.empty() ? BlockKind::Paragraph : lists.back(), 0);
        }
        EditorBlock& block = blocks.back();
        const std::optional<std::string> url = current_link();
        // One target entry is made per link element per block and reused for later pieces. In "<a
        // href=x>one <b>two</b></a>" both pieces share one entry, because only "a" tags and new
        // blocks reset link_index.
        if (url && !link_index) {
            block.links.push_back(*url);
            link_index = static_cast<std::uint32_t>(block.links.size() - 1);
        }
        for (std::size_t at = 0; at < text.size();) {
            const char32_t c = utf8::next(text, at);
            if (is_control(c) && c != '\t') continue;
            block.chars.push_back(StyledChar{url ? link_index : std::nullopt, c, bold > 0, italic > 0, underline > 0});
        }
    };

    std::size_t at = 0;
    while (at < html.size()) {
        // Text before the next '<' is added first. When no '<' remains, the rest is text and
        // scanning ends.
        const std::size_t lt = html.find('<', at);
        if (lt != at) {
            add_text(html.substr(at, lt == std::string_view::npos ? std::string_view::npos : lt - at));
            if (lt == std::string_view::npos) break;
        }
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) {
            add_text(html.substr(lt));  // a "<" that opens no tag is text
            break;
        }
        at = gt + 1;
        std::string_view inside = html.substr(lt + 1, gt - lt - 1);
        // The name is the leading letters and digits after an optional '/'. Attributes follow in
        // `inside` from name_end on.
        const bool closing = inside.starts_with('/');
        if (closing) inside.remove_prefix(1);
        std::size_t name_end = 0;
        while (name_end < inside.size() && std::isalnum(static_cast<unsigned char>(inside[name_end]))) ++name_end;
        const std::string name = lower_ascii(inside.substr(0, name_end));
        // Comments, declarations ("<!", "<?") and nameless closing tags are dropped. Other
        // nameless brackets, such as "< b>", are kept as literal text.
        if (name.empty()) {
            if (!closing && !inside.starts_with('!') && !inside.starts_with('?')) {
                add_text(html.substr(lt, gt + 1 - lt));
            }
            continue;
        }

        // h3 to h6 all become level 3. An "li" takes the innermost open list's kind, or bulleted
        // when no list is open.
        std::optional<std::pair<BlockKind, std::uint8_t>> block_kind;
        if (name == "p" || name == "div") block_kind = std::pair{BlockKind::Paragraph, std::uint8_t{0}};
        else if (name == "h1") block_kind = std::pair{BlockKind::Heading, std::uint8_t{1}};
        else if (name == "h2") block_kind = std::pair{BlockKind::Heading, std::uint8_t{2}};
        else if (name.size() == 2 && name[0] == 'h' && name[1] >= '3' && name[1] <= '6')
            block_kind = std::pair{BlockKind::Heading, std::uint8_t{3}};
        else if (name == "blockquote") block_kind = std::pair{BlockKind::Quote, std::uint8_t{0}};
        else if (name == "li")
            block_kind = std::pair{lists.empty() ? BlockKind::Bulleted : lists.back(), std::uint8_t{0}};

        // A closing block tag only ends the block, so loose text after it opens a new one. An
        // opening tag starts a new block even inside an open one.
        if (block_kind) {
            in_block = false;
            if (!closing) start_block(block_kind->first, block_kind->second);
        } else if (name == "ul" || name == "ol") {
            // List tags also end the current block. A closing tag with no open list is ignored.
            in_block = false;
            if (!closing) lists.push_back(name == "ul" ? BlockKind::Bulleted : BlockKind::Numbered);
            else if (!lists.empty()) lists.pop_back();
        } else if (name == "br") {
            // A line break continues as a new block of the same kind and level; outside a block it
            // is ignored.
            if (in_block) {
                const BlockKind kind = blocks.back().kind;
                const std::uint8_t level = blocks.back().level;
                start_block(kind, level);
            }
        } else if (name == "b" || name == "strong") {
            // Counting depth keeps "<b><b>x</b>y</b>" bold through "y". Clamping at zero stops
            // stray closing tags from cancelling later opening ones.
            bold = std::max(0, bold + (closing ? -1 : 1));
        } else if (name == "i" || name == "em") {
            italic = std::max(0, italic + (closing ? -1 : 1));
        } else if (name == "u") {
            underline = std::max(0, underline + (closing ? -1 : 1));
        } else if (name == "a") {
            // An "a" without an href is pushed as nothing, so text inside it falls back to the
            // nearest enclosing link that has one.
            if (!closing) links.push_back(href_of(inside.substr(name_end)));
            else if (!links.empty()) links.pop_back();
            // Each link element is a link of its own, as html() writes one per run.
            link_index.reset();
        }
    }
    // Keeps at least one block even when the input holds no text.
    if (blocks.empty()) blocks.push_back(make_block(BlockKind::Paragraph, 0));
    // Drops target entries that no character ended up using, such as one made for a piece of text
    // holding only control characters.
    for (EditorBlock& block : blocks) compact_links(block);
    blocks_ = std::move(blocks);
    caret_ = {blocks_.size() - 1, blocks_.back().chars.size()};
    anchor_.reset();
    plain_cache_.reset();
    changed();
}

// The result is cached until the next touch() or load. Blocks are joined with '\n' with no
// trailing newline. Headings get no marker, and links show only as their text.
const std::string& WysiwygEditor::plain_text() const {
    if (plain_cache_) return *plain_cache_;
    std::string out;
    std::size_t number = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const EditorBlock& block = blocks_[b];
        if (b > 0) out += '\n';
        // The number counts consecutive numbered blocks and any other block resets it. Numbered,
        // Numbered, Paragraph, Numbered gives "1. ", "2. ", none, "1. ", matching list_number.
        number = block.kind == BlockKind::Numbered ? number + 1 : 0;
        switch (block.kind) {
        case BlockKind::Bulleted: out += "\u2022 "; break;
        case BlockKind::Numbered: out += std::to_string(number) + ". "; break;
        case BlockKind::Quote: out += "> "; break;
        default: break;
        }
        for (const StyledChar& c : block.chars) utf8::encode(c.ch, out);
    }
    plain_cache_ = std::move(out);
    return *plain_cache_;
}

// Each block is wrapped in its tag, and runs are nested b, then i, then u, with any link
// outermost. An empty document writes "<p></p>", which set_html reads back as one empty paragraph.
std::string WysiwygEditor::html() const {
    std::string out;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const EditorBlock& block = blocks_[b];
        const bool list = is_list(block.kind);
        const std::string_view tag = block_tag(block);
        // Consecutive list blocks of one kind share a wrapper. Bulleted, Bulleted, Numbered gives
        // "<ul><li>…</li><li>…</li></ul><ol><li>…</li></ol>".
        if (list && (b == 0 || blocks_[b - 1].kind != block.kind)) {
            out += block.kind == BlockKind::Bulleted ? "<ul>" : "<ol>";
        }
        out += '<';
        out += tag;
        out += '>';
        const std::string text = block_text(b);
        for (const TextRun& run : runs(b)) {
            std::string piece;
            append_escaped(piece, std::string_view(text).substr(run.start, run.end - run.start), false);
            if (run.marks.bold) piece = "<b>" + piece + "</b>";
            if (run.marks.italic) piece = "<i>" + piece + "</i>";
            if (run.marks.underline) piece = "<u>" + piece + "</u>";
            // A run whose link index has no matching target is written without an anchor.
            if (run.link && *run.link < block.links.size()) {
                std::string anchor = "<a href=\"";
                append_escaped(anchor, block.links[*run.link], true);
                anchor += "\">";
                piece = anchor + piece + "</a>";
            }
            out += piece;
        }
        out += "</";
        out += tag;
        out += '>';
        if (list && (b + 1 == blocks_.size() || blocks_[b + 1].kind != block.kind)) {
            out += block.kind == BlockKind::Bulleted ? "</ul>" : "</ol>";
        }
    }
    return out;
}

// Typed characters take the pending marks but never a link, so typing next to a link does not
// extend it. This does not call changed(); callers do that once.
void WysiwygEditor::insert_at_caret(char32_t c) {
    EditorBlock& block = blocks_[caret_.block];
    block.chars.insert(block.chars.begin() + static_cast<std::ptrdiff_t>(caret_.offset),
                       StyledChar{std::nullopt, c, typing_.bold, typing_.italic, typing_.underline});
    ++caret_.offset;
    touch(block);
}

void WysiwygEditor::insert_char(char32_t c) {
    if (c == '\n') {
        split_block();
        return;
    }
    // A newline is the one control character accepted, handled above as a block split. The
    // selection is replaced only after the character passes.
    if (!is_scalar(c) || (is_control(c) && c != '\t')) return;
    delete_selection();
    insert_at_caret(c);
    changed();
}

// Every '\r' is skipped, so "\r\n" splits once. Each character goes through insert_char, so a
// selection is replaced by the first one and the rest follow it.
void WysiwygEditor::insert_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = utf8::next(text, at);
        if (c == '\r') continue;  // CRLF pastes split once
        insert_char(c);
    }
}

// With no selection, the pending mark for the next typed text is flipped. With a selection, the
// mark is removed only when every selected character has it; otherwise all get it. For example,
// "ab" with only 'a' bold becomes all bold.
void WysiwygEditor::toggle_mark(Mark mark) {
    auto range = selection();
    if (!range) {
        typing_mark(typing_, mark) = !typing_mark(typing_, mark);
        changed();
        return;
    }
    const auto [start, end] = *range;
    bool any = false;
    bool all = true;
    for (std::size_t b = start.block; b <= end.block; ++b) {
        const auto& chars = blocks_[b].chars;
        std::size_t from = b == start.block ? start.offset : 0;
        std::size_t to = b == end.block ? end.offset : chars.size();
        for (std::size_t i = from; i < to; ++i) {
            any = true;
            all = all && has_mark(chars[i], mark);
        }
    }
    // A range holding no characters, such as one from a block's end to the next block's start,
    // changes nothing and bumps no revision.
    if (!any) return;
    for (std::size_t b = start.block; b <= end.block; ++b) {
        auto& chars = blocks_[b].chars;
        std::size_t from = b == start.block ? start.offset : 0;
        std::size_t to = b == end.block ? end.offset : chars.size();
        if (from == to) continue;
        for (std::size_t i = from; i < to; ++i) set_mark(chars[i], mark, !all);
        touch(blocks_[b]);
    }
    changed();
}

// Applies to the caret's block, or to every block the selection reaches. When all of them already
// have this kind and level, they become paragraphs instead, so the same toolbar action toggles.
void WysiwygEditor::set_block_kind(BlockKind kind, std::uint8_t level) {
    std::size_t first = caret_.block, last = caret_.block;
    if (auto range = selection()) {
        first = range->first.block;
        last = range->second.block;
    }
    bool all_same = true;
    for (std::size_t b = first; b <= last; ++b) {
        all_same = all_same && blocks_[b].kind == kind && blocks_[b].level == level;
    }
    for (std::size_t b = first; b <= last; ++b) {
        blocks_[b].kind = all_same ? BlockKind::Paragraph : kind;
        blocks_[b].level = level;
        touch(blocks_[b]);
    }
    changed();
}

// Without a selection, the cleaned address is inserted at the caret and selected, then linked.
// Each block in the range gets its own copy of the target, and its characters are underlined.
// Targets they no longer use are dropped by touch().
void WysiwygEditor::insert_link(std::string_view url_text) {
    // A pasted address may carry a line break or other control characters; a link target and
    // the text inserted for it never hold them.
    std::string url;
    std::string_view trimmed = trim_white_space(url_text);
    for (std::size_t at = 0; at < trimmed.size();) {
        char32_t c = utf8::next(trimmed, at);
        if (!is_control(c)) utf8::encode(c, url);
    }
    if (url.empty()) return;
    if (!has_selection()) {
        delete_selection();
        TextPosition start = caret_;
        for (std::size_t at = 0; at < url.size();) insert_at_caret(utf8::next(url, at));
        anchor_ = start;
    }
    const auto [start, end] = *selection();
    for (std::size_t b = start.block; b <= end.block; ++b) {
        EditorBlock& block = blocks_[b];
        std::size_t from = b == start.block ? start.offset : 0;
        std::size_t to = b == end.block ? end.offset : block.chars.size();
        if (from == to) continue;
        block.links.push_back(url);
        const auto index = static_cast<std::uint32_t>(block.links.size() - 1);
        for (std::size_t i = from; i < to; ++i) {
            block.chars[i].link = index;
            block.chars[i].underline = true;
        }
        touch(block);
    }
    changed();
}

// Gives the toolbar's state. Without a selection it is the pending marks. With one, a mark shows
// only when every selected character has it, and a range holding no characters shows none.
Marks WysiwygEditor::active_marks() const {
    auto range = selection();
    if (!range) return typing_;
    const auto [start, end] = *range;
    Marks all{true, true, true};
    bool any = false;
    for (std::size_t b = start.block; b <= end.block; ++b) {
        const auto& chars = blocks_[b].chars;
        std::size_t from = b == start.block ? start.offset : 0;
        std::size_t to = b == end.block ? end.offset : chars.size();
        for (std::size_t i = from; i < to; ++i) {
            any = true;
            all.bold = all.bold && chars[i].bold;
            all.italic = all.italic && chars[i].italic;
            all.underline = all.underline && chars[i].underline;
        }
    }
    return any ? all : Marks{};
}

std::pair<BlockKind, std::uint8_t> WysiwygEditor::current_block() const {
    const EditorBlock& block = blocks_[caret_.block];
    return {block.kind, block.level};
}

// Shift extends from an existing anchor or sets one at the caret; a plain move clears it. The step
// comes from ui::text_selection's boundary helpers on the block's UTF-8 text, converted back to a
// character offset. At a block's edge the caret crosses to the neighbouring block, and at the
// document's ends it stays put.
void WysiwygEditor::move_caret(bool right, bool extend) {
    if (extend) {
        if (!anchor_) anchor_ = caret_;
    } else {
        anchor_.reset();
    }
    const EditorBlock& block = blocks_[caret_.block];
    if (right) {
        if (caret_.offset < block.chars.size()) {
            const std::string text = block_text(caret_.block);
            caret_.offset = char_offset(caret_.block,
                                        ui::text_selection::next_char_boundary(text, byte_offset(caret_.block, caret_.offset)));
        } else if (caret_.block + 1 < blocks_.size()) {
            caret_ = {caret_.block + 1, 0};
        }
    } else {
        if (caret_.offset > 0) {
            const std::string text = block_text(caret_.block);
            caret_.offset = char_offset(caret_.block,
                                        ui::text_selection::prev_char_boundary(text, byte_offset(caret_.block, caret_.offset)));
        } else if (caret_.block > 0) {
            --caret_.block;
            caret_.offset = blocks_[caret_.block].chars.size();
        }
    }
    // Any caret move clears the pending marks, so they apply only at the spot where they were set.
    typing_ = {};
    changed();
}

// Also gives the editor focus, which handle_key requires. The position is clamped into the
// document first, so an out-of-range click lands at the nearest end.
void WysiwygEditor::place_caret(TextPosition at, bool extend) {
    focused_ = true;
    clamp(at);
    if (extend) {
        if (!anchor_) anchor_ = caret_;
    } else {
        anchor_.reset();
    }
    caret_ = at;
    typing_ = {};
    changed();
}

// Leaves the pending marks as they are, unlike the caret moves.
void WysiwygEditor::select_all() {
    anchor_ = TextPosition{0, 0};
    caret_ = {blocks_.size() - 1, blocks_.back().chars.size()};
    changed();
}

// Block boundaries become '\n'. No list or quote markers are added, unlike plain_text.
std::string WysiwygEditor::selected_text() const {
    std::string out;
    auto range = selection();
    if (!range) return out;
    const auto [start, end] = *range;
    for (std::size_t b = start.block; b <= end.block; ++b) {
        if (b > start.block) out += '\n';
        const auto& chars = blocks_[b].chars;
        std::size_t from = b == start.block ? start.offset : 0;
        std::size_t to = b == end.block ? end.offset : chars.size();
        for (std::size_t i = from; i < to; ++i) utf8::encode(chars[i].ch, out);
    }
    return out;
}

// Always clears the anchor, even when nothing is selected, and does not call changed(). Across
// blocks, the start block keeps its head and gains the end block's tail with its link targets, and
// the blocks from the one after the start through the end are erased. The merged block keeps the
// start block's kind.
void WysiwygEditor::delete_selection() {
    auto range = selection();
    anchor_.reset();
    if (!range) return;
    const auto [start, end] = *range;
    EditorBlock& first = blocks_[start.block];
    if (start.block == end.block) {
        first.chars.erase(first.chars.begin() + static_cast<std::ptrdiff_t>(start.offset),
                          first.chars.begin() + static_cast<std::ptrdiff_t>(end.offset));
    } else {
        first.chars.resize(start.offset);
        append_block(first, blocks_[end.block], end.offset);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(start.block + 1),
                      blocks_.begin() + static_cast<std::ptrdiff_t>(end.block + 1));
    }
    touch(blocks_[start.block]);
    caret_ = start;
}

// Requires a following block. The joined block keeps the first block's kind and level.
void WysiwygEditor::join_with_next(std::size_t block) {
    append_block(blocks_[block], blocks_[block + 1]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block + 1));
    touch(blocks_[block]);
}

// At the start of a block, the block joins the previous one and the caret goes to the previous
// block's old end. At the start of the document nothing changes and no revision is bumped.
void WysiwygEditor::delete_backward() {
    if (has_selection()) {
        delete_selection();
    } else if (caret_.offset > 0) {
        EditorBlock& block = blocks_[caret_.block];
        const std::string text = block_text(caret_.block);
        std::size_t from = char_offset(caret_.block,
                                       ui::text_selection::prev_char_boundary(text, byte_offset(caret_.block, caret_.offset)));
        block.chars.erase(block.chars.begin() + static_cast<std::ptrdiff_t>(from),
                          block.chars.begin() + static_cast<std::ptrdiff_t>(caret_.offset));
        caret_.offset = from;
        touch(block);
    } else if (caret_.block > 0) {
        const std::size_t previous = caret_.block - 1;
        caret_ = {previous, blocks_[previous].chars.size()};
        join_with_next(previous);
    } else {
        anchor_.reset();
        return;
    }
    anchor_.reset();
    changed();
}

// The pending marks are saved around move_caret because it clears them. At the document's end the
// caret cannot move, so nothing is deleted.
void WysiwygEditor::delete_forward() {
    if (!has_selection()) {
        // One step to the right, taken as a selection: the next character, or the line break
        // before the next block.
        const TextPosition at = caret_;
        const Marks marks = typing_;
        move_caret(true, false);
        typing_ = marks;
        if (caret_ == at) return;
        anchor_ = at;
    }
    delete_selection();
    changed();
}

// Enter on an empty list item ends the list there instead of adding another item. A list item
// continues the list with the text after the caret, such as "a|b" becoming the bullets "a" and
// "b". Other blocks continue as a paragraph, so Enter at the end of a heading leaves the heading.
// An empty heading or quote also takes this path, gaining a paragraph below.
void WysiwygEditor::split_block() {
    delete_selection();
    EditorBlock& block = blocks_[caret_.block];
    if (is_list(block.kind) && block.chars.empty()) {
        block.kind = BlockKind::Paragraph;
        touch(block);
        changed();
        return;
    }
    const bool list = is_list(block.kind);
    if (!list && caret_.offset == 0 && !block.chars.empty()) {
        // At the start of a heading or quote the line keeps its kind and an empty paragraph
        // opens above it, rather than the text leaving the heading or the quote.
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(caret_.block), make_block(BlockKind::Paragraph, 0));
        caret_ = {caret_.block + 1, 0};
        typing_ = {};
        // No existing block is touched in this branch, so the cache is dropped here directly.
        plain_cache_.reset();
        changed();
        return;
    }
    EditorBlock next = list ? make_block(block.kind, block.level) : make_block(BlockKind::Paragraph, 0);
    if (caret_.offset < block.chars.size()) {
        append_block(next, block, caret_.offset);
        block.chars.resize(caret_.offset);
    }
    touch(block);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(caret_.block + 1), std::move(next));
    caret_ = {caret_.block + 1, 0};
    typing_ = {};
    changed();
}

// Answers whether the key was consumed, and is ignored without focus. Named keys are handled
// first. Other text is inserted unless it holds a control character, in which case it is left to
// the caller.
bool WysiwygEditor::handle_key(const ui::KeyPress& key) {
    if (!focused_) return false;
    const std::string& k = key.key;
    std::size_t first_char_end = 0;
    if (!k.empty()) utf8::next(k, first_char_end);
    // A character key is one whose name is exactly one code point, so names such as "Enter" never
    // match the shortcuts below.
    const bool character_key = !k.empty() && first_char_end == k.size();
    if (character_key && key.modifiers.command() && !key.modifiers.alt) {
        std::string lower = k;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "b") toggle_mark(Mark::Bold);
        else if (lower == "i") toggle_mark(Mark::Italic);
        else if (lower == "u") toggle_mark(Mark::Underline);
        else if (lower == "a") select_all();
        // A shortcut held with the primary modifier is never typed into the text.
        else return false;
        return true;
    }
    if (k == "Enter") {
        split_block();
        return true;
    }
    if (k == " ") {
        insert_char(' ');
        return true;
    }
    if (k == "ArrowLeft" || k == "ArrowRight") {
        move_caret(k == "ArrowRight", key.modifiers.shift);
        return true;
    }
    if (k == "Backspace") {
        delete_backward();
        return true;
    }
    if (k == "Delete") {
        delete_forward();
        return true;
    }
    if (key.text.empty()) return false;
    for (std::size_t at = 0; at < key.text.size();) {
        if (is_control(utf8::next(key.text, at))) return false;
    }
    insert_text(key.text);
    return true;
}

std::string WysiwygEditor::block_text(std::size_t block) const {
    std::string out;
    const auto& chars = blocks_[block].chars;
    out.reserve(chars.size());
    for (const StyledChar& c : chars) utf8::encode(c.ch, out);
    return out;
}

// Sums the UTF-8 lengths of the first char_offset characters, capped at the block's end. For the
// block "é€a", offset 2 gives 2 + 3 = 5 bytes.
std::size_t WysiwygEditor::byte_offset(std::size_t block, std::size_t char_offset) const {
    const auto& chars = blocks_[block].chars;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < char_offset && i < chars.size(); ++i) bytes += encoded_length(chars[i].ch);
    return bytes;
}

// The inverse of byte_offset. A byte offset inside a character rounds up: in "é€a", byte 5 gives
// 2, and byte 3 also gives 2.
std::size_t WysiwygEditor::char_offset(std::size_t block, std::size_t byte_offset) const {
    const auto& chars = blocks_[block].chars;
    std::size_t bytes = 0;
    std::size_t i = 0;
    while (i < chars.size() && bytes < byte_offset) bytes += encoded_length(chars[i++].ch);
    return i;
}

// Merges neighbouring characters with equal marks and link index into byte ranges of block_text.
// "ab" with only 'a' bold gives [0,1) bold and [1,2) plain.
std::vector<TextRun> WysiwygEditor::runs(std::size_t block) const {
    std::vector<TextRun> out;
    std::size_t bytes = 0;
    for (const StyledChar& c : blocks_[block].chars) {
        const Marks marks{c.bold, c.italic, c.underline};
        const std::size_t length = encoded_length(c.ch);
        if (out.empty() || out.back().marks != marks || out.back().link != c.link) {
            out.push_back(TextRun{bytes, bytes + length, marks, c.link});
        } else {
            out.back().end += length;
        }
        bytes += length;
    }
    return out;
}

// The 1-based position within the run of consecutive numbered blocks ending here, or 0 for other
// kinds. For Paragraph, Numbered, Numbered, block 2 gives 2.
std::size_t WysiwygEditor::list_number(std::size_t block) const {
    if (blocks_[block].kind != BlockKind::Numbered) return 0;
    std::size_t n = 1;
    while (block > 0 && blocks_[block - 1].kind == BlockKind::Numbered) {
        --block;
        ++n;
    }
    return n;
}

}  // namespace mail::compose
