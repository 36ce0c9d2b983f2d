// Scripts reaching a running instance through its action socket: what they are answered, what
// is refused, and that an invocation changes the window as the keyboard's own command does.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/json/strict_json.h"

extern char** environ;

namespace mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// exit_code stays -1 when popen fails or the client is ended by a signal.
struct Ran {
    int exit_code = -1;
    std::string out;  // standard output and error
};

// args reach the shell as given. Error output is merged in so that usage and refusal messages can
// be searched in out.
Ran run(const std::string& args) {
    const std::string command = std::string(VARO_MAIL_BINARY) + " " + args + " 2>&1";
    Ran r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Wraps text in single quotes for sh, turning each ' into '\'' (close, escaped quote, reopen); for
// example, it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Ids of messages without a Message-ID are made afresh in each run: they are numbered in order
// of appearance so that two runs' trees compare.
std::string without_run_ids(const std::string& text) {
    // Lowercase 8-4-4-4-12 hex UUIDs.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, int> seen;
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), uuid); it != std::sregex_iterator(); ++it) {
        // Copies the text between the previous match's end and this match.
        out.append(text, last, static_cast<std::size_t>(it->position()) - last);
        // emplace keeps the first number for an id already seen, and seen.size() before the
        // insertion numbers new ids 0, 1, 2…; for ids a, b, a this gives <id 0>, <id 1>, <id 0>.
        auto [entry, added] = seen.emplace(it->str(), static_cast<int>(seen.size()));
        out += "<id " + std::to_string(entry->second) + ">";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    // With no match at all, the text comes back unchanged.
    return out + text.substr(last);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ActionSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a socket's path has to fit in about a hundred bytes.
        static int count = 0;
        // The pid and a per-process counter keep every test's directory distinct, both within one
        // run and across parallel runs.
        dir_ = fs::temp_directory_path() / ("vms-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        config_ = dir_ / "config";
    }
    void TearDown() override {
        stop();
        fs::remove_all(dir_);
    }

    // config_ is passed unquoted, so it must stay free of shell characters, as the temp paths
    // built above are.
    Ran actions(const std::string& words) { return run("--config-dir " + config_.string() + " --actions " + words); }

    fs::path socket_dir() const { return dir_ / "runtime" / "varo-mail"; }
    // The error_code keeps a missing directory from throwing, so this yields nullopt until the
    // instance has created its socket.
    std::optional<fs::path> socket_file() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(socket_dir(), ec))
            if (entry.path().extension() == ".sock") return entry.path();
        return std::nullopt;
    }

    // A headless instance of the wide scene, serving its socket.
    void start() {
        const std::string config = config_.string();
        std::vector<std::string> args{VARO_MAIL_BINARY, "--headless", "--scene", "wide", "--keep-running", "--config-dir", config};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // A generous limit that only catches a hang.
        for (int i = 0; i < 600 && !socket_file(); ++i) std::this_thread::sleep_for(100ms);
        // The wait loop can run out silently, so this assertion is what reports an instance that
        // never bound.
        ASSERT_TRUE(socket_file().has_value()) << "the instance never served its socket";
        // The socket exists from bind; wait until it answers.
        for (int i = 0; i < 600 && actions("list").exit_code != 0; ++i) std::this_thread::sleep_for(100ms);
    }
    // Resets pid_, so the stop in TearDown after an explicit stop is a no-op. It returns the exit
    // status, or -1 when nothing was running or a signal ended the instance; the tests expect
    // SIGTERM to end it with 0.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A parse failure is recorded with the raw output, and an empty Json is returned so the
    // caller's own checks fail as well.
    json::Json answer(const Ran& r) {
        auto parsed = json::parse_strict(r.out);
        EXPECT_TRUE(parsed.ok()) << r.out;
        return parsed.ok() ? *parsed : json::Json();
    }
    std::string accessibility() {
        Ran r = actions("accessibility");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // The serialised accessibility tree is what the tests compare before and after, to see
        // whether the window changed.
        return answer(r)["result"].dump();
    }
    // Sends raw bytes on a fresh connection and reads what comes back until the instance closes it.
    std::string raw(const std::string& bytes, bool hang_up_at_once = false) {
        // Bypasses the client to send bytes it would never produce. The strcpy relies on the short
        // path chosen in SetUp.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_file()->c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return "<no connection>";
        }
        std::string got;
        // MSG_NOSIGNAL turns a peer that has already closed into a send error instead of a SIGPIPE
        // ending the test.
        if (!bytes.empty()) [[maybe_unused]] auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Reading runs to end of file, so it only returns once the instance closes the connection.
        // hang_up_at_once instead closes without reading, as a client that vanishes would.
        if (!hang_up_at_once) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return got;
    }

    fs::path dir_, config_;
    pid_t pid_ = -1;
};

// With no instance running, the client answers exit 3. Usage and JSON-argument errors still get
// exit 2 with no instance, so they are reported before the missing instance.
TEST_F(ActionSocket, WithoutARunningInstanceTheClientSaysSo) {
    Ran r = actions("list");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("no running Mail instance was found"), std::string::npos) << r.out;
    struct Case {
        const char* words;
        const char* says;
    };
    const Case usage[] = {
        {"", "usage:"},
        {"invoke mail.mailbox", "usage:"},
        {"describe", "usage:"},
        {"list extra", "usage:"},
        {"invoke mail.mailbox archive-messages '{\"ids\":'", "JSON-ARGS: not valid JSON"},
        {"invoke mail.mailbox archive-messages '[1]'", "JSON-ARGS: must be a JSON object"},
    };
    for (const Case& c : usage) {
        Ran u = actions(c.words);
        EXPECT_EQ(u.exit_code, 2) << c.words;
        EXPECT_NE(u.out.find(c.says), std::string::npos) << c.words << ": " << u.out;
    }
}

// Starting and stopping once leaves the socket directory in place and gives a real socket path to
// imitate.
TEST_F(ActionSocket, ASocketOrDirectoryOthersControlIsRefused) {
    start();
    const fs::path socket = *socket_file();
    EXPECT_EQ(stop(), 0);
    // The instance removed its socket on the way out; put one in its place as another user would.
    ASSERT_FALSE(fs::exists(socket));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(fd, 1);
    // Giving the file to another uid needs privileges; without them the test is skipped.
    if (::chown(socket.c_str(), 65534, 65534) != 0) {
        ::close(fd);
        GTEST_SKIP() << "changing a file's owner needs privileges";
    }
    Ran foreign = actions("list");
    EXPECT_EQ(foreign.exit_code, 3);
    EXPECT_NE(foreign.out.find("belongs to another user"), std::string::npos) << foreign.out;
    ::close(fd);
    // Ownership is restored so that the second check sees only the directory's mode, widened here
    // to 0777.
    ASSERT_EQ(::chown(socket.c_str(), ::getuid(), ::getgid()), 0);
    fs::permissions(socket_dir(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::replace);
    Ran open_dir = actions("list");
    EXPECT_EQ(open_dir.exit_code, 3);
    EXPECT_NE(open_dir.out.find("is open to other users"), std::string::npos) << open_dir.out;
}

TEST_F(ActionSocket, BadRequestsAreAnsweredAndChangeNothing) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat(socket_file()->c_str(), &st), 0);
    // The socket is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string before = accessibility();

    struct Case {
        const char* words;
        const char* code;
    };
    // Each refusal exits 1 with a code under error. The fixture's config has no account, so
    // refresh is refused as offline; empty or blank ids and an incomplete new-folder request are
    // refused as invalid arguments.
    const Case refused[] = {
        {"describe mail.nowhere", "varo.unknown_resource"},
        {"invoke mail.nowhere open", "varo.unknown_resource"},
        {"invoke mail.folder:trash archive", "varo.unknown_action"},
        {"invoke mail.mailbox refresh", "account_offline"},
        {"invoke mail.mailbox archive-messages '{\"ids\":[]}'", "varo.invalid_arguments"},
        {"invoke mail.mailbox archive-messages '{\"ids\":[\"\"]}'", "varo.invalid_arguments"},
        {"invoke mail.mailbox new-folder '{\"name\":\"x\"}'", "varo.invalid_arguments"},
    };
    for (const Case& c : refused) {
        Ran r = actions(c.words);
        EXPECT_EQ(r.exit_code, 1) << c.words;
        EXPECT_EQ(answer(r)["error"]["code"], c.code) << c.words << ": " << r.out;
    }
    // Clients that send garbage, stop midway or hang up.
    EXPECT_NE(raw("garbage\n").find("\"varo.bad_request\""), std::string::npos);
    EXPECT_NE(raw("{\"request\":\"delete-everything\"}\n").find("unknown request"), std::string::npos);
    EXPECT_NE(raw(std::string("\xff\xfe\n", 3)).find("not UTF-8"), std::string::npos);
    // 1<<20 is 1048576, so 1048586 bytes arrive with no newline, beyond the one-mebibyte line.
    EXPECT_NE(raw(std::string((1 << 20) + 10, 'x')).find("too long"), std::string::npos);
    // A request cut off midway, a connection with nothing sent, and a list abandoned before its
    // answer must all leave the instance serving, as the later list shows.
    raw("{\"request\":\"invoke\",\"address\":\"mail.mailbox\"", true);
    raw("", true);
    raw("{\"request\":\"list\"}\n", true);  // gone before its answer
    EXPECT_EQ(accessibility(), before);
    EXPECT_EQ(answer(actions("list"))["result"][0]["address"], "mail.mailbox");
    EXPECT_EQ(stop(), 0);
    // A clean exit also removes the socket file.
    EXPECT_FALSE(socket_file().has_value());
}

TEST_F(ActionSocket, AnInvocationChangesTheWindowAsTheKeyboardDoes) {
    // What the window shows after archiving the selected message with its own key.
    const fs::path input = dir_ / "archive.jsonl";
    std::ofstream(input) << "{\"key\":\"e\"}\n";
    const fs::path by_key = dir_ / "by-key.json";
    // A separate headless run presses the key, and its dump is the expected tree for the socket
    // invocation.
    Ran keyed = run("--headless --scene wide --input " + input.string() + " --dump-accessibility " + by_key.string());
    ASSERT_EQ(keyed.exit_code, 0) << keyed.out;

    start();
    const std::string before = accessibility();
    std::smatch selected;
    // The selected message's id is read from the reader's archive address; 36 characters is the
    // UUID form.
    ASSERT_TRUE(std::regex_search(before, selected, std::regex("mail\\.reader:([0-9a-f-]{36}):archive")));
    const std::string id = selected[1];
    Ran described = actions("describe mail.message:" + id);
    ASSERT_EQ(described.exit_code, 0) << described.out;
    // Index 7 of a message's actions is archive.
    EXPECT_EQ(answer(described)["result"]["actions"][7]["id"], "archive");

    Ran archived = actions("invoke mail.message:" + id + " archive");
    ASSERT_EQ(archived.exit_code, 0) << archived.out;
    EXPECT_EQ(answer(archived)["result"]["status"], "done");
    const std::string after = accessibility();
    EXPECT_NE(after, before);
    auto expected = json::parse_strict(read_all(by_key));
    ASSERT_TRUE(expected.ok());
    // Ids of messages without a Message-ID differ between the two runs, so both trees are
    // renumbered before they are compared.
    EXPECT_EQ(without_run_ids(after), without_run_ids(expected->dump()));
    // The tree follows too: the shown Inbox no longer holds the message, yet its address answers.
    Ran inbox = actions("describe " + quote("mail.folder:inbox"));
    // The Inbox's description no longer lists the archived message, yet describing the message by
    // its own address still succeeds.
    EXPECT_EQ(inbox.out.find("mail.message:" + id), std::string::npos) << inbox.out;
    EXPECT_EQ(actions("describe mail.message:" + id).exit_code, 0);
}

}  // namespace
}  // namespace mail
