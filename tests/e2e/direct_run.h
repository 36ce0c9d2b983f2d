#pragma once
// Running engine work in a test: one operation directly (the coroutine on an io_context of its
// own), or one request through the live backend and the worker; and the trust the loopback
// servers' certificates need.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <future>
#include <variant>
#include <vector>

#include "core/engine_event.h"
#include "core/engine_request.h"
#include "engine/engine.h"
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

// The request through the live backend and the worker: every event up to Finished, or those
// that came before `limit` passed without one.
inline std::vector<EngineEvent> run_live_request(EngineRequest request, std::chrono::seconds limit) {
    auto backend = engine::build_live_backend();
    EXPECT_TRUE(backend.ok());
    if (!backend) return {};
    auto handle = engine::start_engine_with(std::move(*backend));
    handle.send(std::move(request));
    std::vector<EngineEvent> events;
    while (auto e = handle.events.recv_for(limit)) {
        events.push_back(std::move(*e));
        if (std::holds_alternative<event::Finished>(events.back())) break;
    }
    return events;
}

}  // namespace mail::e2e
