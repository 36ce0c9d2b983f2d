#pragma once
// The account list as the account registry and the secret vault keep it: records of type
// "email" with the settings JSON, and each account's password in the vault.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/mail_account.h"
#include "core/storage_root.h"
#include "platform/base/result.h"
#include "platform/services/account_store.h"
#include "platform/services/secret_vault.h"

namespace mail::accounts {

inline services::AccountTypeId email_account_type() { return services::AccountTypeId::from("email"); }

struct LoadedAccounts {
    std::vector<MailAccount> accounts;  // in registry order
    std::size_t active = 0;             // 0 when no record carries the registry's active id
    // Why the account list could not be read at all, naming its file; the list is then empty and
    // the file is left as it is (every later save fails rather than write over it).
    std::optional<std::string> list_error;
    // What else kept an account from loading fully (a record skipped), each a sentence for the
    // user naming its file.
    std::vector<std::string> problems;
    // Why the vault could not be read, naming its file; the accounts then carry `secret_unread`.
    std::optional<std::string> vault_error;
};

// From the registry and vault at their default places, after removing the temporary files an
// interrupted save left there. A registry or vault that cannot be opened gives what can still
// be read (no accounts, or accounts without passwords) and says why; each problem is logged.
LoadedAccounts load_accounts();
// A record whose settings cannot be read is skipped, with a problem naming it.
LoadedAccounts load_accounts_from(const services::AccountStore& store, const services::SecretVault& vault);

// The directory the storage root names now; nothing for "none" or when the configuration root
// cannot be found.
std::optional<std::filesystem::path> resolve_storage_root(const StorageRoot& root);

// Writes the accounts of the list (adding or replacing by id), removes the records and vault
// entries of the ids in `removed` (those the user removed; an id also in the list stays), and
// makes the account at `active` the active one. Records not named are kept as they are, and so
// are the keys of other versions in the records written. Writes the vault first and the
// registry only after the vault was saved, and neither when nothing in it changes. The vault
// entry of an account whose secret was unread at load is kept unless it has a password. Writes
// nothing, successfully, when the storage root resolves to no directory.
Status persist_accounts(const std::vector<MailAccount>& accounts, std::size_t active, const StorageRoot& root,
                        const std::vector<std::string>& removed = {});

}  // namespace mail::accounts
