#pragma once
// A per-user local socket through which scripts reach the running program's action framework:
// one JSON request line in, one JSON answer line out. The server reads and answers on a thread
// of its own; the requests it could parse are handed to the UI thread, which runs them as it
// runs a button press. Plain POSIX, no toolkit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/actionfw/request_line.h"
#include "platform/base/result.h"

namespace mail::launch {

// The socket of the instance that keeps its files under `config_dir` (none: the default
// place), in the user's runtime directory, else in a per-user directory under /tmp.
Result<std::filesystem::path> action_socket_path(const std::optional<std::filesystem::path>& config_dir);

// The socket's directory must be a real directory owned by this user that nobody else can
// enter or write; the socket, when there is one, a socket owned by this user.
Status check_socket_safety(const std::filesystem::path& socket);

struct ActionJob {
    std::uint64_t client = 0;
    actionfw::ActionRequest request;
};

// How long a connection may hold one of the server's few slots without making progress.
struct ActionSocketDeadlines {
    // To send a complete request line.
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    // To read its whole answer once it is ready: a client that stops reading is dropped.
    std::chrono::milliseconds answer{std::chrono::seconds(30)};
};

class ActionSocketServer {
public:
    // Creates the directory (0700) and the socket (0600). A socket another live instance
    // serves is left alone and answered as an error; a stale one is replaced.
    static Result<std::unique_ptr<ActionSocketServer>> start(const std::filesystem::path& socket,
                                                             ActionSocketDeadlines deadlines = {});
    ~ActionSocketServer();
    ActionSocketServer(const ActionSocketServer&) = delete;
    ActionSocketServer& operator=(const ActionSocketServer&) = delete;

    // Readable while requests are waiting for the UI thread.
    int wake_fd() const { return ui_wake_[0]; }
    std::vector<ActionJob> take_jobs();
    // The answer line (without its line ending) for a job; dropped when the client has gone.
    void answer(std::uint64_t client, std::string line);
    const std::filesystem::path& path() const { return path_; }

private:
    ActionSocketServer() = default;
    void serve();

    std::filesystem::path path_;
    ActionSocketDeadlines deadlines_;
    int listen_fd_ = -1;
    int ui_wake_[2] = {-1, -1};
    int control_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<ActionJob> jobs_;
    std::vector<std::pair<std::uint64_t, std::string>> answers_;
    bool stopping_ = false;
    std::thread thread_;
};

// `varo-mail --actions …`: sends one request to the running instance and prints its answer.
// Exit codes: 0 answered, 1 the instance refused the request, 2 a usage error, 3 no instance.
int run_action_client(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& config_dir);

}  // namespace mail::launch
