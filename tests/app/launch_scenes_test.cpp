/*
 * Pins the launch scene table: window_size_for_scene turns an optional scene name into a width and
 * height, and kSceneNames holds the twenty-three names in a fixed order. A name it does not know,
 * including one that differs only in case, gets the same size as no name at all.
 */
#include "app/launch_scenes.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace mail::app {
namespace {

TEST(LaunchScenes, EveryNameHasItsWindowSize) {
    struct Case {
        std::optional<std::string_view> scene;
        std::pair<int, int> size;
    };
    // Several names share one size, and "no-such-scene" and "Narrow" both land on 1280 by 800 like
    // std::nullopt, so the name must match exactly, case included, to pick any other size.
    const Case cases[] = {
        {std::nullopt, {1280, 800}},    {"wide", {1280, 800}},          {"narrow", {560, 860}},
        {"narrow_detail", {560, 860}},  {"narrow_drawer", {560, 860}},  {"compose_narrow", {560, 860}},
        {"setup_narrow", {560, 860}},   {"mid", {1000, 720}},           {"compose", {1180, 820}},
        {"reply", {1180, 820}},         {"setup", {1100, 780}},         {"setup_add", {1100, 780}},
        {"setup_oauth", {1100, 780}},   {"firstrun", {1100, 780}},      {"error", {1100, 780}},
        {"html_mail", {1280, 820}},     {"search", {1280, 800}},        {"bulk_purge_confirmation", {1280, 800}},
        {"no-such-scene", {1280, 800}}, {"Narrow", {1280, 800}},
    };
    for (const auto& c : cases) EXPECT_EQ(window_size_for_scene(c.scene), c.size) << c.scene.value_or("(none)");
}

TEST(LaunchScenes, TheTwentyThreeNamesInTheirOrder) {
    const std::vector<std::string_view> expected = {
        "wide",         "narrow",       "narrow_detail", "narrow_drawer",           "mid",     "compose",
        "compose_narrow", "setup",      "setup_narrow",  "setup_add",               "setup_oauth", "firstrun",
        "html_mail",    "search",       "preview",       "bulk",                    "bulk_purge_confirmation",
        "reply",        "context_menu", "loading",       "empty",                   "offline", "error",
    };
    // Copying into a vector compares the length and the order at once, so an added, dropped or
    // moved name fails here.
    EXPECT_EQ(std::vector<std::string_view>(kSceneNames.begin(), kSceneNames.end()), expected);
}

}  // namespace
}  // namespace mail::app
