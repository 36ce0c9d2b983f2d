/*
 * Groups a folder's messages into conversations by linking In-Reply-To to Message-ID, in two ways.
 * The one-shot path (folder_list, thread_view, group) threads a whole newest-first list.
 * ConversationIndex keeps rows per view and, from the mailbox journal, threads again only the
 * records linked to a change. Both hand group() small dense numbers in place of Message-ID
 * strings. ConversationIndex and SubjectIndex must be brought up to date by follow() before their
 * state is read; a lost journal or a new lineage rebuilds everything, as does worn numbering in
 * ConversationIndex.
 */
#include "core/conversations.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/text_case.h"

namespace mail {
namespace {

// normalize_message_id without the copy: a view into the original text, empty for none.
std::string_view normalized_view(std::string_view raw) {
    // Strips any number of brackets at each end after trimming, then trims again: " <a@b> " gives
    // "a@b", and "<>" gives the empty view that means no Message-ID.
    std::string_view text = trim_white_space(raw);
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    return trim_white_space(text);
}

std::string_view normalized_view(const std::optional<std::string>& raw) {
    return raw ? normalized_view(std::string_view(*raw)) : std::string_view();
}

// Stands for no position, parent, root, slot or conversation in the vectors here and in the index.
constexpr std::uint32_t kNone = UINT32_MAX;

// How a folder list falls into conversations, by list position.
struct Grouping {
    std::vector<std::uint32_t> conversation_of;  // per list position
    std::vector<std::uint32_t> roots;            // per conversation, a list position
    std::vector<std::uint32_t> sizes;            // per conversation
    std::vector<std::uint32_t> last_member;      // per conversation, the oldest member's position
};

// Threads a list (newest first) given, per position, the number standing for its own Message-ID
// and for the one it replies to (0 for none; equal numbers for equal Message-IDs, all below
// key_space).
Grouping group(const std::vector<std::uint32_t>& own_key, const std::vector<std::uint32_t>& reply_key,
               std::size_t key_space) {
    Grouping g;
    const auto n = static_cast<std::uint32_t>(own_key.size());
    // The first (newest) record with a Message-ID stands for every record that shares it.
    std::vector<std::uint32_t> first_with(key_space, kNone);
    // canonical maps each record to the newest record that shares its Message-ID. A record without
    // one stands only for itself, so records without IDs never merge.
    std::vector<std::uint32_t> canonical(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t key = own_key[i];
        if (key == 0) {
            canonical[i] = i;
            continue;
        }
        if (first_with[key] == kNone) first_with[key] = i;
        canonical[i] = first_with[key];
    }
    // A reply's parent is the newest holder of the ID it replies to. A record that replies to its
    // own Message-ID forms a cycle of one, which the walk below roots at itself.
    std::vector<std::uint32_t> parent(n, kNone);
    for (std::uint32_t i = 0; i < n; ++i)
        if (reply_key[i] != 0) parent[i] = first_with[reply_key[i]];

    // Roots are memoised, so long reply chains are walked once.
    std::vector<std::uint32_t> root(n, kNone);
    std::vector<std::uint32_t> path_position(n, kNone);
    std::vector<std::uint32_t> path;
    // Each walk follows parents from start until it meets a record whose root is known, a record
    // already on this walk (a cycle), or a record without a parent. path_position marks the
    // records on the current walk.
    for (std::uint32_t start = 0; start < n; ++start) {
        if (root[start] != kNone) continue;
        path.clear();
        std::uint32_t found = kNone;
        for (std::uint32_t at = start;;) {
            if (root[at] != kNone) {
                found = root[at];
                break;
            }
            if (path_position[at] != kNone) {
                // A cycle: root it at its newest member so every way into it agrees.
                found = *std::min_element(path.begin() + path_position[at], path.end());
                break;
            }
            path_position[at] = static_cast<std::uint32_t>(path.size());
            path.push_back(at);
            if (parent[at] == kNone) {
                found = at;
                break;
            }
            at = parent[at];
        }
        // Every record the walk passed, including those leading into a cycle, takes the same root.
        // Its path mark is cleared for the next walk.
        for (std::uint32_t i : path) {
            root[i] = found;
            path_position[i] = kNone;
        }
    }

    // Conversations share a key when their roots share a Message-ID, so they are grouped by the
    // root's canonical record. The list is newest first, so conversations are created in the
    // order of their newest member: already sorted.
    std::vector<std::uint32_t> conversation_of_root(n, kNone);
    g.conversation_of.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Example: records 0 and 3 both hold Message-ID X and have no parent. Each is its own
        // root, but canonical[3] is 0, so both join the conversation made for 0.
        std::uint32_t grouped = canonical[root[i]];
        std::uint32_t& c = conversation_of_root[grouped];
        if (c == kNone) {
            c = static_cast<std::uint32_t>(g.roots.size());
            // The first member met is the conversation's newest. What is recorded is that member's
            // root, which need not be the member itself.
            g.roots.push_back(root[i]);
            g.sizes.push_back(0);
        }
        g.conversation_of[i] = c;
        ++g.sizes[c];
    }
    g.last_member.resize(g.roots.size());
    // Later positions overwrite earlier ones, so the final value is the highest position, the
    // oldest member: with members at 1, 4 and 6, last_member is 6.
    for (std::uint32_t i = 0; i < n; ++i) g.last_member[g.conversation_of[i]] = i;
    return g;
}

// The folder list with every member assigned to a conversation.
struct Threading : Grouping {
    std::vector<const MailMessage*> list;
};

Threading thread_view(const Mailbox& mailbox, FolderRole role) {
    Threading t;
    t.list = folder_list(mailbox, role);
    const std::size_t n = t.list.size();
    // Numbers for the Message-IDs of this view alone, 1 up.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(n);
    auto number_of = [&](std::string_view id) -> std::uint32_t {
        if (id.empty()) return 0;
        // emplace returns the existing number when the ID was already seen, so duplicates share
        // one number; a new ID gets the next number.
        return numbers.emplace(id, static_cast<std::uint32_t>(numbers.size() + 1)).first->second;
    };
    std::vector<std::uint32_t> own(n), reply(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = number_of(normalized_view(t.list[i]->message_id));
    for (std::size_t i = 0; i < n; ++i) {
        // A reply to a Message-ID outside the view has no parent in it.
        std::string_view target = normalized_view(t.list[i]->in_reply_to);
        // Reply targets are only looked up, never numbered, so each nonzero reply key names an ID
        // that some listed record holds.
        auto it = target.empty() ? numbers.end() : numbers.find(target);
        reply[i] = it == numbers.end() ? 0 : it->second;
    }
    // Numbers run from 1 to numbers.size(), so the key space is one larger to cover index 0.
    static_cast<Grouping&>(t) = group(own, reply, numbers.size() + 1);
    return t;
}

// A conversation is keyed by its root's Message-ID, or by the root's stable id when the root has
// none.
std::string key_of(const Threading& t, std::uint32_t conversation) {
    const MailMessage* root = t.list[t.roots[conversation]];
    std::string_view key = normalized_view(root->message_id);
    return key.empty() ? root->id.to_string() : std::string(key);
}

}  // namespace

std::vector<const MailMessage*> folder_list(const Mailbox& mailbox, FolderRole role) {
    struct Entry {
        std::int64_t date;
        std::uint32_t position;
        const MailMessage* message;
    };
    std::vector<Entry> entries;
    entries.reserve(mailbox.size());
    for (const MailMessage* message : mailbox.ordered_messages()) {
        // Starred is no folder: it collects flagged messages from every folder except Trash. Any
        // other role takes its folder's messages.
        bool keep = role == FolderRole::Starred ? message->flagged && message->folder != FolderRole::Trash
                                                : message->folder == role;
        if (keep) entries.push_back({message->date, static_cast<std::uint32_t>(entries.size()), message});
    }
    // Newest first; the arrival position breaks ties, which makes the sort stable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // position counts kept messages only, so equal dates keep the mailbox's order.
        return a.date != b.date ? a.date > b.date : a.position < b.position;
    });
    std::vector<const MailMessage*> list;
    list.reserve(entries.size());
    for (const Entry& e : entries) list.push_back(e.message);
    return list;
}

std::vector<Conversation> conversations(const Mailbox& mailbox, FolderRole role) {
    Threading t = thread_view(mailbox, role);
    std::vector<Conversation> result(t.roots.size());
    for (std::uint32_t c = 0; c < result.size(); ++c) {
        result[c].key = key_of(t, c);
        result[c].ids.reserve(t.sizes[c]);
    }
    // Each conversation's ids come out in list order, newest first.
    for (std::size_t i = 0; i < t.list.size(); ++i) result[t.conversation_of[i]].ids.push_back(t.list[i]->id);
    return result;
}

// One row per conversation, ordered by its newest member; the row names the oldest member and
// gives the conversation's size.
std::vector<VisibleRow> conversation_rows(const Mailbox& mailbox, FolderRole role) {
    Threading t = thread_view(mailbox, role);
    std::vector<VisibleRow> rows;
    rows.reserve(t.roots.size());
    for (std::size_t c = 0; c < t.roots.size(); ++c) rows.push_back(VisibleRow{t.list[t.last_member[c]]->id, t.sizes[c]});
    return rows;
}

namespace {

// Newest first; equal dates in arrival order.
bool comes_before(std::int64_t date_a, std::uint64_t arrival_a, std::int64_t date_b, std::uint64_t arrival_b) {
    return date_a != date_b ? date_a > date_b : arrival_a < arrival_b;
}

// Maps a role to the index of its view in the per-view arrays; the modulo keeps any role value
// below kFolderRoles.size().
std::size_t slot_of(FolderRole role) { return static_cast<std::size_t>(role) % kFolderRoles.size(); }

}  // namespace

namespace {

// Brings a view of per-record state (`records`, each with its arrival number) up to date with
// the mailbox: `restart` walks everything when the journal cannot say what changed; otherwise
// arrivals and removals are taken in the order they happened, so arrival numbers follow the
// mailbox's order, then each changed record still there is listed again as it is now.
template <typename Records, typename Unlist, typename List, typename Restart>
void follow_journal(const Mailbox& mailbox, JournalPosition& position, Records& records, bool worn,
                    Unlist unlist, List list, Restart restart) {
    // The position already matches the mailbox's lineage and revision, so the records stand as
    // they are.
    if (position.following && position.lineage == mailbox.lineage() && position.revision == mailbox.revision())
        return;
    std::vector<Mailbox::Change> changes;
    // Restarts when following never began, when the caller reports worn state, when the lineage
    // changed, or when the journal can no longer list the changes since the stored revision.
    if (!position.following || worn || position.lineage != mailbox.lineage() ||
        !mailbox.changes_since(position.revision, changes)) {
        records.clear();
        position.next_arrival = 0;
        restart();
    } else {
        // First pass, in journal order: a removal unlists and drops its record, and a record not
        // yet held gets the next arrival number. A removal followed by a store in the same batch
        // therefore arrives anew.
        for (const Mailbox::Change& change : changes) {
            auto it = records.find(change.id);
            if (change.removed) {
                if (it != records.end()) {
                    unlist(change.id, it->second);
                    records.erase(it);
                }
            } else if (it == records.end()) {
                records[change.id].arrival = position.next_arrival++;
            }
        }
        // Second pass: each record a change touched is unlisted and listed again from the mailbox
        // as it is now. A record the mailbox no longer has is dropped.
        for (const Mailbox::Change& change : changes) {
            auto it = records.find(change.id);
            if (it == records.end()) continue;
            unlist(change.id, it->second);
            if (const MailMessage* message = mailbox.find(change.id))
                list(change.id, it->second, *message);
            else
                records.erase(it);
        }
    }
    position.following = true;
    position.lineage = mailbox.lineage();
    position.revision = mailbox.revision();
}

}  // namespace

namespace {

template <typename Key>
bool row_before(const Key& a, const Key& b) {
    return comes_before(a.date, a.arrival, b.date, b.arrival);
}

template <typename Key>
bool same_row(const Key& a, const Key& b) {
    return a.date == b.date && a.arrival == b.arrival;
}

// Edits this few are cheaper one at a time than as a pass over the whole view.
constexpr std::size_t kFewEdits = 16;

}  // namespace

std::size_t IdSlots::home(const StableId& id) const {
    // Mixes the standard hash by a multiplication and a shift, then masks. entries_.size() is
    // always 16 doubled some number of times, and every caller checks that entries_ is non-empty
    // or makes it so first.
    return static_cast<std::size_t>((std::hash<StableId>{}(id) * 0x9e3779b97f4a7c15ULL) >> 20) & (entries_.size() - 1);
}

std::uint32_t IdSlots::find(const StableId& id) const {
    if (entries_.empty()) return kNone;
    // Linear probing. The table is kept at most half full, so an empty entry ends every search.
    for (std::size_t i = home(id);; i = (i + 1) & (entries_.size() - 1)) {
        const Entry& e = entries_[i];
        if (e.slot == kNone) return kNone;
        if (e.id == id) return e.slot;
    }
}

void IdSlots::reserve(std::size_t n) {
    // Picks the smallest power of two, at least 16, that holds 2n entries: n = 10 gives 32. The
    // table never shrinks.
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    if (capacity <= entries_.size()) return;
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(capacity, Entry{});
    size_ = 0;
    // Rehashes by inserting each entry again, which also recounts size_.
    for (const Entry& e : old)
        if (e.slot != kNone) insert(e.id, e.slot);
}

void IdSlots::insert(const StableId& id, std::uint32_t slot) {
    // Grows before the table would pass half full. It does not look for an existing entry with the
    // same id.
    if (2 * (size_ + 1) > entries_.size()) reserve(2 * (size_ + 1));
    std::size_t i = home(id);
    while (entries_[i].slot != kNone) i = (i + 1) & (entries_.size() - 1);
    entries_[i] = Entry{id, slot};
    ++size_;
}

void IdSlots::erase(const StableId& id) {
    if (entries_.empty()) return;
    const std::size_t mask = entries_.size() - 1;
    // Probes to the id's entry; meeting an empty entry first means the id is absent.
    std::size_t hole = home(id);
    while (entries_[hole].slot != kNone && entries_[hole].id != id) hole = (hole + 1) & mask;
    if (entries_[hole].slot == kNone) return;
    // Shifts back the entries after the hole that could not sit at their home for it.
    for (std::size_t next = (hole + 1) & mask; entries_[next].slot != kNone; next = (next + 1) & mask) {
        const std::size_t want = home(entries_[next].id);
        // An entry may move into the hole when its home is not cyclically within (hole, next].
        // With 16 entries, hole 5 and next 7, an entry whose home is 5 or 2 moves to 5. An entry
        // whose home is 6 stays, because a search for it starts past the hole. When next has
        // wrapped below hole, the test is inverted to match.
        const bool reachable = hole <= next ? (want <= hole || want > next) : (want <= hole && want > next);
        if (reachable) {
            entries_[hole] = entries_[next];
            hole = next;
        }
    }
    // The entry moved last leaves its old place empty.
    entries_[hole].slot = kNone;
    --size_;
}

void IdSlots::clear() {
    entries_.clear();
    size_ = 0;
}

std::string_view KeyNumbers::text(std::uint32_t number) const {
    // Number n's text lies between starts_[n-1] and starts_[n] in the one concatenated string, so
    // starts_ must begin with 0, as clear leaves it.
    return std::string_view(texts_).substr(starts_[number - 1], starts_[number] - starts_[number - 1]);
}

std::uint32_t KeyNumbers::number(std::string_view key) {
    const std::uint64_t full = std::hash<std::string_view>{}(key);
    // Folds the hash to 32 bits. The stored hash lets rehashing skip the texts and rules out most
    // mismatches without comparing text.
    const auto hash = static_cast<std::uint32_t>(full ^ (full >> 32));
    // Grows before the table passes half full, doubling from 16, so every probe reaches an entry
    // numbered 0, which marks empty.
    if (2 * (size() + 1) > entries_.size()) {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(std::max<std::size_t>(16, old.size() * 2), Entry{});
        for (const Entry& e : old) {
            if (e.number == 0) continue;
            std::size_t i = e.hash & (entries_.size() - 1);
            while (entries_[i].number != 0) i = (i + 1) & (entries_.size() - 1);
            entries_[i] = e;
        }
    }
    std::size_t i = hash & (entries_.size() - 1);
    for (; entries_[i].number != 0; i = (i + 1) & (entries_.size() - 1))
        if (entries_[i].hash == hash && text(entries_[i].number) == key) return entries_[i].number;
    // Not found: the text is appended and its end offset recorded. The entry's number is size()
    // read after that push. Numbers are only removed by clear.
    texts_.append(key);
    starts_.push_back(static_cast<std::uint32_t>(texts_.size()));
    entries_[i] = Entry{hash, static_cast<std::uint32_t>(size())};
    return entries_[i].number;
}

void KeyNumbers::clear() {
    entries_.clear();
    texts_.clear();
    starts_.assign(1, 0);
}

std::uint32_t ConversationIndex::key_of(const std::optional<std::string>& message_id) {
    // Both a record's own Message-ID and the one it replies to are numbered here, so a number can
    // exist that no record holds.
    std::string_view id = normalized_view(message_id);
    if (id.empty()) return 0;
    return keys_.number(id);
}

std::uint32_t ConversationIndex::add_record(const StableId& id) {
    std::uint32_t slot;
    // Reuses a freed slot, reset to a fresh Record, before growing records_, so slot numbers stay
    // dense.
    if (!free_records_.empty()) {
        slot = free_records_.back();
        free_records_.pop_back();
        records_[slot] = Record{};
    } else {
        slot = static_cast<std::uint32_t>(records_.size());
        records_.emplace_back();
    }
    records_[slot].id = id;
    // slots_ maps the stable id to the slot; update erases the id there when the record goes.
    slots_.insert(id, slot);
    return slot;
}

void ConversationIndex::place(std::uint32_t slot, const MailMessage& message, bool reread) {
    // Only a reread takes the date and key numbers from the message. Otherwise the stored ones
    // stand, as after a move or a star change.
    if (reread) {
        const std::uint32_t own = key_of(message.message_id);
        const std::uint32_t reply = key_of(message.in_reply_to);
        Record& r = records_[slot];
        r.date = message.date;
        r.own_key = own;
        r.reply_key = reply;
        // lists_ is indexed by key number, so it must cover every number handed out, with index 0
        // included.
        if (lists_.size() < keys_.size() + 1) lists_.resize(keys_.size() + 1);
    }
    Record& r = records_[slot];
    // The Starred view is the flagged messages outside Trash, never a folder of its own.
    r.view[0] = message.folder == FolderRole::Starred ? kNoView : static_cast<std::uint8_t>(slot_of(message.folder));
    r.view[1] = message.flagged && message.folder != FolderRole::Trash
                    ? static_cast<std::uint8_t>(slot_of(FolderRole::Starred))
                    : kNoView;
    for (std::uint32_t m = 0; m < 2; ++m) {
        Place& p = r.places[m];
        p = Place{};
        if (r.view[m] == kNoView) continue;
        // A place is numbered slot*2+m, so place & 1 gives m back.
        const std::uint32_t self = slot * 2 + m;
        if (r.own_key != 0) {
            // Pushes the place at the head of two doubly linked lists that all views share: the
            // holders of its own key and the replies to its reply key. reach filters them by view.
            std::uint32_t& head = lists_[r.own_key].holders;
            p.holder_next = head;
            if (head != kNone) at(head).holder_prev = self;
            head = self;
        }
        if (r.reply_key != 0) {
            std::uint32_t& head = lists_[r.reply_key].repliers;
            p.replier_next = head;
            if (head != kNone) at(head).replier_prev = self;
            head = self;
        }
    }
}

// Must run with the keys the record was placed with, so update calls it before place rereads them.
void ConversationIndex::unplace(std::uint32_t slot) {
    Record& r = records_[slot];
    for (std::uint32_t m = 0; m < 2; ++m) {
        if (r.view[m] == kNoView) continue;
        Place& p = r.places[m];
        if (r.own_key != 0) {
            (p.holder_prev == kNone ? lists_[r.own_key].holders : at(p.holder_prev).holder_next) = p.holder_next;
            if (p.holder_next != kNone) at(p.holder_next).holder_prev = p.holder_prev;
        }
        if (r.reply_key != 0) {
            (p.replier_prev == kNone ? lists_[r.reply_key].repliers : at(p.replier_prev).replier_next) = p.replier_next;
            if (p.replier_next != kNone) at(p.replier_next).replier_prev = p.replier_prev;
        }
        p = Place{};
        r.view[m] = kNoView;
    }
}

// Closes places, from index from onwards, over Message-ID links within each place's own view.
// Every place it appends is marked visited for pass; the caller marks the starting places.
void ConversationIndex::reach(std::vector<std::uint32_t>& places, std::size_t from, std::uint32_t pass) {
    // Indexed rather than iterated, because places grows while it is read.
    for (std::size_t i = from; i < places.size(); ++i) {
        const std::uint32_t place = places[i];
        const Record& r = record_of(place);
        const std::uint8_t view = r.view[place & 1];
        auto visit = [&](std::uint32_t q) {
            Place& p = at(q);
            if (p.visited == pass || record_of(q).view[q & 1] != view) return;
            p.visited = pass;
            places.push_back(q);
        };
        // Walks a key's list at most once per view in a pass: the list's stamp resets its view
        // mask on first use in a pass. A second walk for the same view could add nothing, since
        // the first visited every holder in that view.
        auto first_walk = [&](std::uint32_t& walked, std::uint8_t& views) {
            if (walked != pass) {
                walked = pass;
                views = 0;
            }
            const auto bit = static_cast<std::uint8_t>(1u << view);
            if (views & bit) return false;
            views |= bit;
            return true;
        };
        // Threading links a record only to the holders of its own Message-ID, to the replies to
        // it and to the holders of the one it replies to, within its view.
        if (r.own_key != 0) {
            KeyLists& own = lists_[r.own_key];
            if (first_walk(own.holders_pass, own.holders_views))
                for (std::uint32_t q = own.holders; q != kNone; q = at(q).holder_next) visit(q);
            if (first_walk(own.repliers_pass, own.repliers_views))
                for (std::uint32_t q = own.repliers; q != kNone; q = at(q).replier_next) visit(q);
        }
        if (r.reply_key != 0) {
            KeyLists& parent = lists_[r.reply_key];
            if (first_walk(parent.holders_pass, parent.holders_views))
                for (std::uint32_t q = parent.holders; q != kNone; q = at(q).holder_next) visit(q);
        }
    }
}

std::vector<ConversationIndex::NewRow> ConversationIndex::thread(std::vector<std::uint32_t>& places) {
    {
        // Sorted by copies of the keys: comparisons then never reach into the records.
        std::vector<std::pair<RowKey, std::uint32_t>> keyed;
        keyed.reserve(places.size());
        for (std::uint32_t place : places) {
            const Record& r = record_of(place);
            keyed.push_back({RowKey{r.date, r.arrival}, place});
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return row_before(a.first, b.first); });
        for (std::size_t i = 0; i < keyed.size(); ++i) places[i] = keyed[i].second;
    }
    const std::size_t n = places.size();
    // Numbers for the Message-IDs the places hold, 1 up; every holder of a Message-ID they reply
    // to is among them.
    if (dense_.size() < keys_.size() + 1) dense_.resize(keys_.size() + 1, 0);
    std::uint32_t next = 1;
    std::vector<std::uint32_t> own(n), reply(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = record_of(places[i]).own_key;
        if (key == 0) continue;
        if (dense_[key] == 0) dense_[key] = next++;
        own[i] = dense_[key];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = record_of(places[i]).reply_key;
        // A reply to an ID that none of the places holds reads dense_ as 0, so it has no parent.
        reply[i] = key == 0 ? 0 : dense_[key];
    }
    // Zeroes every entry it set, so dense_ is all zero for the next call.
    for (std::size_t i = 0; i < n; ++i) dense_[record_of(places[i]).own_key] = 0;
    // places is now newest first, the order group assumes.
    const Grouping g = group(own, reply, next);

    std::vector<NewRow> out(g.roots.size());
    std::vector<std::uint32_t> numbers(g.roots.size());
    // Each new conversation takes a freed conversation number, or a new one at the end of
    // conversations_.
    for (std::uint32_t& number : numbers) {
        if (!free_conversations_.empty()) {
            number = free_conversations_.back();
            free_conversations_.pop_back();
        } else {
            number = static_cast<std::uint32_t>(conversations_.size());
            conversations_.emplace_back();
        }
    }
    // Conversations are numbered in the order of their newest members.
    std::uint32_t next_conversation = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = g.conversation_of[i];
        at(places[i]).conversation = numbers[c];
        // group numbers conversations in order of first member. So the first place whose c equals
        // the next unseen number is that conversation's newest member, and its date and arrival
        // become the row key.
        if (c == next_conversation) {
            const Record& newest = record_of(places[i]);
            conversations_[numbers[c]] = ConversationEntry{{newest.date, newest.arrival}, 0};
            out[c].key = {newest.date, newest.arrival};
            ++next_conversation;
        }
    }
    // A row names the conversation's oldest member and gives its size. out is in row order, newest
    // conversation first.
    for (std::size_t c = 0; c < out.size(); ++c) out[c].row = VisibleRow{record_of(places[g.last_member[c]]).id, g.sizes[c]};
    return out;
}

void ConversationIndex::replace_rows(View& view, std::vector<RowKey>& removed, std::vector<NewRow>& added) {
    // order holds each row's key, parallel to rows and sorted by row_before, so positions are
    // found by binary search.
    std::vector<RowKey>& order = view.order;
    std::vector<VisibleRow>& rows = view.rows;
    std::sort(removed.begin(), removed.end(), row_before<RowKey>);
    auto position = [&](const RowKey& key) {
        return static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), key, row_before<RowKey>) - order.begin());
    };
    if (removed.size() + added.size() <= kFewEdits) {
        // Small batch: removed keys not found in order are skipped, and each added row goes in at
        // its sorted place.
        for (const RowKey& key : removed) {
            const std::size_t at = position(key);
            if (at == order.size() || !same_row(order[at], key)) continue;
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (const NewRow& row : added) {
            const std::size_t at = position(row.key);
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), row.key);
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), row.row);
        }
        return;
    }
    // One merge pass from the first row that changes; the rows before it stay where they are.
    std::size_t start = order.size();
    // start is the first position either list touches. With order A B C D E, removing D and adding
    // a row between A and B gives start 1.
    if (!removed.empty()) start = std::min(start, position(removed.front()));
    if (!added.empty()) start = std::min(start, position(added.front().key));
    std::vector<RowKey> merged_order;
    std::vector<VisibleRow> merged_rows;
    merged_order.reserve(order.size() - start + added.size());
    merged_rows.reserve(order.size() - start + added.size());
    // i walks order, j walks removed and k walks added; all three are sorted newest first.
    std::size_t i = start, j = 0, k = 0;
    while (i < order.size() || k < added.size()) {
        if (i < order.size()) {
            while (j < removed.size() && row_before(removed[j], order[i])) ++j;
            if (j < removed.size() && same_row(removed[j], order[i])) {
                ++i;
                ++j;
                continue;
            }
        }
        // On equal keys the existing row goes first.
        if (k < added.size() && (i == order.size() || row_before(added[k].key, order[i]))) {
            merged_order.push_back(added[k].key);
            merged_rows.push_back(added[k].row);
            ++k;
        } else {
            merged_order.push_back(order[i]);
            merged_rows.push_back(rows[i]);
            ++i;
        }
    }
    order.resize(start);
    rows.resize(start);
    order.insert(order.end(), merged_order.begin(), merged_order.end());
    rows.insert(rows.end(), merged_rows.begin(), merged_rows.end());
}

// Rebuilds from nothing. Every message gets a slot and an arrival number in mailbox order and is
// placed with its keys read; then each view is threaded whole.
void ConversationIndex::restart(const Mailbox& mailbox) {
    slots_.clear();
    records_.clear();
    free_records_.clear();
    keys_.clear();
    lists_.clear();
    conversations_.clear();
    free_conversations_.clear();
    dense_.clear();
    position_.next_arrival = 0;
    slots_.reserve(mailbox.size());
    records_.reserve(mailbox.size());
    for (const MailMessage* message : mailbox.ordered_messages()) {
        const std::uint32_t slot = add_record(message->id);
        records_[slot].arrival = position_.next_arrival++;
        records_[slot].message = message;
        place(slot, *message, true);
    }
    // Collects each view's places, numbered slot*2+m.
    std::array<std::vector<std::uint32_t>, kFolderRoles.size()> members;
    for (std::uint32_t slot = 0; slot < records_.size(); ++slot)
        for (std::uint32_t m = 0; m < 2; ++m)
            if (records_[slot].view[m] != kNoView) members[records_[slot].view[m]].push_back(slot * 2 + m);
    for (std::size_t v = 0; v < views_.size(); ++v) {
        std::vector<NewRow> rows = thread(members[v]);
        View& view = views_[v];
        view.order.clear();
        view.rows.clear();
        view.order.reserve(rows.size());
        view.rows.reserve(rows.size());
        for (const NewRow& row : rows) {
            view.order.push_back(row.key);
            view.rows.push_back(row.row);
        }
    }
}

void ConversationIndex::update(const Mailbox& mailbox, const std::vector<std::uint32_t>& changed, std::uint32_t pass) {
    // A conversation never reaches beyond the records linked by Message-IDs, so the ones to
    // thread again are those linked to a changed record, before the change and after it.
    std::array<std::vector<RowKey>, kFolderRoles.size()> removed;
    // Releases a place's conversation. The first place of that conversation met in this pass
    // queues the conversation's row key for removal from the view and frees its number; dropped ==
    // pass stops this happening twice.
    auto drop = [&](std::uint32_t place) {
        Place& p = at(place);
        if (p.conversation == kNone) return;
        ConversationEntry& c = conversations_[p.conversation];
        if (c.dropped != pass) {
            c.dropped = pass;
            removed[record_of(place).view[place & 1]].push_back(c.newest);
            free_conversations_.push_back(p.conversation);
        }
        p.conversation = kNone;
    };
    // before holds the changed records' places as they stand before unplace. They are marked
    // visited so that reach, which adds every place linked to them in the same view, does not add
    // them again.
    std::vector<std::uint32_t> before;
    for (std::uint32_t slot : changed)
        for (std::uint32_t m = 0; m < 2; ++m)
            if (records_[slot].view[m] != kNoView) {
                records_[slot].places[m].visited = pass;
                before.push_back(slot * 2 + m);
            }
    // Every conversation these places belong to is dropped; the after set rebuilds them below.
    reach(before, 0, pass);
    for (std::uint32_t place : before) drop(place);

    for (std::uint32_t slot : changed) {
        unplace(slot);
        const Record& r = records_[slot];
        // A gone record has no message. A record that needs a reread, or was never given a
        // pointer, is looked up in the mailbox; otherwise the stored pointer is kept.
        const MailMessage* message = r.gone ? nullptr : r.reread || !r.message ? mailbox.find(r.id) : r.message;
        records_[slot].message = message;
        if (message) {
            place(slot, *message, records_[slot].reread);
            records_[slot].reread = false;
        } else {
            // A record the mailbox no longer has leaves slots_, is flagged gone, and its slot goes
            // on the free list for add_record.
            slots_.erase(records_[slot].id);
            records_[slot].gone = true;
            free_records_.push_back(slot);
        }
    }

    // A fresh pass number, so places visited in the first walk can be visited again.
    const std::uint32_t after_pass = ++pass_;
    std::vector<std::uint32_t> after;
    auto visit = [&](std::uint32_t place) {
        Place& p = at(place);
        if (p.visited == after_pass) return;
        p.visited = after_pass;
        after.push_back(place);
    };
    // Places of unchanged records are still placed and linked as before. Changed records' old
    // places are replaced by their new ones just below.
    for (std::uint32_t place : before)
        if (record_of(place).changed != pass) visit(place);
    for (std::uint32_t slot : changed)
        if (!records_[slot].gone)
            for (std::uint32_t m = 0; m < 2; ++m)
                if (records_[slot].view[m] != kNoView) visit(slot * 2 + m);
    // after now holds everything linked in the new state. Places reached only now can still belong
    // to a conversation, which drop releases under the first walk's pass.
    reach(after, 0, after_pass);
    std::array<std::vector<std::uint32_t>, kFolderRoles.size()> members;
    for (std::uint32_t place : after) {
        drop(place);
        members[record_of(place).view[place & 1]].push_back(place);
    }
    for (std::size_t v = 0; v < views_.size(); ++v) {
        // Views with no rows to remove and no places to thread keep their rows.
        if (members[v].empty() && removed[v].empty()) continue;
        std::vector<NewRow> added = thread(members[v]);
        replace_rows(views_[v], removed[v], added);
    }
}

void ConversationIndex::follow(const Mailbox& mailbox) {
    if (position_.following && position_.lineage == mailbox.lineage() && position_.revision == mailbox.revision())
        return;
    std::vector<Mailbox::Change> changes;
    std::vector<StableId> starred;
    // Numbers of Message-IDs no record holds any more are dropped by starting again.
    const bool worn = keys_.size() > 2 * slots_.size() + 1024;
    if (!position_.following || worn || position_.lineage != mailbox.lineage() ||
        !mailbox.changes_since(position_.revision, changes) || !mailbox.star_changes_since(position_.revision, starred)) {
        restart(mailbox);
    } else {
        const std::uint32_t pass = ++pass_;
        std::vector<std::uint32_t> changed;
        // Collects each slot once per pass. The reread flag accumulates, so a change that needs a
        // reread is kept even when a later change does not need one.
        auto note = [&](std::uint32_t slot, bool reread) {
            records_[slot].reread = records_[slot].reread || reread;
            if (records_[slot].changed == pass) return;
            records_[slot].changed = pass;
            changed.push_back(slot);
        };
        // Arrivals and removals in the order they happened, so arrival numbers follow the
        // mailbox's order; a record removed and stored again arrives anew.
        for (const Mailbox::Change& change : changes) {
            const std::uint32_t found = slots_.find(change.id);
            // A removal only flags the record and update frees it, so a store later in the same
            // batch still finds the record through slots_.
            if (change.removed) {
                if (found == kNone) continue;
                records_[found].gone = true;
                note(found, false);
            } else if (found == kNone) {
                const std::uint32_t slot = add_record(change.id);
                records_[slot].arrival = position_.next_arrival++;
                note(slot, true);
            } else {
                // A record removed earlier in this batch and stored again is revived with a new
                // arrival number.
                if (records_[found].gone) {
                    records_[found].gone = false;
                    records_[found].arrival = position_.next_arrival++;
                }
                // A move leaves the date and the Message-IDs as they were.
                note(found, !change.moved_from);
            }
        }
        // A flag change moves a record between views but keeps its date and keys, so it needs no
        // reread.
        for (const StableId& id : starred)
            if (const std::uint32_t found = slots_.find(id); found != kNone) note(found, false);
        if (!changed.empty()) update(mailbox, changed, pass);
    }
    position_.following = true;
    position_.lineage = mailbox.lineage();
    position_.revision = mailbox.revision();
}

// The returned reference points into the index, so its contents change with the next follow.
const std::vector<VisibleRow>& ConversationIndex::rows(const Mailbox& mailbox, FolderRole role) {
    follow(mailbox);
    return views_[slot_of(role)].rows;
}

// For each id, the position of its conversation's row in the role's view, or nothing when the id
// is unknown or its record is outside that view.
std::vector<std::optional<std::size_t>> ConversationIndex::conversations_of(const Mailbox& mailbox, FolderRole role,
                                                                            const std::vector<StableId>& ids) {
    follow(mailbox);
    std::vector<std::optional<std::size_t>> out(ids.size());
    const auto wanted = static_cast<std::uint8_t>(slot_of(role));
    const View& view = views_[wanted];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t found = slots_.find(ids[i]);
        if (found == kNone) continue;
        const Record& r = records_[found];
        for (std::uint32_t m = 0; m < 2; ++m) {
            // The conversation's newest key locates its row by binary search in the view's order.
            if (r.view[m] != wanted || r.places[m].conversation == kNone) continue;
            const RowKey& key = conversations_[r.places[m].conversation].newest;
            auto at = std::lower_bound(view.order.begin(), view.order.end(), key, row_before<RowKey>);
            if (at != view.order.end() && same_row(*at, key)) out[i] = static_cast<std::size_t>(at - view.order.begin());
        }
    }
    return out;
}

// Strips any run of "re:", "fwd:" and "fw:" in any case: " Re: FWD: re:Lunch " gives "Lunch". The
// result is a view of the caller's text.
std::string_view subject_key(std::string_view subject) {
    std::string_view key = trim_white_space(subject);
    static constexpr std::string_view kPrefixes[] = {"re:", "fwd:", "fw:"};
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (std::string_view prefix : kPrefixes) {
            if (starts_with_ascii_ci(key, prefix)) {
                key = trim_white_space_start(key.substr(prefix.size()));
                stripped = true;
                break;
            }
        }
    }
    return key;
}

// Works without an index: every message in the selected message's folder with the same subject
// key, the selected one included. The result is empty when the id is unknown.
std::vector<const MailMessage*> reader_conversation(const Mailbox& mailbox, const StableId& selected) {
    std::vector<const MailMessage*> members;
    const MailMessage* chosen = mailbox.find(selected);
    if (!chosen) return members;
    std::string_view key = subject_key(chosen->subject);
    for (const MailMessage* message : mailbox.ordered_messages()) {
        if (message->folder == chosen->folder && subject_key(message->subject) == key)
            members.push_back(message);
    }
    // Oldest first; the stable sort keeps mailbox order for equal dates.
    std::stable_sort(members.begin(), members.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date < b->date; });
    return members;
}

void SubjectIndex::list(const StableId& id, Record& record, const MailMessage& message) {
    // The group key is the folder's value as one byte followed by the subject key, so equal
    // subjects in different folders form different groups.
    record.group.assign(1, static_cast<char>(message.folder));
    record.group += subject_key(message.subject);
    Group& group = groups_[record.group];
    std::pair<std::uint64_t, StableId> member{record.arrival, id};
    // Groups stay sorted by arrival, and each record has its own arrival number.
    group.insert(std::lower_bound(group.begin(), group.end(), member,
                                  [](const auto& a, const auto& b) { return a.first < b.first; }),
                 member);
    record.listed = true;
}

void SubjectIndex::unlist(const StableId& id, Record& record) {
    if (!record.listed) return;
    auto group = groups_.find(record.group);
    if (group != groups_.end()) {
        Group& members = group->second;
        auto at = std::lower_bound(members.begin(), members.end(), record.arrival,
                                   [](const auto& m, std::uint64_t arrival) { return m.first < arrival; });
        // Erases only when the entry found belongs to this id.
        if (at != members.end() && at->second == id) members.erase(at);
        if (members.empty()) groups_.erase(group);
    }
    record.listed = false;
}

void SubjectIndex::follow(const Mailbox& mailbox) {
    // Never reports worn state, so this index rebuilds only when the journal forces it.
    follow_journal(
        mailbox, position_, records_, false, [&](const StableId& id, Record& r) { unlist(id, r); },
        [&](const StableId& id, Record& r, const MailMessage& m) { list(id, r, m); },
        [&] {
            groups_.clear();
            records_.reserve(mailbox.size());
            // Arrival order appends to every group's end.
            for (const MailMessage* message : mailbox.ordered_messages()) {
                Record& record = records_[message->id];
                record.arrival = position_.next_arrival++;
                record.group.assign(1, static_cast<char>(message->folder));
                record.group += subject_key(message->subject);
                groups_[record.group].emplace_back(record.arrival, message->id);
                record.listed = true;
            }
        });
}

std::vector<const MailMessage*> SubjectIndex::reader_conversation(const Mailbox& mailbox, const StableId& selected) {
    std::vector<const MailMessage*> members;
    // Checked before follow, so an unknown id returns at once without bringing the index up to
    // date.
    if (!mailbox.contains(selected)) return members;
    follow(mailbox);
    auto record = records_.find(selected);
    if (record == records_.end()) return members;
    auto group = groups_.find(record->second.group);
    if (group == groups_.end()) return members;
    members.reserve(group->second.size());
    // Members the mailbox can no longer find are skipped. The stable sort then orders by date,
    // with equal dates in arrival order.
    for (const auto& [arrival, id] : group->second)
        if (const MailMessage* message = mailbox.find(id)) members.push_back(message);
    std::stable_sort(members.begin(), members.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date < b->date; });
    return members;
}

}  // namespace mail
