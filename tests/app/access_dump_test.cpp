// The accessibility tree the program writes for a scene, read back from its file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/sample_mailbox.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json dump_scene(const std::string& scene, const fs::path& file) {
    const std::string command = std::string(VARO_MAIL_BINARY) + " --headless --scene " + scene +
                                " --dump-accessibility " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

const Json* child(const Json& node, const std::string& role) {
    if (!node.contains("children")) return nullptr;
    for (const Json& c : node["children"])
        if (c["role"] == role) return &c;
    return nullptr;
}

TEST(AccessDump, WideSceneShowsTheInboxByConversationAndTheSelectedMessage) {
    const fs::path file = fs::temp_directory_path() / ("access-dump-wide-" + std::to_string(::getpid()) + ".json");
    const Json root = dump_scene("wide", file);
    fs::remove(file);
    ASSERT_TRUE(root.is_object()) << "the dump is not a JSON object";
    EXPECT_EQ(root["role"], "application");
    EXPECT_EQ(root["label"], "Mail");
    EXPECT_EQ(root["description"], "Current view: folders, message list, and reading pane");

    const MailState sample = engine::build_sample_state();
    const std::vector<Conversation> threads = sample.conversations(FolderRole::Inbox);

    const Json* list = child(root, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)["label"], "Inbox messages");
    std::vector<const Json*> rows;
    for (const Json& c : (*list)["children"])
        if (c["role"] == "list_item") rows.push_back(&c);
    ASSERT_EQ(rows.size(), threads.size()) << "one row per conversation";

    // The long thread is described by its size, on the row of its oldest message.
    std::size_t threes = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const MailMessage* oldest = sample.mailbox.find(threads[i].ids.back());
        ASSERT_NE(oldest, nullptr);
        const Json& row = *rows[i];
        EXPECT_EQ(row["label"], oldest->from.shown() + ": " + oldest->subject);
        EXPECT_EQ(row["pos"], Json::array({i + 1, threads.size()}));
        if (threads[i].ids.size() == 3) {
            ++threes;
            EXPECT_EQ(row.value("description", ""), "3 messages in this conversation") << oldest->subject;
        } else if (threads[i].ids.size() == 1) {
            EXPECT_FALSE(row.contains("description")) << oldest->subject;
        }
    }
    EXPECT_EQ(threes, 1u) << "the sample Inbox has one conversation of three";

    const Json* document = child(root, "document");
    ASSERT_NE(document, nullptr) << "the reader shows the selected message";
    ASSERT_TRUE(sample.selected.has_value());
    const MailMessage* selected = sample.mailbox.find(*sample.selected);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ((*document)["label"], "Reading: " + selected->subject);
    EXPECT_EQ((*document)["description"], "Current message from " + selected->from.shown() + "; " +
                                              std::to_string(sample.reader_conversation().size()) +
                                              " messages in this conversation");
    const Json* toolbar = child(*document, "toolbar");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ((*toolbar)["children"].size(), 5u);
}

TEST(AccessDump, NarrowScenesPublishTheirOnePane) {
    struct Case {
        const char* scene;
        const char* view;
        const char* pane;
    };
    const Case cases[] = {
        {"narrow", "message list", "list"},
        {"narrow_detail", "reading pane", "document"},
        {"narrow_drawer", "folder drawer", "tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const fs::path file =
            fs::temp_directory_path() / ("access-dump-" + std::string(c.scene) + std::to_string(::getpid()) + ".json");
        const Json root = dump_scene(c.scene, file);
        fs::remove(file);
        ASSERT_TRUE(root.is_object());
        EXPECT_EQ(root["description"], std::string("Current view: ") + c.view);
        for (const char* pane : {"tree", "list", "document"})
            EXPECT_EQ(child(root, pane) != nullptr, std::string(pane) == c.pane) << pane;
    }
}

}  // namespace
}  // namespace mail
