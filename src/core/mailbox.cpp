/*
 * Keeps the message records keyed by StableId, with their arrival order held twice: as ids
 * (order_) and as pointers into the records (ordered_), and both stay index-aligned. Per-folder
 * totals and unread counts are adjusted around every field change. Every change takes a fresh
 * revision from one process-wide counter; inserts, removals and folder moves also advance the
 * structure revision and append to a journal, while star flips append to a star journal. A reader
 * that remembers a revision can fetch what changed since, or learn that it must walk everything.
 * Copies and moves keep the revisions but start a new lineage with empty journals.
 */
#include "core/mailbox.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace mail {

namespace {

// The journal is cut back once it holds this many changes beyond the mailbox's size, so it
// stays in proportion to the mailbox; a reader that fell further behind walks everything.
constexpr std::size_t kJournalSlack = 4096;

// The modulo keeps any role value inside the count arrays.
std::size_t role_index(FolderRole role) { return static_cast<std::size_t>(role) % kFolderRoles.size(); }

// Makes room in a journal about to take an entry: once it outgrows the mailbox it keeps its newer
// half, and readers older than what is dropped walk everything.
template <typename Entry>
void cut_back(std::vector<Entry>& journal, std::uint64_t& floor, std::size_t records) {
    // With 100 records the journal is cut when it reaches 4196 entries: the oldest 2098 go, and
    // the floor becomes the revision of the last one dropped. A reader at exactly that revision
    // still finds every later entry, and drop is at least 2048, so drop - 1 is in range.
    if (journal.size() < records + kJournalSlack) return;
    const std::size_t drop = journal.size() / 2;
    floor = journal[drop - 1].revision;
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(drop));
}

// The first entry of a journal made after `revision`.
template <typename Entry>
auto first_after(const std::vector<Entry>& journal, std::uint64_t revision) {
    // Journals are sorted because revisions only grow and entries are appended. The comparator
    // skips entries whose revision equals the argument, since the reader has already seen them.
    return std::upper_bound(journal.begin(), journal.end(), revision,
                            [](std::uint64_t r, const Entry& entry) { return r < entry.revision; });
}

// Records by address, for asking about every record of a large mailbox: open addressing in one
// table that stays in the cache, where a node-based set would chase a node per question.
class RecordSet {
public:
    // Keeps each record once, in the order given, in unique().
    explicit RecordSet(const std::vector<const MailMessage*>& records) {
        // The size is a power of two of at least twice the record count, with a minimum of 16.
        // This keeps the table at most half full and lets masking replace modulo; for example, 20
        // records give 64 slots.
        std::size_t size = 16;
        while (size < 2 * records.size()) size *= 2;
        slots_.assign(size, nullptr);
        for (const MailMessage* record : records)
            if (record && insert(record)) unique_.push_back(record);
    }
    bool contains(const MailMessage* record) const {
        // Linear probing wraps via the mask. It always ends because at least half the slots stay
        // empty.
        for (std::size_t i = home(record);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == record) return true;
            if (!slots_[i]) return false;
        }
    }
    const std::vector<const MailMessage*>& unique() const { return unique_; }

private:
    std::size_t home(const MailMessage* record) const {
        // The shift drops low address bits, which alignment leaves mostly equal. The multiply
        // spreads the rest before the mask takes the low bits.
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
        return static_cast<std::size_t>((bits >> 4) * 0x9e3779b97f4a7c15ULL) & (slots_.size() - 1);
    }
    bool insert(const MailMessage* record) {
        for (std::size_t i = home(record);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == record) return false;
            if (!slots_[i]) {
                slots_[i] = record;
                return true;
            }
        }
    }
    std::vector<const MailMessage*> slots_;
    std::vector<const MailMessage*> unique_;
};

}  // namespace

// Relaxed order suffices because callers need only distinct, increasing values. The first value is
// 1, so 0 is never returned.
std::uint64_t next_mailbox_revision() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

Mailbox::Mailbox() : Mailbox(StoredConfig{}) {}

// All four revisions start equal, so no reader's cache key matches a fresh mailbox.
Mailbox::Mailbox(StoredConfig account)
    : account(std::move(account)),
      revision_(next_mailbox_revision()),
      records_revision_(revision_),
      structure_revision_(revision_),
      starred_revision_(revision_) {
    restart_history();
}

// ordered_ is not copied, because its pointers name the other mailbox's records; rebuild_ordered
// points them at this copy's own. The journals are not copied either: a new lineage and floors at
// the current revision make readers of older revisions walk everything.
Mailbox::Mailbox(const Mailbox& other)
    : account(other.account),
      order_(other.order_),
      messages_(other.messages_),
      revision_(other.revision_),
      records_revision_(other.records_revision_),
      structure_revision_(other.structure_revision_),
      starred_revision_(other.starred_revision_),
      counts_(other.counts_) {
    rebuild_ordered();
    restart_history();
}

Mailbox& Mailbox::operator=(const Mailbox& other) {
    if (this != &other) {
        account = other.account;
        order_ = other.order_;
        messages_ = other.messages_;
        revision_ = other.revision_;
        records_revision_ = other.records_revision_;
        structure_revision_ = other.structure_revision_;
        starred_revision_ = other.starred_revision_;
        counts_ = other.counts_;
        rebuild_ordered();
        restart_history();
    }
    return *this;
}

Mailbox::Mailbox(Mailbox&& other) noexcept
    : account(std::move(other.account)),
      order_(std::move(other.order_)),
      messages_(std::move(other.messages_)),
      ordered_(std::move(other.ordered_)),
      revision_(other.revision_),
      records_revision_(other.records_revision_),
      structure_revision_(other.structure_revision_),
      starred_revision_(other.starred_revision_),
      counts_(other.counts_) {
    restart_history();
    // Move-assigning a fresh empty mailbox gives `other` its own revision, so caches keyed on
    // `other` notice that its contents are gone.
    other = Mailbox(StoredConfig{});
}

Mailbox& Mailbox::operator=(Mailbox&& other) noexcept {
    if (this != &other) {
        account = std::move(other.account);
        order_ = std::move(other.order_);
        messages_ = std::move(other.messages_);
        ordered_ = std::move(other.ordered_);  // the nodes move with the map
        revision_ = other.revision_;
        records_revision_ = other.records_revision_;
        structure_revision_ = other.structure_revision_;
        starred_revision_ = other.starred_revision_;
        counts_ = other.counts_;
        restart_history();
        // Leaves `other` empty and consistent, under a revision of its own.
        other.account = StoredConfig{};
        other.order_.clear();
        other.messages_.clear();
        other.ordered_.clear();
        other.revision_ = next_mailbox_revision();
        other.records_revision_ = other.structure_revision_ = other.starred_revision_ = other.revision_;
        other.counts_ = {};
        other.restart_history();
    }
    return *this;
}

// order_ lists every record, so at() finds each id.
void Mailbox::rebuild_ordered() {
    ordered_.clear();
    ordered_.reserve(order_.size());
    for (const StableId& id : order_) ordered_.push_back(&messages_.at(id));
}

// The new lineage separates this history from any mailbox whose revisions a reader remembers.
// Floors at the current revision make changes_since answer false for anything older.
void Mailbox::restart_history() {
    lineage_ = next_mailbox_revision();
    journal_.clear();
    journal_floor_ = revision_;
    star_journal_.clear();
    star_journal_floor_ = revision_;
}

// For -1 the size_t step is the maximum value, and unsigned wraparound turns += into a subtraction
// of one. Callers subtract a record before changing a field and add it back after, so the counts
// follow any change. Starred totals leave out Trash, and read messages touch only the totals.
void Mailbox::count(const MailMessage& message, int sign) {
    const auto step = static_cast<std::size_t>(sign);  // wraps to subtract for -1
    const std::size_t folder = role_index(message.folder);
    const bool starred = message.flagged && message.folder != FolderRole::Trash;
    counts_.all[folder] += step;
    if (starred) counts_.all_starred += step;
    if (message.seen) return;
    counts_.unread[folder] += step;
    if (starred) counts_.unread_starred += step;
}

std::size_t Mailbox::unread_count(FolderRole role) const {
    // Starred is a view across folders rather than a slot in the arrays, so it has counts of its
    // own.
    return role == FolderRole::Starred ? counts_.unread_starred : counts_.unread[role_index(role)];
}

std::size_t Mailbox::message_count(FolderRole role) const {
    return role == FolderRole::Starred ? counts_.all_starred : counts_.all[role_index(role)];
}

void Mailbox::structure_changed(const StableId& id, bool removed, std::optional<FolderRole> moved_from,
                                std::optional<FolderRole> moved_to) {
    // The entry takes revision_ as it stands, so callers advance it first. The starred revision
    // moves too, because adding, removing or moving a record can change the Starred view.
    structure_revision_ = revision_;
    starred_revision_ = revision_;
    cut_back(journal_, journal_floor_, messages_.size());
    journal_.push_back(Change{revision_, id, removed, moved_from, moved_to});
}

bool Mailbox::changes_since(std::uint64_t revision, std::vector<Change>& out) const {
    // False means the reader fell behind a cut and must rebuild from scratch. On true, the entries
    // are appended to what `out` already holds.
    if (revision < journal_floor_) return false;
    out.insert(out.end(), first_after(journal_, revision), journal_.end());
    return true;
}

bool Mailbox::star_changes_since(std::uint64_t revision, std::vector<StableId>& out) const {
    if (revision < star_journal_floor_) return false;
    for (auto it = first_after(star_journal_, revision); it != star_journal_.end(); ++it) out.push_back(it->id);
    return true;
}

const MailMessage* Mailbox::find(const StableId& id) const {
    auto it = messages_.find(id);
    return it == messages_.end() ? nullptr : &it->second;
}

// An existing id has its record replaced in place, keeping its arrival position and pointer. Its
// counts are swapped from the old state to the new one.
void Mailbox::insert(MailMessage message) {
    StableId id = message.id;
    auto existing = messages_.find(id);
    if (existing != messages_.end()) {
        count(existing->second, -1);
        existing->second = std::move(message);
        count(existing->second, +1);
    } else {
        auto [it, inserted] = messages_.emplace(id, std::move(message));
        count(it->second, +1);
        order_.push_back(id);
        ordered_.push_back(&it->second);
    }
    revision_ = next_mailbox_revision();
    records_revision_ = revision_;
    structure_changed(id, false);
}

bool Mailbox::set_seen(const StableId& id, bool seen) {
    auto it = messages_.find(id);
    if (it == messages_.end()) return false;
    return set_seen(it->second, seen);
}

bool Mailbox::set_seen(const MailMessage& record, bool seen) {
    // A read-flag change advances only revision_, with no journal entry and no structure revision,
    // so structure-keyed caches stay valid across it.
    if (record.seen == seen) return false;
    // Records are this mailbox's own, never const: find() only hands them out read-only.
    MailMessage& message = const_cast<MailMessage&>(record);
    count(message, -1);
    message.seen = seen;
    count(message, +1);
    revision_ = next_mailbox_revision();
    return true;
}

bool Mailbox::set_flagged(const StableId& id, bool flagged) {
    auto it = messages_.find(id);
    // A star flip goes to the star journal rather than the structural one, since only the Starred
    // view depends on it.
    if (it == messages_.end() || it->second.flagged == flagged) return false;
    count(it->second, -1);
    it->second.flagged = flagged;
    count(it->second, +1);
    revision_ = next_mailbox_revision();
    starred_revision_ = revision_;
    cut_back(star_journal_, star_journal_floor_, messages_.size());
    star_journal_.push_back(StarChange{revision_, id});
    return true;
}

bool Mailbox::set_folder(const StableId& id, FolderRole folder) {
    auto it = messages_.find(id);
    if (it == messages_.end()) return false;
    return set_folder(it->second, folder);
}

bool Mailbox::set_folder(const MailMessage& record, FolderRole folder) {
    if (record.folder == folder) return false;
    // Records are this mailbox's own, never const: find() only hands them out read-only.
    MailMessage& message = const_cast<MailMessage&>(record);
    const FolderRole from = message.folder;
    count(message, -1);
    message.folder = folder;
    count(message, +1);
    revision_ = next_mailbox_revision();
    // Both folders are journaled so a reader can update both views.
    structure_changed(message.id, false, from, folder);
    return true;
}

std::optional<MailMessage> Mailbox::remove(const StableId& id) {
    auto it = messages_.find(id);
    if (it == messages_.end()) return std::nullopt;
    count(it->second, -1);
    MailMessage removed = std::move(it->second);
    messages_.erase(it);
    // The position found in order_ is also the pointer's index in ordered_, because the two stay
    // aligned.
    if (auto at = std::find(order_.begin(), order_.end(), id); at != order_.end()) {
        ordered_.erase(ordered_.begin() + (at - order_.begin()));
        order_.erase(at);
    }
    revision_ = next_mailbox_revision();
    records_revision_ = revision_;
    structure_changed(id, true);
    return removed;
}

// The records must belong to this mailbox. One compacting pass over the order, with constant-time
// set lookups, replaces a linear search per removed record. Input {a, a, null, b} removes two
// records and returns 2, and each removal gets its own revision and journal entry.
std::size_t Mailbox::remove_all(const std::vector<const MailMessage*>& records) {
    const RecordSet leaving(records);
    if (leaving.unique().empty()) return 0;
    // The arrival order first, while the records the pointers name still exist.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ordered_.size(); ++i) {
        if (leaving.contains(ordered_[i])) continue;
        order_[kept] = order_[i];
        ordered_[kept] = ordered_[i];
        ++kept;
    }
    order_.resize(kept);
    ordered_.resize(kept);
    for (const MailMessage* record : leaving.unique()) {
        // The id is copied first because erase destroys the record that holds it.
        const StableId id = record->id;
        count(*record, -1);
        messages_.erase(id);
        revision_ = next_mailbox_revision();
        records_revision_ = revision_;
        structure_changed(id, true);
    }
    return leaving.unique().size();
}

}  // namespace mail
