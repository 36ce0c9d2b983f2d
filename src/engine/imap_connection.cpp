#include "engine/imap_connection.h"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <optional>

namespace mail::engine::imap {

namespace {

using asio::ip::tcp;
using Executor = asio::any_io_executor;

std::string amount_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

std::string inactivity_text(std::chrono::milliseconds limit) {
    return "timed out: the server sent nothing for " + amount_text(limit);
}

std::string deadline_text(std::chrono::milliseconds limit) {
    return "timed out: the server did not finish answering within " + amount_text(limit);
}

std::chrono::milliseconds limit_from_environment(const char* name, std::chrono::milliseconds fallback) {
    if (const char* value = std::getenv(name)) {
        char* end = nullptr;
        long long ms = std::strtoll(value, &end, 10);
        if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
    return fallback;
}

// The handshake read something that is no TLS record: a server speaking IMAP in the clear.
bool answered_in_the_clear(const asio::error_code& ec) {
    if (ec.category() != asio::error::get_ssl_category()) return false;
    const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST;
}

bool has_capability(const std::vector<std::string>& capabilities, std::string_view wanted) {
    for (const std::string& c : capabilities)
        if (c == wanted) return true;
    return false;
}

std::string condition_word(Condition c) {
    switch (c) {
        case Condition::No: return "NO";
        case Condition::Bad: return "BAD";
        default: return "";
    }
}

// "<verb> failed: [CODE] text" — the IMAP client's error text for a refused command.
std::string refusal_text(std::string_view verb, const Response& r) {
    std::string text = std::string(verb) + " failed: ";
    if (!r.code.empty()) text += "[" + r.code + (r.code_text.empty() ? "" : " " + r.code_text) + "] ";
    text += r.text.empty() ? condition_word(r.condition) : r.text;
    return text;
}

// The kind of a failed connect or transfer, from the system's code rather than its words.
FailureKind kind_of(const asio::error_code& ec) {
    if (ec == asio::error::connection_refused) return FailureKind::Refused;
    if (ec == asio::error::timed_out) return FailureKind::TimedOut;
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable)
        return FailureKind::Unreachable;
    return FailureKind::Unspecified;
}

}  // namespace

std::chrono::milliseconds default_inactivity_limit() {
    return limit_from_environment("VARO_MAIL_IMAP_INACTIVITY_MS", std::chrono::seconds(120));
}

std::chrono::milliseconds default_command_deadline() {
    return limit_from_environment("VARO_MAIL_IMAP_DEADLINE_MS", std::chrono::seconds(300));
}

Status check_server_name(std::string_view host) {
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    asio::error_code ec;
    asio::ip::make_address(name, ec);
    if (!ec) return {};
    if (host.empty()) return make_error("empty name");
    if (host.size() > 253) return make_error("name longer than 253 characters");
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty()) {
            if (dot == std::string_view::npos && start == host.size() && start > 0) break;  // trailing dot
            return make_error("empty label in " + std::string(host));
        }
        if (label.size() > 63) return make_error("label longer than 63 characters");
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return make_error("invalid character '" + std::string(1, c) + "' in " + std::string(host));
        }
        if (label.front() == '-' || label.back() == '-') return make_error("label begins or ends with '-'");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return {};
}

struct Connection::Impl {
    using Clock = std::chrono::steady_clock;
    enum class Expiry { None, Silence, Deadline };

    Impl(Executor executor, net::TlsClientConfig tls, ConnectionOptions options)
        : socket(executor), tls(std::move(tls)), watchdog(executor), options(std::move(options)) {}

    tcp::socket socket;
    // The shared configuration's context is taken only once the socket is connected: one made in
    // the background is then being made while the name is looked up and the server accepts.
    net::TlsClientConfig tls;
    std::optional<asio::ssl::context> ssl;
    std::optional<asio::ssl::stream<tcp::socket&>> stream;  // over `socket`, from the connect on
    bool encrypted = false;  // until the handshake, bytes go over the bare socket (STARTTLS)
    asio::steady_timer watchdog;
    ConnectionOptions options;
    std::string buffer;
    std::size_t start = 0;  // parsed bytes at the front of `buffer`
    FrameProgress progress;  // how far framing of the response at `start` got
    std::array<char, 64 * 1024> chunk{};
    std::size_t last_size = 0;  // bytes of the response `next` answered last
    unsigned next_tag = 1;
    Expiry expired = Expiry::None;
    Clock::time_point deadline = Clock::time_point::max();
    std::chrono::milliseconds deadline_limit{0};
    unsigned generation = 0;
    bool broken = false;     // after a lost connection or protocol error nothing more is sent
    std::vector<std::string> capabilities;

    // The current command (or the opening) must be over within `limit`.
    void begin(std::chrono::milliseconds limit) {
        deadline_limit = limit;
        deadline = Clock::now() + limit;
    }
    void end() { deadline = Clock::time_point::max(); }

    // Closes the socket when the server stays silent past the inactivity limit or the command
    // runs past its deadline, whichever comes first; the pending operation then ends with
    // operation_aborted, which `failure` turns into the time-out text.
    void arm() {
        const Clock::time_point silence = Clock::now() + options.inactivity;
        const Expiry cause = deadline < silence ? Expiry::Deadline : Expiry::Silence;
        watchdog.expires_at(cause == Expiry::Deadline ? deadline : silence);
        // A wait that expired just as its operation finished must not close the next one.
        const unsigned armed = ++generation;
        watchdog.async_wait([this, armed, cause](const asio::error_code& ec) {
            if (ec || armed != generation) return;
            expired = cause;
            asio::error_code ignored;
            socket.cancel(ignored);
            socket.close(ignored);
        });
    }
    void disarm() {
        ++generation;
        watchdog.cancel();
    }

    std::string failure(const asio::error_code& ec) {
        broken = true;
        if (expired == Expiry::Silence) return inactivity_text(options.inactivity);
        if (expired == Expiry::Deadline) return deadline_text(deadline_limit);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            return "connection closed by the server";
        return ec.message();
    }
    Error lost(const asio::error_code& ec) {
        std::string text = failure(ec);
        return make_error(expired != Expiry::None ? FailureKind::TimedOut : kind_of(ec), std::move(text));
    }

    asio::awaitable<Result<bool>> send(std::string_view bytes) {
        asio::error_code ec;
        arm();
        if (encrypted)
            co_await asio::async_write(*stream, asio::buffer(bytes.data(), bytes.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
        else
            co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
        disarm();
        if (ec) co_return lost(ec);
        co_return true;
    }

    asio::awaitable<std::size_t> read_some(asio::mutable_buffer into, asio::error_code& ec) {
        arm();
        std::size_t n = encrypted
                            ? co_await stream->async_read_some(into, asio::redirect_error(asio::use_awaitable, ec))
                            : co_await socket.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
        disarm();
        co_return n;
    }

    // The next whole response, reading as much as it needs. Framing resumes where the last read
    // left it, so every byte is scanned once however the server splits its lines.
    asio::awaitable<Result<Response>> next() {
        while (true) {
            std::string_view pending(buffer.data() + start, buffer.size() - start);
            ParseResult parsed = parse_response(pending, options.limits, &progress);
            if (auto* complete = std::get_if<Complete>(&parsed)) {
                start += complete->consumed;
                last_size = complete->consumed;
                if (start == buffer.size()) {
                    buffer.clear();
                    start = 0;
                }
                co_return std::move(complete->response);
            }
            if (auto* error = std::get_if<ProtocolError>(&parsed)) {
                broken = true;
                co_return make_error(error->message);
            }
            // Move the unparsed rest to the front now and then, so the buffer stays small.
            // Framing progress counts from the response's start and stays valid.
            if (start > 0 && start >= buffer.size() / 2) {
                buffer.erase(0, start);
                start = 0;
            }
            // Large literals too arrive piece by piece into the chunk: the buffer grows by
            // doubling, not by what the server announced, and nothing is zero-filled per read.
            asio::error_code ec;
            std::size_t n = co_await read_some(asio::buffer(chunk), ec);
            buffer.append(chunk.data(), n);
            if (ec) co_return lost(ec);
        }
    }

    // Whatever arrived before the TLS handshake is the cleartext peer's, not the server's:
    // none of it may be read as an answer once encrypted.
    void discard_cleartext() {
        buffer.clear();
        start = 0;
        progress = {};
        capabilities.clear();
    }

    std::string tag() { return "a" + std::to_string(next_tag++); }

    void record(const Command& command, const std::vector<std::string>& pieces, std::string_view tag) {
        if (!options.transcript) return;
        std::string text;
        for (const auto& piece : pieces) text += piece;
        text = text.substr(tag.size() + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        (void)command;
        options.transcript->push_back(std::move(text));
    }

    // Reads up to the tagged answer for `tag`; `on_continuation` answers a "+" with bytes to send.
    template <typename OnContinuation>
    asio::awaitable<Result<CommandResult>> collect(std::string_view verb, const std::string& tag,
                                                   OnContinuation on_continuation, const ResponseFilter& keep = {}) {
        CommandResult result;
        std::size_t collected = 0;
        while (true) {
            auto response = co_await next();
            // Only a refusal names the command: a connection lost during LOGIN is no failed login.
            if (!response) co_return response.error();
            Response& r = *response;
            if (r.kind == Response::Kind::Continuation) {
                auto reply = on_continuation(r);
                if (!reply) co_return make_error(std::string(verb) + " failed: unexpected continuation from the server");
                if (auto sent = co_await send(*reply); !sent) co_return sent.error();
                continue;
            }
            if (r.kind == Response::Kind::Tagged) {
                if (r.tag != tag) continue;  // an answer to nothing we asked; not ours to judge
                if (!r.capabilities.empty()) capabilities = r.capabilities;
                if (r.condition != Condition::Ok) co_return make_error(refusal_text(verb, r));
                result.done = std::move(r);
                co_return result;
            }
            if (!r.capabilities.empty()) capabilities = r.capabilities;
            if (keep && !keep(r)) continue;
            // The response's bytes bound what its strings hold; the rest is the record itself.
            collected += last_size + sizeof(Response) + r.search.size() * sizeof(std::uint32_t);
            if (collected > options.max_collected_bytes) {
                broken = true;
                co_return make_error(std::string(verb) + " failed: server sent more data than the limit of " +
                                     std::to_string(options.max_collected_bytes) + " bytes");
            }
            result.untagged.push_back(std::move(r));
        }
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

const std::vector<std::string>& Connection::capabilities() const { return impl_->capabilities; }

bool Connection::usable() const { return !impl_->broken; }

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::open(std::string host, std::uint16_t port,
                                                                      net::TlsClientConfig tls,
                                                                      ConnectionOptions options) {
    Executor executor = co_await asio::this_coro::executor;
    const bool starttls = port == options.starttls_port;
    std::unique_ptr<Connection> connection(
        new Connection(std::make_unique<Impl>(executor, std::move(tls), std::move(options))));
    Impl& c = *connection->impl_;
    c.begin(c.options.deadline);

    // Name resolution, then the first address that accepts, in the resolver's order.
    tcp::resolver resolver(executor);
    asio::error_code ec;
    c.arm();
    tcp::resolver::results_type endpoints = co_await resolver.async_resolve(
        host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
    c.disarm();
    if (c.expired != Impl::Expiry::None)
        co_return make_error(FailureKind::TimedOut, "could not resolve " + host + ": " + c.failure(ec));
    if (ec) co_return make_error(FailureKind::HostNotFound, "could not resolve " + host + ": " + ec.message());
    if (endpoints.empty()) co_return make_error(FailureKind::HostNotFound, "could not resolve to any address");
    asio::error_code last;
    bool connected = false;
    for (const auto& entry : endpoints) {
        asio::error_code ignored;
        c.socket.close(ignored);
        c.arm();
        co_await c.socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, last));
        c.disarm();
        if (c.expired != Impl::Expiry::None) co_return c.lost(last);
        if (!last) {
            connected = true;
            break;
        }
    }
    if (!connected) co_return make_error(kind_of(last), last.message());

    if (Status name = check_server_name(host); !name) co_return make_error("invalid IMAP host name: " + name.error_text());
    ssl_ctx_st* native = c.tls.new_reference();
    if (!native) co_return make_error("no TLS configuration");
    c.ssl.emplace(native);
    c.stream.emplace(c.socket, *c.ssl);
    if (Status prepared = net::TlsClientConfig::prepare_connection(c.stream->native_handle(), host); !prepared)
        co_return make_error("invalid IMAP host name: " + prepared.error_text());

    if (starttls) {
        if (Status upgraded = co_await connection->upgrade(port); !upgraded) co_return upgraded.error();
        c.begin(c.options.deadline);  // the handshake is a step of its own
    }

    c.arm();
    co_await c.stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    c.disarm();
    // After STARTTLS the port is the right one: cleartext there is a broken upgrade, not a
    // server without implicit TLS.
    if (ec && !starttls && c.expired == Impl::Expiry::None && answered_in_the_clear(ec))
        co_return make_error("no implicit TLS on port " + std::to_string(port) +
                             ": the server answered in the clear (993 is the implicit TLS port; 143 upgrades with STARTTLS)");
    if (ec && c.expired != Impl::Expiry::None) co_return c.lost(ec);
    if (ec) co_return make_error("TLS handshake failed: " + ec.message());
    c.encrypted = true;

    if (!starttls) {
        auto greeting = co_await c.next();
        if (!greeting) co_return make_error("greeting: " + greeting.error_text());
        if (greeting->kind != Response::Kind::Untagged ||
            (greeting->condition != Condition::Ok && greeting->condition != Condition::Preauth))
            co_return make_error("server refused the connection: " + greeting->text);
        c.capabilities = greeting->capabilities;
    }
    c.end();
    co_return connection;
}

asio::awaitable<Status> Connection::upgrade(std::uint16_t port) {
    Impl& c = *impl_;
    auto greeting = co_await c.next();
    if (!greeting) co_return make_error("greeting: " + greeting.error_text());
    if (greeting->kind != Response::Kind::Untagged || greeting->condition == Condition::Preauth)
        // Already logged in before any encryption: nothing we send could be kept private.
        co_return make_error("STARTTLS impossible: the server on port " + std::to_string(port) +
                             " began an unencrypted session; refusing to use it");
    if (greeting->condition != Condition::Ok) co_return make_error("server refused the connection: " + greeting->text);
    c.capabilities = greeting->capabilities;
    if (c.capabilities.empty()) {
        // Commands are named locals: temporaries inside a co_await expression are fragile with g++ 12.
        const Command capability("CAPABILITY");
        auto asked = co_await run(capability);
        if (!asked) co_return asked.error();
        for (const Response& r : asked->untagged)
            if (!r.capabilities.empty()) c.capabilities = r.capabilities;
    }
    if (!has_capability(c.capabilities, "STARTTLS"))
        co_return make_error("STARTTLS not offered by the server on port " + std::to_string(port) +
                             "; refusing to log in without encryption");
    const Command starttls("STARTTLS");
    auto upgraded = co_await run(starttls);
    if (!upgraded) co_return upgraded.error();
    c.discard_cleartext();
    co_return Status{};
}

asio::awaitable<Result<CommandResult>> Connection::run(const Command& command, ResponseFilter keep,
                                                       std::optional<std::chrono::milliseconds> deadline) {
    Impl& c = *impl_;
    if (c.broken) co_return make_error(command.verb() + " failed: connection is no longer usable");
    const std::string tag = c.tag();
    std::vector<std::string> pieces = command.render(tag);
    c.record(command, pieces, tag);
    c.begin(deadline.value_or(c.options.deadline));
    if (auto sent = co_await c.send(pieces.front()); !sent)
        co_return sent.error();
    std::size_t next_piece = 1;
    auto result = co_await c.collect(
        command.verb(), tag,
        [&](const Response&) -> std::optional<std::string> {
            if (next_piece >= pieces.size()) return std::nullopt;
            return pieces[next_piece++];
        },
        keep);
    c.end();
    co_return result;
}

asio::awaitable<std::vector<Result<CommandResult>>> Connection::run_pipelined(std::vector<Pipelined> commands) {
    Impl& c = *impl_;
    std::vector<Result<CommandResult>> results;
    results.reserve(commands.size());
    std::size_t next = 0;
    while (next < commands.size()) {
        if (c.broken) {
            results.push_back(make_error(commands[next].command->verb() + " failed: connection is no longer usable"));
            ++next;
            continue;
        }
        // The run of commands from `next` that go out together: each fits in one line.
        std::vector<std::string> tags;
        std::string bytes;
        std::size_t end = next;
        for (; end < commands.size(); ++end) {
            const std::string tag = c.tag();
            std::vector<std::string> pieces = commands[end].command->render(tag);
            if (pieces.size() != 1) {
                --c.next_tag;  // not sent now; the tag goes to it when it is
                break;
            }
            c.record(*commands[end].command, pieces, tag);
            bytes += pieces.front();
            tags.push_back(tag);
        }
        if (end == next) {
            const Pipelined& alone = commands[next++];
            auto result = co_await run(*alone.command, alone.keep, alone.deadline);
            results.push_back(std::move(result));
            continue;
        }
        c.begin(commands[next].deadline.value_or(c.options.deadline));
        if (auto sent = co_await c.send(bytes); !sent) {
            for (; next < end; ++next) results.push_back(sent.error());
            continue;
        }
        for (std::size_t k = 0; next < end; ++next, ++k) {
            const Pipelined& p = commands[next];
            if (c.broken) {
                results.push_back(make_error(p.command->verb() + " failed: connection is no longer usable"));
                continue;
            }
            c.begin(p.deadline.value_or(c.options.deadline));
            // Named locals: temporaries inside a co_await expression are fragile with g++ 12.
            const std::string& verb = p.command->verb();
            const std::string& tag = tags[k];
            const auto no_continuation = [](const Response&) -> std::optional<std::string> { return std::nullopt; };
            auto result = co_await c.collect(verb, tag, no_continuation, p.keep);
            c.end();
            results.push_back(std::move(result));
        }
    }
    co_return results;
}

asio::awaitable<Result<CommandResult>> Connection::authenticate(std::string_view mechanism, std::string response) {
    Impl& c = *impl_;
    const std::string tag = c.tag();
    Command command("AUTHENTICATE");
    command.raw(mechanism);
    std::vector<std::string> pieces = command.render(tag);
    c.record(command, pieces, tag);
    c.begin(c.options.deadline);
    if (auto sent = co_await c.send(pieces.front()); !sent)
        co_return sent.error();
    bool answered = false;
    auto result = co_await c.collect("AUTHENTICATE", tag, [&](const Response&) -> std::optional<std::string> {
        // A second continuation carries the server's error details; an empty line lets it
        // finish with its tagged NO (waiting for the NO at once would hang).
        if (answered) return std::string("\r\n");
        answered = true;
        return response + "\r\n";
    });
    c.end();
    co_return result;
}

asio::awaitable<void> Connection::logout() {
    Impl& c = *impl_;
    if (c.broken) co_return;
    // Everything asked has been answered by now, and the server's goodbye tells nothing: the
    // command goes out and the connection closes without waiting for it, so the request's answer
    // is not held up by the server ending its session.
    const Command command("LOGOUT");
    const std::string tag = c.tag();
    std::vector<std::string> pieces = command.render(tag);
    c.record(command, pieces, tag);
    c.begin(std::min(c.options.deadline, c.options.inactivity));
    auto sent = co_await c.send(pieces.front());
    (void)sent;
    c.end();
    asio::error_code ignored;
    c.socket.close(ignored);
}

}  // namespace mail::engine::imap
