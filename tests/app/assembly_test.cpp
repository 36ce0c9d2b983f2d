/*
 * Tests the program's assembly: avatar downloads keep only bodies from successful responses within
 * a size limit, and the launch configuration names the program, its scenes and window sizes. Its
 * setup call titles the window and registers the mail action kind, through which a JSON action
 * changes a document opened in memory.
 */
#include "app/assembly.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/launch_scenes.h"
#include "engine/replica_schema.h"

namespace mail::app {
namespace {

// Any 2xx status with a non-empty body of at most 2,097,152 bytes (2 MiB) is kept; empty bodies,
// 3xx, 4xx and 5xx are dropped.
TEST(AvatarFetcher, KeepsOnlySuccessfulBodiesUpToTwoMebibytes) {
    struct Case {
        const char* name;
        long status;
        std::size_t body_size;
        bool kept;
    };
    const Case cases[] = {
        {"ok", 200, 1234, true},
        {"exactly 2 MiB", 200, 2097152, true},
        {"one byte over", 200, 2097153, false},
        {"empty body", 200, 0, false},
        {"other 2xx", 299, 10, true},
        {"not found", 404, 10, false},
        {"redirect left unfollowed", 302, 10, false},
        {"server error", 500, 10, false},
    };
    for (const auto& c : cases) {
        // The body is body_size copies of 'x', so only status and length decide the result.
        auto kept = accept_image_response(c.status, std::string(c.body_size, 'x'));
        EXPECT_EQ(kept.has_value(), c.kept) << c.name;
        if (kept) {
            // A kept body comes back with its length unchanged.
            EXPECT_EQ(kept->size(), c.body_size) << c.name;
        }
    }
}

TEST(LaunchConfiguration, NamesTheProgramAndItsScenes) {
    launch::LaunchConfig config = make_launch_config();
    // A reverse-domain identifier of 12 characters.
    EXPECT_EQ(config.application_id.size(), 12u);
    // Lowercase letters in at least two dot-separated parts.
    EXPECT_TRUE(std::regex_match(config.application_id, std::regex("[a-z]+(\\.[a-z]+)+"))) << config.application_id;
    EXPECT_EQ(config.scene_names, std::vector<std::string>(kSceneNames.begin(), kSceneNames.end()));
    EXPECT_TRUE(config.font_files.empty() && config.mime_types.empty() && config.url_schemes.empty() &&
                config.extra_options.empty());
    EXPECT_TRUE(config.resizable && !config.fullscreen && config.publish_accessibility && config.follow_system_scale);
    ASSERT_TRUE(config.may_close);
    EXPECT_TRUE(config.may_close());
    launch::App app;
    // The mail action kind is absent until setup runs.
    EXPECT_FALSE(app.action_registry().has_kind("mail.action"));
    config.setup(app);
    EXPECT_EQ(app.window_title(), "Mail");
    // The setup registers mail actions: one dispatched through the app's registry reaches the document.
    ASSERT_TRUE(app.action_registry().has_kind("mail.action"));
    persist::Document replica = persist::open_in_memory();
    // The action payload is JSON naming the action and its fields; applying it creates one user
    // folder in the document.
    auto created = app.action_registry().apply(replica, {"mail.action", R"({"CreateFolder":{"id":"f1","name":"Receipts"}})"});
    ASSERT_TRUE(created.ok()) << created.error_text();
    ASSERT_EQ(engine::list_user_folders(replica).size(), 1u);
    // An empty object names no action and is refused.
    EXPECT_FALSE(app.action_registry().apply(replica, {"mail.action", "{}"}).ok());
    EXPECT_EQ(config.window_size(launch::LaunchContext{}), (std::pair{1280, 800}));
    // The "html_mail" scene gets a taller window than the default context.
    EXPECT_EQ(config.window_size(launch::LaunchContext{"html_mail"}), (std::pair{1280, 820}));
}

}  // namespace
}  // namespace mail::app
