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

struct ProgramRun {
    // Stays -1 when the pipe cannot be opened or when the child did not exit normally.
    int exit_code = -1;
    std::string output;
};

// Runs the program headless through the shell with stderr merged into stdout. It reads all of the
// output until EOF, then decodes the pclose status into an exit code.
ProgramRun run_program(const std::string& args) {
    const std::string command = std::string(VARO_MAIL_BINARY) + " --headless " + args + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Json read_json(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a missing or malformed file yields a discarded value instead of
    // throwing, so the callers' is_object checks fail the test rather than aborting it.
    return Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

// The scene's tree after the input lines, when there are any.
Json dump_scene(const std::string& scene, const fs::path& file, const std::vector<std::string>& input = {}) {
    // When input lines are given, they go one per line into a sibling ".input" file that is passed
    // with --input.
    std::string args = "--scene " + scene + " --dump-accessibility " + file.string();
    const fs::path script = file.string() + ".input";
    if (!input.empty()) {
        std::ofstream out(script);
        for (const std::string& line : input) out << line << "\n";
        args += " --input " + script.string();
    }
    const ProgramRun run = run_program(args);
    // Removing the input file is harmless when none was written, because fs::remove on a missing
    // path returns false instead of throwing. The dump file is deleted after reading, so a later
    // run cannot pick up stale output.
    fs::remove(script);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    Json tree = read_json(file);
    fs::remove(file);
    return tree;
}

// Returns the first direct child with the given role, or null when the node has no children array.
const Json* child(const Json& node, const std::string& role) {
    if (!node.contains("children")) return nullptr;
    for (const Json& c : node["children"])
        if (c["role"] == role) return &c;
    return nullptr;
}

// Finds a direct child by its key; children without a key are treated as having an empty key.
const Json* keyed(const Json& node, const std::string& key) {
    if (!node.contains("children")) return nullptr;
    for (const Json& c : node["children"])
        if (c.value("key", "") == key) return &c;
    return nullptr;
}

// Keys typed into the setup sheet land in the focused input; the password is never read out.
TEST(AccessDump, TypingIntoTheSetupSheet) {
    // The file name carries the process id so concurrent test processes do not overwrite each
    // other's dumps.
    const fs::path file = fs::temp_directory_path() / ("access-dump-setup-" + std::to_string(::getpid()) + ".json");
    // The input focuses field 3 and types the password, then tabs twice to field 5, deletes three
    // characters and types 1993. It then shift-tabs three times back to field 2, deletes one
    // character and types J, and finally toggles SMTP TLS.
    const Json root = dump_scene("setup_add", file,
                                 {
                                     R"({"semantic":"mail.setup:field:3","kind":"focus"})",
                                     R"({"text":"s3cret"})",
                                     R"({"key":"Tab"})",
                                     R"({"key":"Tab"})",
                                     R"({"key":"Backspace"})",
                                     R"({"key":"Backspace"})",
                                     R"({"key":"Backspace"})",
                                     R"({"text":"1993"})",
                                     R"({"key":"Tab","mods":["shift"]})",
                                     R"({"key":"Tab","mods":["shift"]})",
                                     R"({"key":"Tab","mods":["shift"]})",
                                     R"({"key":"Backspace"})",
                                     R"({"text":"J"})",
                                     R"({"semantic":"mail.setup:smtp-tls"})",
                                 });
    ASSERT_TRUE(root.is_object());
    EXPECT_EQ(root["label"], "Mail account setup");
    const Json* password = keyed(root, "mail.setup:field:3");
    ASSERT_TRUE(password);
    // The password field is published without any value.
    EXPECT_FALSE(password->contains("value")) << password->dump();
    const Json* imap_port = keyed(root, "mail.setup:field:5");
    ASSERT_TRUE(imap_port);
    EXPECT_EQ((*imap_port)["value"], "1993");
    const Json* username = keyed(root, "mail.setup:field:2");
    ASSERT_TRUE(username);
    EXPECT_EQ((*username)["value"], "jordan@fastmail.coJ") << "Shift+Tab went back through the inputs";
    const Json* smtp_port = keyed(root, "mail.setup:field:7");
    ASSERT_TRUE(smtp_port);
    // The SMTP port reads 587 after the TLS toggle.
    EXPECT_EQ((*smtp_port)["value"], "587") << "SMTP TLS off";
}

// The list has one row per Inbox conversation, in the order the sample state returns them. Each
// row is labelled by its conversation's oldest message, and its position is a 1-based index with
// the total count.
TEST(AccessDump, WideSceneShowsTheInboxByConversationAndTheSelectedMessage) {
    const fs::path file = fs::temp_directory_path() / ("access-dump-wide-" + std::to_string(::getpid()) + ".json");
    const Json root = dump_scene("wide", file);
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
        // The last id of a conversation is taken as its oldest message.
        const MailMessage* oldest = sample.mailbox.find(threads[i].ids.back());
        ASSERT_NE(oldest, nullptr);
        const Json& row = *rows[i];
        EXPECT_EQ(row["label"], oldest->from.shown() + ": " + oldest->subject);
        EXPECT_EQ(row["pos"], Json::array({i + 1, threads.size()}));
        // Only conversations of three get the size description and single messages get none;
        // conversations of two are not checked.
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
    // The reader's description joins the sender with the size of the reader's conversation.
    EXPECT_EQ((*document)["description"], "Current message from " + selected->from.shown() + "; " +
                                              std::to_string(sample.reader_conversation().size()) +
                                              " messages in this conversation");
    const Json* toolbar = child(*document, "toolbar");
    ASSERT_NE(toolbar, nullptr);
    // The reader's toolbar holds five children.
    EXPECT_EQ((*toolbar)["children"].size(), 5u);
}

// Each narrow scene publishes exactly one of the three pane roles, the tree, the list or the
// document, and its description names the matching view.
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
        ASSERT_TRUE(root.is_object());
        EXPECT_EQ(root["description"], std::string("Current view: ") + c.view);
        for (const char* pane : {"tree", "list", "document"})
            EXPECT_EQ(child(root, pane) != nullptr, std::string(pane) == c.pane) << pane;
    }
}

TEST(AccessDump, ScenesPublishWhatTheyShow) {
    // Each check names a child of the root by role, then one of its properties and the text it
    // must start with.
    struct Check {
        const char* role;
        const char* property;
        std::string starts_with;
    };
    struct Case {
        const char* scene;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"bulk", {{"group", "label", "2 selected"}, {"list", "label", "Inbox messages"}}},
        {"empty",
         {{"list", "description", "No messages in Inbox"}, {"group", "label", "No conversation selected"}}},
        {"search", {{"list", "label", "Search results in Inbox"}}},
        {"loading", {{"progress_indicator", "label", "Syncing mail"}, {"text", "label", "Syncing Inbox"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const fs::path file =
            fs::temp_directory_path() / ("access-dump-" + std::string(c.scene) + std::to_string(::getpid()) + ".json");
        const Json root = dump_scene(c.scene, file);
        ASSERT_TRUE(root.is_object());
        for (const Check& check : c.checks) {
            const Json* node = child(root, check.role);
            ASSERT_NE(node, nullptr) << check.role;
            const std::string text = node->value(check.property, "");
            // rfind with a start position of 0 can only match at the very beginning, so a result
            // of 0 is a starts-with test.
            EXPECT_EQ(text.rfind(check.starts_with, 0), 0u) << check.role << " " << check.property << ": " << text;
        }
    }
    // The previewed message says so; the bulk toolbar counts the chosen rows.
    const fs::path file = fs::temp_directory_path() / ("access-dump-preview2-" + std::to_string(::getpid()) + ".json");
    // The same file path serves both the preview and bulk dumps, since dump_scene deletes the file
    // after each read.
    const Json preview = dump_scene("preview", file);
    const Json* document = child(preview, "document");
    ASSERT_NE(document, nullptr);
    const std::string suffix = "; previewing without changing its read state";
    const std::string description = document->value("description", "");
    // The size check comes first so that compare never starts before the beginning of a shorter
    // description.
    EXPECT_TRUE(description.size() > suffix.size() &&
                description.compare(description.size() - suffix.size(), suffix.size(), suffix) == 0)
        << description;
    const Json bulk = dump_scene("bulk", file);
    const Json* list = child(bulk, "list");
    ASSERT_NE(list, nullptr);
    const Json* toolbar = child(*list, "toolbar");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ((*toolbar)["label"], "2 selected");
    std::size_t chosen = 0;
    // Counts the rows marked selected; a row without the field counts as unselected.
    for (const Json& row : (*list)["children"]) chosen += row.value("selected", false) ? 1 : 0;
    EXPECT_EQ(chosen, 2u);
}

TEST(AccessDump, SemanticInputActsOnTheDrawerAndTheList) {
    const fs::path file = fs::temp_directory_path() / ("access-dump-input-" + std::to_string(::getpid()) + ".json");
    // The input selects the Archive folder of account 0, collapses account 1 and toggles bulk
    // selection.
    const Json root = dump_scene("wide", file,
                                 {R"({"semantic":"mail.folder:0:archive"})",
                                  R"({"semantic":"mail.account:1","kind":"collapse"})",
                                  R"({"semantic":"mail.bulk:toggle"})"});
    ASSERT_TRUE(root.is_object());
    const Json* tree = child(root, "tree");
    ASSERT_NE(tree, nullptr);
    const Json& first = (*tree)["children"][0];
    for (const Json& folder : first["children"])
        EXPECT_EQ(folder["selected"], folder["label"] == "Archive") << folder["label"];
    const Json& second = (*tree)["children"][1];
    EXPECT_EQ(second["expanded"], false);
    // A collapsed account reports expanded as false and drops its children key entirely.
    EXPECT_FALSE(second.contains("children"));

    const Json* list = child(root, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)["label"], "Archive messages");
    // In bulk mode the list's first child is the item that ends selection, and the group reports
    // that nothing is chosen yet.
    EXPECT_EQ((*list)["children"][0]["label"], "Done selecting messages");
    const Json* reader = child(root, "group");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ((*reader)["label"], "0 selected");

    // A folder of the collapsed account is not there to choose: the run stops at that line.
    const fs::path script = file.string() + ".input";
    std::ofstream(script) << R"({"semantic":"mail.account:1","kind":"collapse"})" << "\n"
                          << R"({"semantic":"mail.folder:1:inbox"})" << "\n";
    const ProgramRun refused = run_program("--scene wide --input " + script.string());
    fs::remove(script);
    // Exit code 2 marks a run whose input named an element that is not present.
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
}

}  // namespace
}  // namespace mail
