/*
 * Keeps a replicated document and the Mailbox in step in both directions. Seeding writes each
 * message's presence into the document, plus any read, starred or folder value the document lacks;
 * it never replaces a stored value. Projection goes the other way: purged entries remove messages,
 * and stored read, starred, folder and label values override the mailbox's. ReplicaProjection
 * narrows this to ids whose records or entries changed since its last run. MessageEntries caches
 * one id's two entries and creates them on demand.
 */
#include "engine/replica_schema.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/folder_role.h"
#include "core/text_case.h"
#include "platform/base/utf8.h"

namespace mail::engine {
namespace {

using persist::MapView;
using persist::Transaction;

using utf8::decode;

void append_replacement(std::string& out) { out.append("\xef\xbf\xbd"); }

bool is_control(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

// Trims, then copies up to limit characters. An undecodable byte becomes U+FFFD and counts as one
// character. A control character (C0, DEL or C1) is dropped and not counted, except tab, LF and CR
// when keep_line_breaks is set. For example, a, U+0001, b gives "a" with limit 1 and "ab" with
// limit 5.
std::string clean(std::string_view text, std::size_t limit, bool keep_line_breaks) {
    std::string_view trimmed = trim_white_space(text);
    std::string out;
    out.reserve(std::min(trimmed.size(), limit * 4));
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < trimmed.size() && kept < limit) {
        char32_t cp = 0;
        std::size_t len = decode(trimmed, at, cp);
        if (len == 0) {
            append_replacement(out);
            ++kept;
            at += 1;
            continue;
        }
        bool line_break = cp == '\t' || cp == '\n' || cp == '\r';
        if (!is_control(cp) || (keep_line_breaks && line_break)) {
            out.append(trimmed.substr(at, len));
            ++kept;
        }
        at += len;
    }
    return out;
}

// The hyphenated lower-case form without an allocation: the projection does this per message.
class IdText {
public:
    // Writes the 16 bytes as 32 lower-case hex digits, with hyphens before bytes 4, 6, 8 and 10,
    // into a fixed 36-character array.
    explicit IdText(const StableId& id) {
        static constexpr char hex[] = "0123456789abcdef";
        std::size_t at = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) chars_[at++] = '-';
            chars_[at++] = hex[id.bytes[i] >> 4];
            chars_[at++] = hex[id.bytes[i] & 0xf];
        }
    }
    std::string_view view() const { return {chars_.data(), chars_.size()}; }

private:
    std::array<char, 36> chars_{};
};

// A messages entry, when one exists, decides alone: present must be true and purged not true.
// Without one, the id counts as present when the flags map holds a map under it.
bool present_in(const std::optional<MapView>& messages, const std::optional<MapView>& flags, std::string_view id) {
    if (messages) {
        if (auto entry = messages->get_map(id)) {
            return entry->get_bool("present") == true && entry->get_bool("purged") != true;
        }
    }
    return flags && flags->kind(id) == persist::Kind::Map;
}

// Order matters, so the same labels in another order count as different and get rewritten.
bool labels_equal(const std::vector<std::string>& local, const std::vector<std::string_view>& stored) {
    if (local.size() != stored.size()) return false;
    for (std::size_t i = 0; i < local.size(); ++i)
        if (local[i] != stored[i]) return false;
    return true;
}

// The document's decisions about one message, written onto its record.
// The record is compared first so that an unchanged message costs no lookups in the mailbox.
bool apply_flags(const MapView& flags_entry, const MailMessage& message, Mailbox& mailbox) {
    // A field is written only when the document holds it and it differs from the record; a missing
    // field leaves the mailbox's value. changed combines the setters' own reports and is set for
    // any labels rewrite.
    const StableId id = message.id;
    bool changed = false;
    if (auto read = flags_entry.get_bool("read"); read && *read != message.seen)
        changed |= mailbox.set_seen(id, *read);
    if (auto starred = flags_entry.get_bool("starred"); starred && *starred != message.flagged)
        changed |= mailbox.set_flagged(id, *starred);
    if (auto folder = flags_entry.get_text("folder")) {
        if (auto role = parse_folder_role(*folder); role && *role != message.folder)
            changed |= mailbox.set_folder(id, *role);
    }
    if (auto labels = flags_entry.get_list("labels")) {
        // First occurrences: two replicas adding the same label apart leave two elements.
        std::vector<std::string_view> stored;
        // For example, stored labels work, home, work become work, home, and a message already
        // labelled work, home needs no update.
        for (std::string_view text : labels->texts())
            if (std::find(stored.begin(), stored.end(), text) == stored.end()) stored.push_back(text);
        if (!labels_equal(message.labels, stored)) {
            mailbox.update(id, [&](MailMessage& m) { m.labels.assign(stored.begin(), stored.end()); });
            changed = true;
        }
    }
    return changed;
}

bool is_purged(const std::optional<MapView>& messages, std::string_view id) {
    if (!messages) return false;
    auto entry = messages->get_map(id);
    return entry && entry->get_bool("purged") == true;
}

// One message of the mailbox brought in line with the document; false when it was already.
bool project_one(const std::optional<MapView>& flags, const std::optional<MapView>& messages,
                 const MailMessage& message, std::string_view text, Mailbox& mailbox) {
    // A purge wins over any flags. The result is whether the mailbox actually held the record.
    if (is_purged(messages, text)) return mailbox.remove(message.id).has_value();
    if (!flags) return false;
    auto entry = flags->get_map(text);
    return entry ? apply_flags(*entry, message, mailbox) : false;
}

// `message_at(i)` gives the i-th of `count` messages.
template <typename At>
void seed_into(Transaction& tx, std::size_t count, At&& message_at) {
    // find keeps a view of id's text, so seed must run in the same iteration, while id still
    // lives. One MessageEntries serves every message of the transaction.
    MessageEntries entries(tx);
    for (std::size_t i = 0; i < count; ++i) {
        const MailMessage& message = message_at(i);
        IdText id(message.id);
        entries.find(id.view());
        entries.seed(message);
    }
}

constexpr std::string_view kDraftKeys[] = {"to", "cc", "bcc", "subject", "body", "html_body", "calendar_ics",
                                           "attachments"};

// No character takes less than a byte, so only a long text needs its characters counted.
bool too_long_for_id(std::string_view id) { return id.size() > kMaxIdChars && char_count(id) > kMaxIdChars; }

}  // namespace

// Trims each id and drops empty, over-long and repeated ones, compared after trimming. It stops
// once kMaxActionIds are kept, so {" a", "a", ""} gives {"a"}. Kept ids are copies.
std::vector<std::string> clean_id_list(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    std::unordered_set<std::string_view> seen;
    kept.reserve(std::min(ids.size(), kMaxActionIds));
    for (const std::string& raw : ids) {
        if (kept.size() == kMaxActionIds) break;
        std::string_view id = trim_white_space(raw);
        if (id.empty() || too_long_for_id(id) || seen.count(id)) continue;
        seen.insert(id);  // views into ids, which outlive the walk
        kept.emplace_back(id);
    }
    return kept;
}

// Works like clean_id_list without the cap, but returns views of the strings in ids. Those strings
// must outlive the result and stay unchanged while it is used.
std::vector<std::string_view> clean_id_views(const std::vector<std::string>& ids) {
    std::vector<std::string_view> kept;
    std::unordered_set<std::string_view> seen;
    kept.reserve(ids.size());
    seen.reserve(ids.size());
    for (const std::string& raw : ids) {
        std::string_view id = trim_white_space(raw);
        if (id.empty() || too_long_for_id(id) || !seen.insert(id).second) continue;
        kept.push_back(id);
    }
    return kept;
}

// Looks up both root maps once. Either may be absent until message_entry or flags_entry creates
// it.
MessageEntries::MessageEntries(Transaction& tx)
    : tx_(tx), messages_(tx.root().get_map(kMessagesKey)), flags_(tx.root().get_map(kFlagsKey)) {}

// Both cached entries are replaced for the new id, so nothing carries over from the previous one.
// id_ is a view, not a copy.
void MessageEntries::find(std::string_view id) {
    id_ = id;
    message_entry_ = messages_ ? messages_->get_map(id) : std::nullopt;
    flags_entry_ = flags_ ? flags_->get_map(id) : std::nullopt;
}

void MessageEntries::prefetch(std::span<const std::string_view> ids) const {
    if (messages_) messages_->prefetch(ids);
    if (flags_) flags_->prefetch(ids);
}

// A flag counts as missing only when absent, because a stored false still holds a value. Seeding
// is needed when the messages entry is missing or neither present nor purged, or when the flags
// entry lacks read, starred or folder.
bool MessageEntries::needs_seed() const {
    if (!message_entry_ || (message_entry_->get_bool("present") != true && message_entry_->get_bool("purged") != true))
        return true;
    return !flags_entry_ || !flags_entry_->get_bool("read") || !flags_entry_->get_bool("starred") ||
           !flags_entry_->get_text("folder");
}

void MessageEntries::seed(const MailMessage& message) {
    // Only under the record's own id text: another spelling of it is another key.
    if (IdText(message.id).view() != id_) return;
    if (!messages_) messages_ = tx_.ensure_map(tx_.root(), kMessagesKey);
    // A purged entry is never marked present again, so seeding cannot bring back a purged message.
    const bool purged = message_entry_ && message_entry_->get_bool("purged") == true;
    const bool present = message_entry_ && message_entry_->get_bool("present") == true;
    if (!purged && !present) {
        if (!message_entry_) message_entry_ = tx_.ensure_map(*messages_, id_);
        tx_.put_bool(*message_entry_, "present", true);
    }
    // Only missing fields are filled from the message, so values other replicas wrote stay. With
    // read=false stored and no starred, only starred is written, from message.flagged.
    const bool need_read = !flags_entry_ || !flags_entry_->get_bool("read");
    const bool need_starred = !flags_entry_ || !flags_entry_->get_bool("starred");
    const bool need_folder = !flags_entry_ || !flags_entry_->get_text("folder");
    if (!need_read && !need_starred && !need_folder) return;
    MapView entry = flags_entry();
    if (need_read) tx_.put_bool(entry, "read", message.seen);
    if (need_starred) tx_.put_bool(entry, "starred", message.flagged);
    if (need_folder) tx_.put_text(entry, "folder", folder_identifier(message.folder));
}

bool MessageEntries::present() const {
    if (messages_ && message_entry_)
        return message_entry_->get_bool("present") == true && message_entry_->get_bool("purged") != true;
    return flags_entry_.has_value();
}

std::optional<std::string_view> MessageEntries::folder() const {
    return flags_entry_ ? flags_entry_->get_text("folder") : std::nullopt;
}

// Creates the messages map and this id's entry inside the transaction on first use, then returns
// the cached entry; flags_entry does the same for flags.
MapView MessageEntries::message_entry() {
    if (message_entry_) return *message_entry_;
    if (!messages_) messages_ = tx_.ensure_map(tx_.root(), kMessagesKey);
    message_entry_ = tx_.ensure_map(*messages_, id_);
    return *message_entry_;
}

MapView MessageEntries::flags_entry() {
    if (flags_entry_) return *flags_entry_;
    if (!flags_) flags_ = tx_.ensure_map(tx_.root(), kFlagsKey);
    flags_entry_ = tx_.ensure_map(*flags_, id_);
    return *flags_entry_;
}

std::string clean_single_line(std::string_view text, std::size_t limit) { return clean(text, limit, false); }

std::string clean_multi_line(std::string_view text, std::size_t limit) { return clean(text, limit, true); }

// An undecodable byte counts as one character, matching the single U+FFFD that clean writes for
// it.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        char32_t cp = 0;
        std::size_t len = decode(text, at, cp);
        at += len == 0 ? 1 : len;
    }
    return count;
}

bool message_is_present(const MapView& root, std::string_view id) {
    return present_in(root.get_map(kMessagesKey), root.get_map(kFlagsKey), id);
}

Status seed_message(persist::Document& doc, const MailMessage& message) {
    return doc.change([&](Transaction& tx) {
        seed_into(tx, 1, [&](std::size_t) -> const MailMessage& { return message; });
        return Status{};
    });
}

// All messages go in one document change, and an empty list returns before any change is opened.
Status seed_messages(persist::Document& doc, const std::vector<MailMessage>& messages) {
    if (messages.empty()) return {};
    return doc.change([&](Transaction& tx) {
        seed_into(tx, messages.size(), [&](std::size_t i) -> const MailMessage& { return messages[i]; });
        return Status{};
    });
}

// Uses the caller's transaction, so the caller decides when the change is committed.
void seed_messages(persist::Transaction& tx, const std::vector<const MailMessage*>& messages) {
    seed_into(tx, messages.size(), [&](std::size_t i) -> const MailMessage& { return *messages[i]; });
}

// Walks every mailbox message: a purged one is queued for removal, and any other has its flags
// entry applied. The removals run only after the walk over ordered_messages ends. With neither map
// present there is nothing to project.
bool project_onto(const persist::Document& doc, Mailbox& mailbox) {
    MapView root = doc.root();
    std::optional<MapView> flags = root.get_map(kFlagsKey);
    std::optional<MapView> messages = root.get_map(kMessagesKey);
    if (!flags && !messages) return false;

    bool changed = false;
    std::vector<StableId> purged;
    for (const MailMessage* message : mailbox.ordered_messages()) {
        IdText id(message->id);
        if (is_purged(messages, id.view())) {
            purged.push_back(message->id);
        } else if (flags) {
            if (auto entry = flags->get_map(id.view())) changed |= apply_flags(*entry, *message, mailbox);
        }
    }
    for (const StableId& id : purged) changed |= mailbox.remove(id).has_value();
    return changed;
}

bool ReplicaProjection::project(const persist::Document& doc, Mailbox& mailbox) {
    // A first run, another replica's document or another mailbox history forces a full pass.
    const bool same_document = projected_ && doc.replica_id() == replica_;
    // A mailbox assigned from a copy keeps the copy's revisions: only its history tells it apart.
    const bool same_mailbox = projected_ && mailbox.lineage() == lineage_;
    // Local flag and folder changes were recorded in the document as actions, so only records
    // stored, replaced or removed since need looking at again, besides the document's changes.
    if (same_document && same_mailbox && doc.generation() == generation_ &&
        mailbox.records_revision() == records_revision_)
        return false;

    bool changed = false;
    bool full = !same_document || !same_mailbox;
    std::vector<StableId> ids;
    if (!full && mailbox.records_revision() != records_revision_) {
        // A record stored again carries the server's flags, which the document's values override.
        std::vector<Mailbox::Change> stored;
        // Removals and moves are left out. A mailbox that cannot list changes back to
        // mailbox_revision_ forces a full pass.
        if (!mailbox.changes_since(mailbox_revision_, stored)) full = true;
        for (const Mailbox::Change& change : stored)
            if (!change.removed && !change.moved_from) ids.push_back(change.id);
    }
    std::optional<MapView> flags;
    std::optional<MapView> messages;
    if (!full) {
        MapView root = doc.root();
        flags = root.get_map(kFlagsKey);
        messages = root.get_map(kMessagesKey);
        for (const auto& map : {flags, messages}) {
            if (!map) continue;
            MapView::Changes changes = map->changes_since(generation_);
            // A root key replaced by another kind hides its entries; locals keep their values then.
            if (changes.everything) {
                full = true;
                break;
            }
            // Keys that do not parse as an id are ignored.
            for (std::string_view text : changes.keys)
                if (auto id = Uuid::parse(text)) ids.push_back(*id);
        }
    }
    if (!full) {
        // One id can come from the mailbox and from both maps, so sorting and unique make each
        // lookup happen once. Ids no longer in the mailbox are skipped.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (const StableId& id : ids) {
            const MailMessage* message = mailbox.find(id);
            if (!message) continue;
            ++entries_read_;
            changed |= project_one(flags, messages, *message, IdText(id).view(), mailbox);
        }
    } else {
        // entries_read_ counts messages looked at: one per candidate found on the incremental
        // path, and every message on a full pass.
        entries_read_ += mailbox.size();
        changed = project_onto(doc, mailbox);
    }

    // Recorded after either path, so the next call compares against this generation and this
    // mailbox state.
    projected_ = true;
    replica_ = doc.replica_id();
    generation_ = doc.generation();
    lineage_ = mailbox.lineage();
    records_revision_ = mailbox.records_revision();
    mailbox_revision_ = mailbox.revision();
    return changed;
}

// Lets the projection skip reading back a change it made itself. before is the document generation
// just before that change.
void ReplicaProjection::take_own_change(const persist::Document& doc, std::uint64_t before) {
    // Only when the projection was up to date just before the change; otherwise the next
    // projection reads everything since, ours included.
    if (projected_ && doc.replica_id() == replica_ && generation_ == before) generation_ = doc.generation();
}

DraftData read_stored_draft(const persist::Document& doc) { return read_stored_draft(doc.root()); }

// Missing text fields read as empty, and no draft map gives a default DraftData. calendar_ics is
// taken only when is_bounded_invitation accepts it. Attachments are taken only when their JSON
// reads, and are then normalised.
DraftData read_stored_draft(const MapView& root) {
    DraftData draft;
    auto stored = root.get_map(kDraftKey);
    if (!stored) return draft;
    auto text = [&](std::string_view key) { return std::string(stored->get_text(key).value_or("")); };
    draft.to = text("to");
    draft.cc = text("cc");
    draft.bcc = text("bcc");
    draft.subject = text("subject");
    draft.body = text("body");
    if (auto html = stored->get_text("html_body")) draft.html_body = std::string(*html);
    if (auto ics = stored->get_text("calendar_ics"); ics && is_bounded_invitation(*ics))
        draft.calendar_ics = std::string(*ics);
    if (auto attachments = stored->get_text("attachments")) {
        auto list = read_attachments_json(*attachments);
        if (list.ok()) draft.attachments = normalise_attachments(*list);
    }
    return draft;
}

void write_stored_draft(Transaction& tx, const DraftData& raw) {
    // Optional fields absent from the draft are removed rather than skipped, so an html body or
    // invitation from an earlier save does not remain.
    DraftData draft = normalise_draft(raw);
    MapView stored = tx.ensure_map(tx.root(), kDraftKey);
    tx.put_text(stored, "to", draft.to);
    tx.put_text(stored, "cc", draft.cc);
    tx.put_text(stored, "bcc", draft.bcc);
    tx.put_text(stored, "subject", draft.subject);
    tx.put_text(stored, "body", draft.body);
    if (draft.html_body) tx.put_text(stored, "html_body", *draft.html_body);
    else tx.remove(stored, "html_body");
    if (draft.calendar_ics) tx.put_text(stored, "calendar_ics", *draft.calendar_ics);
    else tx.remove(stored, "calendar_ics");
    tx.put_text(stored, "attachments", write_attachments_json(draft.attachments));
}

// Removes each draft field but leaves the draft map itself. With no map there is nothing to do.
void discard_stored_draft(Transaction& tx) {
    auto stored = tx.root().get_map(kDraftKey);
    if (!stored) return;
    for (std::string_view key : kDraftKeys) tx.remove(*stored, key);
}

// Only entries whose value is text become folders, in the order keys() yields; the key is the
// folder's id and the text its name.
std::vector<UserFolder> list_user_folders(const persist::Document& doc) {
    std::vector<UserFolder> out;
    auto folders = doc.root().get_map(kFoldersKey);
    if (!folders) return out;
    for (std::string_view id : folders->keys()) {
        if (auto name = folders->get_text(id)) out.push_back(UserFolder{std::string(id), std::string(*name)});
    }
    return out;
}

}  // namespace mail::engine
