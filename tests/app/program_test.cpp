// The program as a user or a script starts it: headless, with its real command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/account_storage.h"
#include "platform/json/strict_json.h"

namespace mail {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    // Stays -1 when popen fails or when the child did not exit normally.
    int exit_code = -1;
    std::string output;
};

// env is placed before the command as shell variable assignments. 2>&1 merges stderr into output,
// so the assertion messages show what the program printed.
ProgramRun run_program_env(const std::string& env, const std::string& args) {
    std::string command = env + " " + std::string(VARO_MAIL_BINARY) + " --headless " + args + " 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    int status = pclose(pipe);
    // Only a normal exit gives a code; a run ended by a signal reports -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// With no environment the command starts with a space, which the shell ignores.
ProgramRun run_program(const std::string& args) { return run_program_env("", args); }

// A missing file yields an empty string, which png_size then reports as {0, 0}.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the width and height from the PNG header: the signature's letters start at byte 1, and the
// IHDR width and height are big-endian words at offsets 16 and 20. Short or non-PNG files give {0,
// 0}, so a size check fails instead of reading past the end.
std::pair<int, int> png_size(const fs::path& path) {
    std::string bytes = read_all(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        // The casts to unsigned char stop bytes of 0x80 and above from being sign-extended into
        // the higher bits.
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name give each test its own directory, so parallel runs and
        // neighbouring tests never share files.
        dir_ = fs::temp_directory_path() / ("varo-mail-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run that did not reach TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ProgramTest, FirstRunSceneShowsTheWelcomeScreenAtItsSize) {
    auto png = dir_ / "f.png";
    auto tree = dir_ / "a.json";
    auto run = run_program("--scene firstrun --screenshot " + png.string() + " --dump-accessibility " + tree.string());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The firstrun scene renders at 1100 × 780, not at the 1280 × 800 default.
    EXPECT_EQ(png_size(png), (std::pair{1100, 780}));
    auto json = json::parse_strict(read_all(tree));
    ASSERT_TRUE(json.ok()) << read_all(tree);
    // The welcome screen is the root with its one button, and none of the panes' "Current view".
    EXPECT_EQ((*json)["role"], "application");
    EXPECT_EQ((*json)["label"], "Mail");
    // The welcome root's dump has no description key at all, rather than an empty one.
    EXPECT_FALSE(json->contains("description")) << json->dump();
    ASSERT_TRUE(json->contains("children")) << json->dump();
    ASSERT_EQ((*json)["children"].size(), 1u) << json->dump();
    EXPECT_EQ((*json)["children"][0]["role"], "button");
    EXPECT_EQ((*json)["children"][0]["label"], "Add account");
}

TEST_F(ProgramTest, SceneSizesAndTheSizeOption) {
    auto png = dir_ / "s.png";
    // An unknown scene name still exits 0 and renders at the default 1280 × 800.
    ASSERT_EQ(run_program("--scene no-such-scene --screenshot " + png.string()).exit_code, 0);
    EXPECT_EQ(png_size(png), (std::pair{1280, 800}));
    ASSERT_EQ(run_program("--scene narrow --screenshot " + png.string()).exit_code, 0);
    EXPECT_EQ(png_size(png), (std::pair{560, 860}));
    // --size overrides the size the scene would otherwise use.
    ASSERT_EQ(run_program("--scene wide --size 700x500 --screenshot " + png.string()).exit_code, 0);
    EXPECT_EQ(png_size(png), (std::pair{700, 500}));
}

TEST_F(ProgramTest, StoredAccountStartsWithoutWelcomeScreenAndSurvivesRestart) {
    MailAccount account;
    account.id = "ada@example.test";
    account.config.display_name = "Ada";
    account.config.email = "ada@example.test";
    account.config.imap_host = "imap.example.test";
    account.config.smtp_host = "smtp.example.test";
    account.config.username = "ada@example.test";
    account.config.password = "correct horse";
    // Writes the registry and vault the way the app does, into dir_, before the program is
    // started.
    ASSERT_TRUE(accounts::persist_accounts({account}, 0, StorageRoot::directory(dir_)).ok());

    // Two starts: the first must leave the files in a state from which the second still opens the
    // main view.
    for (int start = 0; start < 2; ++start) {
        auto tree = dir_ / "tree.json";
        auto run = run_program("--config-dir " + dir_.string() + " --dump-accessibility " + tree.string());
        ASSERT_EQ(run.exit_code, 0) << run.output;
        auto json = json::parse_strict(read_all(tree));
        ASSERT_TRUE(json.ok());
        EXPECT_EQ((*json)["description"], "Current view: folders, message list, and reading pane") << "start " << start;
    }
    // After both runs, the stored password, host and active account are read back directly, to
    // show that no start lost or changed them.
    auto store = services::AccountStore::load_in(dir_);
    auto vault = services::SecretVault::open_in(dir_);
    ASSERT_TRUE(store.ok() && vault.ok());
    auto loaded = accounts::load_accounts_from(*store, *vault);
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].config.password, "correct horse");
    EXPECT_EQ(loaded.accounts[0].config.imap_host, "imap.example.test");
    EXPECT_EQ(store->active_id(accounts::email_account_type()), "ada@example.test");
}

TEST_F(ProgramTest, StartsLeaveAccountsTheyCannotReadAndRemoveLeftoverVaultCopies) {
    // One account this version reads and one whose port it refuses, each with its password.
    const std::string registry =
        R"({"version":1,"accounts":[)"
        R"({"id":"ada@example.test","type":"email","label":"ada@example.test","color":0,"settings":"{\"display_name\":\"Ada\",\"email\":\"ada@example.test\",\"imap_host\":\"imap.example.test\",\"imap_port\":993,\"imap_tls\":true,\"smtp_host\":\"smtp.example.test\",\"smtp_port\":465,\"smtp_tls\":true,\"username\":\"ada\",\"future\":1}"},)"
        R"({"id":"bob@example.test","type":"email","label":"bob@example.test","color":0,"settings":"{\"display_name\":\"Bob\",\"email\":\"bob@example.test\",\"imap_host\":\"imap.example.test\",\"imap_port\":70000,\"imap_tls\":true,\"smtp_host\":\"smtp.example.test\",\"smtp_port\":465,\"smtp_tls\":true,\"username\":\"bob\"}"}],)"
        R"("active":{"email":"bob@example.test"}})";
    // Both accounts have a secret, so the test can check that the vault is kept whole, including
    // the entry of the account that is refused (an IMAP port of 70000 is above the TCP limit of
    // 65535).
    const std::string vault = R"({"version":1,"secrets":{"ada@example.test":{"password":"a"},"bob@example.test":{"password":"b"}}})";
    std::ofstream(dir_ / "accounts.json") << registry;
    std::ofstream(dir_ / "vault.json") << vault;
    // Owner-only permissions on the vault, before the program starts.
    fs::permissions(dir_ / "vault.json", fs::perms::owner_read | fs::perms::owner_write);
    // A save killed between writing its temporary copy and renaming it.
    std::ofstream(dir_ / ".vault.json.tmp-1a2b3c4d") << vault;

    // On each start both files must stay byte-for-byte unchanged, while the leftover temporary
    // copy is removed.
    for (int start = 0; start < 2; ++start) {
        auto run = run_program("--config-dir " + dir_.string() + " --screenshot " + (dir_ / "s.png").string());
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(read_all(dir_ / "accounts.json"), registry) << "start " << start;
        EXPECT_EQ(read_all(dir_ / "vault.json"), vault) << "start " << start;
        EXPECT_FALSE(fs::exists(dir_ / ".vault.json.tmp-1a2b3c4d")) << "start " << start;
    }
}

TEST_F(ProgramTest, DamagedAccountListIsShownWithItsFileAndNotWrittenOver) {
    const std::string record = R"({"id":"a@x","type":"email","label":"a@x","settings":"{}"})";
    // Three ways to damage the list: text cut off inside the first record, a key given twice
    // (which the strict parser refuses), and a record without its settings field.
    const std::pair<const char*, std::string> cases[] = {
        {"cut short", R"({"version":1,"accounts":[)" + record.substr(0, 25)},
        {"repeated key", R"({"version":1,"version":1,"accounts":[)" + record + "]}"},
        {"record missing a field", R"({"version":1,"accounts":[{"id":"a@x","type":"email","label":"a@x"}]})"},
    };
    for (const auto& [name, text] : cases) {
        // trunc replaces the previous case's text, so each start sees only this case's file.
        std::ofstream(dir_ / "accounts.json", std::ios::trunc) << text;
        auto tree = dir_ / "tree.json";
        auto run = run_program("--config-dir " + dir_.string() + " --dump-accessibility " + tree.string());
        ASSERT_EQ(run.exit_code, 0) << name << ": " << run.output;
        auto json = json::parse_strict(read_all(tree));
        ASSERT_TRUE(json.ok()) << name;
        const std::string description = json->value("description", "");
        // The message uses a typographic apostrophe (U+2019), so a plain ASCII apostrophe would
        // not match.
        EXPECT_NE(description.find("accounts couldn\u2019t be read"), std::string::npos) << name << ": " << description;
        EXPECT_NE(description.find((dir_ / "accounts.json").string()), std::string::npos) << name << ": " << description;
        EXPECT_EQ(read_all(dir_ / "accounts.json"), text) << name;
        // Starting on a damaged list must not create a vault either.
        EXPECT_FALSE(fs::exists(dir_ / "vault.json")) << name;
    }
}

TEST_F(ProgramTest, WithoutADisplayTheDefaultSceneIsRenderedAndItsPathPrinted) {
    // No arguments at all. TMPDIR decides where the default PNG goes, and XDG_CONFIG_HOME points
    // the user's configuration into dir_, so the test can show that it is left untouched.
    ProgramRun run = run_program_env("TMPDIR=" + dir_.string() + " XDG_CONFIG_HOME=" + (dir_ / "config").string(), "");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // The default scene is the wide one, which lands in the temporary directory under its scene
    // name.
    const fs::path png = dir_ / "varo-mail-wide.png";
    EXPECT_NE(run.output.find(png.string()), std::string::npos) << run.output;
    EXPECT_EQ(png_size(png), (std::pair{1280, 800}));
    EXPECT_FALSE(fs::exists(dir_ / "config" / "varo-mail")) << "a scene never touches the user's files";
}

TEST_F(ProgramTest, ABadInputLineStopsTheRunNamingTheLine) {
    auto input = dir_ / "in.jsonl";
    std::ofstream(input) << "{\"wait_ms\":1}\n{\"semantic\":\"no.such.node\"}\n";
    auto run = run_program("--scene firstrun --input " + input.string() + " --screenshot " + (dir_ / "x.png").string());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("input line 2"), std::string::npos) << run.output;

    // A plain ofstream truncates the file, so the input is now a single JSON line that is cut
    // short.
    std::ofstream(input) << "{\"key\":\n";
    run = run_program("--scene firstrun --input " + input.string());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("input line 1"), std::string::npos) << run.output;
}

TEST_F(ProgramTest, WelcomeButtonOpensAccountSetup) {
    auto input = dir_ / "in.jsonl";
    // Activates the welcome button's key, just as the in-process test does.
    std::ofstream(input) << "{\"semantic\":\"mail.add-account\"}\n";
    auto tree = dir_ / "tree.json";
    auto run = run_program("--scene firstrun --input " + input.string() + " --dump-accessibility " + tree.string());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    auto json = json::parse_strict(read_all(tree));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ((*json)["label"], "Mail account setup") << "the setup sheet should be open: " << json->dump();
}

// A replica document that cannot be opened: the session runs on one in memory, so the window
// says for as long as it is open that changes will not be kept, and the file stays as it was,
// start after start.
TEST_F(ProgramTest, AReplicaDocumentThatCannotBeOpenedIsToldInTheWindowAndLeftAlone) {
    // The replica lives under the config directory at data/replica, where the program looks for it
    // when given --config-dir.
    const fs::path replica = dir_ / "data" / "replica" / "document.sqlite3";
    fs::create_directories(replica.parent_path());
    // 6000 bytes of a fixed computed pattern, so the byte-for-byte comparison after each start is
    // exact.
    std::string damaged(6000, '\0');
    for (std::size_t i = 0; i < damaged.size(); ++i) damaged[i] = static_cast<char>((i * 131 + 7) % 251);
    std::ofstream(replica, std::ios::binary) << damaged;

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto tree = dir_ / "tree.json";
        auto run = run_program("--config-dir " + dir_.string() + " --dump-accessibility " + tree.string());
        ASSERT_EQ(run.exit_code, 0) << run.output;
        auto json = json::parse_strict(read_all(tree));
        ASSERT_TRUE(json.ok()) << read_all(tree);
        ASSERT_TRUE(json->contains("children")) << json->dump();
        // The notice must be the root's first child.
        const auto& notice = (*json)["children"][0];
        EXPECT_EQ(notice["label"], "Changes are not being saved");
        const std::string text = notice.value("description", "");
        EXPECT_NE(text.find("will be lost when Mail closes"), std::string::npos) << text;
        EXPECT_NE(text.find(replica.string()), std::string::npos) << "the file is named: " << text;
        EXPECT_NE(text.find("is damaged"), std::string::npos) << text;

        EXPECT_EQ(read_all(replica), damaged) << "the damaged file was changed";
        // The directory must hold only the damaged file; any companion file written next to it
        // would fail the check.
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(replica.parent_path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"document.sqlite3"}) << "nothing is written beside it";
    }
}

}  // namespace
}  // namespace mail
