// What the program that starts the engine reads from a request to connect early, and the note it
// hands the engine: anything it cannot read leaves the engine to connect on its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/early_connect.h"

namespace mail::app {
namespace {

// Builds a request whose account has the caller's fields between the email and imap_tls, so each
// case changes only the host and port.
std::string request(const std::string& name, const std::string& account_fields) {
    return R"({"request":")" + name + R"(","role":"inbox","account":{"display_name":"Ann","email":"ann@example.test",)" +
           account_fields + R"(,"imap_tls":true,"smtp_host":"smtp.example.test","smtp_port":465,"smtp_tls":true,)" +
           R"("username":"","password":"pw"}})";
}

// The engine's server is named only for Connect or RefreshFolder with a password or unstated auth,
// a host that is not blank and a port from 0 to 65535. Port 0 becomes 993, and trimming removes
// the spaces and tab around the host but keeps its case.
TEST(EarlyConnect, OnlyAPasswordRequestOverImapNamesAServer) {
    const std::string usual = R"("imap_host":"imap.example.test","imap_port":993)";
    struct Case {
        const char* what;
        std::string text;
        std::optional<EarlyTarget> expected;
    };
    const std::vector<Case> cases = {
        {"a refresh", request("RefreshFolder", usual), EarlyTarget{"imap.example.test", 993}},
        {"a connect", request("Connect", usual), EarlyTarget{"imap.example.test", 993}},
        {"a password account says so", request("Connect", usual + R"(,"auth":"Password")"),
         EarlyTarget{"imap.example.test", 993}},
        {"port 0 is 993", request("Connect", R"("imap_host":"imap.example.test","imap_port":0)"),
         EarlyTarget{"imap.example.test", 993}},
        {"the host is trimmed", request("Connect", R"("imap_host":" \tImap.Example.test ","imap_port":143)"),
         EarlyTarget{"Imap.Example.test", 143}},
        {"an OAuth account may refresh its token first", request("Connect", usual + R"(,"auth":"OAuth")"), std::nullopt},
        {"sending talks to the SMTP server", request("SendMessage", usual), std::nullopt},
        {"signing in talks to the provider", R"({"request":"OAuthSignIn","provider":"gmail"})", std::nullopt},
        {"no host", request("Connect", R"("imap_port":993)"), std::nullopt},
        {"a blank host", request("Connect", R"("imap_host":"  ","imap_port":993)"), std::nullopt},
        {"a host that is no string", request("Connect", R"("imap_host":7,"imap_port":993)"), std::nullopt},
        {"a port past 65535", request("Connect", R"("imap_host":"h","imap_port":70000)"), std::nullopt},
        {"a negative port", request("Connect", R"("imap_host":"h","imap_port":-1)"), std::nullopt},
        {"a port in words", request("Connect", R"("imap_host":"h","imap_port":"993")"), std::nullopt},
        {"no request name", R"({"account":{"imap_host":"h","imap_port":993}})", std::nullopt},
        {"no JSON", "RefreshFolder imap.example.test", std::nullopt},
        {"cut short", request("Connect", usual).substr(0, 60), std::nullopt},
    };
    // Any failure names its case, since the loop has no trace scope.
    for (const Case& c : cases) EXPECT_EQ(early_target(c.text), c.expected) << c.what;
}

// The path comes either as the next argument or after an equals sign. A flag with no value, or one
// with a longer name, finds nothing.
TEST(EarlyConnect, TheRequestFileIsFoundInEitherSpelling) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"varo-mail", "--engine-request", "/tmp/r.json"}, "/tmp/r.json"},
        {{"varo-mail", "--config-dir", "c", "--engine-request=/tmp/r.json"}, "/tmp/r.json"},
        {{"varo-mail", "--engine-request"}, std::nullopt},
        {{"varo-mail", "--engine-requests", "/tmp/r.json"}, std::nullopt},
        {{"varo-mail", "--headless"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // argv points into each case's strings, which stay alive for the whole iteration. Nothing
        // writes through these pointers.
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(engine_request_path(static_cast<int>(argv.size()), argv.data()), c.expected) << c.args.back();
    }
}

// A note written from a descriptor and a target reads back equal. The rejected notes show the form
// is descriptor, port and host, each separated by one space, with a non-negative descriptor and a
// port from 1 to 65535.
TEST(EarlyConnect, TheNoteReadsBackAndAnythingElseIsIgnored) {
    const EarlySocket written{7, {"imap.example.test", 993}};
    EXPECT_EQ(read_early_socket_note(early_socket_note(written.fd, written.target)), written);
    for (const char* note : {"", "7", "7 993", "7 993 ", "x 993 h", "-1 993 h", "7 0 h", "7 65536 h", "7 99x h",
                             "7  993 h", "7 993 two words"})
        EXPECT_EQ(read_early_socket_note(note), std::nullopt) << '"' << note << '"';
}

}  // namespace
}  // namespace mail::app
