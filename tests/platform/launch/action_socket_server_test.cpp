// The action socket's server on its own: a connection that stops making progress gives its slot
// up, so stalled scripts cannot shut everyone else out.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/actionfw/request_line.h"
#include "platform/launch/action_socket.h"

namespace mail::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ActionSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a socket's path has to fit in about a hundred bytes.
        dir_ = fs::temp_directory_path() / ("vass-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        socket_ = dir_ / "s" / "a.sock";
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }
    void start(ActionSocketDeadlines deadlines) {
        auto started = ActionSocketServer::start(socket_, deadlines);
        ASSERT_TRUE(started.ok()) << started.error_text();
        server_ = std::move(*started);
    }
    int connect_client() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // The jobs that reach the UI side; waits with a limit that only catches a hang.
    std::vector<ActionJob> jobs(std::size_t at_least) {
        std::vector<ActionJob> taken;
        for (int i = 0; i < 1000 && taken.size() < at_least; ++i) {
            pollfd wake{server_->wake_fd(), POLLIN, 0};
            ::poll(&wake, 1, 10);
            for (ActionJob& job : server_->take_jobs()) taken.push_back(std::move(job));
        }
        return taken;
    }
    struct Received {
        std::string bytes;
        bool closed = false;  // the server ended the connection
    };
    // What the server sends until it closes the connection, or goes quiet for far too long.
    static Received read_to_end(int fd) {
        Received got;
        char buffer[65536];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 10'000) <= 0) return got;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                got.closed = n == 0;
                return got;
            }
            got.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    fs::path dir_, socket_;
    std::unique_ptr<ActionSocketServer> server_;
};

TEST_F(ActionSocketServerTest, AClientThatStopsReadingItsAnswerIsDroppedWhileAReadingOneGetsAllOfIt) {
    // Long enough that a reading client on a busy machine never comes near it.
    start({.request = 10s, .answer = 2s});
    const std::string request = actionfw::request_line(actionfw::ActionRequest{}) + "\n";
    const int stalled = connect_client();
    const int reading = connect_client();
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(::send(reading, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::vector<ActionJob> taken = jobs(2);
    ASSERT_EQ(taken.size(), 2u);

    // Far more than the socket buffers hold: the server has to wait on the client to read.
    const std::string big(8 << 20, 'x');
    for (const ActionJob& job : taken) server_->answer(job.client, big);
    const Received whole = read_to_end(reading);
    EXPECT_TRUE(whole.closed);
    EXPECT_EQ(whole.bytes, big + "\n") << "a client that keeps reading gets its whole answer";

    // Without reading a byte, until the server hangs up (the limit only catches a hang).
    pollfd hung_up{stalled, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&hung_up, 1, 60'000), 1) << "the stalled client was never dropped";
    const Received cut = read_to_end(stalled);
    EXPECT_TRUE(cut.closed);
    EXPECT_LT(cut.bytes.size(), big.size()) << "the stalled client should have been dropped";
    ::close(stalled);
    ::close(reading);
}

TEST_F(ActionSocketServerTest, AClientThatNeverFinishesItsRequestIsDropped) {
    start({.request = 200ms, .answer = 10s});
    const int fd = connect_client();
    const std::string half = "{\"kind\":";
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    const Received got = read_to_end(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "") << "closed without an answer";
    EXPECT_TRUE(jobs(0).empty());
    ::close(fd);
}

}  // namespace
}  // namespace mail::launch
