// `--engine-request FILE` without the window toolkit: the same reading of the command line and
// the same output as the window program gives it, minus the toolkit's start.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/early_connect.h"
#include "app/sibling_program.h"
#include "engine/engine_request_json.h"
#include "engine/early_socket.h"
#include "platform/launch/command_line.h"
#include "platform/services/paths.h"

namespace {

// The connection the starting program began (app/early_connect.h), handed to the IMAP client. The
// variable goes at once, so that nothing this program starts inherits the claim.
void take_early_socket() {
    const char* note = std::getenv(mail::app::kEarlySocketVariable);
    if (!note) return;
    const std::optional<mail::app::EarlySocket> early = mail::app::read_early_socket_note(note);
    ::unsetenv(mail::app::kEarlySocketVariable);
    // Only a socket is taken: a stale note must not make the standard streams or a file ours.
    struct stat info{};
    if (!early || early->fd <= 2 || ::fstat(early->fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return;
    mail::engine::imap::offer_early_socket(early->fd, early->target.host, early->target.port);
}

}  // namespace

int main(int argc, char** argv) {
    take_early_socket();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = mail::launch::parse_command_line(args, {"engine-request"});
    // Errors, --help and anything that is no engine request read as the window program reads them.
    if (!parsed || parsed->help || parsed->commands.empty())
        return mail::app::exec_sibling(mail::app::kWindowProgram, argv);
    // A peer that hangs up must end its connection with an error, not end the program. Set only
    // here: the window program would inherit an ignored signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (parsed->config_dir) {
        std::error_code ec;
        std::filesystem::create_directories(*parsed->config_dir, ec);
        mail::services::set_root_override(std::filesystem::absolute(*parsed->config_dir));
    }
    return mail::engine::run_engine_request_file(parsed->commands.front().second, /*exit_when_finished=*/true);
}
