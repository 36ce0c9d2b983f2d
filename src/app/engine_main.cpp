// `--engine-request FILE` without the window toolkit: the same reading of the command line and
// the same output as the window program gives it, minus the toolkit's start.
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/sibling_program.h"
#include "engine/engine_request_json.h"
#include "platform/launch/command_line.h"
#include "platform/services/paths.h"

int main(int argc, char** argv) {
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
