/*
 * Picks the IMAP host and port out of an engine request's JSON and starts a non-blocking TCP
 * connect to it, so the descriptor can be handed on. It also finds the request file named on the
 * command line. early_target filters the request, and start_early_connect resolves the host under
 * a time limit and then connects. early_socket_note and read_early_socket_note write and read back
 * the "FD PORT HOST" text that names the socket, and failures come back as nullopt or -1.
 */
#include "app/early_connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

namespace mail::app {

namespace {

// All-white-space input gives an empty view; otherwise the span from the first to the last
// non-space character, so "  h " gives "h".
std::string_view trimmed(std::string_view text) {
    const char* space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

template <typename T>
bool read_number(std::string_view text, T& out) {
    // from_chars must consume every character, so "12x" fails, and so does a value too large for
    // T.
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<EarlyTarget> early_target(std::string_view request_json) {
    // With exceptions off, malformed JSON becomes a discarded value, which the object check then
    // turns down.
    const auto j = nlohmann::json::parse(request_json, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto request = j.find("request");
    if (request == j.end() || !request->is_string()) return std::nullopt;
    const std::string name = request->get<std::string>();
    if (name == "SendMessage" || name == "OAuthSignIn") return std::nullopt;
    const auto account = j.find("account");
    if (account == j.end() || !account->is_object()) return std::nullopt;
    // A missing auth field is accepted; one that is present must equal "Password".
    if (const auto auth = account->find("auth"); auth != account->end() && *auth != "Password") return std::nullopt;
    const auto host = account->find("imap_host");
    const auto port = account->find("imap_port");
    // The port must be an unsigned JSON number; a negative or fractional port, or one above 65535,
    // yields nothing, and 0 becomes 993.
    if (host == account->end() || !host->is_string() || port == account->end() || !port->is_number_unsigned())
        return std::nullopt;
    const auto number = port->get<std::uint64_t>();
    if (number > 65535) return std::nullopt;
    EarlyTarget target{std::string(trimmed(host->get_ref<const std::string&>())),
                       static_cast<std::uint16_t>(number == 0 ? 993 : number)};
    if (target.host.empty()) return std::nullopt;
    return target;
}

std::optional<std::string> engine_request_path(int argc, char** argv) {
    constexpr std::string_view option = "--engine-request";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A bare option takes the next argument and, with none after it, ends the search with
        // nothing; "--engine-request=x" gives "x", and "--engine-requests" matches neither form.
        if (arg == option) return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        if (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=')
            return std::string(arg.substr(option.size() + 1));
    }
    return std::nullopt;
}

std::string early_socket_note(int fd, const EarlyTarget& target) {
    return std::to_string(fd) + " " + std::to_string(target.port) + " " + target.host;
}

std::optional<EarlySocket> read_early_socket_note(std::string_view note) {
    // Splits at the first two spaces, so "7 993 h" gives fd 7, port 993 and host h; the fd must
    // not be negative, the port must be non-zero and fit 16 bits, and the host must be non-empty
    // with no white space.
    const std::size_t first = note.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = note.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    EarlySocket socket;
    if (!read_number(note.substr(0, first), socket.fd) || socket.fd < 0) return std::nullopt;
    if (!read_number(note.substr(first + 1, second - first - 1), socket.target.port) || socket.target.port == 0)
        return std::nullopt;
    socket.target.host = std::string(note.substr(second + 1));
    if (socket.target.host.empty() || socket.target.host.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return socket;
}

int start_early_connect(const EarlyTarget& target, int lookup_limit_ms) {
    // The lookup runs on a thread of its own so that a slow name server cannot hold the engine's
    // start for longer than the limit; a lookup still running is abandoned with this program.
    struct Lookup {
        addrinfo* found = nullptr;
        ~Lookup() {
            if (found) ::freeaddrinfo(found);
        }
    };
    // The lookup state is shared with the detached thread, so a lookup that outlives the wait
    // still writes into live memory, and the addresses are freed by whichever owner lets go last.
    auto lookup = std::make_shared<Lookup>();
    std::packaged_task<int()> task([lookup, target] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;  // as the engine's resolver asks
        return ::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &lookup->found);
    });
    std::future<int> done = task.get_future();
    try {
        // Failing to create the thread is reported as -1 rather than thrown on.
        std::thread(std::move(task)).detach();
    } catch (const std::system_error&) {
        return -1;
    }
    // A timeout, a non-zero getaddrinfo result or an empty result each give -1; get() is reached
    // only once the future is ready.
    if (done.wait_for(std::chrono::milliseconds(lookup_limit_ms)) != std::future_status::ready || done.get() != 0 ||
        !lookup->found)
        return -1;
    // The first address, which the engine would try first too.
    const addrinfo* first = lookup->found;
    const int fd = ::socket(first->ai_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A non-blocking connect usually fails with EINPROGRESS, which counts as started; any other
    // error closes the socket.
    if (::connect(fd, first->ai_addr, first->ai_addrlen) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace mail::app
