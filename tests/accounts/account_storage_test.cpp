/*
 * Tests account persistence against a fresh temporary directory per test. `persist_accounts`
 * writes the account list into a registry file and passwords into a separate secret vault, and the
 * loaders read them back into accounts, an active index and error reports. The fixture loads from
 * the directory directly, while some tests go through a root override that TearDown clears.
 * Together the cases fix which records and secrets a save may change or remove, what damaged or
 * unreadable files do to loading and saving, and that saving unchanged data or a failed vault save
 * leaves files alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "accounts/account_storage.h"
#include "platform/base/uuid.h"
#include "platform/json/strict_json.h"
#include "platform/services/paths.h"

namespace mail::accounts {
namespace {

namespace fs = std::filesystem;
using services::AccountStore;
using services::Secret;
using services::SecretVault;

class AccountStorage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mail-accounts-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` then names the created directory.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Clearing the override keeps a root set by one test from leaking into the next.
        services::clear_root_override();
        fs::remove_all(dir);
    }

    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    LoadedAccounts load() {
        auto store = AccountStore::load_in(dir);
        auto vault = SecretVault::open_in(dir);
        EXPECT_TRUE(store.ok() && vault.ok());
        return load_accounts_from(*store, *vault);
    }
    // Opens the vault from disk on each call, so it sees only what a save actually wrote.
    std::optional<Secret> secret(const std::string& id) { return SecretVault::open_in(dir)->get(id); }
    void put_secret(const std::string& id, Secret s) {
        auto vault = SecretVault::open_in(dir);
        vault->put(id, std::move(s));
        ASSERT_TRUE(vault->try_save().ok());
    }
    std::string file_text(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path dir;
};

// The id is the address, so secrets and records in these tests are keyed by the address.
MailAccount password_account(const std::string& email, const std::string& password) {
    MailAccount a;
    a.id = email;
    a.config.email = email;
    a.config.display_name = "Name of " + email;
    a.config.imap_host = "imap.example.com";
    a.config.smtp_host = "smtp.example.com";
    a.config.username = email;
    a.config.password = password;
    return a;
}

MailAccount oauth_account(const std::string& email) {
    MailAccount a = password_account(email, "");
    a.config.auth = AuthMethod::OAuth;
    return a;
}

// Three accounts: one with state flags set, an OAuth one whose tokens were stored beforehand, and
// one with no address and a random id. Active is index 1.
TEST_F(AccountStorage, RoundTripKeepsEverythingAndTheActiveAccount) {
    MailAccount first = password_account("ada@example.com", "pw1");
    first.collapsed = true;
    first.avatar_seed = 7;
    MailAccount second = oauth_account("grace@example.com");
    MailAccount nameless = password_account("", "pw3");
    nameless.id = "account-" + mail::Uuid::random_v4().to_string();
    nameless.config.display_name = "Work";
    put_secret("grace@example.com", Secret{"", "{\"access_token\":\"t\"}"});

    ASSERT_TRUE(persist_accounts({first, second, nameless}, 1, StorageRoot::directory(dir)).ok());

    LoadedAccounts loaded = load();
    EXPECT_EQ(loaded.accounts, (std::vector<MailAccount>{first, second, nameless}));
    EXPECT_EQ(loaded.active, 1u);
    EXPECT_EQ(secret("ada@example.com"), (Secret{"pw1", std::nullopt}));
    // The OAuth account's tokens are left as sign-in stored them.
    EXPECT_EQ(secret("grace@example.com"), (Secret{"", "{\"access_token\":\"t\"}"}));

    // A record's label is the address when there is one ("Work" for the nameless account), its
    // colour is the avatar seed, and its settings never hold the password.
    auto records = AccountStore::load_in(dir)->list(email_account_type());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].label, "ada@example.com");
    EXPECT_EQ(records[0].color, 7);
    EXPECT_EQ(records[2].label, "Work");
    EXPECT_EQ(records[0].settings_json.find("pw1"), std::string::npos);
}

// A password account saved with an empty password loses its vault entry. An OAuth account's typed
// password is not written, and the existing tokens stay.
TEST_F(AccountStorage, VaultEntriesFollowTheSignInMethod) {
    put_secret("pw@example.com", Secret{"old", std::nullopt});
    put_secret("oauth@example.com", Secret{"", "tokens"});
    MailAccount oauth_with_password = oauth_account("oauth@example.com");
    oauth_with_password.config.password = "typed before switching to OAuth";

    ASSERT_TRUE(persist_accounts({password_account("pw@example.com", ""), oauth_with_password}, 0,
                                 StorageRoot::directory(dir))
                    .ok());
    EXPECT_EQ(secret("pw@example.com"), std::nullopt);  // empty password: entry removed
    EXPECT_EQ(secret("oauth@example.com"), (Secret{"", "tokens"}));
}

// Leaving an account out of the list is not a removal: all three still load and b keeps its
// secret. Only ids passed as removed lose record and secret, and c, both removed and listed, is
// kept.
TEST_F(AccountStorage, OnlyAccountsNamedAsRemovedLoseRecordAndSecret) {
    const auto root = StorageRoot::directory(dir);
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1"), password_account("b@x", "2"), password_account("c@x", "3")},
                                 1, root)
                    .ok());
    // Left out of the list without being removed (as an account this version could not load is): kept.
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1")}, 0, root).ok());
    EXPECT_EQ(load().accounts.size(), 3u);
    EXPECT_EQ(secret("b@x"), (Secret{"2", std::nullopt}));

    // Removed by the user: record and secret go; an id both removed and listed stays.
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1"), password_account("c@x", "3")}, 0, root, {"b@x", "c@x"})
                    .ok());
    LoadedAccounts loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 2u);
    EXPECT_EQ(loaded.accounts[0].id, "a@x");
    EXPECT_EQ(loaded.accounts[1].id, "c@x");
    EXPECT_EQ(loaded.active, 0u);
    EXPECT_EQ(secret("b@x"), std::nullopt);
    EXPECT_EQ(secret("c@x"), (Secret{"3", std::nullopt}));
}

// Hand-written files: Bob's imap_port 70000 is refused, so only Ada loads. Saving the edited Ada
// must keep unknown keys in her settings, her record, the registry and the vault, and keep Bob's
// record untouched.
TEST_F(AccountStorage, SavingAnEditedAccountKeepsWhatThisVersionCannotRead) {
    // As a newer version might have left them: a key this version does not know in the settings,
    // in the record and beside the list, and a record whose port this version refuses.
    const std::string ada_settings =
        R"({"display_name":"Ada","email":"ada@x","imap_host":"old.example","imap_port":993,"imap_tls":true,)"
        R"("smtp_host":"smtp.example","smtp_port":465,"smtp_tls":true,"username":"ada","signature":"-- Ada"})";
    const std::string bob_settings =
        R"({"display_name":"Bob","email":"bob@x","imap_host":"imap.example","imap_port":70000,"imap_tls":true,)"
        R"("smtp_host":"smtp.example","smtp_port":465,"smtp_tls":true,"username":"bob"})";
    json::OrderedJson registry = {
        {"version", 1},
        {"accounts",
         {{{"id", "ada@x"}, {"type", "email"}, {"label", "ada@x"}, {"settings", ada_settings}, {"pinned", true}},
          {{"id", "bob@x"}, {"type", "email"}, {"label", "bob@x"}, {"settings", bob_settings}}}},
        {"active", {{"email", "ada@x"}}},
        {"groups", {"work"}}};
    std::ofstream(AccountStore::file_in(dir)) << registry.dump(1);
    std::ofstream(SecretVault::file_in(dir))
        << R"({"version":1,"secrets":{"ada@x":{"password":"a-pw","hint":"x"},"bob@x":{"password":"b-pw"}},"keyring":1})";

    LoadedAccounts loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    MailAccount ada = loaded.accounts[0];
    ada.config.imap_host = "new.example";
    ada.config.password = "a-new-pw";
    ASSERT_TRUE(persist_accounts({ada}, 0, StorageRoot::directory(dir)).ok());

    auto saved = json::parse_strict(file_text(AccountStore::file_in(dir)));
    ASSERT_TRUE(saved.ok());
    const auto& accounts = (*saved)["accounts"];
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["pinned"], true);
    EXPECT_EQ((*saved)["groups"], json::Json::array({"work"}));
    auto ada_saved = json::parse_strict(accounts[0]["settings"].get<std::string>());
    ASSERT_TRUE(ada_saved.ok());
    EXPECT_EQ((*ada_saved)["imap_host"], "new.example");
    EXPECT_EQ((*ada_saved)["signature"], "-- Ada");
    EXPECT_EQ(accounts[1]["settings"], bob_settings) << "the record this version cannot read is kept byte for byte";

    auto vault = json::parse_strict(file_text(SecretVault::file_in(dir)));
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ((*vault)["secrets"]["ada@x"]["password"], "a-new-pw");
    EXPECT_EQ((*vault)["secrets"]["ada@x"]["hint"], "x");
    EXPECT_EQ((*vault)["secrets"]["bob@x"]["password"], "b-pw");
    EXPECT_EQ((*vault)["keyring"], 1);
}

// Every save replaces the file by a new one, so an unchanged inode means nothing was written.
ino_t inode_of(const fs::path& path) {
    // A failed stat gives 0.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Saving what was just loaded replaces neither file. Changing only the active index replaces the
// registry but not the vault.
TEST_F(AccountStorage, SavingWhatIsAlreadyStoredWritesNothing) {
    const auto root = StorageRoot::directory(dir);
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1"), oauth_account("o@x")}, 0, root).ok());
    const ino_t registry = inode_of(AccountStore::file_in(dir));
    const ino_t vault = inode_of(SecretVault::file_in(dir));

    LoadedAccounts loaded = load();
    ASSERT_TRUE(persist_accounts(loaded.accounts, loaded.active, root).ok());
    EXPECT_EQ(inode_of(AccountStore::file_in(dir)), registry);
    EXPECT_EQ(inode_of(SecretVault::file_in(dir)), vault);

    ASSERT_TRUE(persist_accounts(loaded.accounts, 1, root).ok());
    EXPECT_NE(inode_of(AccountStore::file_in(dir)), registry) << "a new active account is written";
    EXPECT_EQ(inode_of(SecretVault::file_in(dir)), vault) << "no secret changed";
}

// A calendar-type record survives a save of an empty email account list.
TEST_F(AccountStorage, RecordsOfOtherTypesAreLeftAlone) {
    auto store = AccountStore::load_in(dir);
    store->upsert({"cal-1", services::AccountTypeId::from("calendar"), "Calendar", "{}", 3});
    ASSERT_TRUE(store->save_in(dir).ok());
    ASSERT_TRUE(persist_accounts({}, 0, StorageRoot::directory(dir)).ok());
    EXPECT_EQ(AccountStore::load_in(dir)->list(services::AccountTypeId::from("calendar")).size(), 1u);
}

// Active 5 of two accounts writes no active id, and loading then picks 0. An active id naming no
// loaded account also falls back to 0.
TEST_F(AccountStorage, ActiveIndexFallsBackToTheFirstAccount) {
    auto persisted = [&](std::size_t active) {
        ASSERT_TRUE(persist_accounts({password_account("a@x", "1"), password_account("b@x", "2")}, active,
                                     StorageRoot::directory(dir))
                        .ok());
    };
    persisted(5);  // out of range: no active id is written
    EXPECT_EQ(AccountStore::load_in(dir)->active_id(email_account_type()), std::nullopt);
    EXPECT_EQ(load().active, 0u);

    auto store = AccountStore::load_in(dir);
    store->set_active(email_account_type(), "nobody@x");
    ASSERT_TRUE(store->save_in(dir).ok());
    EXPECT_EQ(load().active, 0u);

    persisted(1);
    EXPECT_EQ(load().active, 1u);
}

// Variants of a valid settings string. A missing port, a repeated "email" key or broken JSON is
// skipped. An unknown "theme" key is allowed. A missing "auth" key loads as Password. Loaded
// accounts keep the store's order.
TEST_F(AccountStorage, UnreadableSettingsAreSkipped) {
    auto store = AccountStore::load_in(dir);
    const auto type = email_account_type();
    std::string good = write_settings_json(password_account("good@x", "").config, false);
    std::string no_auth = good;
    // Erases `,"auth":"Password"` from where the key starts, and below `"imap_port":993,` (16
    // characters). The insert at position 1 puts a second "email" key right after the opening
    // brace.
    no_auth.erase(no_auth.find(",\"auth\""), std::string(",\"auth\":\"Password\"").size());
    std::string no_port = good;
    no_port.erase(no_port.find("\"imap_port\""), std::string("\"imap_port\":993,").size());
    std::string twice = good;
    twice.insert(1, "\"email\":\"other@x\",");
    store->upsert({"no-port", type, "x", no_port, 0});
    store->upsert({"twice", type, "x", twice, 0});
    store->upsert({"not-json", type, "x", "{", 0});
    store->upsert({"extra", type, "x", "{\"theme\":1," + good.substr(1), 0});
    store->upsert({"no-auth", type, "x", no_auth, 0});
    store->set_active(type, "no-auth");
    ASSERT_TRUE(store->save_in(dir).ok());

    LoadedAccounts loaded = load();
    ASSERT_EQ(loaded.accounts.size(), 2u);
    EXPECT_EQ(loaded.accounts[0].id, "extra");
    EXPECT_EQ(loaded.accounts[1].id, "no-auth");
    EXPECT_EQ(loaded.accounts[1].config.auth, AuthMethod::Password);
    // The active record "no-auth" is fifth in the store but second among the accounts that loaded.
    EXPECT_EQ(loaded.active, 1u);  // the position among the accounts that loaded
}

TEST_F(AccountStorage, FailedVaultSaveLeavesTheRegistryUnsaved) {
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1")}, 0, StorageRoot::directory(dir)).ok());
    std::string before = file_text(AccountStore::file_in(dir));
    // The vault refuses a secret that is not UTF-8.
    Status result = persist_accounts({password_account("b@x", "\xff\xfe")}, 0, StorageRoot::directory(dir));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(file_text(AccountStore::file_in(dir)), before);
    EXPECT_EQ(load().accounts.size(), 1u);
}

// A none root is a no-op that still reports success, leaving the directory empty.
TEST_F(AccountStorage, StorageRootNoneWritesNothing) {
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1")}, 0, StorageRoot::none()).ok());
    EXPECT_TRUE(fs::is_empty(dir));
}

// config_root and the no-argument loader both resolve to the override, and the password comes back
// from the vault.
TEST_F(AccountStorage, ConfigRootAndDefaultLoadUseTheLaunchDirectory) {
    services::set_root_override(dir);
    ASSERT_TRUE(persist_accounts({password_account("a@x", "1")}, 0, StorageRoot::config_root()).ok());
    EXPECT_TRUE(fs::exists(AccountStore::file_in(dir)));
    LoadedAccounts loaded = load_accounts();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].config.password, "1");
}

// Cases: a truncated file, a repeated "accounts" key, a record without a label, and text that is
// not JSON. Each must load no accounts and give a list error naming the file path. A save must
// then fail, leave the file text as it was, and never create the vault.
TEST_F(AccountStorage, DamagedListIsReportedWithItsFileAndNeverWrittenOver) {
    const std::string good_record = R"({"id":"a@x","type":"email","label":"a@x","settings":"{}"})";
    const std::pair<const char*, std::string> cases[] = {
        {"cut short", R"({"version":1,"accounts":[)" + good_record.substr(0, 20)},
        {"repeated key", R"({"version":1,"accounts":[],"accounts":[)" + good_record + "]}"},
        {"record missing a field", R"({"version":1,"accounts":[{"id":"a@x","type":"email","settings":"{}"}]})"},
        {"not JSON", "{ not json"},
    };
    services::set_root_override(dir);
    for (const auto& [name, text] : cases) {
        std::ofstream(AccountStore::file_in(dir), std::ios::trunc) << text;
        LoadedAccounts loaded = load_accounts();
        EXPECT_TRUE(loaded.accounts.empty()) << name;
        ASSERT_TRUE(loaded.list_error.has_value()) << name;
        EXPECT_NE(loaded.list_error->find(AccountStore::file_in(dir).string()), std::string::npos)
            << name << ": " << *loaded.list_error;
        EXPECT_FALSE(persist_accounts({password_account("a@x", "1")}, 0, StorageRoot::directory(dir)).ok()) << name;
        EXPECT_EQ(file_text(AccountStore::file_in(dir)), text) << name;
    }
    EXPECT_FALSE(fs::exists(SecretVault::file_in(dir))) << "no password was stored for an account that was not saved";
}

// 15 is the length of `"imap_port":993`, so the port becomes 70000 and that record is refused. The
// one problem must name the registry path, the record id and the field.
TEST_F(AccountStorage, ProblemsNameTheRecordAndTheVault) {
    auto store = AccountStore::load_in(dir);
    std::string good = write_settings_json(password_account("good@x", "").config, false);
    std::string big_port = good;
    big_port.replace(big_port.find("\"imap_port\":993"), 15, "\"imap_port\":70000");
    store->upsert({"good@x", email_account_type(), "good@x", good, 0});
    store->upsert({"big-port@x", email_account_type(), "big-port@x", big_port, 0});
    ASSERT_TRUE(store->save_in(dir).ok());
    put_secret("good@x", Secret{"pw", std::nullopt});
    services::set_root_override(dir);

    LoadedAccounts loaded = load_accounts();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].config.password, "pw");
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_NE(loaded.problems[0].find(AccountStore::file_in(dir).string()), std::string::npos) << loaded.problems[0];
    EXPECT_NE(loaded.problems[0].find("big-port@x"), std::string::npos) << loaded.problems[0];
    EXPECT_NE(loaded.problems[0].find("imap_port"), std::string::npos) << loaded.problems[0];

    // With the vault broken, the good account loads with an empty password marked unread. The
    // vault error names the vault file, and the problems list still holds only the port problem.
    std::ofstream(SecretVault::file_in(dir), std::ios::trunc) << "{broken";
    loaded = load_accounts();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].config.password, "");
    EXPECT_TRUE(loaded.accounts[0].secret_unread);
    EXPECT_EQ(loaded.problems.size(), 1u);
    ASSERT_TRUE(loaded.vault_error.has_value());
    EXPECT_NE(loaded.vault_error->find(SecretVault::file_in(dir).string()), std::string::npos) << *loaded.vault_error;
}

// Three ways of making the vault unreadable, each starting from fresh files with four saved
// accounts. Loading must then give all four with empty passwords marked unread.
TEST_F(AccountStorage, PasswordsUnreadAtStartOutliveASaveOnceTheVaultIsReadable) {
    const auto root = StorageRoot::directory(dir);
    const fs::path vault = SecretVault::file_in(dir);
    struct Case {
        const char* name;
        std::function<void()> make_unreadable;
    };
    std::vector<Case> cases = {
        {"damaged", [&] { std::ofstream(vault, std::ios::trunc) << "{\"version\":1,\"secrets\":{"; }},
        {"wrong shape", [&] { std::ofstream(vault, std::ios::trunc) << R"({"version":1,"secrets":[]})"; }},
    };
    // The owner can read anything, so a mode says nothing when the tests run as root.
    if (::geteuid() != 0) cases.push_back({"mode 000", [&] { fs::permissions(vault, fs::perms::none); }});
    services::set_root_override(dir);
    for (const Case& c : cases) {
        fs::remove(AccountStore::file_in(dir));
        fs::remove(vault);
        ASSERT_TRUE(persist_accounts({password_account("a@x", "pw-a"), password_account("b@x", "pw-b"),
                                      password_account("c@x", "pw-c"), password_account("d@x", "pw-d")},
                                     0, root)
                        .ok());
        const std::string readable = file_text(vault);
        c.make_unreadable();

        LoadedAccounts loaded = load_accounts();
        ASSERT_EQ(loaded.accounts.size(), 4u) << c.name;
        for (const MailAccount& account : loaded.accounts) {
            EXPECT_EQ(account.config.password, "") << c.name;
            EXPECT_TRUE(account.secret_unread) << c.name;
        }
        // Permissions go back before the rewrite, since the mode 000 case would otherwise block
        // opening the file.
        fs::permissions(vault, fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(vault, std::ios::trunc) << readable;  // readable again later in the session

        // A selection saved: no password the session never read goes.
        ASSERT_TRUE(persist_accounts(loaded.accounts, 1, root).ok()) << c.name;
        for (const char* id : {"a@x", "b@x", "c@x", "d@x"}) {
            auto stored = secret(id);
            ASSERT_TRUE(stored.has_value()) << c.name << ": " << id;
            // The first letter of the id picks the expected password: "a@x" expects "pw-a".
            EXPECT_EQ(stored->password, std::string("pw-") + id[0]) << c.name;
        }
        EXPECT_EQ(AccountStore::load_in(dir)->active_id(email_account_type()), "b@x") << c.name;

        // What the user does still counts: a password given is written, a removed account goes.
        std::vector<MailAccount> edited = loaded.accounts;
        edited[0].config.password = "new-a";
        edited.pop_back();
        ASSERT_TRUE(persist_accounts(edited, 1, root, {"d@x"}).ok()) << c.name;
        EXPECT_EQ(secret("a@x"), (Secret{"new-a", std::nullopt})) << c.name;
        EXPECT_EQ(secret("b@x"), (Secret{"pw-b", std::nullopt})) << c.name;
        EXPECT_EQ(secret("c@x"), (Secret{"pw-c", std::nullopt})) << c.name;
        EXPECT_EQ(secret("d@x"), std::nullopt) << c.name;
        EXPECT_EQ(load_accounts().accounts.size(), 3u) << c.name;
    }
}

// Leftover temporary files named after the vault and the registry are removed when loading. One
// named after another file stays, and the vault itself is unchanged.
TEST_F(AccountStorage, StartRemovesTemporaryFilesLeftByAnInterruptedSave) {
    ASSERT_TRUE(persist_accounts({password_account("a@x", "pw")}, 0, StorageRoot::directory(dir)).ok());
    // What a kill between writing and renaming leaves: the whole vault, passwords in clear.
    const std::string vault = file_text(SecretVault::file_in(dir));
    std::ofstream(dir / ".vault.json.tmp-1a2b3c4d") << vault;
    std::ofstream(dir / ".accounts.json.tmp-5e6f7a8b") << "{";
    std::ofstream(dir / ".notes.json.tmp-00000000") << "not ours";
    services::set_root_override(dir);

    LoadedAccounts loaded = load_accounts();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / ".vault.json.tmp-1a2b3c4d"));
    EXPECT_FALSE(fs::exists(dir / ".accounts.json.tmp-5e6f7a8b"));
    EXPECT_TRUE(fs::exists(dir / ".notes.json.tmp-00000000"));
    EXPECT_EQ(file_text(SecretVault::file_in(dir)), vault);
}

}  // namespace
}  // namespace mail::accounts
