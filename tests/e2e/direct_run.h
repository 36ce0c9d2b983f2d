#pragma once
// Running one engine operation directly, without the worker: the coroutine on an io_context of
// its own, and the trust the loopback servers' certificates need.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <future>

#include "platform/services/net.h"

namespace mail::e2e {

template <typename T>
T run_direct(asio::awaitable<T> task) {
    asio::io_context io;
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { done.set_value(co_await std::move(task)); }, asio::detached);
    io.run();
    return result.get();
}

inline net::TlsClientConfig tls() {
    auto config = net::client_config();
    EXPECT_TRUE(config.ok());
    return *config;
}

}  // namespace mail::e2e
