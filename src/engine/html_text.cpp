/*
 * Turns an HTML body into plain text for reading. html_to_text repairs the UTF-8, caps tag nesting
 * with a text pass before parsing, and parses with Gumbo. It then walks the tree with an explicit
 * stack, where each element's kind decides the breaks, quote depth, list markers and indent it
 * asks of the Renderer on entry and exit. The Renderer holds breaks, spaces and markers back until
 * real text follows, so empty elements add nothing; finish then trims trailing blanks and merges
 * empty lines.
 */
#include "engine/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/utf8.h"

namespace mail::engine {
namespace {

// Deeper quotes and lists are drawn at this depth, so hostile nesting cannot make every line
// carry a prefix as long as the input.
constexpr int kMaxShownDepth = 8;

// The five HTML whitespace characters; a vertical tab is not one of them.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// How an element shapes the text: Skip drops it with its children, Break and Paragraph ask for one
// or two line ends, LineBreak is <br>, Cell separates by a space, and Inline adds nothing.
enum class Kind { Inline, Skip, Break, Paragraph, ListItem, List, Quote, Pre, Cell, LineBreak };

Kind kind_of(const GumboElement& element) {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return Kind::Skip;  // svg, math
    switch (element.tag) {
        case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_CANVAS: case GUMBO_TAG_SELECT:
        case GUMBO_TAG_DATALIST: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOEMBED: case GUMBO_TAG_MAP:
        case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_BASE: case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
            return Kind::Skip;
        case GUMBO_TAG_BR:
            return Kind::LineBreak;
        case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
        case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HR: case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DL:
            return Kind::Paragraph;
        case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
            return Kind::Pre;
        case GUMBO_TAG_BLOCKQUOTE:
            return Kind::Quote;
        case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR:
            return Kind::List;
        case GUMBO_TAG_LI:
            return Kind::ListItem;
        case GUMBO_TAG_TD: case GUMBO_TAG_TH:
            return Kind::Cell;
        case GUMBO_TAG_DIV: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_SECTION: case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_MAIN:
        case GUMBO_TAG_TR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_FORM: case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_CENTER: case GUMBO_TAG_OPTION:
        case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML: case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_MULTICOL:
            return Kind::Break;
        default:
            return Kind::Inline;
    }
}

// The number of an ordered list's first item. Leading HTML spaces and one minus sign are allowed,
// and anything not starting with a digit gives 1. Each digit step is clamped at 1,000,000,000, so
// " 7" gives 7, "-3" gives -3, "x" or a lone "-" gives 1, and twelve nines give 1000000000. Text
// after the digits is ignored.
int list_start(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_OL) return 1;
    const GumboAttribute* start = gumbo_get_attribute(&element.attributes, "start");
    if (!start) return 1;
    // Digits only, and small: a marker is a few characters, never a huge number.
    long value = 0;
    bool negative = false;
    const char* p = start->value;
    while (is_html_space(*p)) ++p;
    if (*p == '-') negative = true, ++p;
    if (*p < '0' || *p > '9') return 1;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min<long>(value * 10 + (*p - '0'), 1'000'000'000L);
    return static_cast<int>(negative ? -value : value);
}

class Renderer {
public:
    // Outside preformatted text, whitespace collapses into one held space, which is dropped at a
    // line start. In preformatted text each byte is kept except CR, and LF ends the line at once.
    void text(std::string_view run, bool preformatted) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            char c = run[i];
            // U+00A0 (no-break space) reads as a plain space in text; it does not collapse.
            if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < run.size() &&
                static_cast<unsigned char>(run[i + 1]) == 0xA0) {
                put_char(' ');
                ++i;
                continue;
            }
            if (preformatted) {
                if (c == '\r') continue;
                if (c == '\n') {
                    // begin_content runs first, so held breaks, the quote prefix and the indent
                    // come before the line end. An empty line in a quoted pre reads "> ", and
                    // finish trims it to ">".
                    begin_content();
                    out_ += '\n';
                    at_line_start_ = true;
                    continue;
                }
                put_char(c);
                continue;
            }
            if (is_html_space(c)) {
                if (!at_line_start_) pending_space_ = true;
                continue;
            }
            put_char(c);
        }
    }

    void request_break(int lines) {
        // Taking the larger of the held and the asked breaks keeps a paragraph after a div at one
        // blank line, not two. The shallowest quote depth since the last content is kept for the
        // blank lines in between.
        pending_breaks_ = std::max(pending_breaks_, lines);
        break_quote_depth_ = std::min(break_quote_depth_, quote_depth);
        pending_space_ = false;
    }
    void line_break() {
        // Each <br> adds one line end, but at most two are held, so a run of <br> leaves at most
        // one empty line.
        pending_breaks_ = std::min(pending_breaks_ + 1, 2);
        break_quote_depth_ = std::min(break_quote_depth_, quote_depth);
        pending_space_ = false;
    }
    void word_gap() {
        // Keeps table cells apart by a space, never at the start of a line.
        if (!at_line_start_) pending_space_ = true;
    }
    void set_marker(std::string marker) { marker_ = std::move(marker); }

    int quote_depth = 0;
    int list_depth = 0;

    std::string finish() {
        // Lines end without trailing blanks, and runs of empty lines (a quote's bare "> " counts
        // as empty) shrink to one.
        std::string result;
        result.reserve(out_.size());
        std::string_view pending_blank;
        bool have_blank = false;
        bool any = false;
        std::size_t start = 0;
        // The <= reads the text after the last line end too; when out_ ends in a line end, that
        // last line is empty and dropped.
        while (start <= out_.size()) {
            std::size_t end = out_.find('\n', start);
            if (end == std::string::npos) end = out_.size();
            std::string_view line(out_.data() + start, end - start);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
            // A line made only of '>' and spaces counts as blank. Blanks are held, and only the
            // latest is written, only between two lines with content, so leading and trailing
            // blanks vanish. Example: lines "a", ">", "", "b" give "a", "", "b".
            if (line.find_first_not_of("> ") == std::string_view::npos) {
                pending_blank = line;
                have_blank = true;
            } else {
                if (any) {
                    result += '\n';
                    if (have_blank) result.append(pending_blank).append("\n");
                }
                result.append(line);
                any = true;
                have_blank = false;
            }
            start = end + 1;
        }
        return result;
    }

private:
    // Breaks and the line prefix wait until real content follows, so empty blocks add nothing.
    void begin_content() {
        // Held breaks are written only now that content follows; at the very start of the output
        // they are dropped.
        if (pending_breaks_ > 0) {
            if (!out_.empty()) {
                // A blank line between two quote levels belongs to the outer one.
                for (int i = 0; i < pending_breaks_; ++i) {
                    out_ += '\n';
                    // Lines in between take the prefix of the shallowest depth since the last
                    // content; the last new line gets the current depth's prefix below. Entering a
                    // quote from depth-1 text gives a blank line of "> ", then the quoted line
                    // starts "> > ".
                    if (i + 1 < pending_breaks_) out_.append(quote_prefix(break_quote_depth_));
                }
                at_line_start_ = true;
            }
            pending_breaks_ = 0;
            pending_space_ = false;
        }
        // Reset to the current depth, so the next run of breaks takes its minimum from here.
        break_quote_depth_ = quote_depth;
        if (at_line_start_) {
            out_.append(quote_prefix(quote_depth));
            // A list at depth 1 adds no indent, and each deeper level adds two spaces, counted up
            // to depth 8: depth 3 gives four spaces. Outside lists the count is -1 and the loop
            // adds nothing.
            int indent = std::min(list_depth, kMaxShownDepth) - 1;
            for (int i = 0; i < indent; ++i) out_.append("  ");
            at_line_start_ = false;
            pending_space_ = false;
        }
        // The marker goes out once, right after the prefix of the item's first content.
        if (!marker_.empty()) {
            out_.append(marker_);
            marker_.clear();
            pending_space_ = false;
        }
    }

    void put_char(char c) {
        begin_content();
        // A held space goes out only between content on the same line; begin_content clears it at
        // a line start.
        if (pending_space_) {
            out_ += ' ';
            pending_space_ = false;
        }
        out_ += c;
    }

    static std::string quote_prefix(int depth) {
        std::string prefix;
        for (int i = 0; i < std::min(depth, kMaxShownDepth); ++i) prefix.append("> ");
        return prefix;
    }

    std::string out_;
    std::string marker_;
    int pending_breaks_ = 0;
    int break_quote_depth_ = 0;
    bool pending_space_ = false;
    bool at_line_start_ = true;
};

// One entry per open list: whether it numbers its items, and the number the next item takes.
struct ListState {
    bool ordered = false;
    int next = 1;
};

// One open node in the walk: the child to visit next, and the kind used to undo the node's effects
// on the way out.
struct Frame {
    const GumboNode* node;
    std::size_t next_child = 0;
    Kind kind = Kind::Inline;
};

// Walks depth first with its own stack instead of recursion, so deep nesting costs heap, not call
// stack. On entry each element requests its breaks and raises depths; when its children are done,
// the matching case below lowers them again.
void render(const GumboNode* root, Renderer& out) {
    std::vector<Frame> stack;
    std::vector<ListState> lists;
    int pre_depth = 0;
    // The root counts as a Break, so leaving it only asks for one more line end, which no content
    // follows.
    stack.push_back({root, 0, Kind::Break});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = frame.node;
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
        else if (node->type == GUMBO_NODE_ELEMENT) children = &node->v.element.children;

        if (children && frame.next_child < children->length) {
            auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
            switch (child->type) {
                case GUMBO_NODE_TEXT: case GUMBO_NODE_WHITESPACE: case GUMBO_NODE_CDATA:
                    // The text is copied into the renderer, so the Gumbo tree can be freed before
                    // finish.
                    out.text(child->v.text.text, pre_depth > 0);
                    continue;
                case GUMBO_NODE_ELEMENT: break;
                default: continue;  // comments, templates
            }
            const GumboElement& element = child->v.element;
            Kind kind = kind_of(element);
            switch (kind) {
                // Neither Skip nor LineBreak is pushed, so their children are never visited.
                case Kind::Skip: continue;
                case Kind::LineBreak: out.line_break(); continue;
                case Kind::Break: out.request_break(1); break;
                case Kind::Paragraph: out.request_break(2); break;
                case Kind::Pre: out.request_break(2); ++pre_depth; break;
                case Kind::Quote: out.request_break(2); ++out.quote_depth; break;
                case Kind::List:
                    // A top-level list is set off by a blank line; a nested one only starts a new
                    // line.
                    out.request_break(out.list_depth == 0 ? 2 : 1);
                    ++out.list_depth;
                    lists.push_back({element.tag == GUMBO_TAG_OL, list_start(element)});
                    break;
                case Kind::ListItem:
                    out.request_break(1);
                    // An item in an unordered list, or outside any list, gets a bullet. <ol
                    // start="3"> with two items gives "3. " then "4. ".
                    if (!lists.empty() && lists.back().ordered) out.set_marker(std::to_string(lists.back().next++) + ". ");
                    else out.set_marker("• ");
                    break;
                case Kind::Cell: out.word_gap(); break;
                case Kind::Inline: break;
            }
            stack.push_back({child, 0, kind});
            continue;
        }

        // Leaving the node undoes what entering it did, for the same kind.
        switch (frame.kind) {
            case Kind::Break: out.request_break(1); break;
            case Kind::Paragraph: out.request_break(2); break;
            case Kind::Pre: out.request_break(2); --pre_depth; break;
            case Kind::Quote: out.request_break(2); --out.quote_depth; break;
            case Kind::List:
                --out.list_depth;
                lists.pop_back();
                out.request_break(out.list_depth == 0 ? 2 : 1);
                break;
            // The marker is cleared, so an item with no text does not pass its marker on to the
            // next content.
            case Kind::ListItem: out.request_break(1); out.set_marker({}); break;
            case Kind::Cell: out.word_gap(); break;
            default: break;
        }
        stack.pop_back();
    }
}

// The HTML parser checks scopes by walking its stack of open elements, so its time grows with
// input size times nesting depth. Browsers stop nesting at a few hundred levels; this pass does
// the same before parsing: start tags past the cap are dropped, together with their end tags.
// Tags that close themselves (p, li, td, …), void tags and raw text are not counted.
constexpr int kMaxTagDepth = 256;

bool is_tag_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool uncounted_tag(std::string_view name) {
    return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                         "source", "track", "wbr", "keygen", "p", "li", "dt", "dd", "td", "th", "tr", "option",
                         "optgroup", "rb", "rt", "rp", "rtc", "thead", "tbody", "tfoot", "colgroup", "caption",
                         "html", "head", "body", "frame", "image", "basefont", "bgsound", "menuitem"});
}

bool raw_text_tag(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Copies `html` with start tags past depth 256 removed. Text between tags, and comments, pass
// through as they are. `dropped` counts, per name, the removed start tags whose end tags still
// have to be removed.
std::string limit_nesting(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::unordered_map<std::string, int> dropped;  // end tags still to drop, by tag name
    int depth = 0;
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) lt = html.size();
        out.append(html.substr(i, lt - i));
        i = lt;
        if (i >= html.size()) break;
        if (html.compare(i, 4, "<!--") == 0) {
            std::size_t close = html.find("-->", i + 4);
            // An unclosed comment runs to the end of the input and is copied whole.
            std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t name_start = i + (closing ? 2 : 1);
        std::size_t name_end = name_start;
        while (name_end < html.size() && is_tag_name_char(html[name_end])) ++name_end;
        // A '<' not followed by a tag name, or followed by a digit, is plain text: it is copied
        // and scanning resumes after it.
        if (name_end == name_start || (html[name_start] >= '0' && html[name_start] <= '9')) {
            out += '<';
            ++i;
            continue;
        }
        std::size_t gt = html.find('>', name_end);
        // A tag with no '>' runs to the end of the input.
        std::size_t tag_end = gt == std::string_view::npos ? html.size() : gt + 1;
        std::string name(html.substr(name_start, name_end - name_start));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Written as <x/>; the '/' must come after the name, so a bare <x> is not self-closing.
        bool self_closing = gt != std::string_view::npos && gt > name_end && html[gt - 1] == '/';
        bool keep = true;
        if (closing) {
            auto it = dropped.find(name);
            // An end tag matching a dropped start tag is dropped too, one for one, before anything
            // else is checked.
            if (it != dropped.end() && it->second > 0) {
                --it->second;
                keep = false;
            } else if (!uncounted_tag(name) && !raw_text_tag(name) && depth > 0) {
                --depth;
            }
        } else if (raw_text_tag(name)) {
            // Copied through its end tag so markup-like text inside is not counted.
            std::string end_tag = "</" + name;
            std::size_t at = tag_end;
            std::size_t close = std::string_view::npos;
            while (at < html.size()) {
                std::size_t found = html.find("</", at);
                if (found == std::string_view::npos) break;
                if (found + end_tag.size() <= html.size() &&
                    std::equal(end_tag.begin(), end_tag.end(), html.begin() + static_cast<std::ptrdiff_t>(found),
                               [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
                    close = found;
                    break;
                }
                at = found + 2;
            }
            // tag_end stops at the start of the matching end tag (compared without ASCII case), so
            // the next turn reads that end tag as a closing one. With no end tag, the rest of the
            // input is copied.
            tag_end = close == std::string_view::npos ? html.size() : close;
        } else if (!self_closing && !uncounted_tag(name)) {
            // At 256 open tags a further start tag is dropped, with its attributes up to its '>'.
            // At depth 256, <div> adds one to dropped["div"], and the next </div> is dropped with
            // it.
            if (depth >= kMaxTagDepth) {
                ++dropped[name];
                keep = false;
            } else {
                ++depth;
            }
        }
        if (keep) out.append(html.substr(i, tag_end - i));
        i = tag_end;
    }
    return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
    // Repairing first gives both the nesting pass and the parser valid UTF-8.
    std::string input = limit_nesting(utf8::repair(html));
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the error list is never read; keeping it costs memory
    GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
    // A parse that returns nothing yields empty text.
    if (!output) return {};
    Renderer renderer;
    render(output->document, renderer);
    gumbo_destroy_output(&options, output);
    return renderer.finish();
}

}  // namespace mail::engine
