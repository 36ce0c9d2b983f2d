#include "accounts/account_storage.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/log/log.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"

namespace mail::accounts {
namespace {

void log_problem(std::string_view message, const std::string& error) {
    log::event("mail::accounts", log::Level::Warn, message, {{"error", error}});
}

// `registry_file`, when known, is named in each problem: the user is told where the record is.
// `vault` is null when it could not be read: each account's secret is then marked unread.
LoadedAccounts convert(const services::AccountStore& store, const services::SecretVault* vault,
                       const std::string& registry_file) {
    LoadedAccounts loaded;
    const services::AccountTypeId type = email_account_type();
    for (const services::AccountRecord& record : store.list(type)) {
        auto settings = read_settings_json(record.settings_json);
        if (!settings.ok()) {
            std::string where = registry_file.empty() ? "" : " in " + registry_file;
            loaded.problems.push_back("Account \"" + record.id + "\" couldn\u2019t be loaded: " + settings.error_text() +
                                      " (it stays as it is" + where + ")");
            continue;
        }
        MailAccount account;
        account.id = record.id;
        account.config = std::move(settings->config);
        account.collapsed = settings->collapsed;
        account.avatar_seed = record.color;
        if (!vault) account.secret_unread = true;
        else if (auto secret = vault->get(record.id)) account.config.password = secret->password;
        loaded.accounts.push_back(std::move(account));
    }
    if (auto active = store.active_id(type)) {
        for (std::size_t i = 0; i < loaded.accounts.size(); ++i) {
            if (loaded.accounts[i].id == *active) {
                loaded.active = i;
                break;
            }
        }
    }
    return loaded;
}

}  // namespace

LoadedAccounts load_accounts_from(const services::AccountStore& store, const services::SecretVault& vault) {
    return convert(store, &vault, "");
}

LoadedAccounts load_accounts() {
    auto root = services::config_root();
    if (root) {
        // An interrupted save leaves its temporary copy behind, the vault's with passwords in clear.
        for (const auto& file : {services::SecretVault::file_in(*root), services::AccountStore::file_in(*root)})
            for (const auto& stale : services::remove_stale_temporaries(file))
                log::event("mail::accounts", log::Level::Info, "removed a temporary file left by an interrupted save",
                           {{"file", stale.string()}});
    }
    auto store = services::AccountStore::load();
    if (!store.ok()) {
        log_problem("account list could not be read; it is left as it is", store.error_text());
        LoadedAccounts none;
        none.list_error = store.error_text();
        return none;
    }
    const std::string file = root ? services::AccountStore::file_in(*root).string() : std::string();
    auto vault = services::SecretVault::open();
    LoadedAccounts loaded;
    if (vault.ok()) {
        loaded = convert(*store, &*vault, file);
    } else {
        // Without the vault the accounts still show; they just have no passwords in memory.
        loaded = convert(*store, nullptr, file);
        loaded.vault_error = vault.error_text();
        log_problem("passwords could not be read", *loaded.vault_error);
    }
    for (const std::string& problem : loaded.problems) log_problem("an account could not be loaded fully", problem);
    return loaded;
}

std::optional<std::filesystem::path> resolve_storage_root(const StorageRoot& root) {
    switch (root.kind()) {
        case StorageRoot::Kind::ConfigRoot:
            return services::config_root();
        case StorageRoot::Kind::Directory:
            return *root.directory_path();
        case StorageRoot::Kind::None:
            break;
    }
    return std::nullopt;
}

Status persist_accounts(const std::vector<MailAccount>& accounts, std::size_t active, const StorageRoot& root,
                        const std::vector<std::string>& removed) {
    std::optional<std::filesystem::path> dir = resolve_storage_root(root);
    if (!dir) return {};

    auto store = services::AccountStore::load_in(*dir);
    if (!store.ok()) return store.error();
    auto vault = services::SecretVault::open_in(*dir);
    if (!vault.ok()) return vault.error();

    const services::AccountTypeId type = email_account_type();
    const std::vector<services::AccountRecord> stored = store->list(type);
    auto stored_record = [&](const std::string& id) -> const services::AccountRecord* {
        auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r.id == id; });
        return found == stored.end() ? nullptr : &*found;
    };
    bool registry_changed = false;

    // Only what the user removed goes: a record this version could not load is not in the list
    // and must outlive every save.
    std::set<std::string> kept;
    for (const MailAccount& account : accounts) kept.insert(account.id);
    for (const std::string& id : removed) {
        if (kept.count(id)) continue;
        if (stored_record(id)) {
            store->remove(id);
            registry_changed = true;
        }
        if (vault->get(id)) vault->remove(id);
    }

    for (const MailAccount& account : accounts) {
        const services::AccountRecord* before = stored_record(account.id);
        services::AccountRecord record;
        record.id = account.id;
        record.type = type;
        record.label = account_label(account.config);
        record.settings_json = before ? update_settings_json(before->settings_json, account.config, account.collapsed)
                                      : write_settings_json(account.config, account.collapsed);
        // An unchanged record stays byte for byte as it was, whatever wrote it.
        if (before && record.settings_json == before->settings_json) record.label = before->label;
        record.color = account.avatar_seed;
        if (!before || !(record == *before)) {
            store->upsert(std::move(record));
            registry_changed = true;
        }
        // An OAuth account's entry holds its tokens, which sign-in owns; a password written
        // over it would lose them.
        if (account.config.auth == AuthMethod::OAuth) continue;
        // An empty password that was never read is not a wish to remove the stored one.
        if (account.secret_unread && account.config.password.empty()) continue;
        std::optional<services::Secret> secret = vault->get(account.id);
        if (!account.config.password.empty()) {
            services::Secret wanted{account.config.password, std::nullopt};
            if (secret != wanted) vault->put(account.id, std::move(wanted));
        } else if (secret) {
            vault->remove(account.id);
        }
    }
    if (active < accounts.size() && store->active_id(type) != accounts[active].id) {
        store->set_active(type, accounts[active].id);
        registry_changed = true;
    }

    if (vault->has_changes()) MAIL_TRY(vault->try_save());
    if (!registry_changed) return {};
    return store->save_in(*dir);
}

}  // namespace mail::accounts
