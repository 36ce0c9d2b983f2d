/*
 * Tests two stores that persist in temporary directories. AccountStore keeps account records per
 * type, with one active id per type, in a JSON file. SecretVault keeps a private file of
 * per-account passwords with optional tokens. Each store is filled through its calls, saved, and
 * then reloaded, or its file is parsed to check what was kept, including unknown keys from other
 * versions. A damaged file must fail to load with an error naming that file and stay unchanged on
 * disk. The vault must also keep mode 0600, need its lock file to save, and keep what other
 * holders saved in between.
 */
#include "platform/services/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/json/strict_json.h"
#include "platform/log/log.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"
#include "platform/services/secret_vault.h"
#include "platform/services/temp_dir.h"

namespace mail::services {
namespace {

using testing::TempDir;

const AccountTypeId kEmail = AccountTypeId::from("email");
const AccountTypeId kChat = AccountTypeId::from("chat");

// The label is derived from the id, so a test can check that labels survive a round trip without
// spelling each one out.
AccountRecord record(std::string id, AccountTypeId type, std::string settings = "{}", std::uint8_t color = 0) {
    return AccountRecord{id, std::move(type), "label of " + id, std::move(settings), color};
}

// Writes the exact bytes given, with no newline translation, creating parent directories first, so
// a test can plant any file, damaged ones included.
void write_raw(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Used to check that a file on disk is unchanged byte for byte.
std::string raw(const std::filesystem::path& file) { return read_file(file).value().value(); }

TEST(AccountStore, RoundTripsRecordsInOrderWithActiveIdsPerType) {
    TempDir dir;
    AccountStore store;
    // Settings text is kept byte for byte, key order and spacing included.
    const std::string settings = "{\"display_name\": \"Zoë\",  \"email\":\"b@example.org\",\"imap_port\":993}";
    store.upsert(record("b@example.org", kEmail, settings, 7));
    store.upsert(record("chat-1", kChat));
    // Colour 255, the top of its 8-bit range, must survive a round trip.
    store.upsert(record("a@example.org", kEmail, "{}", 255));
    store.set_active(kEmail, "a@example.org");
    store.set_active(kChat, "chat-1");
    ASSERT_TRUE(store.save_in(dir.path()).ok());

    auto loaded = AccountStore::load_in(dir.path());
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    auto emails = loaded->list(kEmail);
    ASSERT_EQ(emails.size(), 2u);
    // Records come back in the order they were added within their type, not sorted by id.
    EXPECT_EQ(emails[0].id, "b@example.org");
    EXPECT_EQ(emails[0].label, "label of b@example.org");
    EXPECT_EQ(emails[0].settings_json, settings);
    EXPECT_EQ(emails[0].color, 7);
    EXPECT_EQ(emails[1].id, "a@example.org");
    EXPECT_EQ(emails[1].color, 255);
    EXPECT_EQ(loaded->list(kChat).size(), 1u);
    EXPECT_EQ(loaded->active_id(kEmail), "a@example.org");
    EXPECT_EQ(loaded->active_id(kChat), "chat-1");
    // A type with no active id set answers nullopt.
    EXPECT_EQ(loaded->active_id(AccountTypeId::from("other")), std::nullopt);
}

TEST(AccountStore, UpsertReplacesInPlaceAndRemoveForgetsTheActiveId) {
    AccountStore store;
    store.upsert(record("one", kEmail));
    store.upsert(record("two", kEmail));
    store.upsert(record("three", kEmail));
    store.upsert(AccountRecord{"two", kEmail, "renamed", "{\"x\":1}", 3});
    store.set_active(kEmail, "three");
    store.set_active(kEmail, "two");  // replaces, not a second entry

    auto list = store.list(kEmail);
    ASSERT_EQ(list.size(), 3u);
    // Upserting an existing id replaces the record where it stood rather than moving it to the
    // end.
    EXPECT_EQ(list[1].id, "two");
    EXPECT_EQ(list[1].label, "renamed");
    EXPECT_EQ(store.active_id(kEmail), "two");

    // "two" was the active email id, so removing it also clears that type's active id.
    store.remove("two");
    list = store.list(kEmail);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "one");
    EXPECT_EQ(list[1].id, "three");
    EXPECT_EQ(store.active_id(kEmail), std::nullopt);
}

TEST(AccountStore, MissingFileIsAnEmptyRegistry) {
    TempDir dir;
    // A directory that does not exist yet loads as an empty store, not an error.
    auto loaded = AccountStore::load_in(dir / "not-created-yet");
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->list(kEmail).empty());
    EXPECT_EQ(loaded->active_id(kEmail), std::nullopt);
}

TEST(AccountStore, DefaultPlaceIsTheConfigurationRoot) {
    TempDir dir;
    set_root_override(dir.path());
    AccountStore store;
    store.upsert(record("a@example.org", kEmail));
    ASSERT_TRUE(store.save_in(*config_root()).ok());
    auto loaded = AccountStore::load();
    // Cleared before any ASSERT can return early, so a failure here cannot leave the override in
    // place for later tests.
    clear_root_override();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->list(kEmail).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "accounts.json"));
}

TEST(AccountStore, DamagedFileIsAnErrorNamingItAndStaysOnDisk) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"not JSON", "{\"version\":1,\"accounts\":["},
        {"not an object", "[]"},
        {"repeated key", "{\"version\":1,\"accounts\":[],\"accounts\":[]}"},
        {"repeated key in a record", R"({"version":1,"accounts":[{"id":"a","id":"b","type":"email","label":"","settings":"{}"}]})"},
        {"newer version", R"({"version":2,"accounts":[]})"},
        {"no version", R"({"accounts":[]})"},
        {"accounts not a list", R"({"version":1,"accounts":{}})"},
        {"record without id", R"({"version":1,"accounts":[{"type":"email","label":"","settings":"{}"}]})"},
        {"empty id", R"({"version":1,"accounts":[{"id":"","type":"email","label":"","settings":"{}"}]})"},
        {"settings not text", R"({"version":1,"accounts":[{"id":"a","type":"email","label":"","settings":{}}]})"},
        {"colour out of range", R"({"version":1,"accounts":[{"id":"a","type":"email","label":"","settings":"{}","color":256}]})"},
        {"negative colour", R"({"version":1,"accounts":[{"id":"a","type":"email","label":"","settings":"{}","color":-1}]})"},
        {"same id twice", R"({"version":1,"accounts":[{"id":"a","type":"email","label":"","settings":"{}"},{"id":"a","type":"chat","label":"","settings":"{}"}]})"},
        {"active id not text", R"({"version":1,"accounts":[],"active":{"email":3}})"},
    };
    // Each case gets its own directory so that one damaged file cannot affect the next.
    for (const auto& [name, text] : cases) {
        TempDir dir;
        auto file = AccountStore::file_in(dir.path());
        write_raw(file, text);
        auto loaded = AccountStore::load_in(dir.path());
        ASSERT_FALSE(loaded.ok()) << name;
        // The error must contain the file's full path so the user knows which file is broken.
        EXPECT_NE(loaded.error_text().find(file.string()), std::string::npos) << name << ": " << loaded.error_text();
        // Loading must never rewrite or remove a damaged file.
        EXPECT_EQ(raw(file), text) << name;
    }
}

TEST(AccountStore, UnreadableSettingsDamageOnlyTheirRecord) {
    TempDir dir;
    write_raw(AccountStore::file_in(dir.path()),
              R"({"version":1,"accounts":[{"id":"a","type":"email","label":"A","settings":"{not json"},)"
              R"({"id":"b","type":"email","label":"B","settings":"{}"}],"future_key":true})");
    auto loaded = AccountStore::load_in(dir.path());
    // Unreadable settings text and an unknown top-level key both still load.
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    auto list = loaded->list(kEmail);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].settings_json, "{not json");  // the owner decides what to skip
    EXPECT_EQ(list[1].color, 0);                    // colour missing: 0
}

TEST(AccountStore, SaveRefusesTextThatIsNotUtf8) {
    TempDir dir;
    AccountStore good;
    good.upsert(record("a", kEmail));
    ASSERT_TRUE(good.save_in(dir.path()).ok());
    std::string before = raw(AccountStore::file_in(dir.path()));

    AccountStore bad;
    // "\xff" is not valid UTF-8 on its own, so this save must be refused and the good file left as
    // it was.
    bad.upsert(record("a", kEmail, "{\"display_name\":\"\xff\"}"));
    EXPECT_FALSE(bad.save_in(dir.path()).ok());
    EXPECT_EQ(raw(AccountStore::file_in(dir.path())), before);
}

TEST(AccountStore, KeysOfOtherVersionsSurviveASave) {
    TempDir dir;
    write_raw(AccountStore::file_in(dir.path()),
              R"({"version":1,"sync":{"order":["b","a"]},"accounts":[)"
              R"({"id":"a","type":"email","label":"A","settings":"{}","created":"2030-01-01","flags":[1,2]},)"
              R"({"id":"b","type":"email","label":"B","settings":"{}"},)"
              R"({"id":"gone","type":"email","label":"G","settings":"{}","created":"2030-01-02"}]})");
    auto store = AccountStore::load_in(dir.path());
    ASSERT_TRUE(store.ok()) << store.error_text();
    // Upserting an id already on file keeps the extra keys of its old record, while the settings
    // take the new value.
    store->upsert(record("a", kEmail, "{\"x\":1}"));  // same account: its other keys stay
    store->remove("gone");
    // Removing an id and then adding it again drops the keys the old record carried.
    store->upsert(record("gone", kEmail));              // a new record of that id starts clean
    ASSERT_TRUE(store->save_in(dir.path()).ok());

    auto saved = json::parse_strict(raw(AccountStore::file_in(dir.path())));
    ASSERT_TRUE(saved.ok());
    // Unknown top-level keys are written back unchanged.
    EXPECT_EQ((*saved)["sync"], json::Json::parse(R"({"order":["b","a"]})"));
    const auto& accounts = (*saved)["accounts"];
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0]["created"], "2030-01-01");
    EXPECT_EQ(accounts[0]["flags"], json::Json::parse("[1,2]"));
    EXPECT_EQ(accounts[0]["settings"], "{\"x\":1}");
    EXPECT_FALSE(accounts[1].contains("created"));
    EXPECT_FALSE(accounts[2].contains("created"));
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the permission, setuid, setgid and sticky bits. If stat fails, info stays zeroed and
    // this returns 0.
    return info.st_mode & 07777;
}

TEST(SecretVault, RoundTripsSecretsWithAndWithoutTokens) {
    TempDir dir;
    auto vault = SecretVault::open_in(dir.path());
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ(vault->get("a@example.org"), std::nullopt);
    vault->put("a@example.org", Secret{"hunter2", std::nullopt});
    // An empty password with a token must round-trip as its own case, distinct from a password
    // with no token.
    vault->put("o@example.org", Secret{"", std::string(R"({"access_token":"t"})")});
    vault->put("gone@example.org", Secret{"x", std::nullopt});
    // An entry removed before saving never reaches the file.
    vault->remove("gone@example.org");
    ASSERT_TRUE(vault->try_save().ok());

    auto reopened = SecretVault::open_in(dir.path());
    ASSERT_TRUE(reopened.ok()) << reopened.error_text();
    EXPECT_EQ(reopened->get("a@example.org"), (Secret{"hunter2", std::nullopt}));
    EXPECT_EQ(reopened->get("o@example.org"), (Secret{"", std::string(R"({"access_token":"t"})")}));
    EXPECT_EQ(reopened->get("gone@example.org"), std::nullopt);
}

TEST(SecretVault, FileIsReadableByItsOwnerOnly) {
    TempDir dir;
    auto file = SecretVault::file_in(dir.path());
    // An older, too open file is replaced by one with the right mode.
    write_raw(file, R"({"version":1,"secrets":{}})");
    ::chmod(file.c_str(), 0644);
    auto vault = SecretVault::open_in(dir.path());
    ASSERT_TRUE(vault.ok());
    vault->put("a", Secret{"pw", std::nullopt});
    ASSERT_TRUE(vault->try_save().ok());
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SecretVault, OpenUsesTheConfigurationRoot) {
    TempDir dir;
    set_root_override(dir.path());
    auto vault = SecretVault::open();
    ASSERT_TRUE(vault.ok());
    vault->put("a", Secret{"pw", std::nullopt});
    Status saved = vault->try_save();
    // Cleared before the asserts so a failure cannot leave the override set for other tests.
    clear_root_override();
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "vault.json"));
}

TEST(SecretVault, FileOthersCanReadIsMadePrivateWhenOpened) {
    TempDir dir;
    auto file = SecretVault::file_in(dir.path());
    write_raw(file, R"({"version":1,"secrets":{"a":{"password":"pw"}}})");
    ::chmod(file.c_str(), 0644);
    auto logged = log::capture();
    // Opening alone tightens the mode, with one warning that names the file and its old mode.
    auto vault = SecretVault::open_in(dir.path());
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ(mode_of(file), 0600u);
    auto events = logged.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].field("file"), file.string());
    EXPECT_EQ(events[0].field("mode"), "0644");

    logged.clear();
    ASSERT_TRUE(SecretVault::open_in(dir.path()).ok());
    // A second open of the now-private file logs nothing.
    EXPECT_TRUE(logged.events().empty()) << "a private vault is opened without a word";
}

TEST(SecretVault, SaveKeepsEntriesAndKeysOfOtherVersions) {
    TempDir dir;
    auto file = SecretVault::file_in(dir.path());
    write_raw(file, R"({"version":1,"cipher":"none","secrets":{"a":{"password":"old","created":7},)"
                    R"("b":{"password":"","token":"t","scopes":["mail"]}}})");
    auto vault = SecretVault::open_in(dir.path());
    ASSERT_TRUE(vault.ok()) << vault.error_text();
    // Replacing a's password keeps its other keys, as the expected JSON below shows.
    vault->put("a", Secret{"new", std::nullopt});
    vault->put("c", Secret{"pw", std::nullopt});
    ASSERT_TRUE(vault->try_save().ok());

    auto saved = json::parse_strict(raw(file));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["cipher"], "none");
    EXPECT_EQ((*saved)["secrets"]["a"], json::Json::parse(R"({"password":"new","created":7})"));
    EXPECT_EQ((*saved)["secrets"]["b"], json::Json::parse(R"({"password":"","token":"t","scopes":["mail"]})"));
    EXPECT_EQ((*saved)["secrets"]["c"], json::Json::parse(R"({"password":"pw"})"));
}

TEST(SecretVault, SaveWithoutItsLockFailsAndLeavesTheFile) {
    TempDir dir;
    auto file = SecretVault::file_in(dir.path());
    write_raw(file, R"({"version":1,"secrets":{}})");
    // A directory where the lock file belongs: the lock cannot be opened.
    std::filesystem::create_directories(dir / "vault.json.lock");
    auto vault = SecretVault::open_in(dir.path());
    ASSERT_TRUE(vault.ok());
    vault->put("a", Secret{"pw", std::nullopt});
    Status saved = vault->try_save();
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error_text().find("vault.json.lock"), std::string::npos) << saved.error_text();
    EXPECT_EQ(raw(file), R"({"version":1,"secrets":{}})");
}

TEST(SecretVault, DamagedFileIsAnErrorNamingItAndStaysOnDisk) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"truncated", R"({"version":1,"secrets":{"a":{"password":"p"})"},
        {"repeated id", R"({"version":1,"secrets":{"a":{"password":"p"},"a":{"password":"q"}}})"},
        {"no password", R"({"version":1,"secrets":{"a":{"token":"t"}}})"},
        {"token not text", R"({"version":1,"secrets":{"a":{"password":"p","token":{}}}})"},
        {"secrets not an object", R"({"version":1,"secrets":[]})"},
        {"newer version", R"({"version":9,"secrets":{}})"},
        {"cut inside a password", R"({"version":1,"secrets":{"a":{"password":"hunter2pw)"},
        {"control character in a token",
         "{\"version\":1,\"secrets\":{\"a\":{\"password\":\"p\",\"token\":\"tokvalue42\x01\"}}}"},
        {"number past a double", R"({"version":1,"secrets":{},"created":1e999})"},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        auto file = SecretVault::file_in(dir.path());
        write_raw(file, text);
        // Others could read it: a damaged vault is made private all the same.
        ::chmod(file.c_str(), 0644);
        auto vault = SecretVault::open_in(dir.path());
        ASSERT_FALSE(vault.ok()) << name;
        EXPECT_NE(vault.error_text().find(file.string()), std::string::npos) << name << ": " << vault.error_text();
        // The text goes to the log and the window: no secret of the file may be in it.
        for (const char* secret : {"hunter2pw", "tokvalue42"})
            EXPECT_EQ(vault.error_text().find(secret), std::string::npos) << name << ": " << vault.error_text();
        EXPECT_EQ(raw(file), text) << name;
        // The mode is fixed even though the file could not be read.
        EXPECT_EQ(mode_of(file), 0600u) << name;
    }
}

TEST(SecretVault, ConcurrentHoldersKeepEachOthersChanges) {
    TempDir dir;
    {
        // Scoped so this holder is gone before the two below open the vault.
        auto seed = SecretVault::open_in(dir.path());
        seed->put("oauth@example.org", Secret{"", std::string("old token")});
        seed->put("kept@example.org", Secret{"kept", std::nullopt});
        seed->put("gone@example.org", Secret{"x", std::nullopt});
        ASSERT_TRUE(seed->try_save().ok());
    }
    // The interface opens the vault, then the engine refreshes a token before the interface saves.
    auto ui = SecretVault::open_in(dir.path());
    auto engine = SecretVault::open_in(dir.path());
    engine->put("oauth@example.org", Secret{"", std::string("new token")});
    ASSERT_TRUE(engine->try_save().ok());
    ui->put("new@example.org", Secret{"pw", std::nullopt});
    ui->remove("gone@example.org");
    // ui opened before engine saved, yet its save keeps the engine's new token and applies only
    // ui's own put and remove.
    ASSERT_TRUE(ui->try_save().ok());

    auto result = SecretVault::open_in(dir.path());
    EXPECT_EQ(result->get("oauth@example.org"), (Secret{"", std::string("new token")}));
    EXPECT_EQ(result->get("kept@example.org"), (Secret{"kept", std::nullopt}));
    EXPECT_EQ(result->get("new@example.org"), (Secret{"pw", std::nullopt}));
    EXPECT_EQ(result->get("gone@example.org"), std::nullopt);

    // Many threads, each with its own vault object, lose none of the others' entries.
    std::vector<std::thread> threads;
    // Four threads each open, change and save ten times, so saves interleave. All 40 entries must
    // be present at the end.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&dir, t] {
            for (int i = 0; i < 10; ++i) {
                auto vault = SecretVault::open_in(dir.path());
                ASSERT_TRUE(vault.ok()) << vault.error_text();
                vault->put("t" + std::to_string(t) + "-" + std::to_string(i), Secret{"p", std::nullopt});
                ASSERT_TRUE(vault->try_save().ok());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto all = SecretVault::open_in(dir.path());
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(all->get("t" + std::to_string(t) + "-" + std::to_string(i)).has_value());
    }
}

TEST(SecretVault, FileDamagedAfterOpeningIsNotOverwritten) {
    TempDir dir;
    auto vault = SecretVault::open_in(dir.path());
    vault->put("a", Secret{"pw", std::nullopt});
    write_raw(SecretVault::file_in(dir.path()), "{broken");
    // The save re-reads the file, finds it damaged and fails without overwriting it.
    EXPECT_FALSE(vault->try_save().ok());
    EXPECT_EQ(raw(SecretVault::file_in(dir.path())), "{broken");
}

TEST(SecretVault, PathThroughAFileIsAnErrorOnOpenAndOnSave) {
    TempDir dir;
    std::ofstream(dir / "a-file") << "x";
    EXPECT_FALSE(SecretVault::open_in(dir / "a-file").ok());

    // "later" does not exist yet, so opening succeeds. A file then takes its place before the
    // save.
    auto vault = SecretVault::open_in(dir / "later");
    ASSERT_TRUE(vault.ok());
    std::ofstream(dir / "later") << "x";  // the directory's place is taken before the save
    vault->put("a", Secret{"pw", std::nullopt});
    EXPECT_FALSE(vault->try_save().ok());

    // A vault that was never opened refuses to save.
    SecretVault unopened;
    EXPECT_FALSE(unopened.try_save().ok());
}

}  // namespace
}  // namespace mail::services
