#include "engine/mail_reducer.h"

#include <algorithm>
#include <span>

#include "core/folder_role.h"
#include "engine/replica_schema.h"

namespace mail::engine {
namespace {

using persist::MapView;
using persist::Transaction;

using EntryWrite = std::function<void(Transaction&, const MapView&)>;

// Writes into the flags entry of each present id (made on the spot where missing), or for a
// purge checks every id, present and in Trash, before it marks any purged: all or nothing.
// With `find`, a message the document lacks anything of is seeded first. Each id's entries
// are looked up once, for its seeding, its check and its write.
Status write_entries(Transaction& tx, std::span<const std::string_view> ids, const EntryWrite& write, bool purge,
                     const FindMessage* find) {
    if (purge && ids.empty()) return make_error(std::string(kPurgeRefusal));
    MessageEntries entries(tx);
    std::vector<MapView> purging;
    if (purge) purging.reserve(ids.size());
    // The lookups are memory-bound at thousands of ids: each run of ids is asked for while the
    // run before it is worked through.
    constexpr std::size_t kRun = 32;
    auto prefetch_run = [&](std::size_t from) {
        if (from < ids.size()) entries.prefetch(ids.subspan(from, std::min(kRun, ids.size() - from)));
    };
    prefetch_run(0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % kRun == 0) prefetch_run(i + kRun);
        const std::string_view id = ids[i];
        entries.find(id);
        if (find && entries.needs_seed())
            if (const MailMessage* message = (*find)(id)) entries.seed(*message);
        if (purge) {
            if (!entries.present() || entries.folder() != "trash") return make_error(std::string(kPurgeRefusal));
            purging.push_back(entries.message_entry());
        } else if (write && entries.present()) {
            write(tx, entries.flags_entry());
        }
    }
    for (const MapView& entry : purging) {
        tx.put_bool(entry, "purged", true);
        tx.put_bool(entry, "present", false);
    }
    return Status{};
}

// An action's ids as checked for it (clean_id_list), as views for write_entries.
Status write_entries(Transaction& tx, const std::vector<std::string>& raw_ids, const EntryWrite& write, bool purge) {
    const std::vector<std::string> ids = clean_id_list(raw_ids);
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    return write_entries(tx, views, write, purge, nullptr);
}

// What an action that changes messages' flags entries writes into each present one's; empty
// when it writes nothing (an unknown folder role, an empty label).
template <typename T>
EntryWrite entry_write(const T& a) {
    if constexpr (std::is_same_v<T, MailAction::SetRead>) {
        return [read = a.read](Transaction& tx, const MapView& f) { tx.put_bool(f, "read", read); };
    } else if constexpr (std::is_same_v<T, MailAction::SetStarred>) {
        return [starred = a.starred](Transaction& tx, const MapView& f) { tx.put_bool(f, "starred", starred); };
    } else if constexpr (std::is_same_v<T, MailAction::Move>) {
        if (!parse_folder_role(a.folder)) return {};
        return [&folder = a.folder](Transaction& tx, const MapView& f) { tx.put_text(f, "folder", folder); };
    } else if constexpr (std::is_same_v<T, MailAction::AddLabel>) {
        std::string label = clean_single_line(a.label, kMaxLabelChars);
        if (label.empty()) return {};
        return [label = std::move(label)](Transaction& tx, const MapView& f) {
            persist::ListView labels = tx.ensure_list(f, "labels");
            std::vector<std::string_view> texts = labels.texts();
            if (std::find(texts.begin(), texts.end(), label) == texts.end()) tx.push_text(labels, label);
        };
    } else {
        static_assert(std::is_same_v<T, MailAction::RemoveLabel>);
        std::string label = clean_single_line(a.label, kMaxLabelChars);
        if (label.empty()) return {};
        return [label = std::move(label)](Transaction& tx, const MapView& f) {
            auto labels = f.get_list("labels");
            if (!labels) return;
            // Every copy goes: replicas that added the label apart each left one. From the end,
            // so a removal never shifts a copy still to be looked at.
            for (std::size_t i = labels->size(); i-- > 0;) {
                persist::Scalar element = labels->at(i);
                if (element.kind == persist::Kind::Text && element.text == label) tx.remove_at(*labels, i);
            }
        };
    }
}

template <typename T>
constexpr bool kWritesEntries =
    std::is_same_v<T, MailAction::SetRead> || std::is_same_v<T, MailAction::SetStarred> ||
    std::is_same_v<T, MailAction::Move> || std::is_same_v<T, MailAction::AddLabel> ||
    std::is_same_v<T, MailAction::RemoveLabel>;

bool folder_id_fits(std::string_view id) { return !id.empty() && char_count(id) <= kMaxIdChars; }

}  // namespace

Status apply_action(persist::Document& doc, const MailAction& action) {
    return doc.change([&](Transaction& tx) { return apply_action(tx, action); });
}

Status apply_action(persist::Transaction& tx, const MailAction& action) {
    return std::visit(
        [&](const auto& a) -> Status {
            using T = std::decay_t<decltype(a)>;
            if constexpr (kWritesEntries<T>) {
                EntryWrite write = entry_write(a);
                if (!write) return {};
                return write_entries(tx, a.ids, write, false);
            } else if constexpr (std::is_same_v<T, MailAction::Purge>) {
                return write_entries(tx, a.ids, {}, true);
            } else if constexpr (std::is_same_v<T, MailAction::CreateFolder> ||
                                 std::is_same_v<T, MailAction::RenameFolder>) {
                std::string name = clean_single_line(a.name, kMaxFolderNameChars);
                if (name.empty() || !folder_id_fits(a.id)) return {};
                if constexpr (std::is_same_v<T, MailAction::RenameFolder>) {
                    auto folders = tx.root().get_map(kFoldersKey);
                    if (!folders || !folders->contains(a.id)) return Status{};
                }
                tx.put_text(tx.ensure_map(tx.root(), kFoldersKey), a.id, name);
                return Status{};
            } else if constexpr (std::is_same_v<T, MailAction::DeleteFolder>) {
                if (!folder_id_fits(a.id)) return {};
                if (auto folders = tx.root().get_map(kFoldersKey)) tx.remove(*folders, a.id);
                return Status{};
            } else if constexpr (std::is_same_v<T, MailAction::SaveDraft>) {
                write_stored_draft(tx, a.draft);
                return Status{};
            } else {
                static_assert(std::is_same_v<T, MailAction::DiscardDraft>);
                discard_stored_draft(tx);
                return Status{};
            }
        },
        action.value);
}

Status apply_local_action(persist::Transaction& tx, const MailAction& action, const FindMessage& find) {
    return std::visit(
        [&](const auto& a) -> Status {
            using T = std::decay_t<decltype(a)>;
            if constexpr (kWritesEntries<T> || std::is_same_v<T, MailAction::Purge>) {
                EntryWrite write;
                if constexpr (kWritesEntries<T>) write = entry_write(a);
                return write_entries(tx, clean_id_views(a.ids), write, std::is_same_v<T, MailAction::Purge>, &find);
            } else {
                return apply_action(tx, action);
            }
        },
        action.value);
}

}  // namespace mail::engine
