#pragma once
// What keeps an account's settings from being tried against its servers at all.
#include <string>
#include <vector>

#include "core/stored_config.h"

namespace mail::accounts {

struct ConfigProblem {
    std::string field;    // the StoredConfig field: "email", "imap_host", …
    std::string message;  // one sentence for the user
    friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// In this order: an address without "@", a blank IMAP host, a blank SMTP host, a blank user
// name, an IMAP port of 0, an SMTP port of 0. Empty when the settings can be tried.
std::vector<ConfigProblem> validate_config(const StoredConfig& config);

}  // namespace mail::accounts
