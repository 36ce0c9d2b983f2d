/*
 * Turns the arguments after the program name into a CommandLine: plain flags, built-in options
 * that take a value, the `--actions` tail, and options the program defines itself, which go into
 * `commands`. A value comes either after an `=` in the same argument or from the next argument.
 * Parsing stops at the first bad argument and returns its error. usage_text lists the same
 * built-in options and then the program's own.
 */
#include "platform/launch/command_line.h"

#include <algorithm>
#include <charconv>

namespace mail::launch {

namespace {

// Accepts exactly "WIDTHxHEIGHT" in decimal. Each from_chars call must consume its whole side of
// the first lowercase 'x', so "1280x800" gives {1280, 800}, while "1280x800px", "x800" and
// "1280X800" give nothing.
std::optional<std::pair<int, int>> parse_size(const std::string& text) {
    auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    int w = 0, h = 0;
    auto [p1, e1] = std::from_chars(text.data(), text.data() + x, w);
    auto [p2, e2] = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
    if (e1 != std::errc() || e2 != std::errc() || p1 != text.data() + x || p2 != text.data() + text.size())
        return std::nullopt;
    // Each side must lie in 1..16384. from_chars does parse "-5x10" as -5, and this check then
    // refuses it, as it does "0x600" and "20000x100".
    if (w < 1 || h < 1 || w > 16384 || h > 16384) return std::nullopt;
    return std::pair{w, h};
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& args,
                                       const std::vector<std::string>& program_options) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        // Only an argument starting with "--" is split, and only at its first '=': "--scene=a=b"
        // becomes "--scene" with the value "a=b". A short option such as "-h=1" keeps its '=' and
        // ends up as an unknown option.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Without an inline value this consumes the next argument by advancing i, so the loop
        // never sees it as an option. That argument is taken even when it looks like an option:
        // "--scene --headless" sets the scene to "--headless".
        auto value = [&]() -> Result<std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return make_error("option " + arg + " needs a value");
            return args[++i];
        };
        if (arg == "--headless") {
            cl.headless = true;
        } else if (arg == "--keep-running") {
            cl.keep_running = true;
        } else if (arg == "--actions" && !inline_value) {
            // Everything after it belongs to the request.
            cl.actions = std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            // Options after `--actions` are never checked here. "--actions=x" has an inline value,
            // so it skips this branch.
            break;
        } else if (arg == "--help" || arg == "-h") {
            cl.help = true;
        } else if (arg == "--scene" || arg == "--config-dir" || arg == "--size" || arg == "--input" ||
                   arg == "--wait-idle" || arg == "--screenshot" || arg == "--dump-accessibility" ||
                   arg == "--dump-resources" || arg == "--gallery") {
            // A missing value stops the whole parse with the "needs a value" error.
            auto v = value();
            if (!v) return v.error();
            if (arg == "--scene") cl.scene = *v;
            else if (arg == "--config-dir") cl.config_dir = *v;
            else if (arg == "--input") cl.input = *v;
            else if (arg == "--screenshot") cl.screenshot = *v;
            else if (arg == "--dump-accessibility") cl.dump_accessibility = *v;
            else if (arg == "--dump-resources") cl.dump_resources = *v;
            else if (arg == "--gallery") cl.gallery = *v;
            else if (arg == "--size") {
                // parse_size returns nothing for any malformed or out-of-range text, so the error
                // quotes the value exactly as given.
                cl.size = parse_size(*v);
                if (!cl.size) return make_error("--size wants WIDTHxHEIGHT, e.g. 1280x800, not \"" + *v + "\"");
            } else {
                // Only "--wait-idle" reaches this branch. The whole text must parse as a
                // non-negative double: "1.5" gives 1.5, while "2s" and "-1" are refused.
                double seconds = 0;
                auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
                if (ec != std::errc() || p != v->data() + v->size() || seconds < 0)
                    return make_error("--wait-idle wants a number of seconds, not \"" + *v + "\"");
                cl.wait_idle_seconds = seconds;
            }
        } else if (arg.rfind("--", 0) == 0 &&
                   std::find(program_options.begin(), program_options.end(), arg.substr(2)) !=
                       program_options.end()) {
            // A program option is matched by its name without the leading "--" and always needs a
            // value. Each occurrence is kept, in order, even when a name repeats.
            auto v = value();
            if (!v) return v.error();
            cl.commands.emplace_back(arg.substr(2), *v);
        } else {
            // Quotes the argument as given, including any "=value" that was split off above.
            return make_error("unknown option \"" + args[i] + "\"");
        }
    }
    return cl;
}

std::string usage_text(const std::vector<std::string>& program_options) {
    std::string text =
        "usage: varo-mail [options]\n"
        "  --scene NAME                 start in a launch scene over the sample mailbox\n"
        "  --config-dir DIR             keep configuration and data under DIR\n"
        "  --headless                   no window; render offscreen\n"
        "  --size WxH                   window size in logical pixels (default: the scene's)\n"
        "  --input FILE                 replay input events from a JSON-lines file\n"
        "  --wait-idle SECONDS          run frames until nothing is outstanding (or time out)\n"
        "  --screenshot FILE.png        render the current frame to a PNG, then exit\n"
        "  --dump-accessibility FILE    write the accessibility tree as JSON, then exit\n"
        "  --dump-resources FILE        write the action resource tree as JSON, then exit\n"
        "  --gallery DIR                write PNGs of every toolkit widget, then exit\n"
        "  --keep-running               with --headless: keep running and answer --actions\n"
        "  --actions list | describe ADDRESS | invoke ADDRESS ACTION [JSON-ARGS] | accessibility\n"
        "                               ask the running instance (the same --config-dir) over its\n"
        "                               local socket and print its JSON answer\n";
    // The program's options follow the built-in ones in the order given, each shown with a VALUE
    // placeholder.
    for (const auto& option : program_options) text += "  --" + option + " VALUE\n";
    return text;
}

}  // namespace mail::launch
