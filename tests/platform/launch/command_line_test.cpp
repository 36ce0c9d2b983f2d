/*
 * Checks parse_command_line. Every option is read, with its value either as the next word or after
 * '='. Missing, malformed, out-of-range and unknown options are refused. --actions takes every
 * word after it. The second argument lists the extra command names the caller allows:
 * --engine-request is accepted only when it is listed, and then it is stored in commands as a name
 * and value pair.
 */
#include "platform/launch/command_line.h"

#include <gtest/gtest.h>

namespace mail::launch {
namespace {

TEST(CommandLine, ReadsEveryOptionWithSeparateOrInlineValues) {
    // --size is given inline and every other value as a separate word, so both forms are read in
    // one call.
    auto cl = parse_command_line({"--scene", "narrow", "--headless", "--size=640x480", "--config-dir", "cfg",
                                  "--input", "in.jsonl", "--wait-idle", "2.5", "--screenshot", "s.png",
                                  "--dump-accessibility", "a.json", "--dump-resources", "r.json", "--engine-request",
                                  "req.json"},
                                 {"engine-request"});
    ASSERT_TRUE(cl.ok()) << cl.error_text();
    EXPECT_EQ(cl->scene, "narrow");
    EXPECT_TRUE(cl->headless);
    // "640x480" is split at the x into width and height.
    EXPECT_EQ(cl->size, (std::pair{640, 480}));
    EXPECT_EQ(cl->config_dir, "cfg");
    EXPECT_EQ(cl->input, "in.jsonl");
    EXPECT_DOUBLE_EQ(*cl->wait_idle_seconds, 2.5);
    EXPECT_EQ(cl->screenshot, "s.png");
    EXPECT_EQ(cl->dump_accessibility, "a.json");
    EXPECT_EQ(cl->dump_resources, "r.json");
    // An allowed extra command has no field of its own; it is collected in commands in the order
    // given.
    ASSERT_EQ(cl->commands.size(), 1u);
    EXPECT_EQ(cl->commands[0], (std::pair<std::string, std::string>{"engine-request", "req.json"}));
}

TEST(CommandLine, RefusesWhatItCannotCarryOut) {
    const std::vector<std::vector<std::string>> bad = {
        {"--scene"},                 // value missing
        {"--size", "640"},           // not WxH
        {"--size", "0x480"},         // empty window
        {"--size", "640x480px"},     // trailing garbage
        {"--wait-idle", "soon"},     // not a number
        {"--wait-idle", "-1"},       // negative
        {"--frobnicate"},            // unknown
        {"--engine-request", "x"},   // not defined by this program
    };
    for (const auto& args : bad) {
        // The list of allowed commands is empty here, which is why --engine-request is refused
        // even though the first test accepts it. args[0] names the failing case.
        EXPECT_FALSE(parse_command_line(args, {}).ok()) << args[0];
    }
}

}  // namespace
}  // namespace mail::launch

namespace mail::launch {
namespace {

TEST(CommandLine, ActionsTakeEveryWordAfterThemAsTheRequest) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> request;
        std::optional<std::string> config_dir;
    };
    // In the second case --config-dir comes before --actions, so it is still read as an option.
    // The JSON word containing --scene after --actions stays part of the request. The third case
    // shows that --headless after --actions is not applied. The last case gives an empty request
    // that is still present.
    const Case cases[] = {
        {{"--actions", "list"}, {"list"}, std::nullopt},
        {{"--config-dir", "cfg", "--actions", "invoke", "mail.mailbox", "new-folder", R"({"value":"--scene"})"},
         {"invoke", "mail.mailbox", "new-folder", R"({"value":"--scene"})"},
         "cfg"},
        {{"--actions", "describe", "--headless"}, {"describe", "--headless"}, std::nullopt},
        {{"--actions"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto cl = parse_command_line(c.args, {});
        ASSERT_TRUE(cl.ok()) << cl.error_text();
        ASSERT_TRUE(cl->actions.has_value());
        EXPECT_EQ(*cl->actions, c.request);
        EXPECT_EQ(cl->config_dir, c.config_dir);
        EXPECT_FALSE(cl->headless);
    }
    // Without --actions the optional stays empty, and --keep-running is read as a plain flag.
    auto kept = parse_command_line({"--headless", "--keep-running"}, {});
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(kept->keep_running);
    EXPECT_FALSE(kept->actions.has_value());
}

}  // namespace
}  // namespace mail::launch
