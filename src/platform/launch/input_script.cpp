/*
 * Parses a JSON-lines input script into InputSteps. Each non-blank line must be a strict JSON
 * object; read_step turns it into events to deliver, a wait, or a semantic action. The kind of
 * step is picked by the first of the keys key, text, click, move, wheel, wait_ms, wait_idle and
 * semantic that the object contains, in that order; other keys on the line are read only as
 * options of that kind. The first bad line ends the parse, with its 1-based line number in the
 * message.
 */
#include "platform/launch/input_script.h"

#include "platform/json/strict_json.h"

namespace mail::launch {

namespace {

// The value must be an array of exactly two numbers, converted to float: [10, 20] gives Point{10,
// 20}, while [10] or {"x":10} is refused with a message naming the key.
Result<ui::Point> read_point(const json::Json& value, const char* name) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
        return make_error(std::string("\"") + name + "\" wants [x, y]");
    return ui::Point{value[0].get<float>(), value[1].get<float>()};
}

// A missing "mods" key means no modifiers. "control" and "super" are aliases for ctrl and meta,
// and a repeated name just sets its flag again.
Result<ui::Modifiers> read_mods(const json::Json& object) {
    ui::Modifiers mods;
    if (!object.contains("mods")) return mods;
    const auto& list = object["mods"];
    if (!list.is_array()) return make_error("\"mods\" wants a list such as [\"shift\", \"ctrl\"]");
    for (const auto& m : list) {
        // A non-string entry becomes "" and so is reported as an unknown modifier, shown in its
        // JSON form.
        std::string name = m.is_string() ? m.get<std::string>() : "";
        if (name == "shift") mods.shift = true;
        else if (name == "ctrl" || name == "control") mods.ctrl = true;
        else if (name == "alt") mods.alt = true;
        else if (name == "meta" || name == "super") mods.meta = true;
        else return make_error("unknown modifier " + m.dump());
    }
    return mods;
}

Result<InputStep> read_step(const json::Json& o) {
    InputStep step;
    if (!o.is_object()) return make_error("each line must be a JSON object");
    if (o.contains("key")) {
        // The key name must be a non-empty string. Which names are meaningful is left to the
        // widgets that receive the event.
        if (!o["key"].is_string() || o["key"].get<std::string>().empty()) return make_error("\"key\" wants a key name");
        auto mods = read_mods(o);
        if (!mods) return mods.error();
        ui::KeyPress key;
        key.key = o["key"].get<std::string>();
        key.modifiers = *mods;
        // A printable key types itself unless a command modifier is held.
        if (key.key.size() == 1 && !mods->ctrl && !mods->alt && !mods->meta) key.text = key.key;
        // "Space" and " " both become the key " ", with the same text rule as for printable keys.
        // Examples: {"key":"a","mods":["shift"]} gives key "a" with text "a"; with ["ctrl"] it
        // gives no text; "Enter" gives no text, being longer than one character.
        if (key.key == "Space" || key.key == " ") {
            key.key = " ";
            if (!mods->ctrl && !mods->alt && !mods->meta) key.text = " ";
        }
        step.action = std::vector<ui::Event>{key};
    } else if (o.contains("text")) {
        if (!o["text"].is_string()) return make_error("\"text\" wants a string");
        // The string is committed as given; an empty string is allowed.
        step.action = std::vector<ui::Event>{ui::TextCommit{o["text"].get<std::string>()}};
    } else if (o.contains("click")) {
        auto p = read_point(o["click"], "click");
        if (!p) return p.error();
        auto mods = read_mods(o);
        if (!mods) return mods.error();
        ui::PointerButton button = ui::PointerButton::Left;
        if (o.contains("button")) {
            // A non-string "button" becomes "" and is refused, while an explicit "left" is
            // accepted.
            std::string b = o["button"].is_string() ? o["button"].get<std::string>() : "";
            if (b == "right") button = ui::PointerButton::Right;
            else if (b == "middle") button = ui::PointerButton::Middle;
            else if (b != "left") return make_error("\"button\" is left, right or middle");
        }
        // A click becomes three events at the same point, all with the same modifiers: a move (so
        // the target sees the pointer arrive), a press with a click count of 1, and a release.
        step.action = std::vector<ui::Event>{ui::PointerMove{*p, *mods}, ui::PointerPress{*p, button, *mods, 1},
                                             ui::PointerRelease{*p, button, *mods}};
    } else if (o.contains("move")) {
        auto p = read_point(o["move"], "move");
        if (!p) return p.error();
        // A move carries no modifiers; any "mods" on the line is ignored.
        step.action = std::vector<ui::Event>{ui::PointerMove{*p, {}}};
    } else if (o.contains("wheel")) {
        auto d = read_point(o["wheel"], "wheel");
        if (!d) return d.error();
        ui::Wheel wheel;
        // The pair is [dx, dy] in lines. The position keeps its default unless "at" gives one.
        wheel.delta = *d;
        wheel.unit = ui::WheelUnit::Lines;  // as a mouse wheel's notches
        if (o.contains("at")) {
            auto at = read_point(o["at"], "at");
            if (!at) return at.error();
            wheel.position = *at;
        }
        step.action = std::vector<ui::Event>{wheel};
    } else if (o.contains("wait_ms")) {
        // Must be a whole JSON number of at least 0: 250 is accepted, while 1.5 and -1 are
        // refused.
        if (!o["wait_ms"].is_number_integer() || o["wait_ms"].get<int>() < 0)
            return make_error("\"wait_ms\" wants a whole number of milliseconds");
        step.action = WaitMs{o["wait_ms"].get<int>()};
    } else if (o.contains("wait_idle")) {
        // Any non-negative number of seconds is accepted, fractions included, such as 0.5.
        if (!o["wait_idle"].is_number() || o["wait_idle"].get<double>() < 0)
            return make_error("\"wait_idle\" wants a number of seconds");
        step.action = WaitIdle{o["wait_idle"].get<double>()};
    } else if (o.contains("semantic")) {
        if (!o["semantic"].is_string()) return make_error("\"semantic\" wants an id");
        ui::SemanticAction action;
        action.id = o["semantic"].get<std::string>();
        // The kind defaults to "activate" when it is missing or is not a string.
        std::string kind = o.contains("kind") && o["kind"].is_string() ? o["kind"].get<std::string>() : "activate";
        if (kind == "activate") action.kind = ui::SemanticKind::Activate;
        else if (kind == "focus") action.kind = ui::SemanticKind::Focus;
        else if (kind == "expand") action.kind = ui::SemanticKind::Expand;
        else if (kind == "collapse") action.kind = ui::SemanticKind::Collapse;
        else if (kind == "set_value") action.kind = ui::SemanticKind::SetValue;
        else return make_error("unknown semantic kind \"" + kind + "\"");
        // Only set_value needs a "value"; a value given with any other kind is ignored.
        if (action.kind == ui::SemanticKind::SetValue) {
            if (!o.contains("value") || !o["value"].is_string()) return make_error("set_value wants a \"value\" string");
            action.value = o["value"].get<std::string>();
        }
        step.action = action;
    } else {
        return make_error("unknown input line (expected key, text, click, move, wheel, wait_ms, wait_idle or semantic)");
    }
    return step;
}

}  // namespace

Result<std::vector<InputStep>> parse_input_script(std::string_view text) {
    std::vector<InputStep> steps;
    int line_number = 0;
    std::size_t start = 0;
    // The `<=` lets a last line with no trailing newline be read. The breaks below end the loop
    // once the end of the text is reached.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++line_number;
        // start moves past the newline before the line is trimmed. Trailing '\r' is trimmed with
        // the blanks, so files with CRLF line endings parse as well.
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Blank lines are skipped but still counted, so error messages give the file's own line
        // numbers. For "a\n" the piece after the newline is empty and ends the loop; empty text
        // yields no steps.
        if (line.empty()) {
            if (end == text.size()) break;
            continue;
        }
        // JSON errors and step errors both get the prefix "input line N: ".
        auto parsed = json::parse_strict(line);
        if (!parsed) return make_error("input line " + std::to_string(line_number) + ": " + parsed.error_text());
        auto step = read_step(*parsed);
        if (!step) return make_error("input line " + std::to_string(line_number) + ": " + step.error_text());
        // Each step keeps its line number so that later failures, such as an unanswered semantic
        // action, can point back into the script.
        step->line = line_number;
        steps.push_back(std::move(*step));
        if (end == text.size()) break;
    }
    return steps;
}

}  // namespace mail::launch
