#pragma once
// Inside of the replica document; included only by this folder's .cpp files.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/replica/arena.h"
#include "platform/replica/document.h"
#include "platform/replica/model.h"
#include "platform/replica/sqlite_log.h"

namespace mail::persist::detail {

struct MapNode;
struct ListNode;

// Small maps (one message's flags) are searched in place; large ones get a hash index.
inline constexpr std::size_t kIndexFrom = 8;

struct Slot;

struct Containers {
    Children<MapNode> maps;
    Children<ListNode> lists;
};

// Everything a document's tree is made of, freed together with the document.
struct Arena {
    Regions regions;  // first in, last out: the pools' objects live in it
    Pool<Slot> slots{regions};
    Pool<MapNode> maps{regions};
    Pool<ListNode> lists{regions};
    Pool<Containers> containers{regions};

    // Key bytes, kept while the document lives (keys are never dropped).
    std::string_view keep(std::string_view key) {
        if (key.empty()) return {};
        char* at = static_cast<char*>(regions.take(key.size(), 1));
        std::memcpy(at, key.data(), key.size());
        return {at, key.size()};
    }
};

// One key of one map instance: the newest scalar written there and the containers made there.
struct Slot {
    std::string_view key;  // in the document's key store
    Stamp scalar_stamp;  // zero when no scalar was ever written
    Value scalar;
    Containers* containers = nullptr;  // in the arena; none until a container is made here
    std::uint64_t changed_at = 0;  // last generation that wrote here or below
    std::uint64_t shaped_at = 0;   // last generation that wrote a scalar or made a container here
    std::uint32_t prev = kNone;    // neighbours in the node's change order, oldest first
    std::uint32_t next = kNone;

    bool empty() const {
        return scalar_stamp.is_zero() && (!containers || (containers->maps.empty() && containers->lists.empty()));
    }
};

// The keys of a large map: open addressing over slot numbers, keyed by the slots' own keys.
// Keys are only ever added (slots stay while the node lives).
class KeyIndex {
public:
    using Slots = std::vector<Pooled<Slot>>;
    std::uint32_t find(std::string_view key, const Slots& slots) const;  // kNone when missing
    // Asks the processor for what looking these keys up will read, a stage at a time for all
    // of them, so their memory waits overlap instead of following one another.
    void prefetch(std::span<const std::string_view> keys, const Slots& slots) const;
    bool insert(std::uint32_t at, const Slots& slots);                      // false: key there already
    // Indexes every slot at once (a map just read whole); false when a key is there twice.
    bool build(const Slots& slots);
    void reserve(std::size_t count);

private:
    struct Entry {
        std::uint32_t hash = 0;
        std::uint32_t at = kNone;
    };
    static std::uint32_t hash_of(std::string_view key);
    std::vector<Entry> table_;  // a power of two long, at most half full
    std::size_t size_ = 0;
};

struct MapNode {
    Stamp id;  // the write that made it; zero for the root
    MapNode* parent = nullptr;
    std::uint32_t parent_slot = kNone;
    std::vector<Pooled<Slot>> slots;
    std::unique_ptr<KeyIndex> index;  // once large
    std::uint32_t change_head = kNone;
    std::uint32_t change_tail = kNone;

    Slot* find(std::string_view key) const;
    std::uint32_t find_index(std::string_view key) const;
    std::uint32_t find_or_add(std::string_view key, Arena& arena);
    // Indexes a map read whole when it is large; false when a key is there twice.
    bool index_read_keys();
};

struct Element {
    Stamp id;
    Value value;
    bool removed = false;
};

struct ListNode {
    Stamp id;
    MapNode* parent = nullptr;
    std::uint32_t parent_slot = kNone;
    std::vector<Element> elements;       // by stamp
    std::vector<Stamp> early_removals;   // removals that arrived before their element

    std::size_t find(const Stamp& id) const;  // elements.size() when missing
};

struct NodeRef {
    MapNode* map = nullptr;
    ListNode* list = nullptr;
};

// How to take back one in-memory write when its change fails.
struct Undo {
    enum class Type { Scalar, MapMade, ListMade, Inserted, Removed, EarlyRemoval, NewReplica } type;
    Slot* slot = nullptr;
    Stamp stamp;
    Value value;
    void* node = nullptr;
};

// A compaction running beside the document's own writes, on a connection of its own.
struct Compaction {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Status result;                 // read once done
    std::size_t snapshot_bytes = 0;
    std::size_t tail_at_start = 0;  // what the document had logged since the snapshot when it began
};

// Folds every change of the file into a new snapshot. Stops early, leaving the file as readable
// as before, once stop is set.
Status compact_file(const std::filesystem::path& file, const std::atomic<bool>& stop, std::size_t& snapshot_bytes);

struct Impl {
    Impl();
    ~Impl();

    Arena arena;  // first in, last out: the tree below lives in it
    std::deque<Replica> replicas;  // stable addresses
    std::unordered_map<Uuid, Replica*> replica_by_id;
    const Replica* local = nullptr;
    std::uint64_t clock = 0;  // highest counter seen

    MapNode root;
    std::unordered_map<Stamp, NodeRef, StampHash> instances;  // while loading

    std::uint64_t generation = 0;
    std::unique_ptr<SqliteLog> log;

    // Compaction of the file.
    std::filesystem::path file;
    std::size_t compact_after_bytes = 0;
    std::size_t snapshot_bytes = 0;
    std::size_t tail_bytes = 0;  // logged since the snapshot, roughly
    std::size_t change_bytes = 0;
    std::unique_ptr<Compaction> compaction;
    const std::atomic<bool>* stop_loading = nullptr;

    // The change in progress.
    bool in_change = false;
    bool loading = false;
    std::uint64_t pending_generation = 0;
    std::uint64_t clock_before = 0;
    std::vector<Undo> undo;
    std::size_t written = 0;  // records of this change
    Status write_failure;

    Replica* intern(const Uuid& id);
    Stamp next_stamp();

    // The joins every path goes through: local writes, loading and merging. Each answers
    // whether the state changed; while a change is in progress it also keeps the undo record
    // and sends the record to the log.
    bool join_scalar(MapNode& map, std::string_view key, const Stamp& stamp, const Value& value);
    MapNode* join_map(MapNode& map, std::string_view key, const Stamp& stamp, bool& made);
    ListNode* join_list(MapNode& map, std::string_view key, const Stamp& stamp, bool& made);
    bool join_insert(ListNode& list, const Stamp& stamp, const Value& value);
    bool join_removal(ListNode& list, const Stamp& element);

    void touch(MapNode* node, std::uint32_t slot);
    void record(const LogRecord& record);

    void begin_change();
    Status end_change(Status edit_result);
    void roll_back();

    MapView root_view() const;
    void check_view(const void* doc) const;
    void merge_map(MapNode& ours, const MapNode& theirs);
    void merge_list(ListNode& ours, const ListNode& theirs);
    Stamp translate(const Stamp& theirs);

    // Reads the log's file; the replica that writes it becomes the local one when asked.
    Status load(ReadSummary& summary, bool take_local);

    void finish_compaction(bool wait);
    void compact_when_due();
};

std::string encode_snapshot(const Impl& doc);
// Builds the state from a snapshot into an empty document, entering the instances `wanted`
// names into its instance index.
Status decode_snapshot(Impl& doc, std::string_view bytes, const std::vector<const Replica*>& rows,
                       const std::unordered_set<Stamp, StampHash>& wanted);

std::uint64_t next_generation();

}  // namespace mail::persist::detail
