// `--engine-request FILE`: starts the TCP connection to the request's IMAP server, then runs the
// engine program with it (app/early_connect.h says why). Nothing here may fail the request: any
// trouble leaves the engine to connect on its own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/early_connect.h"
#include "app/sibling_program.h"

namespace {

// Requests that name a server are small; a larger file (a message to send) is left alone.
constexpr std::streamsize kLargestRequest = 1 << 20;
// A name server slower than this leaves the lookup to the engine.
constexpr int kLookupLimitMs = 250;

void connect_early(int argc, char** argv) {
    const std::optional<std::string> path = mail::app::engine_request_path(argc, argv);
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return;
    std::string text;
    text.resize(kLargestRequest + 1);
    in.read(text.data(), kLargestRequest + 1);
    if (in.gcount() > kLargestRequest) return;
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::optional<mail::app::EarlyTarget> target = mail::app::early_target(text);
    if (!target) return;
    const int fd = mail::app::start_early_connect(*target, kLookupLimitMs);
    if (fd < 0) return;
    ::setenv(mail::app::kEarlySocketVariable, mail::app::early_socket_note(fd, *target).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv(mail::app::kEarlySocketVariable);  // only this program's own socket is handed on
    connect_early(argc, argv);
    return mail::app::exec_sibling(mail::app::kEngineProgram, argv);
}
