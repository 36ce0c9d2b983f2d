#include "engine/login_check.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/imap_session.h"

namespace mail::engine {

namespace {

asio::awaitable<Status> imap_login_and_logout(StoredConfig account, Credentials credentials, net::TlsClientConfig tls,
                                              imap::ConnectionOptions options) {
    auto opened = co_await open_imap_connection(account, credentials, std::move(tls), std::move(options));
    if (!opened) co_return opened.error();
    co_await (*opened)->logout();
    co_return Status{};
}

// Drops a runtime whose work was cut short. Tearing it down waits for a name lookup still
// running on Asio's resolver thread, which must not hold up the answer, so it happens on a
// thread of its own when one can be had.
void drop_runtime(std::unique_ptr<asio::io_context> io) {
    io->stop();
    try {
        std::thread([io = std::move(io)]() mutable { io.reset(); }).detach();
    } catch (const std::system_error&) {
        io.reset();
    }
}

}  // namespace

CheckResult check_imap_login(const StoredConfig& account, const Credentials& credentials, net::TlsClientConfig tls,
                             const CheckBounds& bounds, std::uint16_t starttls_port) {
    if (bounds.cancel.is_cancelled()) return {CheckEnd::Cancelled, {}};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bounds.limit;

    auto io = std::make_unique<asio::io_context>(1);
    std::optional<Status> finished;
    imap::ConnectionOptions options;
    options.starttls_port = starttls_port;
    asio::co_spawn(
        *io,
        [&finished, task = imap_login_and_logout(account, credentials, std::move(tls), std::move(options))]() mutable
        -> asio::awaitable<void> {
            try {
                finished = co_await std::move(task);
            } catch (const std::exception& e) {
                finished = make_error(std::string("internal error: ") + e.what());
            }
        },
        asio::detached);

    // The check and the watch over the flag and the clock take turns on this thread: the
    // runtime runs for at most one poll interval, then the flag and the clock are looked at.
    while (!finished) {
        if (bounds.cancel.is_cancelled()) {
            drop_runtime(std::move(io));
            return {CheckEnd::Cancelled, {}};
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            drop_runtime(std::move(io));
            return {CheckEnd::TimedOut, {}};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        io->run_for(std::max(std::chrono::milliseconds(1), std::min(bounds.poll, left)));
        if (!finished && io->stopped()) finished = make_error("internal error: the check ended without an answer");
    }
    return {CheckEnd::Finished, std::move(*finished)};
}

}  // namespace mail::engine
