// The live backend: an asynchronous runtime with exactly 2 threads that every network operation
// runs on, and the TLS client configuration shared by every connection.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <pthread.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/credentials.h"
#include "engine/engine.h"
#include "engine/imap_session.h"
#include "engine/offline_backend.h"
#include "engine/oauth_signin.h"
#include "engine/send_operation.h"
#include "engine/server_operations.h"
#include "platform/log/log.h"
#include "platform/services/net.h"

namespace mail::engine {

namespace {

class LiveBackend : public MailBackend {
public:
    explicit LiveBackend(net::TlsClientConfig tls) : tls_(std::move(tls)), work_(asio::make_work_guard(io_)) {}

    // Both runtime threads start, or the backend is not built.
    Status start() {
        try {
            for (int i = 0; i < 2; ++i) {
                threads_.emplace_back([this] {
                    pthread_setname_np(pthread_self(), "mail-engine-io");
                    io_.run();
                });
            }
        } catch (const std::exception& e) {
            return make_error(e.what());
        }
        return {};
    }

    ~LiveBackend() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // Engine thread. Credentials first (a token refresh blocks here), then the operation as one
    // task on the runtime while this thread waits for it.
    //
    // The TLS configuration is made in the background; a request is refused, as the offline
    // backend refuses it, when it could not be made. An IMAP request with a password does not
    // wait for it: its connection needs the configuration only for its handshake, so the name
    // lookup and the connect overlap its making. Every other request waits first, so that nothing
    // (an OAuth token refresh, a delivery) is attempted that the refusal would not have attempted.
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override {
        const bool overlaps = std::visit(
            [](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, SendMessage> || std::is_same_v<R, OAuthSignIn>) return false;
                else return r.account.auth == AuthMethod::Password;
            },
            request);
        if (!overlaps && refused(request, events)) return;
        std::visit([&](auto& r) { handle_one(r, events); }, request);
    }

    void watch_stop(CancelFlag stop) override { stop_ = std::move(stop); }

private:
    template <typename T>
    T run(asio::awaitable<T> task) {
        std::promise<T> done;
        std::future<T> result = done.get_future();
        // A strand keeps the operation's handlers and its inactivity timer off each other.
        auto strand = asio::make_strand(io_);
        // Shared: a cancellation may reach the strand after this function returned. Both it and
        // the completion run on the strand, so `finished` tells whether there is anything left.
        struct Cancel {
            asio::cancellation_signal signal;
            bool finished = false;
        };
        auto cancel = std::make_shared<Cancel>();
        asio::co_spawn(
            strand,
            [&done, task = std::move(task)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(task)); },
            asio::bind_cancellation_slot(cancel->signal.slot(), [&done, cancel](std::exception_ptr failure) {
                cancel->finished = true;
                if (!failure) return;
                std::string text = "internal error";
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    text += std::string(": ") + e.what();
                } catch (...) {
                }
                done.set_value(make_error(text));
            }));
        // When the application lets the engine go, the operation is cancelled where it waits,
        // so the worker (and so the process) can end without waiting for a slow server.
        bool cancelled = false;
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (cancelled || !stop_.is_cancelled()) continue;
            cancelled = true;
            asio::post(strand, [cancel] {
                if (!cancel->finished) cancel->signal.emit(asio::cancellation_type::terminal);
            });
        }
        return result.get();
    }

    template <typename R>
    std::optional<Credentials> credentials_for(const R& r, const Sender<EngineEvent>& events) {
        auto resolved = resolve_credentials(r.account);
        if (!resolved) {
            fail(r, resolved.error_text(), events);
            return std::nullopt;
        }
        return std::move(*resolved);
    }

    // When the TLS configuration could not be made, refuses the request as the offline backend
    // does and answers true.
    bool refused(const EngineRequest& request, const Sender<EngineEvent>& events) {
        Status usable = tls_.status();
        if (usable) return false;
        if (!reported_unusable_) {
            reported_unusable_ = true;
            log::event("mail::engine", log::Level::Warn, "mail: live engine unavailable, using offline backend",
                       {{"error", usable.error_text()}});
        }
        OfflineBackend(usable.error_text()).handle(request, events);
        return true;
    }

    template <typename R>
    void fail(const R& r, std::string message, const Sender<EngineEvent>& events) {
        // A request that began before the TLS configuration was made fails for want of it.
        if (!tls_.status() && refused(EngineRequest(r), events)) return;
        events.send(event::Failed{r.kind, r.id, live_stage(r.kind), std::move(message)});
    }

    void handle_one(Connect& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        auto folders = run(connect_operation(r.account, std::move(*credentials), tls_, {}, &folders_));
        if (!folders) return fail(r, folders.error_text(), events);
        events.send(event::Connected{r.id, r.account.email});
        events.send(event::FoldersListed{r.id, r.account.email, std::move(*folders)});
    }

    void handle_one(RefreshFolder& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        auto messages = run(refresh_operation(r.account, r.role, std::move(*credentials), tls_, {}, &folders_));
        if (!messages) return fail(r, messages.error_text(), events);
        events.send(event::FolderSynced{r.role, r.id, r.account.email, std::move(*messages)});
    }

    void handle_one(SyncFlags& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(sync_flags_operation(r.account, std::move(r.message), std::move(*credentials), tls_, {},
                                               &folders_));
        if (!done) fail(r, done.error_text(), events);
    }

    void handle_one(MoveMessage& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(move_operation(r.account, std::move(r.message), r.destination, std::move(*credentials), tls_, {},
                                          &folders_));
        if (!done) fail(r, done.error_text(), events);
    }

    void handle_one(MoveMessages& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(move_messages_operation(r.account, std::move(r.messages), r.destination,
                                                  std::move(*credentials), tls_, {}, &folders_,
                                                  [&](std::string why) { fail(r, std::move(why), events); }));
        if (!done) fail(r, done.error_text(), events);
    }

    void handle_one(SyncFlagsOfMessages& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(sync_flags_of_messages_operation(r.account, std::move(r.messages), std::move(*credentials),
                                                           tls_, {}, &folders_,
                                                           [&](std::string why) { fail(r, std::move(why), events); }));
        if (!done) fail(r, done.error_text(), events);
    }

    void handle_one(PurgeMessages& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(purge_messages_operation(r.account, std::move(r.messages), std::move(*credentials), tls_, {},
                                                   &folders_, [&](std::string why) { fail(r, std::move(why), events); }));
        if (!done) fail(r, done.error_text(), events);
    }

    void handle_one(PurgeMessage& r, const Sender<EngineEvent>& events) {
        auto credentials = credentials_for(r, events);
        if (!credentials) return;
        Status done = run(purge_operation(r.account, std::move(r.message), std::move(*credentials), tls_, {}, &folders_));
        if (!done) fail(r, done.error_text(), events);
    }

    // Blocking on this thread: curl's SMTP dialogue, and the browser sign-in's loopback wait.
    void handle_one(SendMessage& r, const Sender<EngineEvent>& events) {
        SendSources sources;
        sources.smtp.stop = stop_;
        handle_send_message(r, events, sources);
    }
    void handle_one(OAuthSignIn& r, const Sender<EngineEvent>& events) {
        SignInSources sources;
        sources.browser.stop = stop_;
        handle_oauth_sign_in(r, events, sources);
    }

    CancelFlag stop_;
    net::TlsClientConfig tls_;
    bool reported_unusable_ = false;
    // Which mailbox plays which role, per account: learned on Connect, so a refresh needs no LIST.
    FolderDirectory folders_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace

Result<std::unique_ptr<MailBackend>> build_live_backend() {
    auto backend = std::make_unique<LiveBackend>(net::client_config_in_background());
    if (auto started = backend->start(); !started) return started.error();
    return std::unique_ptr<MailBackend>(std::move(backend));
}

}  // namespace mail::engine
