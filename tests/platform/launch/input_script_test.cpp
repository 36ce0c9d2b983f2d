/*
 * Checks parse_input_script, which turns text holding one JSON object per line into steps. A step
 * is a list of UI events (a key press, typed text, a click or a wheel turn), a timed or idle wait,
 * or a semantic action. Each step records the source line it came from, and blank lines still
 * count toward that number. Errors start with "input line N:" so the bad line can be found.
 */
#include "platform/launch/input_script.h"

#include <gtest/gtest.h>

namespace mail::launch {
namespace {

TEST(InputScript, TurnsLinesIntoEventsWaitsAndSemanticActions) {
    auto steps = parse_input_script(
        "{\"key\":\"ArrowDown\",\"mods\":[\"shift\"]}\n"
        "\n"
        "{\"key\":\"a\",\"mods\":[\"ctrl\"]}\n"
        "{\"key\":\"x\"}\n"
        "{\"text\":\"héllo\"}\r\n"
        "{\"click\":[10,20]}\n"
        "{\"wheel\":[0,3]}\n"
        "{\"wait_ms\":100}\n"
        "{\"wait_idle\":5}\n"
        "{\"semantic\":\"mail.bulk:toggle\"}\n"
        "{\"semantic\":\"search\",\"kind\":\"set_value\",\"value\":\"spatial\"}");
    ASSERT_TRUE(steps.ok()) << steps.error_text();
    // Eleven lines, one of them blank, give ten steps, because the blank line yields no step.
    ASSERT_EQ(steps->size(), 10u);

    // events(i) unwraps a step that holds a list of UI events. Steps 6 to 9 hold other
    // alternatives and are read with std::get directly.
    auto events = [&](std::size_t i) { return std::get<std::vector<ui::Event>>((*steps)[i].action); };
    auto down = std::get<ui::KeyPress>(events(0)[0]);
    EXPECT_EQ(down.key, "ArrowDown");
    EXPECT_TRUE(down.modifiers.shift);
    EXPECT_EQ(down.text, "");
    EXPECT_EQ((*steps)[1].line, 3);  // the blank line still counts
    EXPECT_EQ(std::get<ui::KeyPress>(events(1)[0]).text, "");   // a command chord types nothing
    EXPECT_EQ(std::get<ui::KeyPress>(events(2)[0]).text, "x");
    // The CRLF ending of this line is taken as a line end, and the non-ASCII text arrives
    // unchanged.
    EXPECT_EQ(std::get<ui::TextCommit>(events(3)[0]).text, "héllo");
    auto click = events(4);
    // A click expands to three events, with a press in the middle and a release at the given
    // point. The first event is not checked here.
    ASSERT_EQ(click.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ui::PointerPress>(click[1]));
    EXPECT_EQ(std::get<ui::PointerRelease>(click[2]).position, (ui::Point{10, 20}));
    const auto wheel = std::get<ui::Wheel>(events(5)[0]);
    EXPECT_EQ(wheel.delta, (ui::Point{0, 3}));
    EXPECT_EQ(wheel.unit, ui::WheelUnit::Lines) << "wheel steps are notches, as the command line says";
    EXPECT_EQ(std::get<WaitMs>((*steps)[6].action).milliseconds, 100);
    // wait_idle gives seconds as a double, while wait_ms gives whole milliseconds.
    EXPECT_DOUBLE_EQ(std::get<WaitIdle>((*steps)[7].action).seconds, 5);
    auto toggle = std::get<ui::SemanticAction>((*steps)[8].action);
    EXPECT_EQ(toggle.id, "mail.bulk:toggle");
    // A semantic line without a kind field is read as Activate.
    EXPECT_EQ(toggle.kind, ui::SemanticKind::Activate);
    auto set = std::get<ui::SemanticAction>((*steps)[9].action);
    EXPECT_EQ(set.kind, ui::SemanticKind::SetValue);
    EXPECT_EQ(set.value, "spatial");
}

TEST(InputScript, ABadLineIsNamedByItsNumber) {
    struct Case {
        const char* text;
        const char* expected_prefix;
    };
    const Case cases[] = {
        {"{\"key\":\"a\"}\n{\"key\":", "input line 2: invalid JSON"},
        {"{\"jump\":1}", "input line 1: unknown input line"},
        {"{\"click\":[1]}", "input line 1: \"click\" wants [x, y]"},
        {"{\"key\":\"a\",\"mods\":[\"hyper\"]}", "input line 1: unknown modifier"},
        {"{\"semantic\":\"x\",\"kind\":\"set_value\"}", "input line 1: set_value wants"},
        {"[1,2]", "input line 1: each line must be a JSON object"},
        {"{\"wait_ms\":-5}", "input line 1: \"wait_ms\""},
    };
    for (const auto& c : cases) {
        auto steps = parse_input_script(c.text);
        ASSERT_FALSE(steps.ok()) << c.text;
        EXPECT_EQ(steps.error_text().rfind(c.expected_prefix, 0), 0u) << steps.error_text();
    }
}

}  // namespace
}  // namespace mail::launch
