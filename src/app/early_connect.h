#pragma once
// The TCP connection of an engine request's IMAP account, begun by the small program that starts
// the engine while the engine's libraries are still loading: the server starts its side of the
// session meanwhile instead of after. The engine takes the connection over through an inherited
// socket named in an environment variable; whatever goes wrong here, the engine connects as usual.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mail::app {

inline constexpr const char* kEarlySocketVariable = "VARO_MAIL_EARLY_IMAP_SOCKET";

struct EarlyTarget {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const EarlyTarget&, const EarlyTarget&) = default;
};

// The IMAP server a request's text will talk to first, when the engine would connect to it at
// once: a request over IMAP for an account that signs in with a password (an OAuth token may
// have to be refreshed first, and sending mail or signing in talks to other servers). Port 0
// means 993, as the engine reads it; the host is trimmed as the engine trims it.
std::optional<EarlyTarget> early_target(std::string_view request_json);

// The request file named on the command line (`--engine-request FILE` or `--engine-request=FILE`).
std::optional<std::string> engine_request_path(int argc, char** argv);

// "FD PORT HOST", the variable's value.
std::string early_socket_note(int fd, const EarlyTarget& target);
struct EarlySocket {
    int fd = -1;
    EarlyTarget target;
    friend bool operator==(const EarlySocket&, const EarlySocket&) = default;
};
std::optional<EarlySocket> read_early_socket_note(std::string_view note);

// Looks the host up (waiting at most `lookup_limit_ms`) and starts a non-blocking connect to its
// first address; the socket, inheritable by the next program, or -1.
int start_early_connect(const EarlyTarget& target, int lookup_limit_ms);

}  // namespace mail::app
