#include "platform/services/versioned_json.h"

#include "platform/services/files.h"

namespace mail::services {
namespace {

// Where and why the text stops being JSON, so that a file cut short says so. The parser's
// words may quote what it last read, which in the vault is a password or a token: that part
// never leaves here.
std::string why_not_json(const std::string& text, const std::string& fallback) {
    try {
        [[maybe_unused]] json::Json parsed = json::Json::parse(text);
    } catch (const json::Json::parse_error& error) {
        std::string what = error.what();
        if (auto end = what.find("] "); what.starts_with("[") && end != std::string::npos) what.erase(0, end + 2);
        if (auto quoted = what.find("; last read:"); quoted != std::string::npos) what.erase(quoted);
        return "invalid JSON, " + what;
    } catch (const json::Json::exception&) {
        // A number too large for a double, say: the reader refused the text without saying where.
        return fallback;
    }
    return fallback;
}

}  // namespace

Error damaged_file(std::string_view what, const std::filesystem::path& file, const std::string& detail) {
    return make_error("damaged " + std::string(what) + " " + file.string() + ": " + detail);
}

Result<std::optional<json::Json>> read_versioned_json(const std::filesystem::path& file, std::string_view what,
                                                      int version) {
    auto content = read_file(file);
    if (!content) return content.error();
    if (!content->has_value()) return std::optional<json::Json>();
    auto parsed = json::parse_strict(**content);
    if (!parsed) return damaged_file(what, file, why_not_json(**content, parsed.error_text()));
    const json::Json& doc = *parsed;
    if (!doc.is_object()) return damaged_file(what, file, "not a JSON object");
    auto found = doc.find("version");
    if (found == doc.end() || !found->is_number_integer()) return damaged_file(what, file, "no \"version\"");
    if (found->get<std::int64_t>() != version) return damaged_file(what, file, "unsupported version " + found->dump());
    return std::optional<json::Json>(std::move(*parsed));
}

}  // namespace mail::services
