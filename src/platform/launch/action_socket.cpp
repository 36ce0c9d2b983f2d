#include "platform/launch/action_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"

namespace mail::launch {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxClients = 32;
// How long the client waits for an answer; invocations that run on (a refresh) end well before.
constexpr int kAnswerWaitMs = 120'000;

std::string hex64(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

fs::path runtime_base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return runtime;
    return fs::temp_directory_path() / ("varo-mail-runtime-" + std::to_string(::getuid()));
}

Status owned_private_directory(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return make_error(dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a directory");
    if (st.st_uid != ::getuid()) return make_error(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return make_error(dir.string() + " is open to other users");
    return {};
}

// Makes the directory when missing (0700) and checks it is ours and private.
Status ensure_private_directory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("cannot create " + dir.string() + ": " + std::strerror(errno));
    return owned_private_directory(dir);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return make_error("the socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool same_user_peer(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

// Connects to the socket; -1 with errno set when nothing listens there.
int connect_to(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void write_byte(int fd) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);  // a full pipe already wakes the reader
}

void drain(int fd) {
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

Result<fs::path> action_socket_path(const std::optional<fs::path>& config_dir) {
    std::string name = "actions.sock";
    if (config_dir) {
        std::error_code ec;
        fs::path dir = fs::weakly_canonical(fs::absolute(*config_dir), ec);
        if (ec) dir = fs::absolute(*config_dir);
        name = "actions-" + hex64(fnv1a(dir.string())) + ".sock";
    }
    fs::path path = runtime_base() / "varo-mail" / name;
    if (auto address = socket_address(path); !address) return address.error();
    return path;
}

Status check_socket_safety(const fs::path& socket) {
    MAIL_TRY(owned_private_directory(socket.parent_path()));
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0) return errno == ENOENT ? Status{} : make_error(socket.string() + ": " + std::strerror(errno));
    if (!S_ISSOCK(st.st_mode)) return make_error(socket.string() + " is not a socket");
    if (st.st_uid != ::getuid()) return make_error(socket.string() + " belongs to another user");
    return {};
}

Result<std::unique_ptr<ActionSocketServer>> ActionSocketServer::start(const fs::path& socket, ActionSocketDeadlines deadlines) {
    // The session's runtime directory is the system's; the fallback under /tmp must be ours.
    const fs::path base = socket.parent_path().parent_path();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!(runtime && *runtime == '/' && base == fs::path(runtime))) MAIL_TRY(ensure_private_directory(base));
    MAIL_TRY(ensure_private_directory(socket.parent_path()));
    MAIL_TRY(check_socket_safety(socket));
    auto address = socket_address(socket);
    if (!address) return address.error();
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0) {
        if (int fd = connect_to(*address); fd >= 0) {
            ::close(fd);
            return make_error("another instance already answers on " + socket.string());
        }
        ::unlink(socket.c_str());  // left by an instance that ended without removing it
    }

    std::unique_ptr<ActionSocketServer> server(new ActionSocketServer());
    server->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->listen_fd_ < 0) return make_error(std::string("socket: ") + std::strerror(errno));
    if (::bind(server->listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return make_error("cannot bind " + socket.string() + ": " + std::strerror(errno));
    // Only a socket this server bound is its to remove: a failed bind may have lost the race to
    // another instance, whose socket stays.
    server->path_ = socket;
    server->deadlines_ = deadlines;
    if (::chmod(socket.c_str(), 0600) != 0 || ::listen(server->listen_fd_, 16) != 0) {
        ::unlink(socket.c_str());
        return make_error("cannot listen on " + socket.string() + ": " + std::strerror(errno));
    }
    if (::pipe2(server->ui_wake_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(server->control_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::unlink(socket.c_str());
        return make_error(std::string("pipe: ") + std::strerror(errno));
    }
    server->thread_ = std::thread([s = server.get()] {
        pthread_setname_np(pthread_self(), "mail-actions");
        s->serve();
    });
    return server;
}

ActionSocketServer::~ActionSocketServer() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        write_byte(control_[1]);
        thread_.join();
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    for (int fd : {ui_wake_[0], ui_wake_[1], control_[0], control_[1]})
        if (fd >= 0) ::close(fd);
}

std::vector<ActionJob> ActionSocketServer::take_jobs() {
    drain(ui_wake_[0]);
    std::lock_guard lock(mutex_);
    return std::exchange(jobs_, {});
}

void ActionSocketServer::answer(std::uint64_t client, std::string line) {
    {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(client, std::move(line));
    }
    write_byte(control_[1]);
}

void ActionSocketServer::serve() {
    struct Client {
        int fd = -1;
        std::uint64_t id = 0;
        std::string in;
        std::string out;
        bool requested = false;    // a whole line arrived; reading is over
        bool close_after = false;  // close once `out` is written
        // While the request is read and while the answer is written; none while it runs.
        Clock::time_point deadline;
        bool waits_on_peer() const { return !requested || !out.empty(); }
    };
    std::vector<Client> clients;
    std::uint64_t next_id = 1;

    auto reply = [this](Client& c, std::string line) {
        c.out = std::move(line) + "\n";
        c.close_after = true;
        c.requested = true;
        c.deadline = Clock::now() + deadlines_.answer;
    };

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({control_[0], POLLIN, 0});
        fds.push_back({listen_fd_, static_cast<short>(clients.size() < kMaxClients ? POLLIN : 0), 0});
        int timeout = -1;
        const auto now = Clock::now();
        for (const Client& c : clients) {
            short events = 0;
            if (!c.requested) events |= POLLIN;
            if (c.waits_on_peer()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
                const int wait = static_cast<int>(std::max<long long>(0, left));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            drain(control_[0]);
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            for (auto& [id, line] : std::exchange(answers_, {}))
                for (Client& c : clients)
                    if (c.id == id) reply(c, std::move(line));
        }
        std::vector<Client> accepted;
        if (fds[1].revents & POLLIN) {
            for (int fd; clients.size() + accepted.size() < kMaxClients &&
                         (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                // Only this user's own processes may act on its mailbox.
                if (!same_user_peer(fd)) {
                    ::close(fd);
                    continue;
                }
                accepted.push_back({fd, next_id++, {}, {}, false, false, Clock::now() + deadlines_.request});
            }
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            const short revents = fds[i + 2].revents;
            bool gone = (revents & (POLLERR | POLLNVAL)) != 0;
            if (!gone && (revents & (POLLIN | POLLHUP)) && !c.requested) {
                char buffer[65536];
                const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    gone = true;  // hung up before its request was whole: nothing to run
                } else if (n > 0) {
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    const std::size_t end = c.in.find('\n');
                    if (end == std::string::npos) {
                        if (c.in.size() > actionfw::kMaxRequestLine)
                            reply(c, actionfw::error_answer("varo.bad_request", "the request line is too long"));
                    } else {
                        std::string line = c.in.substr(0, end);
                        if (!line.empty() && line.back() == '\r') line.pop_back();
                        c.in.clear();
                        auto request = actionfw::parse_request_line(line);
                        if (!request) {
                            reply(c, actionfw::error_answer("varo.bad_request", request.error_text()));
                        } else {
                            c.requested = true;
                            std::lock_guard lock(mutex_);
                            jobs_.push_back({c.id, std::move(*request)});
                            write_byte(ui_wake_[1]);
                        }
                    }
                }
            }
            // Hung up while its request runs: the answer has nobody to go to (and a hang-up
            // left in the poll set would wake this loop without end).
            if (!gone && c.requested && c.out.empty() && (revents & POLLHUP)) gone = true;
            // A client too slow to send its request or to take its answer gives its slot up.
            if (!gone && c.waits_on_peer() && Clock::now() >= c.deadline) gone = true;
            if (!gone && (revents & POLLOUT) && !c.out.empty()) {
                const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    c.out.erase(0, static_cast<std::size_t>(n));
                    c.deadline = Clock::now() + deadlines_.answer;
                }
                else if (n < 0 && errno != EAGAIN && errno != EINTR) gone = true;
                if (c.out.empty() && c.close_after) gone = true;
            }
            if (gone) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        for (Client& c : accepted) clients.push_back(std::move(c));
    }
    for (Client& c : clients) ::close(c.fd);
}

int run_action_client(const std::vector<std::string>& args, const std::optional<fs::path>& config_dir) {
    const char* usage =
        "usage: varo-mail [--config-dir DIR] --actions list | describe ADDRESS | invoke ADDRESS ACTION [JSON-ARGS] | "
        "accessibility\n";
    actionfw::ActionRequest request;
    const std::string verb = args.empty() ? "" : args[0];
    if (verb == "list" && args.size() == 1) {
        request.kind = actionfw::ActionRequest::Kind::List;
    } else if (verb == "accessibility" && args.size() == 1) {
        request.kind = actionfw::ActionRequest::Kind::Accessibility;
    } else if (verb == "describe" && args.size() == 2) {
        request.kind = actionfw::ActionRequest::Kind::Describe;
        request.address = args[1];
    } else if (verb == "invoke" && (args.size() == 3 || args.size() == 4)) {
        request.kind = actionfw::ActionRequest::Kind::Invoke;
        request.address = args[1];
        request.action = args[2];
        if (args.size() == 4) {
            auto checked = actionfw::check_json_object(args[3]);
            if (!checked) {
                std::fprintf(stderr, "varo-mail: JSON-ARGS: %s\n", checked.error_text().c_str());
                return 2;
            }
            request.args_json = args[3];
        }
    } else {
        std::fputs(usage, stderr);
        return 2;
    }

    auto path = action_socket_path(config_dir);
    if (!path) {
        std::fprintf(stderr, "varo-mail: %s\n", path.error_text().c_str());
        return 3;
    }
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) {
        std::fprintf(stderr, "varo-mail: no running Mail instance was found (no socket at %s)\n", path->c_str());
        return 3;
    }
    if (Status safe = check_socket_safety(*path); !safe) {
        std::fprintf(stderr, "varo-mail: refusing to talk to %s: %s\n", path->c_str(), safe.error_text().c_str());
        return 3;
    }
    auto address = socket_address(*path);
    const int fd = address ? connect_to(*address) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "varo-mail: no running Mail instance was found (nothing answers at %s)\n", path->c_str());
        return 3;
    }
    if (!same_user_peer(fd)) {
        ::close(fd);
        std::fprintf(stderr, "varo-mail: refusing to talk to %s: it is served by another user\n", path->c_str());
        return 3;
    }
    const std::string line = actionfw::request_line(request) + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            std::fprintf(stderr, "varo-mail: the running instance closed the connection\n");
            return 3;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::close(fd);
            std::fprintf(stderr, "varo-mail: the running instance did not answer\n");
            return 1;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    if (answer.empty()) {
        std::fprintf(stderr, "varo-mail: the running instance closed the connection without answering\n");
        return 1;
    }
    if (answer.back() != '\n') answer.push_back('\n');
    std::fputs(actionfw::pretty_answer(answer).c_str(), stdout);
    return actionfw::answer_ok(answer) ? 0 : 1;
}

}  // namespace mail::launch
