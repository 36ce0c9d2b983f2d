/*
 * Runs the program from its command line. It prints help, sends `--actions` to a running instance,
 * runs a program-defined command, writes the widget gallery, or builds the root widget with its
 * replica document and shows it in a MailWindow. Interactive runs enter the Qt event loop and
 * serve the action socket; automation runs replay an input script, may wait for idle, write the
 * screenshot and JSON dumps, and then exit unless asked to keep running. ActionService moves
 * socket requests onto the UI thread through the server's wake descriptor. WindowProbe at the end
 * wraps a host and window that can be driven event by event, with frame, wake-up and paint counts.
 */
#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/actionfw/action_root.h"
#include "platform/launch/action_socket.h"
#include "platform/launch/command_line.h"
#include "platform/launch/input_script.h"
#include "platform/launch/launch.h"
#include "platform/launch/window.h"
#include "platform/launch/window_probe.h"
#include "platform/log/log.h"
#include "platform/services/paths.h"
#include "platform/ui/gallery.h"

namespace mail::launch {

namespace {

// A display counts as present when either DISPLAY or WAYLAND_DISPLAY is set and non-empty.
bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Handles Qt events in slices of up to 5 ms, with a 1 ms sleep between them, until the time is up.
// It runs no frame itself; frames happen only through what the events trigger.
void pump_for(std::chrono::milliseconds duration) {
    auto deadline = ui::Clock::now() + duration;
    while (ui::Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs frames until the root asks for none and has no wake-up due within the limit.
void pump_until_idle(MailWindow& window, RootHost& host, double seconds) {
    // The seconds are truncated to whole milliseconds, so 0.0015 gives 1 ms. A frame runs before
    // the loop and another after it, even when the limit is already past.
    auto deadline = ui::Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    window.run_frame();
    while (ui::Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bool busy = host.wants_frames();
        auto wake = host.next_wake_up();
        // The loop stops once the root asks for no frames and has no wake-up due by the deadline.
        // A wake-up at or before the deadline keeps it running frames every 4 ms until then.
        if (!busy && (!wake || *wake > deadline)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        window.run_frame();
    }
    window.run_frame();
}

// The stream is checked again after close because a failed write can first show up when the buffer
// is flushed.
Status write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("cannot write " + path);
    out << text;
    out.close();
    if (!out) return make_error("cannot write " + path);
    return {};
}

// Reads the whole file in binary mode, so line endings reach the script parser unchanged.
Result<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// After each event a frame runs, so the next event meets an updated layout; Qt events are handled
// after each group of events. Only a semantic action that nothing answers stops the script, and
// its error names the script line.
Status run_script(const std::vector<InputStep>& steps, MailWindow& window, RootHost& host) {
    for (const auto& step : steps) {
        if (auto* events = std::get_if<std::vector<ui::Event>>(&step.action)) {
            for (const auto& event : *events) {
                // The event's result is not used: a script step has no way to fail on an unhandled
                // key or click.
                host.deliver(event);
                window.run_frame();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } else if (auto* wait = std::get_if<WaitMs>(&step.action)) {
            pump_for(std::chrono::milliseconds(wait->milliseconds));
        } else if (auto* idle = std::get_if<WaitIdle>(&step.action)) {
            pump_until_idle(window, host, idle->seconds);
        } else if (auto* action = std::get_if<ui::SemanticAction>(&step.action)) {
            if (!host.semantic(*action))
                return make_error("input line " + std::to_string(step.line) + ": nothing answers the semantic action \"" +
                                  action->id + "\"");
            window.run_frame();
        }
    }
    return {};
}

// Qt wants a private runtime directory and complains on standard error without one (as in CI
// or a plain ssh session); give it one of our own, readable by this user only.
void ensure_runtime_dir() {
    // A non-empty runtime directory that is already set is left alone.
    const char* existing = std::getenv("XDG_RUNTIME_DIR");
    if (existing && *existing) return;
    std::error_code ec;
    // The directory lives in the temporary directory and is named with the user id, so different
    // users get different directories.
    auto dir = std::filesystem::temp_directory_path(ec) / ("varo-mail-runtime-" + std::to_string(::getuid()));
    if (ec) return;
    std::filesystem::create_directories(dir, ec);
    // replace sets the mode to owner read, write and search only, also on a directory that already
    // existed. The variable is set only when this permissions call succeeds.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (!ec) setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// The document the program's local decisions are kept in. Scenes keep theirs in memory; a
// document that cannot be opened is reported, left as it is, and the program runs on one in
// memory so that nothing it holds is overwritten. The reason goes to the root, which tells the
// user that changes made now will not be kept.
struct OpenedReplica {
    // Either the durable document or an in-memory one; the constructor of RootHost takes it over.
    persist::Document document;
    // Set only when the program fell back to memory because of a failure, never for scenes.
    std::optional<std::string> unavailable;
};

// Scenes, and configurations that give no way to open a document, get an in-memory one without a
// reason, so the root shows no warning.
OpenedReplica open_replica(const LaunchConfig& config, bool scene) {
    if (scene || !config.persist_open) return {persist::open_in_memory(), std::nullopt};
    auto path = persist::default_path();
    if (!path) {
        log::event("platform::launch", log::Level::Error,
                   "replica document unavailable; changes are kept in memory only", {{"error", "no data directory"}});
        return {persist::open_in_memory(), "there is no data directory to keep the replica document in"};
    }
    auto opened = config.persist_open(*path);
    // On failure the document at the path is not touched; its error text goes both to the log and,
    // as the reason, to the root.
    if (opened) return {std::move(*opened), std::nullopt};
    log::event("platform::launch", log::Level::Error, "replica document unavailable; changes are kept in memory only",
               {{"error", opened.error_text()}, {"path", path->string()}});
    return {persist::open_in_memory(), opened.error_text()};
}

// Serves the action socket while the event loop runs. Requests are run here, on the UI thread,
// between frames, as input is; the socket itself is read and written on its own thread.
class ActionService {
public:
    // server_ is declared before notifier_, so it is already moved in when notifier_ is built from
    // its wake descriptor; swapping those member declarations would dereference an empty pointer.
    ActionService(RootHost& host, MailWindow& window, std::string application_id,
                  std::unique_ptr<ActionSocketServer> server)
        : host_(host), window_(window), application_id_(std::move(application_id)), server_(std::move(server)),
          notifier_(server_->wake_fd(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { run_jobs(); });
        // Only while an invocation is pending (a refresh in flight) is its end looked for.
        QObject::connect(&pending_timer_, &QTimer::timeout, [this] { collect_pending(); });
        // The timer only runs while pending_ holds invocations: it is started when one is added
        // and stopped in collect_pending once none is left.
        pending_timer_.setInterval(50);
    }

private:
    // Takes every waiting job at once. Each is answered at once except an invocation that comes
    // back Pending, which is answered later by collect_pending. A frame runs after each job so
    // that the window shows its effect.
    void run_jobs() {
        actionfw::ActionRoot* actions = host_.action_root();
        for (ActionJob& job : server_->take_jobs()) {
            const actionfw::ActionRequest& r = job.request;
            switch (r.kind) {
                case actionfw::ActionRequest::Kind::List:
                    // A root without action hooks lists an empty array rather than an error.
                    server_->answer(job.client, actionfw::ok_answer(actions ? actionfw::resources_json(actions->resource_tree()) : "[]"));
                    break;
                case actionfw::ActionRequest::Kind::Describe: {
                    std::optional<actionfw::Resource> found = actions ? actions->resource_at(r.address) : std::nullopt;
                    server_->answer(job.client,
                                    found ? actionfw::ok_answer(actionfw::resource_json(*found))
                                          : actionfw::error_answer(actionfw::kUnknownResource,
                                                                   "no resource has the address \"" + r.address + "\""));
                    break;
                }
                case actionfw::ActionRequest::Kind::Accessibility:
                    server_->answer(job.client, actionfw::ok_answer(ui::access_tree_json(host_.root().accessibility())));
                    break;
                case actionfw::ActionRequest::Kind::Invoke: {
                    // Ids start at 1 and grow with each invocation this service runs;
                    // collect_pending matches results back to clients by them.
                    const actionfw::InvocationId id = next_invocation_++;
                    actionfw::InvokeOutcome outcome =
                        host_.invoke({id, r.address, r.action, r.args_json}, {application_id_, application_id_, ""});
                    // The client is remembered with the invocation id; its answer is sent when the
                    // result arrives, or dropped by the server if the client has gone.
                    if (outcome.kind == actionfw::InvokeOutcome::Kind::Pending) {
                        pending_.emplace_back(job.client, id);
                        pending_timer_.start();
                    } else {
                        server_->answer(job.client, actionfw::outcome_answer(outcome));
                    }
                    break;
                }
            }
            window_.run_frame();
        }
    }

    // Polls every pending invocation for its result. Answered entries are removed, unanswered ones
    // wait for the next tick.
    void collect_pending() {
        actionfw::ActionRoot* actions = host_.action_root();
        std::erase_if(pending_, [&](const std::pair<std::uint64_t, actionfw::InvocationId>& p) {
            auto result = actions ? actions->take_operation_result(p.second, false) : std::nullopt;
            if (!result) return false;
            server_->answer(p.first, actionfw::outcome_answer(actionfw::outcome_of(*result)));
            return true;
        });
        if (pending_.empty()) pending_timer_.stop();
    }

    RootHost& host_;
    MailWindow& window_;
    std::string application_id_;
    std::unique_ptr<ActionSocketServer> server_;
    QSocketNotifier notifier_;
    QTimer pending_timer_;
    std::vector<std::pair<std::uint64_t, actionfw::InvocationId>> pending_;
    actionfw::InvocationId next_invocation_ = 1;
};

// Starts serving the socket of this instance's profile; a failure (another instance answers
// there already) leaves the program running without it.
std::unique_ptr<ActionService> serve_actions(RootHost& host, MailWindow& window, const LaunchConfig& config,
                                             const CommandLine& cl) {
    // A root without action hooks gets no socket at all.
    if (!host.action_root()) return nullptr;
    auto path = action_socket_path(cl.config_dir ? std::optional<std::filesystem::path>(*cl.config_dir) : std::nullopt);
    // A path error is passed on as a start error, so both failures reach the single warning below.
    auto server = path ? ActionSocketServer::start(*path) : Result<std::unique_ptr<ActionSocketServer>>(path.error());
    if (!server) {
        log::event("platform::launch", log::Level::Warn, "action socket not served", {{"error", server.error_text()}});
        return nullptr;
    }
    return std::make_unique<ActionService>(host, window, config.application_id, std::move(*server));
}

// Ends the event loop on SIGTERM and SIGINT, so that the socket is removed on the way out.
int quit_pipe[2] = {-1, -1};

// The handler does nothing but one write() to the pipe; the event loop sees the byte through its
// notifier and quits there, outside the signal handler.
void quit_on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(quit_pipe[1], &byte, 1);
}

int exec_serving(QApplication& qt_app, RootHost& host, MailWindow& window, const LaunchConfig& config,
                 const CommandLine& cl) {
    std::unique_ptr<ActionService> service = serve_actions(host, window, config, cl);
    std::unique_ptr<QSocketNotifier> quit;
    // The pipe is non-blocking so the handler never waits on a full pipe. If the pipe cannot be
    // made, the signals keep their default handling.
    if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        quit = std::make_unique<QSocketNotifier>(quit_pipe[0], QSocketNotifier::Read);
        QObject::connect(quit.get(), &QSocketNotifier::activated, [&qt_app] { qt_app.quit(); });
        std::signal(SIGTERM, quit_on_signal);
        std::signal(SIGINT, quit_on_signal);
    }
    // Once exec returns, the service and its socket server are destroyed on the way out of this
    // function.
    return qt_app.exec();
}

}  // namespace

int run_or_exit(LaunchConfig config, int argc, char** argv) {
    // A peer that hangs up must end its connection with an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // argv[0] is dropped; the parser sees only the arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> program_options;
    for (const auto& [name, handler] : config.commands) program_options.push_back(name);

    auto parsed = parse_command_line(args, program_options);
    if (!parsed) {
        std::fprintf(stderr, "varo-mail: %s\n%s", parsed.error_text().c_str(), usage_text(program_options).c_str());
        return 2;
    }
    const CommandLine& cl = *parsed;
    if (cl.help) {
        std::fputs(usage_text(program_options).c_str(), stdout);
        return 0;
    }
    // The client path returns before any directory is created or Qt is started.
    if (cl.actions)
        return run_action_client(*cl.actions, cl.config_dir ? std::optional<std::filesystem::path>(*cl.config_dir)
                                                             : std::nullopt);
    if (cl.config_dir) {
        std::error_code ec;
        std::filesystem::create_directories(*cl.config_dir, ec);
        // An error creating the directory is ignored here. The path is made absolute so that the
        // override does not depend on the current directory.
        services::set_root_override(std::filesystem::absolute(*cl.config_dir));
    }
    // The loop returns on its first pass, so only the first program-defined option runs; its
    // handler's result becomes the exit code.
    for (const auto& [name, value] : cl.commands) return config.commands.at(name)(value);

    // Any of these means a run that replays, waits or writes output rather than only showing the
    // window.
    const bool automation = cl.input || cl.wait_idle_seconds || cl.screenshot || cl.dump_accessibility ||
                            cl.dump_resources;
    const bool headless = cl.headless || !has_display();
    // Qt aborts without a display unless it is told to render offscreen.
    if (headless) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ensure_runtime_dir();

    // Qt gets only the program name, so it never sees or rewrites our options. qt_argc lives in
    // this function, which outlives qt_app.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication qt_app(qt_argc, qt_argv);
    QCoreApplication::setApplicationName(QString::fromStdString(config.application_id));
    for (const auto& font : config.font_files) QFontDatabase::addApplicationFont(QString::fromStdString(font));

    // Runs after the font files are registered, so the gallery uses the same fonts as the window.
    if (cl.gallery) {
        auto written = ui::write_gallery(*cl.gallery);
        if (!written) {
            std::fprintf(stderr, "varo-mail: gallery: %s\n", written.error_text().c_str());
            return 1;
        }
        std::printf("gallery written to %s\n", cl.gallery->c_str());
        return 0;
    }

    std::vector<InputStep> steps;
    // A script that cannot be read or parsed exits with 2, as a usage error does, before any
    // window exists.
    if (cl.input) {
        auto text = read_text(*cl.input);
        if (!text) {
            std::fprintf(stderr, "varo-mail: %s\n", text.error_text().c_str());
            return 2;
        }
        auto script = parse_input_script(*text);
        if (!script) {
            std::fprintf(stderr, "varo-mail: %s: %s\n", cl.input->c_str(), script.error_text().c_str());
            return 2;
        }
        steps = std::move(*script);
    }

    App app;
    if (config.setup) config.setup(app);

    LaunchContext context{cl.scene};
    // Without a display and without anything asked for, show what the window would look like:
    // the default scene, rendered to a PNG below.
    const bool render_default_scene = headless && !automation && !cl.keep_running;
    // Example: "--size 1280x800" overrides whatever size the configuration gives for this launch
    // context.
    auto [width, height] = cl.size ? *cl.size : config.window_size(context);
    // The default-scene render also uses a scene root, and therefore an in-memory replica,
    // although no --scene was given.
    const bool scene = cl.scene || render_default_scene;
    WidgetBox root = scene ? config.scene(context) : config.root();
    OpenedReplica replica = open_replica(config, scene);
    RootHost host(std::move(root), std::move(replica.document), app.action_registry(), std::move(replica.unavailable));

    MailWindow window(host, config.may_close);
    window.setWindowTitle(QString::fromStdString(app.window_title()));
    // Offscreen Qt starts with an 800 × 800 screen: the size comes from the scene, not the screen.
    window.resize(width, height);
    // The bridge lives until the end of this function, beside the window it is attached to.
    std::unique_ptr<AccessBridge> access;
    if (config.publish_accessibility) {
        access = std::make_unique<AccessBridge>(window, host);
        window.set_access_bridge(access.get());
    }
    if (!config.resizable) window.setFixedSize(width, height);
    if (config.fullscreen && !headless) window.showFullScreen();
    else window.show();
    window.run_frame();

    // An interactive run with a display goes straight to the event loop; everything below is for
    // automation or headless runs.
    if (!automation && !headless) return exec_serving(qt_app, host, window, config, cl);

    // With no script the step list is empty and nothing happens. An error is reported with the
    // script's path; a failing step comes only from --input, so the path is there.
    if (auto done = run_script(steps, window, host); !done) {
        std::fprintf(stderr, "varo-mail: %s: %s\n", cl.input->c_str(), done.error_text().c_str());
        return 2;
    }
    // After the optional wait, one more frame and one round of Qt events let the last paint happen
    // before the window is grabbed.
    if (cl.wait_idle_seconds) pump_until_idle(window, host, *cl.wait_idle_seconds);
    window.run_frame();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::optional<std::string> screenshot = cl.screenshot;
    if (render_default_scene) {
        auto dir = std::filesystem::temp_directory_path();
        // Example: with no --scene the picture is written as a PNG in the temporary directory,
        // named with "wide".
        screenshot = (dir / ("varo-mail-" + cl.scene.value_or("wide") + ".png")).string();
    }
    if (screenshot) {
        QPixmap picture = window.grab();
        if (!picture.save(QString::fromStdString(*screenshot), "PNG")) {
            std::fprintf(stderr, "varo-mail: cannot write %s\n", screenshot->c_str());
            return 1;
        }
        // The message is printed only for the default-scene render, since the user did not name
        // that file.
        if (!cl.screenshot)
            std::printf("No display found: rendered the window (%d × %d) to %s\n", width, height, screenshot->c_str());
    }
    if (cl.dump_accessibility) {
        if (auto w = write_text(*cl.dump_accessibility, ui::access_tree_json(host.root().accessibility()) + "\n"); !w) {
            std::fprintf(stderr, "varo-mail: %s\n", w.error_text().c_str());
            return 1;
        }
    }
    if (cl.dump_resources) {
        // As with the socket's list request, a root without action hooks gives an empty array.
        auto* actions = dynamic_cast<actionfw::ActionRoot*>(&host.root());
        const std::string tree = actions ? actionfw::resources_json(actions->resource_tree()) : "[]";
        if (auto w = write_text(*cl.dump_resources, tree + "\n"); !w) {
            std::fprintf(stderr, "varo-mail: %s\n", w.error_text().c_str());
            return 1;
        }
    }
    // The loop continues after automation only with --keep-running, or after a script replayed on
    // a display, and never when a screenshot or dump was asked for.
    if ((cl.keep_running || (!headless && cl.input)) && !cl.screenshot && !cl.dump_accessibility && !cl.dump_resources)
        return exec_serving(qt_app, host, window, config, cl);
    return 0;
}

// --- probe ----------------------------------------------------------------------------------

struct WindowProbe::Private {
    // registry is declared before host, so it exists before host's constructor receives it; host
    // comes before window, which is built on it.
    explicit Private(std::unique_ptr<ui::Widget> root)
        : host(std::move(root), persist::open_in_memory(), registry), window(host, nullptr) {}
    actionfw::ActionRegistry registry;
    RootHost host;
    MailWindow window;
    MailWindow::Counts base;
};

namespace {

// A QApplication is created only once per process. argc and argv are static because QApplication
// keeps references to them.
void ensure_widget_application() {
    if (QCoreApplication::instance()) return;
    if (!has_display()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ensure_runtime_dir();
    static int argc = 1;
    static char name[] = "varo-mail";
    static char* argv[] = {name, nullptr};
    // Lives as long as the process.
    new QApplication(argc, argv);
}

}  // namespace

// The first frame runs before the constructor returns, so the root is synced and laid out at the
// given size.
WindowProbe::WindowProbe(std::unique_ptr<ui::Widget> root, int width, int height) {
    ensure_widget_application();
    d_ = std::make_unique<Private>(std::move(root));
    d_->window.resize(width, height);
    d_->window.show();
    d_->window.run_frame();
}

WindowProbe::~WindowProbe() = default;

void WindowProbe::run_for(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(period.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns true once the root wants no frames, has no wake-up and the window has no frame
// scheduled; it returns false if that does not happen within the limit, running the event loop in
// 5 ms turns meanwhile.
bool WindowProbe::settle(std::chrono::milliseconds limit) {
    const auto deadline = ui::Clock::now() + limit;
    while (ui::Clock::now() < deadline) {
        // The root's wishes can change between frames (background work ends), so a frame the
        // last one scheduled may still be due although nothing asks for more.
        if (!d_->host.wants_frames() && !d_->host.next_wake_up() && !d_->window.frame_scheduled()) {
            // Let the paint the last frame asked for happen.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return true;
        }
        run_for(std::chrono::milliseconds(5));
    }
    return false;
}

void WindowProbe::deliver(const ui::Event& event) { d_->window.deliver(event); }

void WindowProbe::resize(int width, int height) { d_->window.resize(width, height); }

// The counts since the last reset_counts call, or since construction when base is still all zero.
WindowProbe::Counts WindowProbe::counts() const {
    const MailWindow::Counts now = d_->window.counts();
    return {now.frames - d_->base.frames, now.wake_ups - d_->base.wake_ups, now.paints - d_->base.paints};
}

void WindowProbe::reset_counts() { d_->base = d_->window.counts(); }

ui::Widget& WindowProbe::root() { return d_->host.root(); }

}  // namespace mail::launch
