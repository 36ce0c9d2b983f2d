/*
 * Parses translation messages into patterns and formats them with named arguments. add_resource
 * normalises line ends, runs Parser over the whole text, and either reports the first syntax error
 * with its line number or stores each message under its id, keeping a stored message whose source
 * text is unchanged. format splits a key into message id and optional attribute, and
 * FluentFormatter walks the pattern, substituting arguments, choosing select variants and
 * expanding references to other messages through this bundle or the resolver. Terms and functions
 * are refused when parsing; the pseudo flag passes literal text through pseudo_text and brackets
 * the result.
 */
#include "platform/i18n/fluent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base/utf8.h"

namespace mail::i18n {

namespace fluent_detail {

// Declared ahead because Expression holds a vector of variants and Variant holds a Pattern of
// elements that hold expressions.
struct Variant;

// The content of one placeable; kind decides which of the fields below are read.
struct Expression {
    enum class Kind { String, Number, Variable, Message, Select };
    Kind kind = Kind::String;
    std::string text;       // string value, number as written, variable name or message id
    std::string attribute;  // message references only
    double number = 0;      // number literals only
    std::vector<Variant> variants;  // select only; the selector is the variable named by `text`
    // Index in variants of the one marked '*'; the parser refuses a select without variants or
    // without exactly one default, so choose can always return it.
    std::size_t default_variant = 0;
};

// Either literal text or an expression, chosen by is_text; the other member stays empty.
struct Element {
    bool is_text = true;
    std::string text;
    Expression expression;
};

struct Pattern {
    std::vector<Element> elements;
};

// A numeric key is matched against a number argument by value; any other key is matched against
// the plural category of a number or the text of a string argument.
struct Variant {
    bool numeric_key = false;
    std::string key;  // identifier, or the number as written
    double number = 0;
    Pattern value;
};

// The parser refuses a message with neither value nor attributes, so at least one of them is
// present.
struct Message {
    std::string source;  // the entry's text, to tell a changed message from a repeated one
    std::optional<Pattern> value;
    std::map<std::string, Pattern, std::less<>> attributes;
};

}  // namespace fluent_detail

using namespace fluent_detail;

// ---------------------------------------------------------------------------------------------
// Arguments

double FluentArg::number() const {
    // Integers widen to double; a string argument reads as 0.
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value_)) return *d;
    return 0;
}

namespace {

// Whole values under 9e15 print as integers, so 3.0 gives "3"; other finite values print in fixed
// notation with the fewest digits that read back the same, so 2.5 gives "2.5", and the buffer
// holds the longest such form of any double.
std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-∞" : "∞";
    if (value == std::floor(value) && std::fabs(value) < 9e15)
        return std::to_string(static_cast<std::int64_t>(value));
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string FluentArg::to_text() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return std::to_string(*i);
    return number_text(std::get<double>(value_));
}

// A string argument has no category and gets an empty view.
std::string_view FluentArg::plural_category() const {
    // English: "one" for an integer 1 (sign ignored) shown without decimals, else "other".
    if (const auto* i = std::get_if<std::int64_t>(&value_)) return (*i == 1 || *i == -1) ? "one" : "other";
    // A double of 1.0 or -1.0 gives "one"; 1.5 or 0.0 gives "other".
    if (const auto* d = std::get_if<double>(&value_)) return std::fabs(*d) == 1.0 ? "one" : "other";
    return {};
}

// ---------------------------------------------------------------------------------------------
// Parser: one function per rule of the syntax, over the whole text with line feeds only.

namespace {

// Thrown by fail_at; at is a byte offset into the normalised text, turned into a line number by
// add_resource.
struct ParseError {
    std::size_t at;
    std::string message;
};

// Names start with an ASCII letter; later characters may also be digits, '_' or '-'.
bool is_id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_id_char(char c) { return is_id_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct ParsedEntry {
    std::string id;
    Message message;
};

// Recursive descent with one cursor i_ over s_: each rule method consumes its text and leaves i_
// just after it, and any error throws ParseError, so no partial result escapes.
class Parser {
public:
    explicit Parser(std::string_view source) : s_(source) {}

    // A line of only spaces is allowed between entries, but one with text after its indentation is
    // not; every message starts at the beginning of a line.
    std::vector<ParsedEntry> resource() {
        std::vector<ParsedEntry> entries;
        while (!eof()) {
            const char c = cur();
            if (c == '\n') {
                ++i_;
            } else if (c == ' ') {
                skip_blank_inline();
                if (!eof() && cur() != '\n') fail("indented text outside a message");
            } else if (c == '#') {
                comment();
            } else if (c == '-') {
                fail("terms are not supported");
            } else if (is_id_start(c)) {
                entries.push_back(message());
            } else {
                fail("expected a message name");
            }
        }
        return entries;
    }

private:
    bool eof() const { return i_ >= s_.size(); }
    // Past the end cur and at answer '\0', which matches no character the rules look for, so
    // lookahead needs no bounds checks.
    char cur() const { return eof() ? '\0' : s_[i_]; }
    char at(std::size_t pos) const { return pos < s_.size() ? s_[pos] : '\0'; }
    [[noreturn]] void fail(std::string message) const { fail_at(i_, std::move(message)); }
    // At the end of the text the fault is on the last line that has any.
    [[noreturn]] void fail_at(std::size_t pos, std::string message) const {
        if (pos >= s_.size()) {
            pos = s_.empty() ? 0 : s_.size() - 1;
            while (pos > 0 && (s_[pos] == '\n' || s_[pos] == ' ')) --pos;
        }
        throw ParseError{pos, std::move(message)};
    }

    // Counts only spaces; the count is the line's indentation width used by pattern.
    std::size_t skip_blank_inline() {
        const std::size_t start = i_;
        while (!eof() && cur() == ' ') ++i_;
        return i_ - start;
    }
    void skip_blank() {
        while (!eof() && (cur() == ' ' || cur() == '\n')) ++i_;
    }
    void expect(char c, const char* message) {
        if (cur() != c) fail(message);
        ++i_;
    }

    // Up to three '#', then a space or the line end; the rest of the line is ignored.
    void comment() {
        std::size_t hashes = 0;
        while (cur() == '#') {
            ++hashes;
            ++i_;
        }
        if (hashes > 3) fail("a comment starts with one, two or three '#'");
        if (!eof() && cur() != ' ' && cur() != '\n') fail("a comment needs a space after '#'");
        while (!eof() && cur() != '\n') ++i_;
    }

    std::string identifier() {
        if (!is_id_start(cur())) fail("expected a name");
        const std::size_t start = i_;
        while (!eof() && is_id_char(cur())) ++i_;
        return std::string(s_.substr(start, i_ - start));
    }

    // The source runs from the id to the end of the last attribute and is what add_resource
    // compares to tell a changed message from a repeated one.
    ParsedEntry message() {
        const std::size_t start = i_;
        ParsedEntry entry;
        entry.id = identifier();
        skip_blank_inline();
        expect('=', "expected \"=\" after the message name");
        skip_blank_inline();
        entry.message.value = maybe_pattern();
        attributes(entry.message);
        if (!entry.message.value && entry.message.attributes.empty()) fail("the message has no value");
        if (!eof() && cur() != '\n') fail("unexpected text after the message");
        entry.message.source = std::string(s_.substr(start, i_ - start));
        return entry;
    }

    // Looks past spaces and line feeds for '.'; when there is none, i_ goes back so that the
    // trailing blank lines are left to resource.
    void attributes(Message& message) {
        while (true) {
            const std::size_t before = i_;
            skip_blank();
            if (cur() != '.') {
                i_ = before;
                return;
            }
            ++i_;
            std::string name = identifier();
            skip_blank_inline();
            expect('=', "expected \"=\" after the attribute name");
            skip_blank_inline();
            std::optional<Pattern> value = maybe_pattern();
            if (!value) fail("the attribute has no value");
            // A repeated attribute name keeps the later value.
            message.attributes.insert_or_assign(std::move(name), std::move(*value));
        }
    }

    // From a line feed, skips lines holding only spaces; answers the start of the next line
    // with text (or the end) and how many line feeds were passed.
    std::pair<std::size_t, std::size_t> peek_blank_block(std::size_t pos) const {
        // From the '\n' in "x\n  \n  y", the first line holds only spaces, so the result is the
        // offset of the line holding y and 2 feeds.
        std::size_t feeds = 0;
        while (true) {
            ++feeds;
            ++pos;
            const std::size_t line_start = pos;
            while (at(pos) == ' ') ++pos;
            if (pos < s_.size() && s_[pos] == '\n') continue;
            return {line_start, feeds};
        }
    }

    // A line continues a value when it is indented and does not start a variant, the default
    // variant, an attribute or the closing brace; a placeable continues it even unindented.
    bool is_value_continuation(std::size_t line_start) const {
        // At the end of the text pos is not below the size, so nothing continues the value there.
        std::size_t pos = line_start;
        while (at(pos) == ' ') ++pos;
        const char c = at(pos);
        if (c == '{') return true;
        if (pos == line_start) return false;
        return pos < s_.size() && c != '\n' && c != '}' && c != '.' && c != '[' && c != '*';
    }

    // An inline value starts on the same line; otherwise a block value may start on a later
    // indented line. With neither, i_ stays at the line feed and the result is empty.
    std::optional<Pattern> maybe_pattern() {
        if (!eof() && cur() != '\n') return pattern(false);
        if (cur() == '\n') {
            const auto [line_start, feeds] = peek_blank_block(i_);
            if (is_value_continuation(line_start)) {
                i_ = line_start;
                return pattern(true);
            }
        }
        return std::nullopt;
    }

    // A piece of a pattern before dedent; an Indent holds the line feeds passed plus the spaces of
    // the new line, and indent is that space count.
    struct Raw {
        enum class Kind { Text, Indent, Placeable } kind;
        std::string text;
        std::size_t indent = 0;
        Expression expression;
    };

    // With block set, the first line's indentation counts toward the common indent; an inline
    // first line does not. The loop ends at a line feed whose following line does not continue the
    // value, or at the end.
    Pattern pattern(bool block) {
        std::vector<Raw> raw;
        std::size_t common = std::numeric_limits<std::size_t>::max();
        if (block) {
            const std::size_t indent = skip_blank_inline();
            raw.push_back({Raw::Kind::Indent, std::string(indent, ' '), indent, {}});
            common = indent;
        }
        while (!eof()) {
            const char c = cur();
            if (c == '\n') {
                const auto [line_start, feeds] = peek_blank_block(i_);
                if (!is_value_continuation(line_start)) break;
                i_ = line_start;
                const std::size_t indent = skip_blank_inline();
                common = std::min(common, indent);
                // Two feeds and an indent of 6 give "\n\n" and six spaces; dedent later cuts the
                // common indent from the end of that text.
                raw.push_back({Raw::Kind::Indent, std::string(feeds, '\n') + std::string(indent, ' '), indent, {}});
            } else if (c == '}') {
                fail("unbalanced closing brace");
            } else if (c == '{') {
                raw.push_back({Raw::Kind::Placeable, {}, 0, placeable()});
            } else {
                const std::size_t start = i_;
                while (!eof() && cur() != '{' && cur() != '}' && cur() != '\n') ++i_;
                raw.push_back({Raw::Kind::Text, std::string(s_.substr(start, i_ - start)), 0, {}});
            }
        }
        // common stays at its maximum only for a single inline line, where nothing is dedented.
        return dedent(std::move(raw), common == std::numeric_limits<std::size_t>::max() ? 0 : common);
    }

    // Removes the indentation common to all continuation lines and joins neighbouring texts;
    // trailing spaces and line feeds of the value are not part of it.
    static Pattern dedent(std::vector<Raw> raw, std::size_t common) {
        Pattern out;
        for (Raw& r : raw) {
            if (r.kind == Raw::Kind::Placeable) {
                Element e;
                e.is_text = false;
                e.expression = std::move(r.expression);
                out.elements.push_back(std::move(e));
                continue;
            }
            std::string text = std::move(r.text);
            // common is the minimum of all indents, so only spaces are cut: with lines indented 4
            // and 6, the second keeps 2 spaces, and a block's first Indent, having no line feeds,
            // becomes empty and is dropped.
            if (r.kind == Raw::Kind::Indent) text.resize(text.size() - std::min(common, r.indent));
            if (text.empty()) continue;
            if (!out.elements.empty() && out.elements.back().is_text) {
                out.elements.back().text += text;
            } else {
                Element e;
                e.text = std::move(text);
                out.elements.push_back(std::move(e));
            }
        }
        // Only a trailing text is trimmed; a pattern that ends in a placeable keeps everything.
        if (!out.elements.empty() && out.elements.back().is_text) {
            std::string& last = out.elements.back().text;
            while (!last.empty() && (last.back() == ' ' || last.back() == '\n')) last.pop_back();
            if (last.empty()) out.elements.pop_back();
        }
        return out;
    }

    // start marks the opening brace, where a select with no variants or no default is reported.
    Expression placeable() {
        const std::size_t start = i_;
        expect('{', "expected \"{\"");
        skip_blank();
        Expression expression = inline_expression();
        skip_blank();
        if (cur() == '-' && at(i_ + 1) == '>') {
            if (expression.kind != Expression::Kind::Variable) fail("a select expression must choose on a variable");
            i_ += 2;
            expression.kind = Expression::Kind::Select;
            skip_blank_inline();
            variants(expression, start);
            skip_blank();
            expect('}', "expected \"}\" to close the select expression");
            return expression;
        }
        expect('}', "expected \"}\" to close the placeable");
        return expression;
    }

    // Each round looks past blanks for '*' or '['; anything else ends the list and i_ goes back to
    // where the round began.
    void variants(Expression& select, std::size_t select_start) {
        bool has_default = false;
        while (true) {
            const std::size_t before = i_;
            skip_blank();
            const bool is_default = cur() == '*';
            if (!is_default && cur() != '[') {
                i_ = before;
                break;
            }
            // The skipped stretch must hold a line feed, so two variants on one line are refused.
            if (s_.substr(before, i_ - before).find('\n') == std::string_view::npos)
                fail("each variant starts on a line of its own");
            if (is_default) {
                if (has_default) fail("a select expression has only one default variant");
                has_default = true;
                select.default_variant = select.variants.size();
                ++i_;
            }
            Variant variant;
            expect('[', "expected \"[\" to start the variant key");
            skip_blank();
            // A key starting with a digit or '-' is read as a number, so [-1] and [0] are numeric
            // while [one] is a name.
            if (is_digit(cur()) || cur() == '-') {
                const Expression key = number_literal();
                variant.numeric_key = true;
                variant.key = key.text;
                variant.number = key.number;
            } else {
                variant.key = identifier();
            }
            skip_blank();
            expect(']', "expected \"]\" to end the variant key");
            skip_blank_inline();
            std::optional<Pattern> value = maybe_pattern();
            if (!value) fail("the variant has no value");
            variant.value = std::move(*value);
            select.variants.push_back(std::move(variant));
        }
        if (select.variants.empty()) fail_at(select_start, "a select expression needs variants");
        if (!has_default) fail_at(select_start, "a select expression needs a default variant marked with \"*\"");
    }

    // A '-' followed by a digit begins a negative number; any other '-' would begin a term, which
    // is refused. A '{' nests a placeable.
    Expression inline_expression() {
        const char c = cur();
        if (c == '"') return string_literal();
        if (is_digit(c) || (c == '-' && is_digit(at(i_ + 1)))) return number_literal();
        if (c == '-') fail("terms are not supported");
        if (c == '$') {
            ++i_;
            Expression e;
            e.kind = Expression::Kind::Variable;
            e.text = identifier();
            return e;
        }
        if (c == '{') return placeable();
        if (is_id_start(c)) {
            Expression e;
            e.kind = Expression::Kind::Message;
            e.text = identifier();
            // A name directly followed by '(' is a function call; a '.' directly after the name
            // takes an attribute.
            if (cur() == '(') fail("functions are not supported");
            if (cur() == '.') {
                ++i_;
                e.attribute = identifier();
            }
            return e;
        }
        if (eof() || c == '\n' || c == '}') fail("expected an expression in the placeable");
        fail("unknown syntax in the placeable");
    }

    Expression string_literal() {
        expect('"', "expected a string");
        Expression e;
        e.kind = Expression::Kind::String;
        while (true) {
            if (eof() || cur() == '\n') fail("unterminated string literal");
            const char c = cur();
            ++i_;
            if (c == '"') break;
            if (c != '\\') {
                e.text += c;
                continue;
            }
            const char escaped = cur();
            ++i_;
            if (escaped == '\\' || escaped == '"') {
                e.text += escaped;
            } else if (escaped == 'u' || escaped == 'U') {
                const std::size_t digits = escaped == 'u' ? 4 : 6;
                char32_t cp = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    const char h = cur();
                    int v = -1;
                    if (h >= '0' && h <= '9') v = h - '0';
                    else if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
                    if (v < 0) fail("a unicode escape needs hexadecimal digits");
                    cp = cp * 16 + static_cast<char32_t>(v);
                    ++i_;
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("the unicode escape is not a character");
                utf8::encode(cp, e.text);
            } else {
                fail("unknown escape sequence in a string");
            }
        }
        return e;
    }

    // An optional '-', digits, then an optional '.' with digits; there is no exponent. text keeps
    // the number as written, so "1.50" prints as "1.50" while number holds 1.5.
    Expression number_literal() {
        const std::size_t start = i_;
        if (cur() == '-') ++i_;
        if (!is_digit(cur())) fail("expected a number");
        while (is_digit(cur())) ++i_;
        if (cur() == '.') {
            ++i_;
            if (!is_digit(cur())) fail("expected digits after the decimal point");
            while (is_digit(cur())) ++i_;
        }
        Expression e;
        e.kind = Expression::Kind::Number;
        e.text = std::string(s_.substr(start, i_ - start));
        std::from_chars(e.text.data(), e.text.data() + e.text.size(), e.number);
        return e;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Drops the three-byte prefix when present, then turns each CR LF pair into a lone LF; a CR not
// followed by LF stays in the text.
std::string normalise_line_ends(std::string_view source) {
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    std::string out;
    out.reserve(source.size());
    for (std::size_t k = 0; k < source.size(); ++k) {
        if (source[k] == '\r' && k + 1 < source.size() && source[k + 1] == '\n') continue;
        out += source[k];
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bundle

FluentBundle::FluentBundle() = default;
FluentBundle::~FluentBundle() = default;
FluentBundle::FluentBundle(FluentBundle&&) noexcept = default;
FluentBundle& FluentBundle::operator=(FluentBundle&&) noexcept = default;

// Answers how many messages were added or changed. The whole resource is parsed before anything is
// stored, so on an error the bundle is untouched; adding the same resource twice answers 0 the
// second time.
Result<std::size_t> FluentBundle::add_resource(std::string_view source) {
    const std::string text = normalise_line_ends(source);
    std::vector<ParsedEntry> entries;
    try {
        entries = Parser(text).resource();
    } catch (const ParseError& error) {
        // The line is one more than the line feeds before the error offset.
        const std::size_t line = 1 + std::count(text.begin(), text.begin() + std::min(error.at, text.size()), '\n');
        return make_error("line " + std::to_string(line) + ": " + error.message);
    }
    std::size_t changed = 0;
    for (ParsedEntry& entry : entries) {
        auto it = messages_.find(entry.id);
        if (it != messages_.end() && it->second->source == entry.message.source) continue;
        ++changed;
        messages_.insert_or_assign(std::move(entry.id), std::make_shared<const Message>(std::move(entry.message)));
    }
    return changed;
}

const Message* FluentBundle::find(std::string_view id) const {
    const auto it = messages_.find(id);
    return it == messages_.end() ? nullptr : it->second.get();
}

namespace {

// An empty attribute asks for the message's value, which may be absent when the message has only
// attributes.
const Pattern* pattern_of(const Message* message, std::string_view attribute) {
    if (!message) return nullptr;
    if (attribute.empty()) return message->value ? &*message->value : nullptr;
    const auto it = message->attributes.find(attribute);
    return it == message->attributes.end() ? nullptr : &it->second;
}

// Splits at the first dot, so "a.b.c" gives id "a" and attribute "b.c", which no attribute name
// can equal because names hold no dot.
std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return {key, {}};
    return {key.substr(0, dot), key.substr(dot + 1)};
}

}  // namespace

bool FluentBundle::has(std::string_view key) const {
    const auto [id, attribute] = split_key(key);
    return pattern_of(find(id), attribute) != nullptr;
}

// State for one format call: the arguments, the references being expanded, and a budget for
// expansions.
struct FluentFormatter {
    const FluentArgs& args;
    bool pseudo;
    const FluentBundle::MessageResolver& resolver;
    const FluentBundle& home;
    // The messages being written, to show a circular reference instead of following it.
    std::vector<const Pattern*> active;
    // Bounds the work of messages that refer to others many times over.
    int references_left = 256;

    // Searches from the back, so when a name is given twice the later argument wins.
    const FluentArg* arg(std::string_view name) const {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }

    void write(const Pattern& pattern, std::string& out) {
        for (const Element& element : pattern.elements) {
            if (element.is_text) {
                // Only literal pattern text is pseudo-localised; arguments, string and number
                // literals are written unchanged.
                out += pseudo ? pseudo_text(element.text) : element.text;
            } else {
                write(element.expression, out);
            }
        }
    }

    void write(const Expression& e, std::string& out) {
        switch (e.kind) {
        case Expression::Kind::String:
        case Expression::Kind::Number:
            out += e.text;
            return;
        case Expression::Kind::Variable:
            if (const FluentArg* a = arg(e.text)) {
                out += a->to_text();
            } else {
                // A missing argument shows as {$name} in the output instead of failing the call.
                out += "{$" + e.text + "}";
            }
            return;
        case Expression::Kind::Message: {
            // A message this bundle holds is taken from it first; otherwise the resolver, if set,
            // may name another bundle or answer null.
            const FluentBundle* bundle = home.find(e.text) ? &home : (resolver ? resolver(e.text) : nullptr);
            const Pattern* pattern = bundle ? pattern_of(bundle->find(e.text), e.attribute) : nullptr;
            // references_left counts expansions across the whole call, not depth: once 256
            // references are expanded, every later one prints as {id} or {id.attribute}, as does a
            // reference back into a pattern being written.
            const bool circular = std::find(active.begin(), active.end(), pattern) != active.end();
            if (!pattern || circular || references_left <= 0) {
                out += "{" + e.text + (e.attribute.empty() ? "" : "." + e.attribute) + "}";
                return;
            }
            --references_left;
            active.push_back(pattern);
            write(*pattern, out);
            active.pop_back();
            return;
        }
        case Expression::Kind::Select:
            break;
        }
        // Only a select reaches this point.
        write(choose(e).value, out);
    }

    // An exact numeric key first, then the plural category, then the default.
    const Variant& choose(const Expression& select) const {
        // With an argument 0 and keys [0] and [one], the exact key [0] wins; with 1 and no [1]
        // key, [one] wins. A string argument must equal a key as written. A missing argument gets
        // the default.
        const FluentArg* a = arg(select.text);
        if (a && a->is_number()) {
            const double n = a->number();
            for (const Variant& v : select.variants)
                if (v.numeric_key && v.number == n) return v;
            const std::string_view category = a->plural_category();
            for (const Variant& v : select.variants)
                if (!v.numeric_key && v.key == category) return v;
        } else if (a) {
            const std::string text = a->to_text();
            for (const Variant& v : select.variants)
                if (v.key == text) return v;
        }
        return select.variants[select.default_variant];
    }
};

// Answers nullopt when the key names no message or attribute. active starts with the top pattern,
// so a message that refers to itself prints the reference instead of looping.
std::optional<std::string> FluentBundle::format(std::string_view key, const FluentArgs& args, bool pseudo,
                                                const MessageResolver& resolver) const {
    const auto [id, attribute] = split_key(key);
    const Pattern* pattern = pattern_of(find(id), attribute);
    if (!pattern) return std::nullopt;
    FluentFormatter formatter{args, pseudo, resolver, *this, {pattern}};
    std::string out;
    formatter.write(*pattern, out);
    return pseudo ? "[" + out + "]" : out;
}

// ---------------------------------------------------------------------------------------------
// Pseudo-locale

std::string pseudo_text(std::string_view text) {
    // One look-alike per ASCII letter, so that untranslated or concatenated texts stand out
    // while staying readable.
    static constexpr const char* upper[26] = {"Å", "Ɓ", "Ç", "Ď", "É", "Ƒ", "Ğ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", "Ṁ",
                                              "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Ü", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};
    static constexpr const char* lower[26] = {"ä", "ƀ", "ç", "ď", "é", "ƒ", "ğ", "ĥ", "î", "ĵ", "ķ", "ļ", "ɱ",
                                              "ñ", "ö", "þ", "ʠ", "ŕ", "š", "ţ", "ü", "ṽ", "ŵ", "ẋ", "ý", "ž"};
    std::string out;
    out.reserve(text.size() * 2);
    // Works byte by byte: bytes of multi-byte characters are never ASCII letters, so they pass
    // through unchanged, and each ASCII letter becomes its look-alike from the tables.
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += upper[c - 'A'];
        } else if (c >= 'a' && c <= 'z') {
            out += lower[c - 'a'];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace mail::i18n
