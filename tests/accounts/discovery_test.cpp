/*
 * Tests provider discovery at two levels. First it checks the pure helpers: reading MX answers,
 * building the candidate URLs and reading options from the environment. Then it runs whole
 * discoveries through discover and PendingDiscovery against a local Python HTTP server started for
 * each case. DiscoveryServer writes a route table to a temporary directory, forks the script and
 * learns the port from the script's first line of output. It then reads back the request log, so
 * each test can assert both the result and exactly which hosts were asked, in order. Blocking runs
 * go through run(), which aborts the process after kHang so a hang fails loudly.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/discovery.h"
#include "accounts/provider_presets.h"

namespace mail::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Bounds that only catch hangs.
constexpr auto kHang = 60s;

TEST(DiscoveryFormats, MxAnswersKeepTypeFifteenRecordsWithAPreference) {
    struct Case {
        std::string name;
        std::string body;
        std::vector<MxRecord> expected;
    };
    const std::vector<Case> cases = {
        {"two records in answer order",
         R"({"Status":0,"Answer":[{"name":"example.com.","type":15,"TTL":300,"data":"20 mx2.example.com."},
                                   {"name":"example.com.","type":15,"TTL":300,"data":"10 mx1.example.com."}]})",
         {{20, "mx2.example.com."}, {10, "mx1.example.com."}}},
        {"other record types dropped",
         R"({"Answer":[{"type":5,"data":"10 alias.example.com."},{"type":15,"data":"5 mx.example.com."}]})",
         {{5, "mx.example.com."}}},
        {"white space around and between",
         R"({"Answer":[{"type":15,"data":"  10 \t  mx.example.com.  "}]})", {{10, "mx.example.com."}}},
        {"unparsable preferences dropped",
         R"({"Answer":[{"type":15,"data":"high mx.example.com."},{"type":15,"data":"70000 mx.example.com."},
                       {"type":15,"data":"-1 mx.example.com."},{"type":15,"data":""},{"type":15,"data":"7 ok.example."}]})",
         {{7, "ok.example."}}},
        {"wrong value types dropped",
         R"({"Answer":[{"type":"15","data":"1 a."},{"type":15,"data":1},{"type":15},"x",null,{"type":15.5,"data":"1 b."}]})",
         {}},
        {"no Answer", R"({"Status":3})", {}},
        {"Answer not an array", R"({"Answer":{"type":15,"data":"1 a."}})", {}},
        {"not JSON", "<html>busy</html>", {}},
        {"truncated JSON", R"({"Answer":[{"type":15,"data":"1 a.)", {}},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), {}},
    };
    // The streamed name identifies which case failed, since all cases share one assertion.
    for (const Case& c : cases) {
        EXPECT_EQ(read_mx_answer(c.body), c.expected) << c.name;
    }
}

TEST(DiscoveryFormats, CandidateUrlsKeepTheAddressInItsPlace) {
    DiscoveryOptions real;
    EXPECT_EQ(autoconfig_urls("jo@example.com", real),
              (std::vector<std::string>{
                  "https://autoconfig.example.com/mail/config-v1.1.xml?emailaddress=jo%40example.com",
                  "https://example.com/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=jo%40example.com",
                  "https://autoconfig.thunderbird.net/v1.1/example.com",
              }));
    EXPECT_EQ(mx_query_urls("example.com", real),
              (std::vector<std::string>{"https://dns.google/resolve?name=example.com&type=MX",
                                        "https://cloudflare-dns.com/dns-query?name=example.com&type=MX"}));

    DiscoveryOptions local;
    local.base = "http://127.0.0.1:9";
    EXPECT_EQ(autoconfig_urls("jo@example.com", local)[0],
              "http://127.0.0.1:9/autoconfig.example.com/mail/config-v1.1.xml?emailaddress=jo%40example.com");
    EXPECT_EQ(mx_query_urls("example.com", local)[1],
              "http://127.0.0.1:9/cloudflare-dns.com/dns-query?name=example.com&type=MX");

    // Characters with a meaning in a query stay data.
    EXPECT_EQ(autoconfig_urls("a+b&c=d#e@example.com", real)[1],
              "https://example.com/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=a%2Bb%26c%3Dd%23e%40example.com");
    // A domain that could reshape the URL, or none at all, asks nobody.
    for (std::string address : {"jo@evil.example/x", "jo@a.example#b", "jo@a.example?x=1", "jo@a b.example", "jo@",
                                "jo@x@y.example", "no-at-sign"}) {
        // Domains containing '/', '#', '?', a space or a second '@', or no domain at all, yield no
        // URLs, so discovery sends nothing for them.
        EXPECT_TRUE(autoconfig_urls(address, real).empty()) << address;
    }
    // An '&' in the domain would add a second type parameter to the resolver query, so the domain
    // is refused outright.
    EXPECT_TRUE(mx_query_urls("a.example&type=A", real).empty());
}

TEST(DiscoveryFormats, BaseComesFromTheEnvironment) {
    ::setenv(kDiscoveryBaseVariable, "http://127.0.0.1:8080//", 1);
    DiscoveryOptions options = DiscoveryOptions::from_environment();
    ::unsetenv(kDiscoveryBaseVariable);
    EXPECT_EQ(options.base, "http://127.0.0.1:8080");
    EXPECT_EQ(options.per_request, 8s);
    EXPECT_EQ(options.total, 30s);
    // With the variable unset, base is empty, which gives the https URLs checked above.
    EXPECT_EQ(DiscoveryOptions::from_environment().base, "");
}

// The stand-in for every host discovery talks to (tests/mail/discovery_server.py).
class DiscoveryServer {
public:
    // Any failed step leaves port_ at 0, which every test checks before use. The route file must
    // exist before the fork, and the parent blocks until the child prints its port line.
    explicit DiscoveryServer(const Json& routes) {
        std::string pattern = (fs::temp_directory_path() / "mail-discovery-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the directory it created.
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        std::ofstream(dir_ / "routes.json") << routes.dump();
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child's stdout becomes the pipe's write end, so the port the script prints
            // reaches the parent.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::string script = std::string(MAIL_SCRIPTS_DIR) + "/discovery_server.py";
            std::string routes_file = (dir_ / "routes.json").string(), log = (dir_ / "requests.log").string();
            execl("/usr/bin/python3", "python3", script.c_str(), routes_file.c_str(), log.c_str(), nullptr);
            // _exit skips the parent's atexit handlers and stream flushing, which the forked copy
            // must not run twice.
            _exit(127);
        }
        // Closing the parent's write end lets read see end of file if the child dies without
        // printing, instead of blocking forever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        // atoi yields 0 for an empty or non-numeric line, for example after exec failed and the
        // child left with 127.
        port_ = std::atoi(line.c_str());
    }
    // waitpid reaps the terminated child. remove_all deletes the route table and the request log
    // with the directory.
    ~DiscoveryServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Only base is set; per_request and total keep their defaults unless a test overrides them.
    DiscoveryOptions options() const {
        DiscoveryOptions out;
        out.base = "http://127.0.0.1:" + std::to_string(port_);
        return out;
    }
    std::string base() const { return options().base; }
    int port() const { return port_; }

    // Each request as "user agent|accept|host/path?query", in arrival order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The hosts and paths asked for, in order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        // The part after the last '|' is the host and path. Without any '|', rfind gives npos and
        // npos + 1 wraps to 0, so the whole line is kept.
        for (const std::string& r : requests()) out.push_back(r.substr(r.rfind('|') + 1));
        return out;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

const std::string kFirst = "autoconfig.example.test/mail/config-v1.1.xml?emailaddress=jo%40example.test";
const std::string kSecond = "example.test/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=jo%40example.test";
const std::string kThird = "autoconfig.thunderbird.net/v1.1/example.test";
const std::string kResolve = "dns.google/resolve?name=example.test&type=MX";
const std::string kDnsQuery = "cloudflare-dns.com/dns-query?name=example.test&type=MX";

// A minimal autoconfig document with one incoming server of the given type on 993/SSL and a fixed
// SMTP server on 465/SSL, matching what found_imap expects.
std::string autoconfig(std::string_view incoming_type, std::string_view host) {
    return "<clientConfig version=\"1.1\"><emailProvider id=\"example.test\">"
           "<incomingServer type=\"" + std::string(incoming_type) + "\"><hostname>" + std::string(host) +
           "</hostname><port>993</port><socketType>SSL</socketType></incomingServer>"
           "<outgoingServer type=\"smtp\"><hostname>smtp.example.test</hostname><port>465</port>"
           "<socketType>SSL</socketType></outgoingServer></emailProvider></clientConfig>";
}

Json ok(std::string body) { return {{"status", 200}, {"body", std::move(body)}}; }
// A resolver body whose first record has type 5 and must be ignored, followed by one type-15
// record per "preference host" string.
Json mx(std::vector<std::string> data) {
    Json answer = Json::array();
    answer.push_back({{"name", "example.test."}, {"type", 5}, {"data", "mx.alias.test."}});
    for (auto& d : data) answer.push_back({{"name", "example.test."}, {"type", 15}, {"data", d}});
    return ok(Json{{"Status", 0}, {"Answer", answer}}.dump());
}
// Route value the tests use for a host that never answers.
const Json kNeverAnswers = {{"hang", true}};

// What a document from autoconfig("imap", host) should turn into; everything except the IMAP host
// is fixed there.
std::optional<ProviderSettings> found_imap(std::string host) {
    ProviderSettings out;
    out.imap_host = std::move(host);
    out.smtp_host = "smtp.example.test";
    out.imap_port = 993;
    out.smtp_port = 465;
    return out;
}

// Runs discovery away from the test's thread, so that a hang ends the test run loudly.
std::optional<ProviderSettings> run(const std::string& address, const DiscoveryOptions& options) {
    // [=] copies the address and options into the task, so the task still has them if the caller
    // aborts.
    auto task = std::async(std::launch::async, [=] { return discover(address, CancelFlag{}, options); });
    // kHang only catches hangs; every expected outcome arrives well within it.
    if (task.wait_for(kHang) != std::future_status::ready) {
        ADD_FAILURE() << "discovery for " << address << " did not end";
        std::abort();  // the future's destructor would wait for it
    }
    return task.get();
}

// Each case lists the routes served, the expected settings and the exact paths asked. The expected
// walk: the autoconfig candidates in order, where the first document with an IMAP incoming server
// wins; then the domain's preset; then the first resolver, then the second. Within an answer,
// exchangers are tried by ascending preference, and the first one naming a known provider wins. In
// the preference case, the preference-20 exchanger is also known but loses to the preference-10
// one, and the second resolver is never asked. The 500 status and the 2 << 20 = 2097152-byte body
// are expected to be skipped.
TEST(Discovery, WalksCandidatesThenPresetsThenMailExchangers) {
    struct Case {
        std::string name;
        std::string address;
        Json routes;
        std::optional<ProviderSettings> expected;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"first candidate wins", "jo@example.test",
         {{kFirst, ok(autoconfig("imap", "imap.one.test"))}, {kSecond, ok(autoconfig("imap", "imap.two.test"))}},
         found_imap("imap.one.test"), {kFirst}},
        {"POP3-only document skipped", "jo@example.test",
         {{kFirst, ok(autoconfig("pop3", "pop.one.test"))}, {kSecond, ok(autoconfig("imap", "imap.two.test"))},
          {kThird, ok(autoconfig("imap", "imap.three.test"))}},
         found_imap("imap.two.test"), {kFirst, kSecond}},
        {"error statuses, garbage and oversized bodies skipped", "jo@example.test",
         {{kFirst, {{"status", 500}, {"body", autoconfig("imap", "imap.one.test")}}},
          {kSecond, {{"size", 2 << 20}}},
          {kThird, ok(autoconfig("imap", "imap.three.test"))}},
         found_imap("imap.three.test"), {kFirst, kSecond, kThird}},
        {"a preset before any resolver", "jo@gmx.test", Json::object(), preset_for_domain("gmx.test"),
         {"autoconfig.gmx.test/mail/config-v1.1.xml?emailaddress=jo%40gmx.test",
          "gmx.test/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=jo%40gmx.test",
          "autoconfig.thunderbird.net/v1.1/gmx.test"}},
        {"lowest preference tested first", "jo@example.test",
         {{kResolve, mx({"20 mta5.am0.yahoodns.net.", "10 aspmx.l.google.com.", "10 mx.unknown.test."})},
          {kDnsQuery, mx({"1 in1-smtp.messagingengine.com."})}},
         known_provider_preset(KnownProvider::Google), {kFirst, kSecond, kThird, kResolve}},
        {"unknown exchangers and empty answers fall through to the second resolver", "jo@example.test",
         {{kResolve, ok(R"({"Status":0})")}, {kDnsQuery, mx({"5 mx.unknown.test.", "9 in1-smtp.messagingengine.com."})}},
         known_provider_preset(KnownProvider::Fastmail), {kFirst, kSecond, kThird, kResolve, kDnsQuery}},
        {"nothing found", "jo@example.test",
         {{kResolve, mx({"10 mx.unknown.test."})}, {kDnsQuery, ok("not json")}}, std::nullopt,
         {kFirst, kSecond, kThird, kResolve, kDnsQuery}},
        {"no usable domain asks nobody", "jo@example.test/x", Json::object(), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // A fresh server per case keeps each request log to that case alone.
        DiscoveryServer server(c.routes);
        ASSERT_NE(server.port(), 0);
        EXPECT_EQ(run(c.address, server.options()), c.expected) << c.name;
        EXPECT_EQ(server.paths(), c.asked) << c.name;
    }
}

// With nothing served, all five requests are made. All five carry the program's user agent, and
// only the two resolver queries, at indexes 3 and 4, send the JSON DNS accept header.
TEST(Discovery, AsksAsTheProgramWithTheResolversAcceptHeader) {
    DiscoveryServer server(Json::object());
    run("jo@example.test", server.options());
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].starts_with("Varo Mail|")) << requests[i];
        EXPECT_EQ(requests[i].find("|application/dns-json|") != std::string::npos, i >= 3) << requests[i];
    }
}

TEST(Discovery, NothingFoundLeavesTheGuessToTheCaller) {
    DiscoveryServer server(Json::object());
    // Discovery reports nothing; the caller's apply_fallback_guess then derives imap. and smtp.
    // host names from the domain.
    ASSERT_FALSE(run("jo@example.test", server.options()));
    StoredConfig config;
    config.email = "jo@example.test";
    apply_fallback_guess(config);
    EXPECT_EQ(config.imap_host, "imap.example.test");
    EXPECT_EQ(config.smtp_host, "smtp.example.test");
}

// The first candidate hangs past its 300 ms limit, the second answers, and the third is never
// asked.
TEST(Discovery, ARequestThatNeverAnswersIsGivenUpAfterItsLimit) {
    DiscoveryServer server({{kFirst, kNeverAnswers}, {kSecond, ok(autoconfig("imap", "imap.two.test"))}});
    DiscoveryOptions options = server.options();
    options.per_request = 300ms;
    EXPECT_EQ(run("jo@example.test", options), found_imap("imap.two.test"));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{kFirst, kSecond}));
}

// The 500 ms total ends the run while the first request is still waiting on its 600 s limit, so
// only kFirst is logged.
TEST(Discovery, TheOverallLimitEndsWithNothingFound) {
    // Every host hangs and each request alone could wait far longer than the whole run may.
    DiscoveryServer server({{kFirst, kNeverAnswers}, {kSecond, kNeverAnswers}, {kThird, kNeverAnswers}});
    DiscoveryOptions options = server.options();
    options.per_request = 600s;
    options.total = 500ms;
    EXPECT_FALSE(run("jo@example.test", options));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{kFirst}));
}

TEST(Discovery, OnItsThreadCancellingEndsTheRunWithNothingFound) {
    // Were the flag ignored, the hanging request would give up after its limit and the second
    // candidate would be found.
    DiscoveryServer server({{kFirst, kNeverAnswers}, {kSecond, ok(autoconfig("imap", "imap.two.test"))}});
    ::setenv(kDiscoveryBaseVariable, server.base().c_str(), 1);
    // The variable is set only around start, so start must read the base before returning, not
    // later on its thread.
    auto pending = PendingDiscovery::start("jo@example.test");
    ::unsetenv(kDiscoveryBaseVariable);
    ASSERT_TRUE(pending.ok()) << pending.error_text();
    EXPECT_EQ(pending->address(), "jo@example.test");

    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (server.paths().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Waiting until the hanging request has arrived makes cancel hit a run that is mid-request.
    ASSERT_EQ(server.paths(), (std::vector<std::string>{kFirst}));
    // While the run is still going, poll returns nothing.
    EXPECT_FALSE(pending->poll());
    pending->cancel();

    std::optional<PendingDiscovery::Outcome> outcome;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
        outcome = pending->poll();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->settings);
    // vanished stays false, which tells a cancelled run apart from a thread that ended without a
    // result.
    EXPECT_FALSE(outcome->vanished);
    EXPECT_FALSE(pending->poll());  // delivered once
    // After cancel no further candidate is asked.
    EXPECT_EQ(server.paths(), (std::vector<std::string>{kFirst}));
}

// The found provider is delivered by exactly one poll; the poll after it returns nothing.
TEST(Discovery, OnItsThreadAFoundProviderArrivesOnce) {
    DiscoveryServer server(Json{{kFirst, ok(autoconfig("imap", "imap.one.test"))}});
    DiscoveryOptions options = server.options();
    auto pending = PendingDiscovery::start("jo@example.test", options);
    ASSERT_TRUE(pending.ok());
    std::optional<PendingDiscovery::Outcome> outcome;
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
        outcome = pending->poll();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->settings, found_imap("imap.one.test"));
    EXPECT_FALSE(pending->poll());
}

}  // namespace
}  // namespace mail::accounts
