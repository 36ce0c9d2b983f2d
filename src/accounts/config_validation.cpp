/*
 * Checks a stored account's settings field by field and collects one problem for each failed
 * check, in a fixed order, without stopping at the first.
 */
#include "accounts/config_validation.h"

#include "core/text_case.h"

namespace mail::accounts {

namespace {
// Whitespace-only text counts as blank, so a host made only of spaces is reported as missing.
bool blank(const std::string& text) { return trim_white_space(text).empty(); }
}  // namespace

std::vector<ConfigProblem> validate_config(const StoredConfig& config) {
    std::vector<ConfigProblem> problems;
    // Only the presence of an at sign is tested here.
    if (config.email.find('@') == std::string::npos) problems.push_back({"email", "Enter a valid email address"});
    if (blank(config.imap_host)) problems.push_back({"imap_host", "IMAP host is required"});
    if (blank(config.smtp_host)) problems.push_back({"smtp_host", "SMTP host is required"});
    if (blank(config.username)) problems.push_back({"username", "Username is required"});
    if (config.imap_port == 0) problems.push_back({"imap_port", "Port must be 1-65535"});
    if (config.smtp_port == 0) problems.push_back({"smtp_port", "Port must be 1-65535"});
    return problems;
}

}  // namespace mail::accounts
