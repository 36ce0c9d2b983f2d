/*
 * Keeps a replicated tree of maps and lists in which every write carries a stamp of counter and
 * replica, and joins keep the newest write, so replaying, merging or repeating a write gives the
 * same state. Document::change brackets an edit with begin_change and end_change. The
 * Transaction's calls go through the join functions, which record undo entries and log records.
 * end_change commits the log or undoes everything in reverse. Loading replays the log's replica
 * rows, snapshot and records through the same joins. Views resolve a key across the several
 * instances that concurrent writes can leave under it. A background thread folds the log into a
 * new snapshot once the changes outgrow it.
 */
#include "platform/replica/document.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <utility>
#include <unordered_set>

#include "platform/base/fatal.h"
#include "platform/log/log.h"
#include "platform/replica/document_impl.h"
#include "platform/services/paths.h"

namespace mail::persist {
namespace detail {

// Counts for the whole process, so two documents never share a generation; the first value is 1,
// leaving 0 for "before any". Relaxed order is enough, since only uniqueness is needed.
std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

Value text_value(std::string_view text) {
    Value v;
    v.kind = Kind::Text;
    v.text = std::string(text);
    return v;
}

Scalar to_scalar(const Value& value) {
    Scalar s;
    s.kind = value.kind;
    s.boolean = value.boolean;
    s.integer = value.integer;
    s.text = value.text;
    return s;
}

// One key read across the instances of a map view.
struct Resolved {
    // Absent when no instance has the key, when every stamp there is zero, or when the winning
    // write is a removal, which is a scalar of kind Absent.
    Kind kind = Kind::Absent;
    // Points into the slot of the instance with the newest scalar stamp; set only when a scalar
    // wins.
    const Value* scalar = nullptr;
    NodeSet<MapNode> maps;
    NodeSet<ListNode> lists;
    // The newest shaped_at over the key's slots in every instance, later carried into the child
    // view for changes_since.
    std::uint64_t shaped_at = 0;
};

// The newest write at the key decides the kind. Containers of that kind count only when newer
// than every write of another kind there: an older one was replaced.
Resolved resolve(const NodeSet<MapNode>& nodes, std::string_view key, bool with_children) {
    Stamp scalar_stamp, map_max, list_max;
    const Value* scalar = nullptr;
    std::uint64_t shaped_at = 0;
    bool any = false;
    // The first instance's slot, kept for the second pass: a view almost always reads one
    // instance, and a large map's lookup is the expensive part.
    const Slot* first_slot = nullptr;
    // The first pass finds the newest scalar stamp and the newest container stamp of each kind
    // over all instances.
    nodes.each([&](const MapNode& node) {
        const Slot* slot = node.find(key);
        if (&node == nodes.first()) first_slot = slot;
        if (!slot) return;
        any = true;
        shaped_at = std::max(shaped_at, slot->shaped_at);
        // A zero scalar stamp means no scalar was ever written at this slot; only a strictly newer
        // stamp replaces the current pick.
        if (!slot->scalar_stamp.is_zero() && scalar_stamp < slot->scalar_stamp) {
            scalar_stamp = slot->scalar_stamp;
            scalar = &slot->scalar;
        }
        if (slot->containers) {
            for (const auto& m : slot->containers->maps) map_max = max_stamp(map_max, m->id);
            for (const auto& l : slot->containers->lists) list_max = max_stamp(list_max, l->id);
        }
    });
    Resolved out;
    if (!any) return out;
    out.shaped_at = shaped_at;
    // Example: a scalar at stamp 5 and a map made at stamp 7. The map's stamp is best, so the key
    // reads as a map. The floor is then the newest of the scalar and the list stamps, and only map
    // instances newer than it are kept.
    Stamp best = max_stamp(scalar_stamp, max_stamp(map_max, list_max));
    if (best.is_zero()) return out;
    // When the scalar holds the best stamp it decides the kind. A removal written after a map was
    // made thus makes the key read as Absent.
    if (best == scalar_stamp && scalar) {
        out.kind = scalar->kind;
        out.scalar = scalar;
        return out;
    }
    bool map_wins = best == map_max;
    out.kind = map_wins ? Kind::Map : Kind::List;
    // Calls that only ask for the kind skip the second pass and its lookups.
    if (!with_children) return out;
    Stamp floor = map_wins ? max_stamp(scalar_stamp, list_max) : max_stamp(scalar_stamp, map_max);
    nodes.each([&](const MapNode& node) {
        const Slot* slot = &node == nodes.first() ? first_slot : node.find(key);
        if (!slot || !slot->containers) return;
        if (map_wins) {
            for (const auto& m : slot->containers->maps)
                if (floor < m->id) out.maps.add(m.get());
        } else {
            for (const auto& l : slot->containers->lists)
                if (floor < l->id) out.lists.add(l.get());
        }
    });
    return out;
}

// Collects the live elements of every instance. Each instance's elements are already in stamp
// order, because join_insert inserts at lower_bound. Only several instances need a sort by element
// stamp to interleave them.
std::vector<ListEntry> list_entries(const NodeSet<ListNode>& lists) {
    std::vector<ListEntry> entries;
    lists.each([&](ListNode& list) {
        for (std::size_t i = 0; i < list.elements.size(); ++i)
            if (!list.elements[i].removed) entries.push_back({&list, i});
    });
    if (lists.size() > 1) {
        std::sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
            return a.owner->elements[a.index].id < b.owner->elements[b.index].id;
        });
    }
    return entries;
}

}  // namespace

// Truncated to 32 bits; entries keep this hash, so a rehash never reads the keys again.
std::uint32_t KeyIndex::hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
}

// Linear probing over a table whose size is a power of two. reserve keeps it at most half full, so
// an empty entry always ends a probe for a missing key. The stored hash is compared first, to skip
// most string comparisons.
std::uint32_t KeyIndex::find(std::string_view key, const Slots& slots) const {
    if (table_.empty()) return kNone;
    const std::uint32_t hash = hash_of(key);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Entry& e = table_[i];
        if (e.at == kNone) return kNone;
        if (e.hash == hash && slots[e.at]->key == key) return e.at;
    }
}

// Only hints the cache and changes nothing. A lookup still gives the same answer when a stage is
// skipped.
void KeyIndex::prefetch(std::span<const std::string_view> keys, const Slots& slots) const {
    if (table_.empty()) return;
    // One lookup's reads depend on one another (entry, slot address, slot, key bytes), the
    // reads of different keys do not: each stage is asked for a whole batch at once.
    constexpr std::size_t kBatch = 16;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t start = 0; start < keys.size(); start += kBatch) {
        const std::size_t n = std::min(kBatch, keys.size() - start);
        std::array<std::uint32_t, kBatch> hash{};
        std::array<const Entry*, kBatch> entry{};
        std::array<const Slot*, kBatch> slot{};
        for (std::size_t i = 0; i < n; ++i) {
            hash[i] = hash_of(keys[start + i]);
            entry[i] = &table_[hash[i] & mask];
            __builtin_prefetch(entry[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Only each key's home entry is looked at. A key moved along by a collision, or a
            // miss, drops out of the later stages, which costs only the hint.
            if (entry[i]->at == kNone || entry[i]->hash != hash[i]) entry[i] = nullptr;
            else __builtin_prefetch(&slots[entry[i]->at]);
        }
        for (std::size_t i = 0; i < n; ++i)
            if (entry[i]) {
                slot[i] = slots[entry[i]->at].get();
                __builtin_prefetch(slot[i]);
            }
        for (std::size_t i = 0; i < n; ++i)
            if (slot[i]) {
                __builtin_prefetch(slot[i]->key.data());
                if (slot[i]->containers) __builtin_prefetch(slot[i]->containers);
            }
    }
}

// reserve runs before the mask is taken, since it may replace the table. A key already present
// leaves the table unchanged and returns false.
bool KeyIndex::insert(std::uint32_t at, const Slots& slots) {
    reserve(size_ + 1);
    const std::string_view key = slots[at]->key;
    const std::uint32_t hash = hash_of(key);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Entry& e = table_[i];
        if (e.at == kNone) {
            e = Entry{hash, at};
            ++size_;
            return true;
        }
        if (e.hash == hash && slots[e.at]->key == key) return false;
    }
}

// Each slot's position in slots is stored as its entry. The first duplicate key stops the build
// with false, leaving the entries added before it in place.
bool KeyIndex::build(const Slots& slots) {
    reserve(size_ + slots.size());
    // The table is touched at random: with every hash known first, each probe's line is fetched
    // a few keys ahead instead of waited for.
    constexpr std::size_t kAhead = 8;
    std::vector<std::uint32_t> hashes(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) hashes[i] = hash_of(slots[i]->key);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = 0; at < slots.size(); ++at) {
        // The second argument asks for the line to be fetched for writing, since the probe may
        // store into it.
        if (at + kAhead < slots.size()) __builtin_prefetch(&table_[hashes[at + kAhead] & mask], 1);
        const std::uint32_t hash = hashes[at];
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Entry& e = table_[i];
            if (e.at == kNone) {
                e = Entry{hash, static_cast<std::uint32_t>(at)};
                ++size_;
                break;
            }
            if (e.hash == hash && slots[e.at]->key == slots[at]->key) return false;
        }
    }
    return true;
}

// The capacity is the smallest power of two, at least 16, that is at least twice count. Example:
// count 20 needs 40, so 64. Old entries are placed again with their stored hashes.
void KeyIndex::reserve(std::size_t count) {
    if (count * 2 <= table_.size()) return;
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    std::vector<Entry> old = std::exchange(table_, std::vector<Entry>(capacity));
    const std::size_t mask = capacity - 1;
    for (const Entry& e : old) {
        if (e.at == kNone) continue;
        std::size_t i = e.hash & mask;
        while (table_[i].at != kNone) i = (i + 1) & mask;
        table_[i] = e;
    }
}

// Checks that the keys read into a map are distinct. Up to kIndexFrom slots it compares every
// pair, which costs little at that size. Above that it builds the index, whose build rejects
// duplicates. Returns false on a duplicate.
bool MapNode::index_read_keys() {
    if (slots.size() <= kIndexFrom) {
        for (std::uint32_t at = 1; at < slots.size(); ++at)
            for (std::uint32_t k = 0; k < at; ++k)
                if (slots[k]->key == slots[at]->key) return false;
        return true;
    }
    index = std::make_unique<KeyIndex>();
    return index->build(slots);
}

Slot* MapNode::find(std::string_view key) const {
    std::uint32_t at = find_index(key);
    return at == kNone ? nullptr : slots[at].get();
}

// Without an index, a linear scan, which is the path for maps of up to kIndexFrom slots.
std::uint32_t MapNode::find_index(std::string_view key) const {
    if (index) return index->find(key, slots);
    for (std::uint32_t i = 0; i < slots.size(); ++i)
        if (slots[i]->key == key) return i;
    return kNone;
}

// A missing key gets a new slot from the arena, with its key copied through arena.keep so the slot
// does not depend on the caller's string. This happens even when the caller's join then rejects
// the write. The index is made the first time the map passes kIndexFrom slots, reserved for twice
// the slots so later inserts rarely rehash.
std::uint32_t MapNode::find_or_add(std::string_view key, Arena& arena) {
    std::uint32_t at = find_index(key);
    if (at != kNone) return at;
    Slot* slot = arena.slots.make();
    slot->key = arena.keep(key);
    at = static_cast<std::uint32_t>(slots.size());
    slots.push_back(slot);
    if (index) {
        index->insert(at, slots);
    } else if (slots.size() > kIndexFrom) {
        index = std::make_unique<KeyIndex>();
        index->reserve(slots.size() * 2);
        for (std::uint32_t i = 0; i < slots.size(); ++i) index->insert(i, slots);
    }
    return at;
}

// Binary search relies on elements staying sorted by id, which join_insert keeps. A missing id
// gives elements.size().
std::size_t ListNode::find(const Stamp& id) const {
    auto it = std::lower_bound(elements.begin(), elements.end(), id,
                               [](const Element& e, const Stamp& s) { return e.id < s; });
    if (it != elements.end() && it->id == id) return static_cast<std::size_t>(it - elements.begin());
    return elements.size();
}

Impl::Impl() = default;

// The compaction thread holds a raw pointer to the Compaction this object owns, so it is told to
// stop and joined before that goes.
Impl::~Impl() {
    if (compaction) {
        compaction->stop.store(true, std::memory_order_relaxed);
        if (compaction->thread.joinable()) compaction->thread.join();
    }
}

// A replica added inside a change gets a NewReplica undo entry. Roll back pops it off the back,
// which holds because undo runs in reverse and nothing added after it remains by then.
Replica* Impl::intern(const Uuid& id) {
    auto it = replica_by_id.find(id);
    if (it != replica_by_id.end()) return it->second;
    replicas.push_back(Replica{id, 0});
    Replica* replica = &replicas.back();
    replica_by_id.emplace(id, replica);
    if (in_change) undo.push_back(Undo{Undo::Type::NewReplica, nullptr, {}, {}, nullptr});
    return replica;
}

// Pre-increment: the first local stamp has counter 1, and counter 0 stays the zero stamp that
// names the root.
Stamp Impl::next_stamp() { return Stamp{++clock, local}; }

// Marks the slot and every slot above it as written in this generation, keeping each node's
// change order oldest first so that changes_since reads only the tail.
void Impl::touch(MapNode* node, std::uint32_t at) {
    const std::uint64_t gen = pending_generation;
    while (node && at != kNone) {
        Slot& slot = *node->slots[at];
        // Marks rise from the slot toward the root, so meeting one already made in this generation
        // means every slot above carries it too.
        if (slot.changed_at == gen) break;  // this one and those above are marked already
        slot.changed_at = gen;
        // Moves the slot from wherever it sits in the doubly linked change order to the tail,
        // unlinking it first. Example: order 2, 5, 7 and a touch of 5 give 2, 7, 5.
        if (node->change_tail != at) {
            if (slot.prev != kNone) node->slots[slot.prev]->next = slot.next;
            else if (node->change_head == at) node->change_head = slot.next;
            if (slot.next != kNone) node->slots[slot.next]->prev = slot.prev;
            slot.prev = node->change_tail;
            slot.next = kNone;
            if (node->change_tail != kNone) node->slots[node->change_tail]->next = at;
            node->change_tail = at;
            if (node->change_head == kNone) node->change_head = at;
        }
        // Continues at the parent's slot that holds this node, so changes_since on any ancestor
        // view lists the key that leads down to the change.
        at = node->parent_slot;
        node = node->parent;
    }
}

// written counts every write, even while loading or with no log. end_change uses it to decide
// whether to commit and advance the generation. After the first failed append, later appends are
// skipped and the failure is kept for end_change. change_bytes is an estimate of 48 bytes per
// record plus the key and text.
void Impl::record(const LogRecord& rec) {
    ++written;
    if (!log || loading || !write_failure) return;
    change_bytes += 48 + rec.key.size() + (rec.value ? rec.value->text.size() : 0);
    write_failure = log->append(rec);
}

// Last writer wins: an equal or older stamp is ignored, which makes replaying and merging a write
// idempotent. The old stamp and value are saved for undo before being overwritten. shaped_at is
// set because the key's kind may change with this write.
bool Impl::join_scalar(MapNode& map, std::string_view key, const Stamp& stamp, const Value& value) {
    std::uint32_t at = map.find_or_add(key, arena);
    Slot& slot = *map.slots[at];
    if (!(slot.scalar_stamp < stamp)) return false;
    if (in_change) undo.push_back(Undo{Undo::Type::Scalar, &slot, slot.scalar_stamp, slot.scalar});
    slot.scalar_stamp = stamp;
    slot.scalar = value;
    slot.shaped_at = pending_generation;
    touch(&map, at);
    record(LogRecord{Op::Put, stamp, map.id, slot.key, &slot.scalar, {}});
    return true;
}

// An instance with the same stamp is returned as it is, with made false, so replay and merge add
// no duplicate. Instances with different stamps live side by side under one key, and views resolve
// them as a set. Only during loading are instances registered by stamp, so later log records can
// name them.
MapNode* Impl::join_map(MapNode& map, std::string_view key, const Stamp& stamp, bool& made) {
    made = false;
    std::uint32_t at = map.find_or_add(key, arena);
    Slot& slot = *map.slots[at];
    if (!slot.containers) slot.containers = arena.containers.make();
    for (const auto& existing : slot.containers->maps)
        if (existing->id == stamp) return existing.get();
    MapNode* out = arena.maps.make();
    out->id = stamp;
    out->parent = &map;
    out->parent_slot = at;
    slot.containers->maps.push_back(out);
    if (loading) instances.emplace(stamp, NodeRef{out, nullptr});
    if (in_change) undo.push_back(Undo{Undo::Type::MapMade, &slot, stamp, {}, out});
    slot.shaped_at = pending_generation;
    touch(&map, at);
    record(LogRecord{Op::MakeMap, stamp, map.id, slot.key, nullptr, {}});
    made = true;
    return out;
}

ListNode* Impl::join_list(MapNode& map, std::string_view key, const Stamp& stamp, bool& made) {
    made = false;
    std::uint32_t at = map.find_or_add(key, arena);
    Slot& slot = *map.slots[at];
    if (!slot.containers) slot.containers = arena.containers.make();
    for (const auto& existing : slot.containers->lists)
        if (existing->id == stamp) return existing.get();
    ListNode* out = arena.lists.make();
    out->id = stamp;
    out->parent = &map;
    out->parent_slot = at;
    slot.containers->lists.push_back(out);
    if (loading) instances.emplace(stamp, NodeRef{nullptr, out});
    if (in_change) undo.push_back(Undo{Undo::Type::ListMade, &slot, stamp, {}, out});
    slot.shaped_at = pending_generation;
    touch(&map, at);
    record(LogRecord{Op::MakeList, stamp, map.id, slot.key, nullptr, {}});
    made = true;
    return out;
}

// Keeps elements sorted by stamp, and a stamp already present is ignored. A removal that arrived
// before its element, kept in early_removals, makes the element start out removed. Lists have no
// slots, so the parent slot holding the list is touched.
bool Impl::join_insert(ListNode& list, const Stamp& stamp, const Value& value) {
    auto it = std::lower_bound(list.elements.begin(), list.elements.end(), stamp,
                               [](const Element& e, const Stamp& s) { return e.id < s; });
    if (it != list.elements.end() && it->id == stamp) return false;
    bool removed = std::find(list.early_removals.begin(), list.early_removals.end(), stamp) !=
                   list.early_removals.end();
    it = list.elements.insert(it, Element{stamp, value, removed});
    if (in_change) undo.push_back(Undo{Undo::Type::Inserted, nullptr, stamp, {}, &list});
    touch(list.parent, list.parent_slot);
    record(LogRecord{Op::Insert, stamp, list.id, {}, &it->value, {}});
    return true;
}

// Removing twice is ignored. An element not yet present is remembered as an early removal, and
// join_insert honours it.
bool Impl::join_removal(ListNode& list, const Stamp& element) {
    std::size_t at = list.find(element);
    if (at < list.elements.size()) {
        if (list.elements[at].removed) return false;
        list.elements[at].removed = true;
        if (in_change) undo.push_back(Undo{Undo::Type::Removed, nullptr, element, {}, &list});
    } else {
        if (std::find(list.early_removals.begin(), list.early_removals.end(), element) != list.early_removals.end())
            return false;
        list.early_removals.push_back(element);
        if (in_change) undo.push_back(Undo{Undo::Type::EarlyRemoval, nullptr, element, {}, &list});
    }
    touch(list.parent, list.parent_slot);
    // The removal is a write of this replica, so it takes a stamp of its own while loading
    // keeps the stamp it was logged with (the clock is past it anyway).
    record(LogRecord{Op::Remove, loading ? Stamp{} : next_stamp(), list.id, {}, nullptr, element});
    // Returns true only when the list's state changed.
    return true;
}

// Each change gets a fresh generation, and the clock is saved so that roll back can return stamps
// it handed out.
void Impl::begin_change() {
    if (in_change) fatal("replica document changes do not nest");
    in_change = true;
    pending_generation = next_generation();
    clock_before = clock;
    undo.clear();
    written = 0;
    change_bytes = 0;
    write_failure = {};
}

// Undoes in reverse so each entry sees the state its write left. Example: two puts on one slot in
// one change restore first the value between them, then the one from before the change.
void Impl::roll_back() {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        Undo& u = *it;
        switch (u.type) {
        case Undo::Type::Scalar:
            u.slot->scalar_stamp = u.stamp;
            u.slot->scalar = std::move(u.value);
            break;
        // The instance stays in the arena, unreachable, until the document closes.
        case Undo::Type::MapMade: u.slot->containers->maps.erase(static_cast<MapNode*>(u.node)); break;
        case Undo::Type::ListMade: u.slot->containers->lists.erase(static_cast<ListNode*>(u.node)); break;
        case Undo::Type::Inserted: {
            auto* list = static_cast<ListNode*>(u.node);
            // find gives a real index here, since the element was inserted in this change and roll
            // back removes it only once.
            list->elements.erase(list->elements.begin() + static_cast<std::ptrdiff_t>(list->find(u.stamp)));
            break;
        }
        case Undo::Type::Removed: {
            auto* list = static_cast<ListNode*>(u.node);
            list->elements[list->find(u.stamp)].removed = false;
            break;
        }
        case Undo::Type::EarlyRemoval: {
            auto* list = static_cast<ListNode*>(u.node);
            list->early_removals.erase(std::find(list->early_removals.begin(), list->early_removals.end(), u.stamp));
            break;
        }
        case Undo::Type::NewReplica:
            replica_by_id.erase(replicas.back().id);
            replicas.pop_back();
            break;
        }
    }
    undo.clear();
    clock = clock_before;
    // Drops the records appended to the log in this change, so the file matches the restored
    // state.
    if (log) log->roll_back();
}

// Commits only when the edit succeeded and wrote something. A failed commit turns the result into
// that failure and rolls back. The generation advances only for a committed change that wrote, so
// a change with no writes looks like no change to readers.
Status Impl::end_change(Status edit_result) {
    Status result = std::move(edit_result);
    if (result && written > 0 && log) {
        if (write_failure) write_failure = log->commit();
        if (!write_failure) result = write_failure;
    }
    if (!result) {
        roll_back();
    } else if (written > 0) {
        generation = pending_generation;
        tail_bytes += change_bytes;
    }
    // Slots touched by a change that was undone keep their marks; that only makes a later
    // changes_since list a key that reads the same.
    undo.clear();
    in_change = false;
    // Compaction is considered only after a committed write, when the tail may have grown.
    if (result && written > 0 && log) compact_when_due();
    return result;
}

void Impl::finish_compaction(bool wait) {
    if (!compaction) return;
    // Without wait, a running job is left alone. The acquire load pairs with the thread's release
    // store, so result and snapshot_bytes read here are complete.
    if (!wait && !compaction->done.load(std::memory_order_acquire)) return;
    compaction->thread.join();
    if (compaction->result && compaction->snapshot_bytes > 0) snapshot_bytes = compaction->snapshot_bytes;
    if (!compaction->result) {
        // Nothing is lost: the file reads as it did. The next attempt waits for as many new
        // changes again, so that a full disk is not tried at every change.
        log::event("platform::replica", log::Level::Warn, "replica document compaction failed",
                   {{"error", compaction->result.error_text()}, {"path", file.string()}});
    }
    // Only the bytes present when the job began are taken off; changes written while it ran stay
    // counted. Example: 10 MB at start and 1 MB written since leave 1 MB.
    tail_bytes -= std::min(tail_bytes, compaction->tail_at_start);
    compaction.reset();
}

// The changes since the snapshot may take about as much room as the snapshot itself before they
// are folded in, so the file stays within a few times its state and opening reads few changes.
void Impl::compact_when_due() {
    finish_compaction(false);
    if (compaction || !log || compact_after_bytes == 0) return;
    // The trigger is the larger of the configured bytes and the snapshot's size. Example: 4 MB
    // configured and a 30 MB snapshot wait for 30 MB of changes. A setting of 0 turns compaction
    // off.
    if (tail_bytes < std::max(compact_after_bytes, snapshot_bytes)) return;
    auto job = std::make_unique<Compaction>();
    job->tail_at_start = tail_bytes;
    Compaction* running = job.get();
    // The thread gets a copy of the path and a pointer to the job. The job stays owned by
    // compaction until finish_compaction or the destructor joins the thread.
    job->thread = std::thread([running, path = file] {
        pthread_setname_np(pthread_self(), "mail-compaction");
        running->result = compact_file(path, running->stop, running->snapshot_bytes);
        running->done.store(true, std::memory_order_release);
    });
    compaction = std::move(job);
}

// The root view starts with shaped_at 0, so changes_since on it never reports everything.
MapView Impl::root_view() const {
    NodeSet<MapNode> nodes;
    nodes.add(const_cast<MapNode*>(&root));
    return MapView(this, std::move(nodes), 0);
}

void Impl::check_view(const void* doc) const {
    if (doc != this) fatal("replica view used with another document");
}

// The other document's stamps point at its own Replica entries. Each is mapped by id to ours,
// adding the replica if needed. The zero stamp has no replica and stays as it is.
Stamp Impl::translate(const Stamp& theirs) {
    if (!theirs.replica) return theirs;
    return Stamp{theirs.counter, intern(theirs.replica->id)};
}

// Walks the other tree and replays each write through the same joins. Writes already here are
// ignored, newer ones win, and each that lands is logged as part of the merge change.
void Impl::merge_map(MapNode& ours, const MapNode& theirs) {
    for (const auto& their_slot : theirs.slots) {
        if (their_slot->empty()) continue;
        if (!their_slot->scalar_stamp.is_zero())
            join_scalar(ours, their_slot->key, translate(their_slot->scalar_stamp), their_slot->scalar);
        if (!their_slot->containers) continue;
        for (const auto& their_map : their_slot->containers->maps) {
            bool made = false;
            MapNode* mine = join_map(ours, their_slot->key, translate(their_map->id), made);
            if (mine) merge_map(*mine, *their_map);
        }
        for (const auto& their_list : their_slot->containers->lists) {
            bool made = false;
            ListNode* mine = join_list(ours, their_slot->key, translate(their_list->id), made);
            if (mine) merge_list(*mine, *their_list);
        }
    }
}

// Elements are inserted before their removals are applied, and the other side's early removals
// carry over as well.
void Impl::merge_list(ListNode& ours, const ListNode& theirs) {
    for (const Element& element : theirs.elements) {
        Stamp id = translate(element.id);
        join_insert(ours, id, element.value);
        if (element.removed) join_removal(ours, id);
    }
    for (const Stamp& early : theirs.early_removals) join_removal(ours, translate(early));
}

// With loading set, records are not appended again and the joins register each instance by stamp
// for the records that follow. Replica rows come first, then the snapshot, then the changes after
// it.
Status Impl::load(ReadSummary& summary, bool take_local) {
    loading = true;
    pending_generation = next_generation();
    std::vector<const Replica*> by_row;
    std::size_t read_count = 0;
    instances.emplace(Stamp{}, NodeRef{&root, nullptr});
    // Row 0 stands for the zero stamp, which names the root, and then the counter must be 0.
    // Example: counter 12 at row 3 gives Stamp{12, by_row[3]}. A negative or unknown row, or a
    // counter at or below zero, fails.
    auto stamp_of = [&](std::int64_t counter, std::int64_t row, Stamp& out) -> bool {
        if (row == 0) {
            out = Stamp{};
            return counter == 0;
        }
        if (row < 0 || static_cast<std::uint64_t>(row) >= by_row.size() || !by_row[row] || counter <= 0) return false;
        out = Stamp{static_cast<std::uint64_t>(counter), by_row[row]};
        return true;
    };
    // The stored type must agree with which value field is present, and a bool must be stored as 0
    // or 1.
    auto value_of = [](const StoredRecord& r, Value& out) -> bool {
        out = Value{};
        switch (r.type) {
        case static_cast<int>(Kind::Absent): return !r.value_is_integer && !r.value_is_text;
        case static_cast<int>(Kind::Bool):
            if (!r.value_is_integer || (r.integer != 0 && r.integer != 1)) return false;
            out.kind = Kind::Bool;
            out.boolean = r.integer == 1;
            return true;
        case static_cast<int>(Kind::Int):
            if (!r.value_is_integer) return false;
            out.kind = Kind::Int;
            out.integer = r.integer;
            return true;
        case static_cast<int>(Kind::Text):
            if (!r.value_is_text) return false;
            out = text_value(r.text);
            return true;
        default: return false;
        }
    };
    Value value;
    Status status = log->read(
        [&](std::int64_t row, const Uuid& id) -> Status {
            // Rows are numbered from 1 as replicas are met; far fewer than this ever write.
            if (row <= 0 || row > (1 << 20)) return make_error("a replica row is out of range");
            if (by_row.size() <= static_cast<std::size_t>(row)) by_row.resize(static_cast<std::size_t>(row) + 1);
            if (by_row[row]) return make_error("a replica row is repeated");
            Replica* replica = intern(id);
            replica->row = row;
            by_row[row] = replica;
            return {};
        },
        [&](std::string_view snapshot, const SqliteLog::Targets& targets) -> Status {
            // Only the instances the later changes name are looked up by stamp; finding them
            // while the snapshot is read spares an index of every instance.
            std::unordered_set<Stamp, StampHash> wanted;
            for (const auto& [counter, row] : targets) {
                Stamp target;
                if (stamp_of(counter, row, target) && !target.is_zero()) wanted.insert(target);
            }
            return decode_snapshot(*this, snapshot, by_row, wanted);
        },
        [&](const StoredRecord& r) -> Status {
            // The stop flag is read only once every 4096 records, keeping an atomic load out of
            // each record's path.
            if (stop_loading && (++read_count & 0xfff) == 0 && stop_loading->load(std::memory_order_relaxed))
                return make_error("stopped");
            Stamp stamp, target;
            if (!stamp_of(r.counter, r.replica, stamp) || stamp.is_zero())
                return make_error("a change has no valid stamp");
            if (!stamp_of(r.target_counter, r.target_replica, target))
                return make_error("a change names an unknown target");
            // Raising the clock to every loaded stamp makes the next local stamp newer than
            // anything already in the file.
            clock = std::max(clock, stamp.counter);
            auto it = instances.find(target);
            if (it == instances.end()) return make_error("a change names a target that was never made");
            NodeRef node = it->second;
            bool made = false;
            switch (static_cast<Op>(r.op)) {
            case Op::Put:
                if (!node.map || !r.key || !value_of(r, value)) return make_error("a map write is malformed");
                join_scalar(*node.map, *r.key, stamp, value);
                return {};
            case Op::MakeMap:
                if (!node.map || !r.key) return make_error("a map is made outside a map");
                join_map(*node.map, *r.key, stamp, made);
                return {};
            case Op::MakeList:
                if (!node.map || !r.key) return make_error("a list is made outside a map");
                join_list(*node.map, *r.key, stamp, made);
                return {};
            case Op::Insert:
                // A list element must carry a value; an Absent insertion is rejected.
                if (!node.list || !value_of(r, value) || value.kind == Kind::Absent)
                    return make_error("a list insertion is malformed");
                join_insert(*node.list, stamp, value);
                return {};
            case Op::Remove: {
                Stamp element;
                if (!node.list || !stamp_of(r.ref_counter, r.ref_replica, element) || element.is_zero())
                    return make_error("a list removal is malformed");
                join_removal(*node.list, element);
                return {};
            }
            }
            return make_error("a change has an unknown kind " + std::to_string(r.op));
        },
        summary);
    loading = false;
    instances = {};  // only the log names instances by stamp; everything else walks the tree
    if (!status) return status;
    // Compaction loads with take_local false, since it writes no stamps of its own.
    if (take_local) local = intern(log->local_replica());
    generation = pending_generation;
    return {};
}

// Works on a connection and state of its own. It loads the file, encodes a snapshot, drops parts
// left by earlier attempts and stages the new one in 1 MB parts under the next snapshot number. It
// then switches over, drops the old parts and the folded records, and gives back the space. When
// there is nothing to fold it returns success and leaves snapshot_bytes at 0.
Status compact_file(const std::filesystem::path& file, const std::atomic<bool>& stop, std::size_t& snapshot_bytes) {
    auto opened = SqliteLog::open_companion(file);
    if (!opened) return opened.error();
    SqliteLog& log = **opened;
    log.interrupt_when(stop);
    // The state as the file holds it, read on this thread: the document's own state belongs to
    // its thread and may be ahead of the file by a change in progress.
    Impl state;
    state.log = std::move(*opened);
    state.stop_loading = &stop;
    ReadSummary read;
    MAIL_TRY(state.load(read, false));
    if (read.tail_records == 0) return {};  // nothing to fold
    std::string bytes = encode_snapshot(state);
    snapshot_bytes = bytes.size();

    // Each step is a transaction of its own, short enough that the writer barely waits.
    constexpr std::size_t kPart = 1 << 20;
    MAIL_TRY(log.drop_unused_parts(read.snapshot));
    const std::int64_t generation = read.snapshot + 1;
    for (std::size_t at = 0, part = 0; at < bytes.size(); at += kPart, ++part) {
        if (stop.load(std::memory_order_relaxed)) return make_error("stopped");
        MAIL_TRY(log.stage_part(generation, static_cast<std::int64_t>(part),
                                std::string_view(bytes).substr(at, kPart)));
    }
    auto switched = log.put_in_force(read.snapshot, generation, read.last_seq);
    if (!switched) return switched.error();
    // The switch is refused when the snapshot in force is no longer the one this job read.
    if (!*switched) return make_error("another compaction came first");
    // From here the file reads from the new snapshot; what it replaced is only garbage, and
    // whatever a stop leaves behind the next compaction drops.
    MAIL_TRY(log.drop_unused_parts(generation));
    // Folded records are dropped in batches of 20000. A stop here still returns success, since the
    // new snapshot is already in force.
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) return {};
        auto more = log.drop_folded(read.last_seq, 20000);
        if (!more) return more.error();
        if (!*more) break;
    }
    if (!stop.load(std::memory_order_relaxed)) log.release_space();
    return {};
}

}  // namespace detail

using detail::Impl;
using detail::ListNode;
using detail::MapNode;
using detail::NodeSet;
using detail::Resolved;
using detail::Stamp;
using detail::Value;

// ---- MapView

Kind MapView::kind(std::string_view key) const { return detail::resolve(nodes_, key, false).kind; }

// A kind of Bool, Int or Text can only come from a winning scalar, so r.scalar is set in these
// getters.
std::optional<bool> MapView::get_bool(std::string_view key) const {
    Resolved r = detail::resolve(nodes_, key, false);
    if (r.kind != Kind::Bool) return std::nullopt;
    return r.scalar->boolean;
}

std::optional<std::int64_t> MapView::get_int(std::string_view key) const {
    Resolved r = detail::resolve(nodes_, key, false);
    if (r.kind != Kind::Int) return std::nullopt;
    return r.scalar->integer;
}

std::optional<std::string_view> MapView::get_text(std::string_view key) const {
    Resolved r = detail::resolve(nodes_, key, false);
    if (r.kind != Kind::Text) return std::nullopt;
    return std::string_view(r.scalar->text);
}

// The child view's shaped_at is the newer of the parent's and the key's, so changes_since reports
// everything when the key was reshaped after the given generation.
std::optional<MapView> MapView::get_map(std::string_view key) const {
    Resolved r = detail::resolve(nodes_, key, true);
    if (r.kind != Kind::Map) return std::nullopt;
    return MapView(doc_, std::move(r.maps), std::max(shaped_at_, r.shaped_at));
}

// Hints only the first instance, and only when it has a key index.
void MapView::prefetch(std::span<const std::string_view> keys) const {
    if (const detail::MapNode* node = nodes_.first(); node && node->index) node->index->prefetch(keys, node->slots);
}

std::optional<ListView> MapView::get_list(std::string_view key) const {
    Resolved r = detail::resolve(nodes_, key, true);
    if (r.kind != Kind::List) return std::nullopt;
    auto entries = detail::list_entries(r.lists);
    return ListView(doc_, std::move(r.lists), std::move(entries));
}

// Gathers keys from every instance, sorts and dedups them, then drops those that resolve to
// Absent, such as removed keys.
std::vector<std::string_view> MapView::keys() const {
    std::vector<std::string_view> out;
    nodes_.each([&](const MapNode& node) {
        for (const auto& slot : node.slots)
            if (!slot->empty()) out.push_back(slot->key);
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove_if(out.begin(), out.end(), [&](std::string_view key) { return kind(key) == Kind::Absent; }),
              out.end());
    return out;
}

// Walks each node's change order from the newest slot back and stops at the first not changed
// after generation. Example: generation 7 and slots changed at 9, 8, then 5 list the first two.
// With several instances the same key can come from each, hence the dedup.
MapView::Changes MapView::changes_since(std::uint64_t generation) const {
    Changes changes;
    if (shaped_at_ > generation) {
        changes.everything = true;
        return changes;
    }
    nodes_.each([&](const MapNode& node) {
        for (std::uint32_t at = node.change_tail; at != detail::kNone; at = node.slots[at]->prev) {
            const detail::Slot& slot = *node.slots[at];
            if (slot.changed_at <= generation) break;
            changes.keys.push_back(slot.key);
        }
    });
    if (nodes_.size() > 1) {
        std::sort(changes.keys.begin(), changes.keys.end());
        changes.keys.erase(std::unique(changes.keys.begin(), changes.keys.end()), changes.keys.end());
    }
    return changes;
}

// ---- ListView

Scalar ListView::at(std::size_t index) const {
    // Out of range gives a default Scalar.
    if (index >= elements_.size()) return Scalar{};
    const Entry& e = elements_[index];
    return detail::to_scalar(e.owner->elements[e.index].value);
}

std::vector<std::string_view> ListView::texts() const {
    std::vector<std::string_view> out;
    out.reserve(elements_.size());
    for (const Entry& e : elements_) {
        const Value& v = e.owner->elements[e.index].value;
        if (v.kind == Kind::Text) out.push_back(v.text);
    }
    return out;
}

// ---- Transaction

MapView Transaction::root() const { return doc_.root_view(); }

// An existing map is returned as a view over all its live instances. Otherwise a new instance is
// made in the first instance with a fresh stamp, which outranks any scalar or list there. Its view
// is marked as shaped in this change.
MapView Transaction::ensure_map(const MapView& parent, std::string_view key) {
    doc_.check_view(parent.doc_);
    Resolved r = detail::resolve(parent.nodes_, key, true);
    if (r.kind == Kind::Map) return MapView(&doc_, std::move(r.maps), std::max(parent.shaped_at_, r.shaped_at));
    bool made = false;
    MapNode* node = doc_.join_map(*parent.nodes_.first(), key, doc_.next_stamp(), made);
    NodeSet<MapNode> nodes;
    nodes.add(node);
    return MapView(&doc_, std::move(nodes), doc_.pending_generation);
}

ListView Transaction::ensure_list(const MapView& parent, std::string_view key) {
    doc_.check_view(parent.doc_);
    Resolved r = detail::resolve(parent.nodes_, key, true);
    if (r.kind == Kind::List) {
        auto entries = detail::list_entries(r.lists);
        return ListView(&doc_, std::move(r.lists), std::move(entries));
    }
    bool made = false;
    ListNode* node = doc_.join_list(*parent.nodes_.first(), key, doc_.next_stamp(), made);
    NodeSet<ListNode> lists;
    lists.add(node);
    return ListView(&doc_, std::move(lists), {});
}

void Transaction::put_bool(const MapView& map, std::string_view key, bool value) {
    doc_.check_view(map.doc_);
    Value v;
    v.kind = Kind::Bool;
    v.boolean = value;
    doc_.join_scalar(*map.nodes_.first(), key, doc_.next_stamp(), v);
}

void Transaction::put_int(const MapView& map, std::string_view key, std::int64_t value) {
    doc_.check_view(map.doc_);
    Value v;
    v.kind = Kind::Int;
    v.integer = value;
    doc_.join_scalar(*map.nodes_.first(), key, doc_.next_stamp(), v);
}

void Transaction::put_text(const MapView& map, std::string_view key, std::string_view value) {
    doc_.check_view(map.doc_);
    doc_.join_scalar(*map.nodes_.first(), key, doc_.next_stamp(), detail::text_value(value));
}

// Nothing is written for a key that already reads as Absent. Otherwise a scalar of kind Absent
// with a new stamp hides both scalars and containers.
void Transaction::remove(const MapView& map, std::string_view key) {
    doc_.check_view(map.doc_);
    if (map.kind(key) == Kind::Absent) return;
    doc_.join_scalar(*map.nodes_.first(), key, doc_.next_stamp(), Value{});
}

// Pushes into the first instance of the view; the element's place in the list follows from its new
// stamp.
void Transaction::push_bool(const ListView& list, bool value) {
    doc_.check_view(list.doc_);
    Value v;
    v.kind = Kind::Bool;
    v.boolean = value;
    doc_.join_insert(*list.lists_.first(), doc_.next_stamp(), v);
}

void Transaction::push_int(const ListView& list, std::int64_t value) {
    doc_.check_view(list.doc_);
    Value v;
    v.kind = Kind::Int;
    v.integer = value;
    doc_.join_insert(*list.lists_.first(), doc_.next_stamp(), v);
}

void Transaction::push_text(const ListView& list, std::string_view value) {
    doc_.check_view(list.doc_);
    doc_.join_insert(*list.lists_.first(), doc_.next_stamp(), detail::text_value(value));
}

// The index is into the view's merged list, taken as it was when the view was made, and maps to
// the owning instance and the element's stamp.
void Transaction::remove_at(const ListView& list, std::size_t index) {
    doc_.check_view(list.doc_);
    if (index >= list.elements_.size()) return;
    const detail::ListEntry& e = list.elements_[index];
    doc_.join_removal(*e.owner, e.owner->elements[e.index].id);
}

// ---- Document

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

MapView Document::root() const { return impl_->root_view(); }

// end_change runs whatever the edit returns, and either commits or undoes everything the edit did.
Status Document::change(const std::function<Status(Transaction&)>& edit) {
    impl_->begin_change();
    Transaction tx(*impl_);
    Status result = edit(tx);
    return impl_->end_change(std::move(result));
}

Status Document::merge(const Document& other) {
    if (other.impl_.get() == impl_.get()) return {};
    // A copy of this replica's file that went its own way reuses our stamps for other writes;
    // joining the two would keep one write of each pair at random.
    if (other.replica_id() == replica_id())
        return make_error("cannot merge two replica documents with the same replica id " + replica_id().to_string());
    impl_->begin_change();
    impl_->merge_map(impl_->root, other.impl_->root);
    // Raising the clock makes later local stamps newer than every write taken from the other
    // document.
    impl_->clock = std::max(impl_->clock, other.impl_->clock);
    return impl_->end_change({});
}

std::uint64_t Document::generation() const { return impl_->generation; }
const Uuid& Document::replica_id() const { return impl_->local->id; }
bool Document::durable() const { return impl_->log != nullptr; }

// Waits for any background job first, then compacts on this thread with a stop flag nothing sets.
Status Document::compact() {
    if (!impl_->log) return {};
    if (impl_->in_change) fatal("replica document compacted inside a change");
    impl_->finish_compaction(true);
    std::atomic<bool> stop{false};
    std::size_t bytes = 0;
    const std::size_t tail = impl_->tail_bytes;
    MAIL_TRY(detail::compact_file(impl_->file, stop, bytes));
    if (bytes > 0) impl_->snapshot_bytes = bytes;
    // Only the tail counted before this compaction is taken off.
    impl_->tail_bytes -= std::min(impl_->tail_bytes, tail);
    return {};
}

Result<Document> open(const std::filesystem::path& file) { return open_with(file, OpenOptions{}); }

Result<Document> open_with(const std::filesystem::path& file, const OpenOptions& options) {
    auto log = detail::SqliteLog::open(file);
    if (!log.ok()) return log.error();
    auto impl = std::make_unique<Impl>();
    impl->log = std::move(*log);
    detail::ReadSummary read;
    MAIL_TRY(impl->load(read, true));
    // The upgrade runs only after the file has loaded without error.
    MAIL_TRY(impl->log->upgrade_if_needed());
    impl->file = file;
    impl->compact_after_bytes = options.compact_after_bytes;
    impl->snapshot_bytes = read.snapshot_bytes;
    impl->tail_bytes = read.tail_bytes;
    // A long history left by an earlier session is folded away in the background at once.
    impl->compact_when_due();
    return Document(std::move(impl));
}

// Has no log and a new random replica id; its generation comes from the shared counter like any
// other.
Document open_in_memory() {
    auto impl = std::make_unique<Impl>();
    impl->local = impl->intern(Uuid::random_v4());
    impl->generation = detail::next_generation();
    return Document(std::move(impl));
}

// Without a data root there is no default location.
std::optional<std::filesystem::path> default_path() {
    auto root = services::data_root();
    if (!root) return std::nullopt;
    return *root / "replica" / "document.sqlite3";
}

}  // namespace mail::persist
