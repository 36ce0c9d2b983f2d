#pragma once
#include <cstdint>
#include <string>

#include "core/stored_config.h"

namespace mail {

// One entry of the account list.
struct MailAccount {
    std::string id;
    StoredConfig config;  // with its in-memory password
    bool collapsed = false;
    std::uint8_t avatar_seed = 0;  // read from the registry record and written back unchanged
    // The vault could not be read when this account was loaded, so its stored password is
    // unknown rather than empty: a save leaves that entry alone unless a password is given.
    bool secret_unread = false;
    friend bool operator==(const MailAccount&, const MailAccount&) = default;
};

}  // namespace mail
