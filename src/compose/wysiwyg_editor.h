#pragma once
// The composer's rich-text body: a list of blocks of styled characters, the editing operations
// and keys over it, and its two written forms (an HTML fragment and plain text).
//
// Edits stay local: every operation touches the caret's block (and its neighbours when blocks
// split or join), never the whole document. Each block carries a stamp that changes whenever
// its content or kind changes and never otherwise, so a view can keep one laid-out paragraph per
// stamp and lay out again only the blocks whose stamp it has not seen. The plain-text form is
// kept until the next change, so reading it repeatedly (the accessible value) costs nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/event.h"

namespace mail::compose {

enum class BlockKind : std::uint8_t { Paragraph = 0, Heading = 1, Bulleted = 2, Numbered = 3, Quote = 4 };

enum class Mark : std::uint8_t { Bold, Italic, Underline };

struct StyledChar {
    std::optional<std::uint32_t> link;  // index into the block's links
    char32_t ch = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const StyledChar&, const StyledChar&) = default;
};

struct EditorBlock {
    std::vector<StyledChar> chars;  // one per Unicode scalar value
    std::vector<std::string> links;
    BlockKind kind = BlockKind::Paragraph;
    std::uint8_t level = 0;  // heading level; 1 and 2 come from the toolbar, others show as 3
    std::uint64_t stamp = 0;  // new whenever the block changes; a key for cached layouts
};

// A place in the document: block index and character (not byte) offset within the block.
struct TextPosition {
    std::size_t block = 0;
    std::size_t offset = 0;
    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

struct Marks {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const Marks&, const Marks&) = default;
};

// Consecutive characters of one block with the same marks and link, as byte offsets into the
// block's UTF-8 text: what a view shapes and what the HTML form wraps.
struct TextRun {
    std::size_t start = 0;
    std::size_t end = 0;
    Marks marks;
    std::optional<std::uint32_t> link;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

class WysiwygEditor {
public:
    // One empty paragraph, caret at its start, no selection, typing marks off, not focused.
    WysiwygEditor();

    const std::vector<EditorBlock>& blocks() const { return blocks_; }
    TextPosition caret() const { return caret_; }
    std::optional<TextPosition> anchor() const { return anchor_; }
    Marks typing_marks() const { return typing_; }
    bool focused() const { return focused_; }
    void set_focused(bool focused) { focused_ = focused; }

    bool has_selection() const { return anchor_ && *anchor_ != caret_; }
    // The selection ordered, start first; nothing when there is none.
    std::optional<std::pair<TextPosition, TextPosition>> selection() const;
    // One empty paragraph and nothing else.
    bool is_empty() const;

    // Replaces the document: one block per line, "> " lines as quotes, the rest paragraphs.
    void set_plain_text(std::string_view text);
    // Replaces the document from an HTML fragment of the form html() writes, so a saved draft
    // opens with its formatting: the block and list elements, b/strong, i/em, u and a href are
    // read, other elements are skipped with their text kept, and no input can make the
    // document unsound. Caret at the end, anchor cleared.
    void set_html(std::string_view html);
    const std::string& plain_text() const;
    std::string html() const;

    void insert_char(char32_t c);
    // Inserts typed or pasted text: line feeds split blocks as Enter does, other control
    // characters are dropped.
    void insert_text(std::string_view text);
    void toggle_mark(Mark mark);
    void set_block_kind(BlockKind kind, std::uint8_t level);
    void insert_link(std::string_view url);
    Marks active_marks() const;
    std::pair<BlockKind, std::uint8_t> current_block() const;

    // One step left or right, across block ends; `extend` keeps or starts the selection.
    void move_caret(bool right, bool extend);
    // Puts the caret at a position a view hit, clamped to the document (a click).
    void place_caret(TextPosition at, bool extend);
    void select_all();
    // The selected text in the plain-text form's line structure, without list prefixes.
    std::string selected_text() const;

    // Backspace, Delete and Enter as the keys do them.
    void delete_backward();
    void delete_forward();
    void split_block();

    // Whether the key was consumed. Only while focused.
    bool handle_key(const ui::KeyPress& key);

    // The block's text as UTF-8, and conversions between character and byte offsets in it.
    std::string block_text(std::size_t block) const;
    std::size_t byte_offset(std::size_t block, std::size_t char_offset) const;
    std::size_t char_offset(std::size_t block, std::size_t byte_offset) const;
    std::vector<TextRun> runs(std::size_t block) const;
    // The number shown before a Numbered block (1 for the first of a run), 0 for other kinds.
    std::size_t list_number(std::size_t block) const;

    // Counts changes of the document, caret and marks; a view compares it to know it is stale.
    std::uint64_t revision() const { return revision_; }
    bool needs_layout() const { return needs_layout_; }
    void layout_taken() { needs_layout_ = false; }

private:
    static EditorBlock make_block(BlockKind kind, std::uint8_t level);
    void touch(EditorBlock& block);
    void changed();
    void delete_selection();
    void join_with_next(std::size_t block);
    void insert_at_caret(char32_t c);
    void clamp(TextPosition& at) const;

    std::vector<EditorBlock> blocks_;
    TextPosition caret_;
    std::optional<TextPosition> anchor_;
    Marks typing_;
    bool focused_ = false;
    bool needs_layout_ = true;
    std::uint64_t revision_ = 0;
    mutable std::optional<std::string> plain_cache_;
};

// The element a block is written as: "p", "h1", "h2", "h3", "blockquote", or "li" for a list item
// (html() wraps runs of items in "ul" or "ol").
std::string_view block_tag(const EditorBlock& block);

}  // namespace mail::compose
