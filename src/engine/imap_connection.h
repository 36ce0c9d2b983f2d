#pragma once
// One IMAP connection on the live backend's runtime: TCP to the first address that accepts, the
// TLS handshake with the shared client configuration (server name indication and host-name
// verification), the greeting, then commands strictly one after another. Port 143 starts in the
// clear and must upgrade with STARTTLS before anything else is said; every other port is
// implicit TLS.
// Every member is a coroutine that must run on the connection's strand; the engine's files
// that include this header are the only ones that see Asio.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/imap_command.h"
#include "engine/imap_parser.h"
#include "platform/base/result.h"
#include "platform/services/net.h"

namespace mail::engine::imap {

// 120 seconds, or VARO_MAIL_IMAP_INACTIVITY_MS when that holds a positive number (tests).
std::chrono::milliseconds default_inactivity_limit();
// 300 seconds, or VARO_MAIL_IMAP_DEADLINE_MS when that holds a positive number (tests).
std::chrono::milliseconds default_command_deadline();

inline constexpr std::uint16_t kStartTlsPort = 143;

struct ConnectionOptions {
    // How long we wait for the next byte from the server (or for the connection and the
    // handshake to make progress) before failing the request: a server that stops answering
    // must not hold the engine forever.
    std::chrono::milliseconds inactivity = default_inactivity_limit();
    // How long one command may take in all, however steadily the server trickles its answer;
    // opening the connection (TCP, TLS and greeting) counts as one, as does each step of STARTTLS. The
    // engine has one worker, so a slow server must not hold every later request behind it.
    std::chrono::milliseconds deadline = default_command_deadline();
    ParserLimits limits;
    // All untagged data one command may keep, each response counted with its bookkeeping, so a
    // flood of small lines is bounded as surely as large literals.
    std::size_t max_collected_bytes = 512u << 20;
    // The port that speaks STARTTLS; 143 outside tests, which run servers on unprivileged ports.
    std::uint16_t starttls_port = kStartTlsPort;
    // When set, every command is appended as sent, without its tag (tests read it).
    std::shared_ptr<std::vector<std::string>> transcript;
};

struct CommandResult {
    std::deque<Response> untagged;  // in arrival order; a deque grows without copying what it holds
    Response done;                   // the tagged OK
};

// Which untagged responses a command keeps; the others are dropped as they arrive and cost
// neither memory nor budget. Empty keeps everything. A filter may take out of a response it keeps
// what it has used up (a body it parsed): the response still counts toward the budget.
using ResponseFilter = std::function<bool(Response&)>;

// The host is usable as a TLS server name: an IP address or a DNS name. Answers the reason.
Status check_server_name(std::string_view host);

class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // TCP, TLS (implicit, or STARTTLS on the STARTTLS port) and the greeting. Error texts are the
    // raw ones (the caller makes them friendly, by the error's kind where the system's code gave
    // one), except "invalid IMAP host name: " + reason, the STARTTLS refusals, which begin with
    // "STARTTLS", and "no implicit TLS on port …" for a server that answers implicit TLS in the clear.
    static asio::awaitable<Result<std::unique_ptr<Connection>>> open(std::string host, std::uint16_t port,
                                                                     net::TlsClientConfig tls,
                                                                     ConnectionOptions options);

    // Sends the command and gathers every response up to its tagged answer (those `keep`
    // accepts). NO and BAD fail with "<command> failed: " and the server's text; a lost
    // connection, a server past the deadline or the budget with its own text. `deadline`, when
    // given, replaces the options' deadline for this command alone.
    asio::awaitable<Result<CommandResult>> run(const Command& command, ResponseFilter keep = {},
                                               std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    // One command of a pipeline: what it keeps and, when given, its own deadline.
    struct Pipelined {
        const Command* command = nullptr;
        ResponseFilter keep;
        std::optional<std::chrono::milliseconds> deadline;
    };

    // Sends the commands in one write, without waiting for each answer (RFC 3501 5.5: the server
    // answers them in order), then gathers each one's answer as `run` would; a command that needs
    // the server's continuation is sent on its own, after the answers before it. Answers one
    // result per command, in order; after a lost connection the rest fail as `run` would.
    asio::awaitable<std::vector<Result<CommandResult>>> run_pipelined(std::vector<Pipelined> commands);

    // AUTHENTICATE `mechanism`; the first continuation is answered with `response` (already
    // base64), any later one (a server's error details) with an empty line.
    asio::awaitable<Result<CommandResult>> authenticate(std::string_view mechanism, std::string response);

    // Sends LOGOUT and closes the connection without waiting for the answer, whose outcome does
    // not matter.
    asio::awaitable<void> logout();

    const std::vector<std::string>& capabilities() const;

    // False once the connection was lost, timed out, ran past a budget or met a protocol error:
    // nothing more can be asked on it. A refused command (NO, BAD) leaves it usable.
    bool usable() const;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    // In the clear: the greeting, the STARTTLS offer and command; the handshake follows.
    asio::awaitable<Status> upgrade(std::uint16_t port);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mail::engine::imap
