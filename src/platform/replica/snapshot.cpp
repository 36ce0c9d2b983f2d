// The whole state of a document in one compact byte string: what a compaction writes in place of
// the changes it folds, and what opening reads before the changes written since.
//
// Kept for every key: its newest scalar write (a removal is one, so an older write arriving later
// still loses), and every map or list instance made there, hidden ones included, since merging
// sends them to peers. Kept for every list: its elements, removed ones marked rather than dropped
// (a peer still holding the element would otherwise bring it back), and removals whose element
// has not arrived. Dropped: every older write a newer one at the same key replaced, such as a
// draft's earlier text. The clock is kept as well: local writes must go on taking counters above
// every counter this replica ever gave out or saw.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/replica/document_impl.h"

namespace mail::persist::detail {
namespace {

// Written first by encode_snapshot and checked first by read, so bytes without these four are
// refused before anything else is parsed.
constexpr char kMagic[4] = {'V', 'R', 'S', '1'};
// Bounds the recursion of Reader::map, one level per nested map instance, so a snapshot nesting
// deeper than this is rejected rather than exhausting the stack.
constexpr int kMaxDepth = 4096;

// Appends the encoding to a caller-owned string; the layout it emits for each map and list is the
// one Reader parses back field by field, so a change to either side must be mirrored in the other.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    // Base-128, low bits first, high bit set on every byte but the last: 300 becomes 0xAC 0x02,
    // since 300 & 0x7f is 44, plus 0x80 gives 0xAC, and 300 >> 7 is 2.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        byte(static_cast<std::uint8_t>(v));
    }
    void text(std::string_view s) {
        varint(s.size());
        out_.append(s);
    }
    // A stamp without a replica writes row 0; Reader accepts row 0 only as part of the all-zero
    // empty stamp, so every replica named in a nonzero stamp must already have a row.
    void stamp(const Stamp& s) {
        varint(s.counter);
        varint(s.replica ? static_cast<std::uint64_t>(s.replica->row) : 0);
    }
    // The kind byte always comes first; only Bool, Int and Text add a payload, so any other kind,
    // such as Absent, is the kind byte alone.
    void value(const Value& v) {
        byte(static_cast<std::uint8_t>(v.kind));
        switch (v.kind) {
        case Kind::Bool: byte(v.boolean ? 1 : 0); break;
        case Kind::Int: {
            auto u = static_cast<std::uint64_t>(v.integer);
            // Zigzag: shifting left and flipping every bit for negatives keeps small magnitudes in
            // one byte, so 0 becomes 0, -1 becomes 1, 1 becomes 2 and -2 becomes 3.
            varint((u << 1) ^ (v.integer < 0 ? ~std::uint64_t{0} : 0));
            break;
        }
        case Kind::Text: text(v.text); break;
        default: break;
        }
    }

    // Empty slots are counted first and then skipped, because Reader needs the number up front;
    // each remaining slot writes its key, its scalar stamp, the value only after a nonzero stamp,
    // then every map and every list instance, each preceded by its id and followed by its
    // contents.
    void map(const MapNode& node) {
        std::uint64_t count = 0;
        for (const auto& slot : node.slots)
            if (!slot->empty()) ++count;
        varint(count);
        for (const auto& slot : node.slots) {
            if (slot->empty()) continue;
            text(slot->key);
            stamp(slot->scalar_stamp);
            // A zero stamp means no scalar was written at this key, and Reader reads a value only
            // after a nonzero one, so the two sides must agree.
            if (!slot->scalar_stamp.is_zero()) value(slot->scalar);
            const Containers* c = slot->containers;
            varint(c ? c->maps.size() : 0);
            if (c)
                for (const auto& m : c->maps) {
                    stamp(m->id);
                    map(*m);
                }
            varint(c ? c->lists.size() : 0);
            if (c)
                for (const auto& l : c->lists) {
                    stamp(l->id);
                    list(*l);
                }
        }
    }

    // Elements go out in stored order, removed ones with their mark; Reader requires ids to rise
    // strictly, so the list must already be sorted by id. Removals whose element has not arrived
    // follow as bare stamps.
    void list(const ListNode& node) {
        varint(node.elements.size());
        for (const Element& e : node.elements) {
            stamp(e.id);
            byte(e.removed ? 1 : 0);
            value(e.value);
        }
        varint(node.early_removals.size());
        for (const Stamp& s : node.early_removals) stamp(s);
    }

private:
    std::string& out_;
};

// Parses a snapshot straight into doc's arena and root map, checking every count, stamp and mark
// as it goes; a failure returns false up the recursion with why_ set, and read turns that into one
// error. Instances whose ids are in wanted are also entered into doc.instances.
class Reader {
public:
    Reader(Impl& doc, std::string_view bytes, const std::vector<const Replica*>& rows,
           const std::unordered_set<Stamp, StampHash>& wanted)
        : doc_(doc), at_(bytes.data()), end_(bytes.data() + bytes.size()), rows_(rows), wanted_(wanted) {
        // Nearly every instance read is not wanted; a small table of the wanted counters says so
        // without hashing the whole stamp.
        if (wanted.empty()) return;
        // A power of two at least four times the wanted count, so the probe mask works and the
        // table stays at most a quarter full: 3 wanted gives 16 places, 5 wanted gives 32.
        std::size_t size = 16;
        while (size < wanted.size() * 4) size *= 2;
        wanted_counters_.assign(size, 0);
        // With 2^k places the shift is 64 - k, so slot_of keeps the top k bits of the product: for
        // 32 places k is 5 and the shift is 59.
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        // Linear probing; a counter already present, from two stamps sharing it, takes no second
        // place, since wanted confirms a match against the full stamp.
        for (const Stamp& s : wanted) {
            std::size_t i = slot_of(s.counter);
            while (wanted_counters_[i] != 0 && wanted_counters_[i] != s.counter) i = (i + 1) & (size - 1);
            wanted_counters_[i] = s.counter;
        }
    }

    // Order is magic, clock, root map, then nothing; the clock becomes the largest of doc's own,
    // the stored one and the highest counter in any stamp read, so it is never lowered.
    Status read() {
        if (static_cast<std::size_t>(end_ - at_) < sizeof kMagic || std::memcmp(at_, kMagic, sizeof kMagic) != 0)
            return make_error("its snapshot is not one this version reads");
        at_ += sizeof kMagic;
        std::uint64_t clock = 0;
        if (!varint(clock)) return fail();
        if (!map(doc_.root, 0)) return fail();
        if (at_ != end_) return make_error("its snapshot has bytes after its end");
        doc_.clock = std::max({doc_.clock, clock, highest_});
        return {};
    }

private:
    // Multiplies by a fixed 64-bit constant and keeps the high bits selected by shift_, which
    // spreads nearby counters across the table.
    std::size_t slot_of(std::uint64_t counter) const {
        return static_cast<std::size_t>((counter * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    // A free place ends the probe with false; a matching counter is only a candidate, confirmed in
    // wanted_ because two stamps may share a counter with different replicas. The probe always
    // ends, since the table is never full.
    bool wanted(const Stamp& id) const {
        if (wanted_counters_.empty()) return false;
        const std::size_t mask = wanted_counters_.size() - 1;
        for (std::size_t i = slot_of(id.counter);; i = (i + 1) & mask) {
            if (wanted_counters_[i] == 0) return false;
            if (wanted_counters_[i] == id.counter) return wanted_.count(id) > 0;
        }
    }

    Status fail() const { return make_error("its snapshot is malformed" + (why_ ? std::string(": ") + why_ : "")); }
    // Returns false so a step can be written as return bad(...) or ok || bad(...); only the latest
    // reason is kept.
    bool bad(const char* why) {
        why_ = why;
        return false;
    }

    // At most ten bytes, shifts 0 through 63; a tenth byte still carrying the continuation bit
    // fails instead of reading on.
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return bad("it ends early");
            auto b = static_cast<std::uint8_t>(*at_++);
            out |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return bad("a number is too long");
    }
    bool count(std::uint64_t& out) {
        // Every item takes at least one byte, which bounds what a damaged count may reserve.
        if (!varint(out)) return false;
        // A count of 1000 with 200 bytes left fails here, before any reserve or resize can use it.
        return out <= static_cast<std::uint64_t>(end_ - at_) || bad("a count is larger than the snapshot");
    }
    // The view points into the input bytes, so it is valid only while they are.
    bool text(std::string_view& out) {
        std::uint64_t size = 0;
        if (!varint(size)) return false;
        if (size > static_cast<std::uint64_t>(end_ - at_)) return bad("a text runs past its end");
        out = std::string_view(at_, size);
        at_ += size;
        return true;
    }
    // The all-zero pair stands for no stamp only where may_be_zero allows it; otherwise the row
    // must name a non-null entry of rows_, so row 0 is never looked up. Every accepted counter
    // raises highest_.
    bool stamp(Stamp& out, bool may_be_zero) {
        std::uint64_t counter = 0, row = 0;
        if (!varint(counter) || !varint(row)) return false;
        if (counter == 0 && row == 0 && may_be_zero) {
            out = Stamp{};
            return true;
        }
        if (counter == 0 || row == 0 || row >= rows_.size() || !rows_[row]) return bad("a stamp names no replica");
        highest_ = std::max(highest_, counter);
        out = Stamp{counter, rows_[row]};
        return true;
    }
    // Absent is allowed only where may_be_absent says so: map scalars pass true, list elements
    // false.
    bool value(Value& out, bool may_be_absent) {
        if (at_ == end_) return bad("it ends early");
        auto kind = static_cast<std::uint8_t>(*at_++);
        out = Value{};
        switch (kind) {
        case static_cast<std::uint8_t>(Kind::Absent): return may_be_absent || bad("a list element has no value");
        case static_cast<std::uint8_t>(Kind::Bool): {
            if (at_ == end_) return bad("it ends early");
            auto b = static_cast<std::uint8_t>(*at_++);
            if (b > 1) return bad("a boolean is neither");
            out.kind = Kind::Bool;
            out.boolean = b == 1;
            return true;
        }
        case static_cast<std::uint8_t>(Kind::Int): {
            std::uint64_t u = 0;
            if (!varint(u)) return false;
            out.kind = Kind::Int;
            // Undoes the writer's zigzag: ~(u & 1) + 1 is 0 for even u and all ones for odd, so 3
            // becomes 1 ^ ~0 = -2 and 2 becomes 1.
            out.integer = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
            return true;
        }
        case static_cast<std::uint8_t>(Kind::Text): {
            std::string_view t;
            if (!text(t)) return false;
            out.kind = Kind::Text;
            out.text.assign(t);
            return true;
        }
        default: return bad("a value has an unknown kind");
        }
    }

    // Slots are made in read order, so a slot's position in node.slots is also its index for
    // parent_slot and the change links; a child map is read whole, one level deeper, before the
    // next child.
    bool map(MapNode& node, int depth) {
        if (depth > kMaxDepth) return bad("it nests too deep");
        std::uint64_t slots = 0;
        if (!count(slots)) return false;
        node.slots.reserve(slots);
        const std::uint64_t gen = doc_.pending_generation;
        Arena& arena = doc_.arena;
        for (std::uint64_t i = 0; i < slots; ++i) {
            std::string_view key;
            if (!text(key)) return false;
            // Index this slot will have once pushed; every child instance of it records this as
            // parent_slot.
            const auto at = static_cast<std::uint32_t>(node.slots.size());
            Slot& slot = *arena.slots.make();
            node.slots.push_back(&slot);
            slot.key = arena.keep(key);
            if (!stamp(slot.scalar_stamp, true)) return false;
            if (!slot.scalar_stamp.is_zero() && !value(slot.scalar, true)) return false;
            std::uint64_t maps = 0, lists = 0;
            if (!count(maps)) return false;
            // Containers are made only when the key holds at least one instance; the list branch
            // below makes them if no map did.
            if (maps) {
                slot.containers = arena.containers.make();
                slot.containers->maps.reserve(maps);
            }
            for (std::uint64_t m = 0; m < maps; ++m) {
                MapNode& child = *arena.maps.make();
                if (!stamp(child.id, false)) return false;
                // Only requested ids are indexed, which keeps doc.instances small when most
                // instances are never looked up.
                if (wanted(child.id)) doc_.instances.emplace(child.id, NodeRef{&child, nullptr});
                child.parent = &node;
                child.parent_slot = at;
                slot.containers->maps.push_back(&child);
                if (!map(child, depth + 1)) return false;
            }
            if (!count(lists)) return false;
            if (lists) {
                if (!slot.containers) slot.containers = arena.containers.make();
                slot.containers->lists.reserve(lists);
            }
            for (std::uint64_t l = 0; l < lists; ++l) {
                ListNode& child = *arena.lists.make();
                if (!stamp(child.id, false)) return false;
                if (wanted(child.id)) doc_.instances.emplace(child.id, NodeRef{nullptr, &child});
                child.parent = &node;
                child.parent_slot = at;
                slot.containers->lists.push_back(&child);
                if (!list(child)) return false;
            }
            // Writer skips slots with no scalar and no instance, so one appearing here means the
            // bytes are damaged.
            if (slot.empty()) return bad("a key holds nothing");
            // Everything read counts as written at opening, in the order read.
            slot.changed_at = gen;
            slot.shaped_at = gen;
            // Each slot links to the one before it, so the change list runs from slot 0 to the
            // last in read order.
            slot.prev = at == 0 ? kNone : at - 1;
            slot.next = kNone;
            if (at > 0) node.slots[at - 1]->next = at;
        }
        // Keys are indexed once the map is read whole: one pass over a table that stays in
        // cache, which also finds repeats.
        if (!node.index_read_keys()) return bad("a key is repeated");
        // An empty map leaves its change head and tail as they were.
        if (!node.slots.empty()) {
            node.change_head = 0;
            node.change_tail = static_cast<std::uint32_t>(node.slots.size() - 1);
        }
        return true;
    }

    // Elements are sized up front and filled in place; their ids must rise strictly, which also
    // rules out a repeated id.
    bool list(ListNode& node) {
        std::uint64_t elements = 0;
        if (!count(elements)) return false;
        node.elements.resize(elements);
        for (std::uint64_t i = 0; i < elements; ++i) {
            Element& e = node.elements[i];
            if (!stamp(e.id, false)) return false;
            if (i > 0 && !(node.elements[i - 1].id < e.id)) return bad("list elements are out of order");
            if (at_ == end_) return bad("it ends early");
            auto removed = static_cast<std::uint8_t>(*at_++);
            if (removed > 1) return bad("a removal mark is neither");
            e.removed = removed == 1;
            if (!value(e.value, false)) return false;
        }
        std::uint64_t early = 0;
        if (!count(early)) return false;
        node.early_removals.resize(early);
        for (std::uint64_t i = 0; i < early; ++i)
            if (!stamp(node.early_removals[i], false)) return false;
        return true;
    }

    Impl& doc_;
    const char* at_;
    const char* end_;
    const std::vector<const Replica*>& rows_;
    const std::unordered_set<Stamp, StampHash>& wanted_;
    std::vector<std::uint64_t> wanted_counters_;  // open addressing; 0 marks a free place
    unsigned shift_ = 0;
    // Largest counter among all stamps read, folded into doc.clock by read.
    std::uint64_t highest_ = 0;
    // Reason of the latest failure, added to fail's message; null gives the bare message.
    const char* why_ = nullptr;
};

}  // namespace

// Layout is magic, clock, root map; decode_snapshot reads exactly this and rejects bytes after it.
std::string encode_snapshot(const Impl& doc) {
    std::string out(kMagic, sizeof kMagic);
    Writer w(out);
    w.varint(doc.clock);
    w.map(doc.root);
    return out;
}

// rows maps a replica row number in the file to its replica, null or missing entries being
// rejected; wanted lists the instance ids to enter into doc.instances while decoding.
Status decode_snapshot(Impl& doc, std::string_view bytes, const std::vector<const Replica*>& rows,
                       const std::unordered_set<Stamp, StampHash>& wanted) {
    return Reader(doc, bytes, rows, wanted).read();
}

}  // namespace mail::persist::detail
