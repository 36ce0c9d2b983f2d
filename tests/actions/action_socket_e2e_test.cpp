// A script acting on a real profile through the running instance's socket: the changes it asks
// for are made in the window and reach the local Dovecot, as the buttons' changes do.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "accounts/account_storage.h"
#include "core/stable_id.h"
#include "e2e/mail_env.h"

// Passed to posix_spawn so the spawned instance inherits this process's environment, including the
// XDG_RUNTIME_DIR that SetUp sets.
extern char** environ;

namespace mail::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class ActionSocketE2e : public MailEnvTest {
protected:
    // The --actions client and the spawned instance both see the runtime directory set here, and
    // each test process gets its own. When the base fixture skipped or failed, it returns before
    // dir_ is set, so TearDown removes nothing.
    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dir_ = fs::temp_directory_path() / ("vma-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "rt");
        // Only the owner may use the runtime directory; replace drops whatever mode the umask gave
        // it.
        fs::permissions(dir_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "rt").c_str(), 1);
    }
    void TearDown() override {
        // pid_ stays -1 unless the test spawned the instance, so only a started instance is
        // signalled and reaped.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The words are appended unquoted, so the caller must quote any argument holding shell
    // characters. Standard error is discarded so that only the JSON on standard output is parsed.
    // The exit code is -1 when the client did not exit normally; with exceptions off, output that
    // is not JSON parses to a discarded value instead of throwing.
    std::pair<int, Json> actions(const std::string& words) {
        const std::string command = std::string(VARO_MAIL_BINARY) + " --config-dir " + shell_quote((dir_ / "cfg").string()) +
                                    " --actions " + words + " 2>/dev/null";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Json::parse(out, nullptr, false)};
    }

    // Waits (with a limit that only catches a hang) until the check holds.
    template <typename Check>
    bool eventually(Check check) {
        // 600 tries 100 ms apart give about a minute.
        for (int i = 0; i < 600; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    fs::path dir_;
    pid_t pid_ = -1;
};

TEST_F(ActionSocketE2e, InvokedChangesReachTheServer) {
    const std::string user = env.add_user("actions");
    env.seed(user, "INBOX", 3);
    MailAccount account;
    account.id = user;
    account.config.email = user;
    account.config.username = user;
    account.config.password = env.password_of(user);
    account.config.imap_host = "localhost";
    account.config.imap_port = static_cast<std::uint16_t>(env.imaps_port());
    account.config.smtp_host = "localhost";
    account.config.smtp_port = static_cast<std::uint16_t>(env.ports.count("SMTPS_PORT") ? env.ports.at("SMTPS_PORT") : 10465);
    // The account is written to the same cfg directory that both the instance and the client are
    // given. SMTPS falls back to 10465 when the environment reports no such port.
    ASSERT_TRUE(accounts::persist_accounts({account}, 0, StorageRoot::directory(dir_ / "cfg")).ok());

    // No scene is given here, unlike the window tests; the instance works against the real account
    // just stored.
    std::vector<std::string> args{VARO_MAIL_BINARY, "--headless", "--keep-running", "--config-dir", (dir_ / "cfg").string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // The Inbox is listed from the server: three messages under their threads.
    const std::string first = stable_id_from_message_id("<seed-1@example.test>").to_string();
    const std::string second = stable_id_from_message_id("<seed-2@example.test>").to_string();
    // Stable ids are derived from the seeded Message-IDs, so the test knows them in advance;
    // describe succeeds only once the instance has listed that message.
    ASSERT_TRUE(eventually([&] { return actions("describe mail.message:" + first).first == 0; }))
        << "the instance never listed its Inbox";
    auto [code, root] = actions("describe mail.mailbox");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(root["result"]["label"], user);
    // Index 6 is the refresh action, which carries no "unavailable" mark once the account is
    // connected.
    EXPECT_FALSE(root["result"]["actions"][6].contains("unavailable")) << "connected: refresh is available";

    // A refresh through the portal path answers once its folder has synced.
    auto [refreshed, refresh] = actions("invoke mail.mailbox refresh");
    EXPECT_EQ(refreshed, 0) << refresh.dump();
    EXPECT_EQ(refresh["result"]["status"], "done");

    EXPECT_EQ(actions("invoke mail.message:" + first + " star").first, 0);
    // archive-messages takes a JSON object with an ids array; quoting keeps the dumped JSON one
    // shell argument.
    EXPECT_EQ(actions("invoke mail.mailbox archive-messages " + shell_quote(Json{{"ids", {second}}}.dump())).first, 0);

    // Returns a pointer into rows, so the vector must outlive its use; each check keeps its probe
    // result in a local for that reason.
    auto row = [](const std::vector<ProbeRow>& rows, const std::string& message_id) -> const ProbeRow* {
        for (const ProbeRow& r : rows)
            if (r.message_id == message_id) return &r;
        return nullptr;
    };
    // Both changes are read back from the server itself and retried until they show, not taken
    // from the instance's answer.
    EXPECT_TRUE(eventually([&] {
        const auto inbox = env.probe(user, "INBOX");
        const ProbeRow* starred = row(inbox, "<seed-1@example.test>");
        return starred && starred->has("\\Flagged") && !row(inbox, "<seed-2@example.test>");
    })) << "the star and the move reached the server";
    // Checked once, only after the Inbox has lost the message, so the move has already happened.
    EXPECT_TRUE(row(env.probe(user, "Archive"), "<seed-2@example.test>"));
}

}  // namespace
}  // namespace mail::e2e
