// Start-up as the user meets it: whole processes of `varo-mail --headless --config-dir DIR
// --screenshot OUT`, which starts, opens the replica document, runs the first frame, writes it
// out and exits, timed to the picture written (empty_ms, full_ms) and to the exit, from a
// profile with one account and a 100,000-message replica beside the same profile with an empty
// one. The two run in turns, alternating which goes first, so that drift
// in the machine's speed hits both; the counters are medians and the median of the paired
// ratios. The program is found next to this one's build (MAIL_PROGRAM overrides).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_storage.h"
#include "core/mail_message.h"
#include "engine/replica_schema.h"
#include "platform/base/uuid.h"
#include "platform/replica/document.h"
#include "numbered_messages.h"

extern char** environ;

namespace {

using namespace mail;
namespace fs = std::filesystem;

fs::path program_path() {
    if (const char* given = std::getenv("MAIL_PROGRAM")) return given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "src" / "app" / "varo-mail";
}

std::vector<MailMessage> make_messages(int count) { return bench::numbered_messages(count, "startup.test"); }

// A configuration directory as --config-dir reads it: one account (its server refuses at once,
// so the refresh the start sends ends quickly) and a replica of `messages` messages, compacted
// as a long-running program leaves it.
bool make_profile(const fs::path& dir, int messages) {
    fs::create_directories(dir);
    MailAccount account;
    account.id = "perf@example.test";
    account.config.email = account.id;
    account.config.imap_host = "127.0.0.1";
    account.config.imap_port = 1;
    account.config.smtp_host = "127.0.0.1";
    account.config.smtp_port = 1;
    account.config.username = account.id;
    account.config.password = "secret";
    if (!accounts::persist_accounts({account}, 0, StorageRoot::directory(dir)).ok()) return false;
    persist::OpenOptions manual;
    manual.compact_after_bytes = 0;
    auto doc = persist::open_with(dir / "data" / "replica" / "document.sqlite3", manual);
    if (!doc.ok()) return false;
    if (messages > 0) {
        if (!engine::seed_messages(*doc, make_messages(messages)).ok()) return false;
        if (!doc->compact().ok()) return false;
    }
    return true;
}

struct Run {
    double first_frame_ms = -1;  // until the first frame's picture is written
    double whole_ms = -1;        // until the process has exited
};

// One whole run; negative times when it failed.
Run run_once(const fs::path& program, const fs::path& dir) {
    const std::string exe = program.string(), config = dir.string(), shot = (dir / "first-frame.png").string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--headless"),
                               const_cast<char*>("--config-dir"), const_cast<char*>(config.c_str()),
                               const_cast<char*>("--screenshot"), const_cast<char*>(shot.c_str()), nullptr};
    Run run;
    // The picture is written right after the first frames and before the program tears down,
    // so its closing marks the first frame without the exit.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, config.c_str(), IN_CLOSE_WRITE) < 0) return run;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        close(watch);
        return run;
    }
    alignas(inotify_event) char buffer[4096];
    for (bool seen = false; !seen;) {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name) == "first-frame.png") seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (seen) run.first_frame_ms = since();
    }
    close(watch);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Run{};
    run.whole_ms = since();
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    const fs::path program = program_path();
    if (!fs::exists(program)) {
        state.SkipWithError("varo-mail is not built");
        return;
    }
    // MAIL_STARTUP_PROFILES=DIR keeps the two profiles there, for a profiler to start from.
    const char* keep = std::getenv("MAIL_STARTUP_PROFILES");
    const fs::path base =
        keep ? fs::path(keep) : fs::temp_directory_path() / ("mail-startup-bench-" + Uuid::random_v4().to_string());
    const fs::path empty = base / "empty", full = base / "full";
    if (!make_profile(empty, 0) || !make_profile(full, static_cast<int>(state.range(0)))) {
        state.SkipWithError("profile setup failed");
        return;
    }
    // One untimed run of each, so the file cache holds both.
    (void)run_once(program, empty);
    (void)run_once(program, full);
    std::vector<double> empty_ms, full_ms, ratio, empty_whole, full_whole;
    bool full_first = false;
    for (auto _ : state) {
        Run a, b;
        if (full_first) {
            b = run_once(program, full);
            a = run_once(program, empty);
        } else {
            a = run_once(program, empty);
            b = run_once(program, full);
        }
        full_first = !full_first;
        if (a.first_frame_ms < 0 || b.first_frame_ms < 0 || a.whole_ms < 0 || b.whole_ms < 0) {
            state.SkipWithError("varo-mail failed");
            break;
        }
        empty_ms.push_back(a.first_frame_ms);
        full_ms.push_back(b.first_frame_ms);
        ratio.push_back(b.first_frame_ms / a.first_frame_ms);
        empty_whole.push_back(a.whole_ms);
        full_whole.push_back(b.whole_ms);
    }
    if (!empty_ms.empty()) {
        state.counters["empty_ms"] = median(empty_ms);
        state.counters["full_ms"] = median(full_ms);
        state.counters["ratio"] = median(ratio);
        state.counters["empty_exit_ms"] = median(empty_whole);
        state.counters["full_exit_ms"] = median(full_whole);
    }
    std::error_code ec;
    if (!keep) fs::remove_all(base, ec);
}
BENCHMARK(BM_StartupToFirstFrame)->Arg(100000)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
