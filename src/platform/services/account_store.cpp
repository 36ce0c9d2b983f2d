/*
 * Loads, edits and saves the account registry. load_in reads the versioned document, checks each
 * record with read_record, rejects repeated ids and reads the optional "active" object. Keys
 * outside kRecordKeys and kRegistryKeys are kept as JSON text, per record id or for the whole
 * document. save_in builds the document again from the in-memory vectors and adds those kept keys
 * back. upsert, remove and set_active change only memory, so nothing reaches the file until
 * save_in is called.
 */
#include "platform/services/account_store.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "platform/json/strict_json.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"
#include "platform/services/versioned_json.h"

namespace mail::services {
namespace {

// Written as "version" on save and passed to read_versioned_json on load.
constexpr int kVersion = 1;

// The keys of other versions, as JSON text of an object; empty when there are none.
std::string unknown_keys(const json::Json& object, std::span<const std::string_view> known) {
    // Keys are compared as exact strings. Any key not in known, for example "avatar" in a record,
    // is copied with its whole value.
    json::Json unknown = json::Json::object();
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) unknown[key] = value;
    }
    // An empty string lets callers skip storing anything when every key is known.
    return unknown.empty() ? std::string() : unknown.dump();
}

void add_unknown_keys(json::OrderedJson& object, const std::string& unknown) {
    // When parsing, a key the object already holds is left as written, so stashed text never
    // overrides a field this code just set.
    if (unknown.empty()) return;
    const json::OrderedJson keys = json::OrderedJson::parse(unknown);
    for (const auto& [key, value] : keys.items()) {
        if (!object.contains(key)) object[key] = value;
    }
}

// "color" is listed even though it is optional, so a stored colour is never also stashed as an
// unknown key.
constexpr std::array<std::string_view, 5> kRecordKeys = {"id", "type", "label", "settings", "color"};
constexpr std::array<std::string_view, 3> kRegistryKeys = {"version", "accounts", "active"};

// index is used only in error text, e.g. "account 2: \"label\" must be a string". "id", "type",
// "label" and "settings" are required strings. Only "id" must be non-empty.
Result<AccountRecord> read_record(const json::Json& value, std::size_t index) {
    std::string where = "account " + std::to_string(index);
    if (!value.is_object()) return make_error(where + " is not an object");
    auto text = [&](const char* key) -> Result<std::string> {
        auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return make_error(where + ": \"" + key + "\" must be a string");
        return found->get<std::string>();
    };
    AccountRecord record;
    auto id = text("id");
    if (!id) return id.error();
    // Ids are what upsert, remove, active_ and unknown_record_keys_ match on.
    if (id->empty()) return make_error(where + ": \"id\" is empty");
    auto type = text("type");
    if (!type) return type.error();
    auto label = text("label");
    if (!label) return label.error();
    auto settings = text("settings");
    if (!settings) return settings.error();
    record.id = std::move(*id);
    record.type = AccountTypeId::from(std::move(*type));
    record.label = std::move(*label);
    record.settings_json = std::move(*settings);
    // An absent "color" leaves 0. is_number_unsigned rejects -1 and 2.5, and the range check
    // rejects 256, so 0 to 255 fit the uint8_t.
    if (auto color = value.find("color"); color != value.end()) {
        if (!color->is_number_unsigned() || color->get<std::uint64_t>() > 255) {
            return make_error(where + ": \"color\" must be a number from 0 to 255");
        }
        record.color = static_cast<std::uint8_t>(color->get<std::uint64_t>());
    }
    return record;
}

}  // namespace

std::filesystem::path AccountStore::file_in(const std::filesystem::path& root) { return root / "accounts.json"; }

// With no configuration root at all there is nothing to read, so the result is an empty store
// rather than an error.
Result<AccountStore> AccountStore::load() {
    auto root = config_root();
    if (!root) return AccountStore();
    return load_in(*root);
}

Result<AccountStore> AccountStore::load_in(const std::filesystem::path& root) {
    std::filesystem::path file = file_in(root);
    // A read error is returned unchanged. An empty optional means there is no document, which
    // gives an empty store below.
    auto read = read_versioned_json(file, "account registry", kVersion);
    if (!read) return read.error();
    AccountStore store;
    if (!read->has_value()) return store;
    auto damaged = [&](const std::string& detail) { return damaged_file("account registry", file, detail); };
    const json::Json& doc = **read;
    auto accounts = doc.find("accounts");
    // The first failing check aborts the whole load. No partial store is returned.
    if (accounts == doc.end() || !accounts->is_array()) return damaged("\"accounts\" must be an array");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < accounts->size(); ++i) {
        auto record = read_record((*accounts)[i], i);
        if (!record) return damaged(record.error_text());
        // ids catches repeats: two records with id "a" give "account id \"a\" appears twice". This
        // also keeps the emplace below from meeting an id twice.
        if (!ids.insert(record->id).second) return damaged("account id \"" + record->id + "\" appears twice");
        if (std::string unknown = unknown_keys((*accounts)[i], kRecordKeys); !unknown.empty())
            store.unknown_record_keys_.emplace(record->id, std::move(unknown));
        store.records_.push_back(std::move(*record));
    }
    // "active" may be absent. Its ids are not matched against records_ here.
    if (auto active = doc.find("active"); active != doc.end()) {
        if (!active->is_object()) return damaged("\"active\" must be an object");
        for (const auto& [type, id] : active->items()) {
            if (!id.is_string()) return damaged("active id for \"" + type + "\" must be a string");
            store.active_.emplace_back(type, id.get<std::string>());
        }
    }
    store.unknown_keys_ = unknown_keys(doc, kRegistryKeys);
    return store;
}

// Returns copies in stored order, so callers cannot change records_ through the result.
std::vector<AccountRecord> AccountStore::list(const AccountTypeId& type) const {
    std::vector<AccountRecord> out;
    for (const auto& record : records_) {
        if (record.type == type) out.push_back(record);
    }
    return out;
}

// set_active keeps one entry per type, so the first match is the only one.
std::optional<AccountId> AccountStore::active_id(const AccountTypeId& type) const {
    for (const auto& [t, id] : active_) {
        if (t == type.value) return id;
    }
    return std::nullopt;
}

// unknown_record_keys_ is keyed by id and left alone here, so a replaced record keeps its stashed
// keys.
void AccountStore::upsert(AccountRecord record) {
    auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.id == record.id; });
    if (found != records_.end()) *found = std::move(record);
    else records_.push_back(std::move(record));
}

// Every active entry holding this id is dropped, whatever its type.
void AccountStore::remove(const AccountId& id) {
    unknown_record_keys_.erase(id);
    std::erase_if(records_, [&](const auto& r) { return r.id == id; });
    std::erase_if(active_, [&](const auto& entry) { return entry.second == id; });
}

// An existing entry for the type is overwritten in place. Otherwise a new one is appended. The id
// is not checked against records_.
void AccountStore::set_active(const AccountTypeId& type, const AccountId& id) {
    for (auto& [t, active] : active_) {
        if (t == type.value) {
            active = id;
            return;
        }
    }
    active_.emplace_back(type.value, id);
}

Status AccountStore::save_in(const std::filesystem::path& root) const {
    json::OrderedJson doc;
    doc["version"] = kVersion;
    json::OrderedJson accounts = json::OrderedJson::array();
    for (const auto& record : records_) {
        json::OrderedJson item;
        item["id"] = record.id;
        item["type"] = record.type.value;
        item["label"] = record.label;
        // "color" is always written, even when it is 0.
        item["color"] = record.color;
        item["settings"] = record.settings_json;
        if (auto unknown = unknown_record_keys_.find(record.id); unknown != unknown_record_keys_.end())
            add_unknown_keys(item, unknown->second);
        accounts.push_back(std::move(item));
    }
    doc["accounts"] = std::move(accounts);
    json::OrderedJson active = json::OrderedJson::object();
    for (const auto& [type, id] : active_) active[type] = id;
    doc["active"] = std::move(active);
    add_unknown_keys(doc, unknown_keys_);
    // A text that is not UTF-8 fails the save: replacing bytes would silently change what was stored.
    std::string text;
    try {
        text = doc.dump(2) + "\n";
    } catch (const json::OrderedJson::exception&) {
        return make_error("could not write " + file_in(root).string() + ": a text is not valid UTF-8");
    }
    // 0600 gives read and write to the owner only. The trailing newline is part of the saved text.
    return write_file_atomic(file_in(root), text, 0600);
}

}  // namespace mail::services
