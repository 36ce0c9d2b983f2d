// The program's --engine-request path, run as a script runs it, many times over: every run must
// end cleanly, with nothing of the engine still running while the process exits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace mail {
namespace {

namespace fs = std::filesystem;

// Accepts each connection and closes it at once: the client has begun its TLS handshake on the
// engine's runtime threads by then, so their TLS state is live when the process ends.
class ClosingServer {
public:
    ClosingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                char byte;
                ::recv(c, &byte, 1, 0);  // the client hello has started
                ::close(c);
            }
        });
    }
    ~ClosingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun run_command(const std::string& command) {
    ProgramRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
    r.status = pclose(pipe);
    return r;
}

TEST(EngineRequestProgram, EveryRunOfARequestExitsCleanly) {
    ClosingServer server;
    const fs::path dir = fs::temp_directory_path() / ("engine-request-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path request = dir / "connect.json";
    std::ofstream(request) << R"({"request":"Connect","account":{"display_name":"Ann","email":"ann@example.test",)"
                           << R"("imap_host":"127.0.0.1","imap_port":)" << server.port()
                           << R"(,"imap_tls":true,"smtp_host":"127.0.0.1","smtp_port":1,"smtp_tls":true,)"
                           << R"("username":"ann","auth":"Password","password":"pw"}})";
    const std::string command = "XDG_CONFIG_HOME=" + (dir / "config").string() + " XDG_DATA_HOME=" +
                                (dir / "data").string() + " " + VARO_MAIL_BINARY + " --engine-request " +
                                request.string() + " 2>&1";
    // Rare at a few in thousands before, so a few hundred runs; each takes a fraction of a second.
    int unclean = 0;
    for (int i = 0; i < 300 && unclean < 3; ++i) {
        ProgramRun r = run_command(command);
        const bool clean = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        const bool answered = r.output.find(R"("event":"Failed")") != std::string::npos &&
                              r.output.find(R"("event":"Finished")") != std::string::npos;
        if (!clean || !answered) {
            ++unclean;
            ADD_FAILURE() << "run " << i << " ended with status " << r.status << ":\n" << r.output;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mail
