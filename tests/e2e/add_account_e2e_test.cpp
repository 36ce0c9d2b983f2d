// A first run as a person makes it: the welcome screen's Add account, the address, password and
// servers typed into the setup sheet, Save & verify against the loopback Dovecot and Postfix;
// the account is saved, connected and its Inbox listed, and a restart shows it again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail_env.h"

namespace mail::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The program run headless over its own configuration directory; its exit code and output.
std::pair<int, std::string> run_program(const fs::path& config, const std::string& args) {
    // Runs the built program headless in a shell, with account discovery pointed at a loopback
    // base so no lookup leaves the machine; `2>&1` folds stderr into the captured text, so a
    // failing assertion prints everything the program wrote.
    const std::string command = "VARO_MAIL_DISCOVERY_BASE=http://127.0.0.1:9 " + std::string(VARO_MAIL_BINARY) +
                                " --headless --config-dir " + shell_quote(config.string()) + " " + args + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // If the shell cannot be started, the result is -1 with empty output, which the caller's
    // ASSERT_EQ against 0 reports.
    if (!pipe) return {-1, output};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    // A program ended by a signal has no exit status, so it also reports -1 rather than a code
    // that could pass for success.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

Json read_json(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a missing or malformed dump does not throw here; it yields nlohmann's
    // discarded value instead.
    return Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

// Searches the accessibility tree depth first, checking a node before its children, and returns
// the first match. An empty label matches any label, so `find(tree, "list")` takes the first list
// of all.
const Json* find(const Json& node, const std::string& role, const std::string& label = {}) {
    if (node.value("role", "") == role && (label.empty() || node.value("label", "") == label)) return &node;
    if (node.contains("children"))
        for (const Json& c : node["children"])
            if (const Json* hit = find(c, role, label)) return hit;
    return nullptr;
}

// Counts only the direct children whose role is `list_item`, so items nested deeper are not
// counted.
std::size_t rows_of(const Json& list) {
    std::size_t rows = 0;
    if (list.contains("children"))
        for (const Json& c : list["children"]) rows += c.value("role", "") == "list_item" ? 1 : 0;
    return rows;
}

class AddAccount : public MailEnvTest {};

TEST_F(AddAccount, TypedIntoTheSheetItIsVerifiedSavedConnectedAndThereAfterARestart) {
    const std::string user = env.add_user("first-run");
    env.seed(user, "INBOX", 3);
    // The process id in the name keeps concurrent runs apart, and clearing the directory first
    // removes anything left in it before.
    const fs::path dir = fs::temp_directory_path() / ("add-account-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int submission = env.ports.count("SUBMISSION_PORT") ? env.ports.at("SUBMISSION_PORT") : 10587;

    // Builds one field's input lines: focus the field by index; when `replace` is set, send Ctrl+A
    // so the typed text takes the place of whatever the field holds; then the text, escaped by
    // `dump()` as a JSON string.
    auto field = [](int index, const std::string& text, bool replace) {
        std::string lines = R"({"semantic":"mail.setup:field:)" + std::to_string(index) + R"(","kind":"focus"})" "\n";
        if (replace) lines += R"({"key":"a","mods":["ctrl"]})" "\n";
        return lines + Json({{"text", text}}).dump() + "\n";
    };
    {
        // The scope closes the stream, flushing the script to disk before the program reads it.
        std::ofstream script(dir / "add.input");
        script << R"({"semantic":"mail.add-account"})" << "\n"
               << field(0, "First Run", false) << field(1, user, false) << field(2, user, true)
               << field(3, env.password_of(user), false) << field(4, "localhost", true)
               << field(5, std::to_string(env.imaps_port()), true) << field(6, "localhost", true)
               << field(7, std::to_string(submission), true) << R"({"semantic":"mail.setup:save"})" << "\n"
               << R"({"wait_idle":60})" << "\n";
    }
    const auto [code, output] =
        run_program(dir, "--input " + (dir / "add.input").string() + " --dump-accessibility " + (dir / "after.json").string());
    ASSERT_EQ(code, 0) << output;
    const Json after = read_json(dir / "after.json");
    ASSERT_TRUE(find(after, "tree_item", user)) << "the account is in the drawer:\n" << after.dump(1);
    const Json* inbox = find(after, "list", "Inbox messages");
    ASSERT_TRUE(inbox) << after.dump(1);
    EXPECT_EQ(rows_of(*inbox), 3u) << "the Inbox was listed from the server";
    EXPECT_FALSE(find(after, "text", "Mail account setup")) << "the sheet closed";

    // A restart loads the saved account and reads its mail again; nothing is typed.
    const auto [again, again_output] =
        run_program(dir, "--wait-idle 60 --dump-accessibility " + (dir / "restart.json").string());
    ASSERT_EQ(again, 0) << again_output;
    const Json restart = read_json(dir / "restart.json");
    ASSERT_TRUE(find(restart, "tree_item", user)) << restart.dump(1);
    const Json* listed = find(restart, "list", "Inbox messages");
    ASSERT_TRUE(listed) << restart.dump(1);
    EXPECT_EQ(rows_of(*listed), 3u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mail::e2e
