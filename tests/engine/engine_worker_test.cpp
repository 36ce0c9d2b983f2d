#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "platform/log/log.h"

namespace mail::engine {
namespace {

using namespace std::chrono_literals;

StoredConfig account() {
    StoredConfig config;
    config.email = "ada@example.test";
    return config;
}

// Collects events until the Finished of `count` requests arrived (or a generous time passed).
std::vector<EngineEvent> events_until_finished(EngineHandle& engine, int count) {
    std::vector<EngineEvent> seen;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int finished = 0;
    while (finished < count && std::chrono::steady_clock::now() < deadline) {
        if (auto e = engine.events.recv_for(50ms)) {
            if (std::holds_alternative<event::Finished>(*e)) ++finished;
            seen.push_back(std::move(*e));
        }
    }
    return seen;
}

// A backend that answers as a successful live connect would, slowly enough for requests to queue.
class ScriptedBackend : public MailBackend {
public:
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override {
        if (auto* c = std::get_if<Connect>(&request)) {
            events.send(event::Connected{c->id, c->account.email});
            std::this_thread::sleep_for(20ms);
            events.send(event::FoldersListed{c->id, c->account.email, {"INBOX", "Sent"}});
        }
        // Flag, move and purge succeed silently: Finished alone means success.
    }
};

TEST(EngineWorker, EventsOfOneRequestEndWithFinishedAndNeverInterleave) {
    EngineHandle engine = start_engine_with(std::make_unique<ScriptedBackend>());
    Connect first(account());
    Connect second(account());
    SyncFlags flags(account(), MailMessage{});
    ASSERT_TRUE(engine.send(first));
    ASSERT_TRUE(engine.send(second));
    ASSERT_TRUE(engine.send(flags));

    auto seen = events_until_finished(engine, 3);
    ASSERT_EQ(seen.size(), 7u);
    const RequestId expected_ids[] = {first.id, first.id, first.id, second.id, second.id, second.id, flags.id};
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(event_request_id(seen[i]), expected_ids[i]) << i;
    EXPECT_TRUE(std::holds_alternative<event::Connected>(seen[0]));
    EXPECT_TRUE(std::holds_alternative<event::FoldersListed>(seen[1]));
    auto done = std::get<event::Finished>(seen[2]);
    EXPECT_EQ(done.kind, RequestKind::Connect);
    EXPECT_EQ(std::get<event::Finished>(seen[6]).kind, RequestKind::SyncFlags);
}

// Blocks in handle until released or told to stop, counts what it handled, and says when it
// has been destroyed.
class BlockingBackend : public MailBackend {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, destroyed = false;
        int handled = 0;
        bool stopped_in_hand = false;
    };
    explicit BlockingBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~BlockingBackend() override {
        std::lock_guard lock(shared_->mutex);
        shared_->destroyed = true;
        shared_->changed.notify_all();
    }
    void watch_stop(CancelFlag stop) override { stop_ = std::move(stop); }
    void handle(EngineRequest, const Sender<EngineEvent>&) override {
        std::unique_lock lock(shared_->mutex);
        ++shared_->handled;
        shared_->entered = true;
        shared_->changed.notify_all();
        // The stop flag is a plain flag: look at it now and then.
        while (!shared_->released && !stop_.is_cancelled()) shared_->changed.wait_for(lock, 5ms);
        if (!shared_->released) shared_->stopped_in_hand = true;
    }

private:
    std::shared_ptr<Shared> shared_;
    CancelFlag stop_;
};

TEST(EngineWorker, DroppingTheHandleStopsTheRequestInHandDropsTheQueuedOnesAndJoins) {
    auto shared = std::make_shared<BlockingBackend::Shared>();
    {
        EngineHandle engine = start_engine_with(std::make_unique<BlockingBackend>(shared));
        engine.send(Connect(account()));
        engine.send(Connect(account()));  // queued behind the first when the handle goes
        engine.send(SyncFlags(account(), MailMessage{}));
        std::unique_lock lock(shared->mutex);
        ASSERT_TRUE(shared->changed.wait_for(lock, 10s, [&] { return shared->entered; }));
    }
    // The drop returned only after the worker and its backend were gone.
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->destroyed);
    EXPECT_TRUE(shared->stopped_in_hand);
    EXPECT_EQ(shared->handled, 1) << "requests queued when the handle was dropped must not be carried out";
}

// A server that accepts connections and then never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);  // the kernel completes the connection; nobody reads or writes
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(EngineWorker, DroppingTheLiveEngineDoesNotWaitForASilentServer) {
    SilentServer server;
    StoredConfig config = account();
    config.imap_host = "127.0.0.1";
    config.imap_port = server.port();
    config.password = "secret";
    std::optional<EngineHandle> engine = start_engine();
    Connect connect(config);
    engine->send(connect);
    engine->send(RefreshFolder(config, FolderRole::Inbox));  // queued: dropped with the handle
    std::this_thread::sleep_for(200ms);  // let the connect reach the handshake; not needed for the outcome
    const auto start = std::chrono::steady_clock::now();
    engine.reset();
    // The server would hold the handshake for the two-minute silence limit; a drop must not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

// Names under .invalid never resolve; words in them must not change what the user reads.
TEST(EngineWorker, HostsThatDoNotResolveReadAsHostNotFound) {
    EngineHandle engine = start_engine();
    for (const char* host : {"imap.failover.invalid", "ssl.auth-denied.invalid", "tls.timeout.refused.invalid"}) {
        StoredConfig config = account();
        config.imap_host = host;
        config.password = "secret";
        engine.send(Connect(config));
        auto seen = events_until_finished(engine, 1);
        ASSERT_EQ(seen.size(), 2u) << host;
        EXPECT_EQ(std::get<event::Failed>(seen[0]).message, "host not found \u2014 check the server address") << host;
    }
}

TEST(EngineWorker, SendingFailsOnceTheWorkerHasEnded) {
    auto shared = std::make_shared<BlockingBackend::Shared>();
    shared->released = true;
    EngineHandle engine = start_engine_with(std::make_unique<BlockingBackend>(shared));
    // Closing the event side is not enough to stop it; closing the request side is.
    engine.requests = Sender<EngineRequest>();
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->changed.wait_for(lock, 10s, [&] { return shared->destroyed; }));
    EXPECT_FALSE(engine.send(Connect(account())));
}

TEST(EngineWorker, StartsWithTheLiveBackendWhenItCanBeBuilt) {
    auto capture = log::capture();
    EngineHandle engine = start_engine();
    Connect connect(account());
    engine.send(connect);
    auto seen = events_until_finished(engine, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::holds_alternative<event::Finished>(seen.back()));
    for (const auto& e : capture.events()) EXPECT_NE(e.message, "mail: live engine unavailable, using offline backend");
}

TEST(EngineWorker, FallsBackToOfflineWithOneWarningWhenTheLiveBackendCannotBeBuilt) {
    // The TLS configuration, and so the live backend, fails on an unreadable trust file (known at
    // once) or on one that holds no certificate (known once it is made, in the background, while
    // the first request is already under way). Either way every request is refused as offline,
    // whatever its own attempt met meanwhile.
    const std::string not_a_certificate = ::testing::TempDir() + "engine-worker-not-a-certificate.pem";
    std::ofstream(not_a_certificate) << "not a certificate\n";
    struct Row {
        std::string trust_file;
        std::string named_reason;
    };
    const Row rows[] = {
        {"/nonexistent/ca.pem", "No such file or directory"},
        {not_a_certificate, "holds no usable certificate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trust_file);
        setenv("SSL_CERT_FILE", row.trust_file.c_str(), 1);
        auto capture = log::capture();
        EngineHandle engine = start_engine();

        // With a password and a host the request goes as far as it can without TLS: a port where
        // nothing listens.
        StoredConfig reachable = account();
        reachable.password = "pw";
        reachable.imap_host = "127.0.0.1";
        reachable.imap_port = 1;
        Connect connect(reachable);
        engine.send(connect);
        engine.send(RefreshFolder(account(), FolderRole::Starred));
        auto seen = events_until_finished(engine, 2);
        unsetenv("SSL_CERT_FILE");
        ASSERT_EQ(seen.size(), 4u);
        for (int request = 0; request < 2; ++request) {
            auto failed = std::get<event::Failed>(seen[2 * request]);
            EXPECT_EQ(failed.stage, "offline");
            // The refusal names the file and why it is unusable, not a build without network.
            EXPECT_NE(failed.message.find(row.trust_file), std::string::npos) << failed.message;
            EXPECT_NE(failed.message.find(row.named_reason), std::string::npos) << failed.message;
            EXPECT_EQ(failed.message.find("rebuild"), std::string::npos) << failed.message;
            EXPECT_TRUE(std::holds_alternative<event::Finished>(seen[2 * request + 1]));
        }
        EXPECT_EQ(std::get<event::Failed>(seen[0]).id, connect.id);

        int warnings = 0;
        for (const auto& e : capture.events()) {
            if (e.message == "mail: live engine unavailable, using offline backend") {
                ++warnings;
                EXPECT_EQ(e.target, "mail::engine");
            }
        }
        EXPECT_EQ(warnings, 1);
    }
    std::remove(not_a_certificate.c_str());
}

}  // namespace
}  // namespace mail::engine
