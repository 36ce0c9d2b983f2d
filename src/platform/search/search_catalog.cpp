/*
 * An in-memory search catalogue: each entry's title and text are folded, split into tokens and
 * indexed as postings per token, with the grams of each token for substring matching and the first
 * one or two characters for short terms. A query folds into distinct terms, matches each to live
 * tokens with a score, then walks the entries from the rarest term, keeping only those every term
 * reaches. Hits are ordered by score, rank and slot and served in pages through a cursor naming
 * the catalogue instance, index generation, query fingerprint and last hit given. replace builds a
 * whole new Index outside the lock and swaps it in; update changes the current one in place under
 * the write lock; queries hold the read lock. Removed entries leave dead postings, dropped once
 * they pass half of a token's list; a slot is reused only when no posting names it.
 */
#include "platform/search/search_catalog.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/search/text_scan.h"

namespace mail::search {

namespace {

using detail::GramKey;

// Field bits of a posting or a slot's token entry; a token found in both the title and the body
// carries both, giving 3.
constexpr std::uint32_t title_bit = 1;
constexpr std::uint32_t body_bit = 2;
constexpr std::size_t field_bits = 2;
// Postings keep the entry number above the two field bits, and token ids are 32 bits.
constexpr std::size_t max_indexable_entries = std::size_t{1} << (32 - field_bits);
// The largest 32-bit value.
constexpr std::size_t max_indexable_bytes = std::size_t{0xFFFFFFFF};
// More terms than this are ignored: each one costs a pass over its postings.
constexpr std::size_t max_query_terms = 32;

// How well a term matches a token; a posting from the title adds 1, so a whole-word title match
// scores 7 and a fragment in the body 2.
constexpr std::uint8_t whole_score = 6;
constexpr std::uint8_t prefix_score = 4;
constexpr std::uint8_t fragment_score = 2;

// Process-wide and starting at 1, so each catalogue gets its own number and a cursor from another
// catalogue is refused.
std::uint64_t next_instance() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Mixes 8 bytes at a time, then the last 0 to 7 bytes padded with zeros; the length goes into the
// seed, so the padding alone does not make inputs of different length hash alike.
std::uint64_t hash_bytes(std::string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, text.data() + i, 8);
        h = (h ^ chunk) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

// Interns token texts into one buffer and numbers them in order of first sight. Open
// addressing over the ids keeps a lookup to one or two cache misses.
class TokenTable {
public:
    // Linear probing. The stored hash is compared before the text, so most mismatches cost no
    // string compare. New ids are count(), dense and in order of first sight, which keeps the id
    // lists built from them ascending.
    std::uint32_t intern(std::string_view token) {
        // Keeps the table at most half full. The first call grows it from 0 to 1024 slots; with
        // 1024 slots, a call made while 512 tokens are held doubles it to 2048 first.
        if ((count() + 1) * 2 > slots_.size()) grow();
        std::uint64_t h = hash_bytes(token);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            std::uint32_t slot = slots_[at];
            if (slot == 0) {
                std::uint32_t id = static_cast<std::uint32_t>(count());
                starts_.push_back(text_.size());
                text_ += token;
                hashes_.push_back(h);
                slots_[at] = id + 1;
                return id;
            }
            if (hashes_[slot - 1] == h && text(slot - 1) == token) return slot - 1;
        }
    }

    std::size_t count() const { return hashes_.size(); }
    // Texts are appended back to back, so a token ends where the next id starts, or at the end of
    // the buffer for the newest.
    std::string_view text(std::uint32_t id) const {
        std::size_t end = id + 1 < starts_.size() ? starts_[id + 1] : text_.size();
        return std::string_view(text_).substr(starts_[id], end - starts_[id]);
    }

private:
    // Rehashes from the stored hashes, not the texts. The size stays a power of two, so the mask
    // stays valid.
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, slots_.size() * 2), 0);
        std::size_t mask = slots.size() - 1;
        for (std::uint32_t id = 0; id < count(); ++id) {
            std::size_t at = hashes_[id] & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = id + 1;
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint32_t> slots_;  // id + 1, 0 when free
    std::vector<std::uint64_t> hashes_;
    // Offset of each id's text in text_.
    std::vector<std::uint64_t> starts_;
    std::string text_;
};

}  // namespace

// One generation of the catalogue; shared ownership lets replace free the old one outside the
// lock.
struct SearchCatalog::Index {
    // Starts at 0 and goes up on each replace and on each update that changes something; a cursor
    // is only accepted for the generation it was made in.
    std::uint64_t generation = 0;
    std::chrono::nanoseconds build_time{0};

    struct Slot {
        Entry entry;  // searchable_text emptied: only the result fields are kept
        // token << field_bits | field bits, ascending: what a removal takes back, and where a
        // query looks up a few survivors.
        std::vector<std::uint32_t> tokens;
        // Bytes of the raw title and text before folding, the measure the limits count.
        std::uint64_t text_bytes = 0;
        // Set to the number of postings at add; counts down as dead postings are dropped, and the
        // slot goes to free_slots at zero.
        std::uint32_t references = 0;  // postings that still name this slot
    };
    std::vector<Slot> slots;
    // Parallel to slots, read per posting by queries.
    std::vector<std::uint64_t> ranks;
    // 1 while the slot holds an entry; a 0 means the postings naming it are dead.
    std::vector<std::uint8_t> live;
    // Removed slots no posting names any more, free for the next entry.
    std::vector<std::uint32_t> free_slots;
    // action_address to slot, the way update finds what to remove; it names the newest slot added
    // for an address.
    std::unordered_map<std::string, std::uint32_t> by_address;

    struct Token {
        std::vector<std::uint32_t> postings;  // slot << field_bits | field bits
        std::uint32_t live = 0;               // postings of live slots
        std::uint32_t dead = 0;               // postings of removed slots, not yet dropped
    };
    TokenTable table;
    std::vector<Token> tokens;
    // Gram -> tokens holding it, ascending; and how many of them some live entry holds.
    struct Gram {
        std::vector<std::uint32_t> tokens;
        std::uint32_t live = 0;
    };
    std::unordered_map<GramKey, Gram> grams;
    // The first one or two characters of tokens -> the tokens, ascending: short terms.
    std::unordered_map<GramKey, std::vector<std::uint32_t>> prefixes;

    // Per token: the last entry added that held it and where, to merge repeats in O(1).
    std::vector<std::uint64_t> seen_by;
    std::vector<std::uint32_t> seen_at;
    // A fresh stamp per add_entry, so seen_by never needs clearing between entries.
    std::uint64_t additions = 0;

    // The live content, as stats() reports it.
    std::size_t entries = 0;
    std::size_t text_bytes = 0;
    std::size_t live_tokens = 0;
    std::size_t live_grams = 0;
    std::size_t postings = 0;
    std::size_t gram_links = 0;
};

namespace {

using Index = SearchCatalog::Index;

// The key of a token's first one or two characters; never a gram, whose first is not zero.
GramKey prefix_key(std::string_view token, std::size_t chars) {
    // One char gives the key (0, 0, a); two give (0, a, b), with b as 0 when the token has a
    // single character.
    std::size_t pos = 0;
    char32_t a = utf8::next(token, pos);
    if (chars == 1) return detail::gram_key(0, 0, a);
    char32_t b = pos < token.size() ? utf8::next(token, pos) : 0;
    return detail::gram_key(0, a, b);
}

// Sorted and deduplicated, so a token repeating a gram is listed and counted once under it.
void distinct_grams(std::string_view token, std::vector<GramKey>& out) {
    out.clear();
    detail::for_each_gram(token, [&](GramKey key) { out.push_back(key); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// A new id is exactly tokens.size(), so a new token is detected by its id. Its grams and prefixes
// are registered once, at first sight, and never taken back; whether any live entry holds the
// token is tracked in counts instead.
std::uint32_t token_id(Index& index, std::string_view token) {
    std::uint32_t id = index.table.intern(token);
    if (id < index.tokens.size()) return id;
    index.tokens.emplace_back();
    index.seen_by.push_back(0);
    index.seen_at.push_back(0);
    // Reused between calls to spare an allocation per new token.
    thread_local std::vector<GramKey> keys;
    distinct_grams(token, keys);
    for (GramKey key : keys) index.grams[key].tokens.push_back(id);
    index.prefixes[prefix_key(token, 1)].push_back(id);
    // A single-character token goes only into the one-character list.
    if (detail::char_count(token) >= 2) index.prefixes[prefix_key(token, 2)].push_back(id);
    return id;
}

// A token's first live posting came or its last went: the counts of grams follow.
void token_liveness(Index& index, std::uint32_t id, int change) {
    // Grams are derived again from the text, matching what token_id registered.
    thread_local std::vector<GramKey> keys;
    distinct_grams(index.table.text(id), keys);
    if (change > 0) {
        index.live_tokens += 1;
        index.gram_links += keys.size();
    } else {
        index.live_tokens -= 1;
        index.gram_links -= keys.size();
    }
    for (GramKey key : keys) {
        Index::Gram& gram = index.grams[key];
        if (change > 0 && gram.live++ == 0) ++index.live_grams;
        if (change < 0 && --gram.live == 0) --index.live_grams;
    }
}

// Drops the postings of removed entries from one token's list; a slot no list names any more
// can hold the next entry.
void drop_dead_postings(Index& index, std::uint32_t id) {
    Index::Token& token = index.tokens[id];
    // Each dropped posting releases one reference of its slot; the slot becomes free when the last
    // one goes.
    std::erase_if(token.postings, [&](std::uint32_t posting) {
        std::uint32_t slot = posting >> field_bits;
        if (index.live[slot]) return false;
        if (--index.slots[slot].references == 0) index.free_slots.push_back(slot);
        return true;
    });
    // Every dead posting is gone now.
    token.dead = 0;
}

// An entry whose texts are folded, ready to be indexed.
struct Prepared {
    Entry entry;
    std::uint64_t rank = 0;
    std::string title;
    std::string text;
    std::uint64_t text_bytes = 0;
};

// The byte count is taken before folding. The searchable text is released by the swap, so the
// stored entry keeps only the fields a result needs.
Prepared prepare(Entry entry, std::uint64_t rank) {
    Prepared p;
    p.text_bytes = entry.title.size() + entry.searchable_text.size();
    p.title = normalize_search_text(entry.title);
    p.text = normalize_search_text(entry.searchable_text);
    std::string().swap(entry.searchable_text);
    p.entry = std::move(entry);
    p.rank = rank;
    return p;
}

// Reuses a free slot or appends one, gathers the entry's distinct tokens with their fields, then
// posts the slot into each token's list.
void add_entry(Index& index, Prepared& p) {
    std::uint32_t slot;
    if (!index.free_slots.empty()) {
        slot = index.free_slots.back();
        index.free_slots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(index.slots.size());
        index.slots.emplace_back();
        index.ranks.push_back(0);
        index.live.push_back(0);
    }
    Index::Slot& s = index.slots[slot];
    s.tokens.clear();
    const std::uint64_t stamp = ++index.additions;
    auto collect = [&](std::string_view text, std::uint32_t field) {
        detail::for_each_token(text, [&](std::string_view token) {
            std::uint32_t id = token_id(index, token);
            // Already seen in this entry: only the field bit is added. Title "a b" and body "b"
            // give a with 1 and b with 3.
            if (index.seen_by[id] == stamp) {
                s.tokens[index.seen_at[id]] |= field;
                return;
            }
            index.seen_by[id] = stamp;
            index.seen_at[id] = static_cast<std::uint32_t>(s.tokens.size());
            s.tokens.push_back(id << field_bits | field);
        });
    };
    collect(p.title, title_bit);
    collect(p.text, body_bit);
    // The token id sits above the field bits, so this orders the list by token, which the lookup
    // in score_entries needs.
    std::sort(s.tokens.begin(), s.tokens.end());
    for (std::uint32_t held : s.tokens) {
        Index::Token& token = index.tokens[held >> field_bits];
        // Lists are appended to in order of addition; with reused slots they are not ordered by
        // slot, and queries do not need them to be.
        token.postings.push_back(slot << field_bits | (held & (title_bit | body_bit)));
        // First live posting of the token: its grams count it as live.
        if (token.live++ == 0) token_liveness(index, held >> field_bits, +1);
    }
    // One posting per distinct token, each naming this slot.
    s.references = static_cast<std::uint32_t>(s.tokens.size());
    s.text_bytes = p.text_bytes;
    index.ranks[slot] = p.rank;
    index.live[slot] = 1;
    index.entries += 1;
    index.text_bytes += p.text_bytes;
    index.postings += s.tokens.size();
    index.by_address.insert_or_assign(p.entry.action_address, slot);
    s.entry = std::move(p.entry);
}

// Only marks the entry dead and updates the counts; its postings stay until drop_dead_postings
// clears them from each list.
void remove_entry(Index& index, std::uint32_t slot) {
    Index::Slot& s = index.slots[slot];
    index.live[slot] = 0;
    index.entries -= 1;
    index.text_bytes -= s.text_bytes;
    index.postings -= s.tokens.size();
    s.entry = Entry{};
    std::vector<std::uint32_t> held = std::move(s.tokens);
    s.tokens.clear();
    // With no tokens no posting names the slot, so it is free at once.
    if (held.empty()) index.free_slots.push_back(slot);
    for (std::uint32_t h : held) {
        const std::uint32_t id = h >> field_bits;
        Index::Token& token = index.tokens[id];
        ++token.dead;
        if (--token.live == 0) token_liveness(index, id, -1);
        // Compacts once dead postings are more than half the list: with 5 postings the third death
        // makes 6 > 5.
        if (token.dead * 2 > token.postings.size()) drop_dead_postings(index, id);
    }
}

Status check_limits(std::size_t entries, std::size_t text_bytes, const CatalogLimits& limits) {
    // The configured limits, capped by what the posting encoding can address.
    std::size_t max_entries = std::min(limits.max_entries, max_indexable_entries);
    if (entries > max_entries) {
        return make_error("the catalogue holds at most " + std::to_string(max_entries) + " entries, not " +
                          std::to_string(entries));
    }
    std::size_t max_bytes = std::min(limits.max_text_bytes, max_indexable_bytes);
    if (text_bytes > max_bytes) {
        return make_error("the catalogue holds at most " + std::to_string(max_bytes) + " bytes of text, not " +
                          std::to_string(text_bytes));
    }
    return {};
}

// The limits are checked on raw byte sums before any folding is done. The index comes back at
// generation 0; replace sets the real one.
Result<std::shared_ptr<Index>> build_index(std::vector<RankedEntry> entries, const CatalogLimits& limits) {
    std::size_t text_bytes = 0;
    for (const RankedEntry& e : entries) text_bytes += e.entry.title.size() + e.entry.searchable_text.size();
    if (Status fits = check_limits(entries.size(), text_bytes, limits); !fits) return fits.error();
    auto index = std::make_shared<Index>();
    index->slots.reserve(entries.size());
    index->ranks.reserve(entries.size());
    index->live.reserve(entries.size());
    index->by_address.reserve(entries.size());
    for (RankedEntry& e : entries) {
        Prepared p = prepare(std::move(e.entry), e.rank);
        add_entry(*index, p);
    }
    return index;
}

// ---- queries

struct Term {
    std::string text;
    std::size_t chars = 0;
};

// Folded as entries are, kept in query order, with duplicates dropped and terms past the 32nd
// ignored.
std::vector<Term> query_terms(std::string_view query) {
    std::string folded = normalize_search_text(query);
    std::vector<Term> terms;
    detail::for_each_token(folded, [&](std::string_view token) {
        if (terms.size() >= max_query_terms) return;
        for (const Term& t : terms) {
            if (t.text == token) return;
        }
        terms.push_back({std::string(token), detail::char_count(token)});
    });
    return terms;
}

// A 0xFF byte after each term keeps ["ab", "c"] and ["a", "bc"] apart.
std::uint64_t query_fingerprint(const std::vector<Term>& terms) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const Term& t : terms) {
        for (unsigned char c : t.text) hash = (hash ^ c) * 0x100000001b3ULL;
        hash = (hash ^ 0xFF) * 0x100000001b3ULL;  // 0xFF never occurs in UTF-8
    }
    return hash;
}

struct TokenMatch {
    std::uint32_t token;
    std::uint8_t score;
};

// Tokens some live entry holds that the term matches, with how well.
std::vector<TokenMatch> match_term(const Index& index, const Term& term) {
    std::vector<TokenMatch> matches;
    auto classify = [&](std::uint32_t t) {
        if (index.tokens[t].live == 0) return;
        std::string_view token = index.table.text(t);
        std::size_t at = token.find(term.text);
        if (at == std::string_view::npos) return;
        std::uint8_t score = at != 0                            ? fragment_score
                             : token.size() == term.text.size() ? whole_score
                                                                : prefix_score;
        matches.push_back({t, score});
    };

    // The prefix list holds only tokens starting with the term, so such a term is only a whole or
    // prefix match.
    if (term.chars < 3) {
        // Too short for a gram: whole or prefix only, from the tokens that start the same.
        auto it = index.prefixes.find(prefix_key(term.text, term.chars));
        if (it == index.prefixes.end()) return matches;
        for (std::uint32_t t : it->second) classify(t);
        return matches;
    }

    std::vector<GramKey> keys;
    distinct_grams(term.text, keys);
    std::vector<const std::vector<std::uint32_t>*> lists;
    for (GramKey key : keys) {
        auto it = index.grams.find(key);
        // A gram absent or held by no live token means no live token contains the term.
        if (it == index.grams.end() || it->second.live == 0) return matches;
        lists.push_back(&it->second.tokens);
    }
    // The shortest list drives the intersection; the others are searched by binary search, which
    // their ascending order allows.
    std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
    for (std::uint32_t t : *lists[0]) {
        bool in_all = std::all_of(lists.begin() + 1, lists.end(),
                                  [&](const auto* list) { return std::binary_search(list->begin(), list->end(), t); });
        // Holding every gram is not yet holding them in order.
        if (in_all) classify(t);
    }
    return matches;
}

// Per-thread score arrays, kept all zero between queries so that a query touches only the
// entries its terms reach.
struct Scratch {
    std::vector<std::uint8_t> best;    // best score of the current term
    std::vector<std::uint32_t> total;  // sum over the terms so far
    std::vector<std::uint16_t> terms;  // terms matched so far
    std::vector<std::uint32_t> first;  // entries that matched the first term
    std::vector<std::uint32_t> alive;  // entries that matched every term so far

    // Only grows; new elements are zero, and reset keeps the old ones zero.
    void fit(std::size_t n) {
        if (best.size() >= n) return;
        best.resize(n);
        total.resize(n);
        terms.resize(n);
    }
};

// Concurrent queries under the shared lock each get their own arrays.
thread_local Scratch scratch;

// Zeroes what a query wrote into the scratch arrays, also when it leaves early.
struct ScratchReset {
    Scratch& s;
    ~ScratchReset() {
        for (std::uint32_t e : s.first) {
            s.best[e] = 0;
            s.total[e] = 0;
            s.terms[e] = 0;
        }
        s.first.clear();
        s.alive.clear();
    }
};

struct Hit {
    std::uint32_t entry;
    std::uint32_t score;
    std::uint64_t rank;
};

// Higher score first, then the lower rank, then the slot.
bool ranks_before(const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rank != b.rank ? a.rank < b.rank : a.entry < b.entry;
}

struct TermMatches {
    std::vector<TokenMatch> tokens;
    std::uint64_t postings = 0;

    static std::uint8_t score_of(const TokenMatch& t, std::uint32_t posting) {
        return t.score + ((posting & title_bit) ? 1 : 0);
    }
};

// Any term with no matching token ends the query with no hits. Terms run in order of total
// postings, and each pass keeps in alive only the entries that matched every term so far, summing
// their best score per term.
std::vector<Hit> score_entries(const Index& index, const std::vector<Term>& terms) {
    std::vector<Hit> hits;
    std::vector<TermMatches> matched;
    for (const Term& term : terms) {
        TermMatches m;
        m.tokens = match_term(index, term);
        if (m.tokens.empty()) return hits;
        for (const TokenMatch& t : m.tokens) m.postings += index.tokens[t.token].postings.size();
        matched.push_back(std::move(m));
    }
    // The rarest term first: later terms only confirm the survivors.
    std::sort(matched.begin(), matched.end(),
              [](const TermMatches& a, const TermMatches& b) { return a.postings < b.postings; });

    Scratch& s = scratch;
    s.fit(index.slots.size());
    ScratchReset reset{s};
    for (std::size_t i = 0; i < matched.size(); ++i) {
        const TermMatches& m = matched[i];
        std::vector<std::uint32_t> next;
        // Few survivors against long lists: look the tokens up in each survivor instead.
        bool look_up = i > 0 && s.alive.size() * 16 < m.postings;
        if (look_up) {
            for (std::uint32_t e : s.alive) {
                const std::vector<std::uint32_t>& held = index.slots[e].tokens;
                std::uint8_t best = 0;
                for (const TokenMatch& t : m.tokens) {
                    // Finds the entry's first held item for that token, whatever its field bits.
                    auto p = std::lower_bound(held.begin(), held.end(), t.token << field_bits);
                    if (p != held.end() && *p >> field_bits == t.token) {
                        best = std::max<std::uint8_t>(best, m.score_of(t, *p));
                    }
                }
                if (best == 0) continue;
                s.total[e] += best;
                next.push_back(e);
            }
        } else {
            for (const TokenMatch& t : m.tokens) {
                const Index::Token& token = index.tokens[t.token];
                const bool all_live = token.dead == 0;
                for (std::uint32_t posting : token.postings) {
                    std::uint32_t e = posting >> field_bits;
                    // Missed an earlier term, or removed.
                    if (s.terms[e] != i || (!all_live && !index.live[e])) continue;
                    // Records each entry touched by the first term once, for the reset.
                    if (i == 0 && s.best[e] == 0) s.first.push_back(e);
                    // Scores are at least 2, so a zero best means this is the entry's first
                    // posting for this term.
                    if (s.best[e] == 0) next.push_back(e);
                    s.best[e] = std::max<std::uint8_t>(s.best[e], m.score_of(t, posting));
                }
            }
            // Moves the term's best into the total and clears best for the next term.
            for (std::uint32_t e : next) {
                s.total[e] += s.best[e];
                s.best[e] = 0;
            }
        }
        // An entry that missed this term keeps the old count and is skipped by every later term.
        for (std::uint32_t e : next) s.terms[e] = static_cast<std::uint16_t>(i + 1);
        s.alive = std::move(next);
        if (s.alive.empty()) return hits;
    }
    hits.reserve(s.alive.size());
    // Unordered; query_page sorts only what a page needs.
    for (std::uint32_t e : s.alive) hits.push_back({e, s.total[e], index.ranks[e]});
    return hits;
}

// ---- cursors: "sc2" and seven hexadecimal fields

struct Cursor {
    std::uint64_t instance = 0;
    std::uint64_t generation = 0;
    std::uint64_t query = 0;
    std::uint64_t emitted = 0;
    std::uint64_t score = 0;
    std::uint64_t rank = 0;
    std::uint64_t entry = 0;
};

constexpr std::string_view cursor_tag = "sc2";

// Lowercase hex with no leading zeros, at most 16 digits a field, after a dot each.
std::string encode_cursor(const Cursor& c) {
    std::string out(cursor_tag);
    for (std::uint64_t field : {c.instance, c.generation, c.query, c.emitted, c.score, c.rank, c.entry}) {
        char buffer[17];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, field, 16);
        (void)ec;
        out += '.';
        out.append(buffer, end);
    }
    return out;
}

// Requires exactly seven fields of 1 to 16 hex digits and nothing after them; 16 digits always fit
// 64 bits.
std::optional<Cursor> decode_cursor(std::string_view text) {
    if (!text.starts_with(cursor_tag)) return std::nullopt;
    text.remove_prefix(cursor_tag.size());
    Cursor c;
    for (std::uint64_t* field : {&c.instance, &c.generation, &c.query, &c.emitted, &c.score, &c.rank, &c.entry}) {
        if (text.empty() || text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
        // With no further dot, find gives npos and the field runs to the end.
        std::size_t length = std::min(text.find('.'), text.size());
        if (length == 0 || length > 16) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + length, *field, 16);
        if (ec != std::errc() || end != text.data() + length) return std::nullopt;
        text.remove_prefix(length);
    }
    if (!text.empty()) return std::nullopt;
    return c;
}

}  // namespace

std::shared_ptr<SearchCatalog> SearchCatalog::create(std::string name, CatalogLimits limits) {
    return std::make_shared<SearchCatalog>(std::move(name), limits);
}

// Starts with an empty index at generation 0.
SearchCatalog::SearchCatalog(std::string name, CatalogLimits limits)
    : name_(std::move(name)), limits_(limits), instance_(next_instance()), index_(std::make_shared<Index>()) {}

SearchCatalog::~SearchCatalog() = default;

// The turnstile is held only while taking lock_. A writer waiting for lock_ holds it, so readers
// arriving later queue behind the writer instead of keeping it out.
std::shared_lock<std::shared_mutex> SearchCatalog::read_lock() const {
    std::lock_guard wait_turn(turnstile_);
    return std::shared_lock(lock_);
}

std::unique_lock<std::shared_mutex> SearchCatalog::write_lock() {
    std::lock_guard wait_turn(turnstile_);
    return std::unique_lock(lock_);
}

// A test hook under its own mutex, consulted by replace and update.
Status SearchCatalog::forced_failure() {
    std::lock_guard hook(hook_lock_);
    if (forced_failure_) return make_error(*forced_failure_);
    return {};
}

// Each entry's rank is its position, so earlier entries win ties in score.
Status SearchCatalog::replace(std::vector<Entry> entries) {
    std::vector<RankedEntry> ranked;
    ranked.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) ranked.push_back({std::move(entries[i]), i});
    return replace_ranked(std::move(ranked));
}

// On a failure the current index stays in force and its cursors stay valid.
Status SearchCatalog::replace_ranked(std::vector<RankedEntry> entries) {
    if (Status forced = forced_failure(); !forced) return forced;
    auto started = std::chrono::steady_clock::now();
    std::shared_ptr<Index> next;
    try {
        auto built = build_index(std::move(entries), limits_);
        if (!built.ok()) return built.error();
        next = std::move(built.value());
    } catch (const std::bad_alloc&) {
        return make_error("not enough memory to build the search index");
    }
    next->build_time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);

    std::shared_ptr<Index> old;
    {
        auto lock = write_lock();
        // The next generation makes every cursor of the old index out of date.
        next->generation = index_->generation + 1;
        old = std::exchange(index_, std::move(next));
    }
    // `old` is freed here, outside the lock.
    return {};
}

// Folding happens before the lock. Limits are checked on a simulation of the result before
// anything changes, so a refused update leaves the index as it was.
Status SearchCatalog::update(std::vector<std::string> removed, std::vector<RankedEntry> added) {
    if (Status forced = forced_failure(); !forced) return forced;
    if (removed.empty() && added.empty()) return {};
    auto started = std::chrono::steady_clock::now();
    // Folding is most of the work and needs no lock.
    std::vector<Prepared> prepared;
    try {
        prepared.reserve(added.size());
        for (RankedEntry& e : added) prepared.push_back(prepare(std::move(e.entry), e.rank));
    } catch (const std::bad_alloc&) {
        return make_error("not enough memory to update the search index");
    }

    auto lock = write_lock();
    Index& index = *index_;
    // What the content would hold afterwards, before anything changes.
    {
        // Tracks each address's bytes as the simulation goes. With "x" at 100 bytes, removing "x"
        // and adding "x" at 120 subtracts 100 once, and the add's own take_out finds it already
        // absent, then adds 120.
        std::unordered_map<std::string_view, std::uint64_t> touched;  // address -> its text bytes afterwards, or none
        constexpr std::uint64_t absent = ~std::uint64_t{0};
        std::size_t entries = index.entries;
        std::size_t text_bytes = index.text_bytes;
        auto bytes_now = [&](const std::string& address) {
            if (auto t = touched.find(address); t != touched.end()) return t->second;
            auto it = index.by_address.find(address);
            return it == index.by_address.end() ? absent : index.slots[it->second].text_bytes;
        };
        auto take_out = [&](const std::string& address) {
            std::uint64_t bytes = bytes_now(address);
            if (bytes == absent) return;
            entries -= 1;
            text_bytes -= bytes;
            touched[address] = absent;
        };
        for (const std::string& address : removed) take_out(address);
        for (const Prepared& p : prepared) {
            take_out(p.entry.action_address);
            entries += 1;
            text_bytes += p.text_bytes;
            touched[p.entry.action_address] = p.text_bytes;
        }
        if (Status fits = check_limits(entries, text_bytes, limits_); !fits) return fits;
    }
    // An addition always changes the index; a removal only if its address was there.
    bool changed = !prepared.empty();
    try {
        auto remove_address = [&](const std::string& address) {
            auto it = index.by_address.find(address);
            if (it == index.by_address.end()) return;
            const std::uint32_t slot = it->second;
            index.by_address.erase(it);
            remove_entry(index, slot);
            changed = true;
        };
        for (const std::string& address : removed) remove_address(address);
        for (Prepared& p : prepared) {
            remove_address(p.entry.action_address);
            add_entry(index, p);
        }
    } catch (const std::bad_alloc&) {
        // Half an update would answer wrongly; an empty catalogue answers nothing until the
        // owner replaces it.
        auto empty = std::make_shared<Index>();
        empty->generation = index.generation + 1;
        index_ = std::move(empty);
        return make_error("not enough memory to update the search index");
    }
    // Without a change the generation stays, so cursors remain valid.
    if (!changed) return {};  // nothing named was there: the cursors stay current
    index.generation += 1;
    index.build_time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    return {};
}

// Terms and fingerprint are computed before the lock. A cursor must come from this catalogue, the
// current generation and the same terms. matched counts every hit, also those of earlier pages.
Result<SearchPage> SearchCatalog::query_page(std::string_view query, std::string_view cursor, std::size_t page_size,
                                             std::size_t limit) const {
    std::vector<Term> terms = query_terms(query);
    std::uint64_t fingerprint = query_fingerprint(terms);
    auto lock = read_lock();
    const Index& index = *index_;

    Cursor from;
    if (!cursor.empty()) {
        std::optional<Cursor> decoded = decode_cursor(cursor);
        if (!decoded || decoded->instance != instance_) return make_error("search cursor is not valid");
        if (decoded->generation != index.generation) {
            return make_error("search cursor is out of date: the catalogue was replaced");
        }
        if (decoded->query != fingerprint) return make_error("search cursor belongs to another query");
        from = *decoded;
    }

    SearchPage page;
    if (terms.empty() || page_size == 0 || limit == 0) return page;

    std::vector<Hit> hits;
    try {
        hits = score_entries(index, terms);
    } catch (const std::bad_alloc&) {
        return make_error("not enough memory to search the catalogue");
    }
    page.matched = hits.size();
    // The limit is already reached; the count is still reported.
    if (from.emitted >= limit) return page;

    if (from.emitted > 0) {
        Hit last{static_cast<std::uint32_t>(from.entry), static_cast<std::uint32_t>(from.score), from.rank};
        // Keeps only hits ordered strictly after the last one given, which is the page's starting
        // point.
        std::erase_if(hits, [&](const Hit& h) { return !ranks_before(last, h); });
    }
    // from.emitted < limit here, so the subtraction cannot wrap. With page size 10, limit 25 and
    // 10 given, at most 10 more are taken, then 5.
    std::size_t take = std::min({page_size, static_cast<std::size_t>(limit - from.emitted), hits.size()});
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(take), hits.end(), ranks_before);

    page.results.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
        const Entry& e = index.slots[hits[i].entry].entry;
        page.results.push_back({e.action_address, e.action, e.title, e.subtitle, e.section, e.kind, e.icon, hits[i].score});
    }
    std::uint64_t emitted = from.emitted + take;
    // A cursor only when hits remain past this page and the limit allows more.
    if (take > 0 && hits.size() > take && emitted < limit) {
        const Hit& last = hits[take - 1];
        page.next_cursor = encode_cursor({instance_, index.generation, fingerprint, emitted, last.score, last.rank, last.entry});
    }
    return page;
}

// Checks instance and generation only, not the query a cursor belongs to.
bool SearchCatalog::cursor_is_current(std::string_view cursor) const {
    std::optional<Cursor> decoded = decode_cursor(cursor);
    if (!decoded || decoded->instance != instance_) return false;
    auto lock = read_lock();
    return decoded->generation == index_->generation;
}

SearchStats SearchCatalog::stats() const {
    auto lock = read_lock();
    const Index& index = *index_;
    SearchStats s;
    s.entries = index.entries;
    s.tokens = index.live_tokens;
    s.grams = index.live_grams;
    s.postings = index.postings;
    s.gram_links = index.gram_links;
    s.generation = index.generation;
    s.last_rebuild = index.build_time;
    return s;
}

// Set, it makes every replace and update fail with this message; nullopt clears it.
void SearchCatalog::set_replace_failure_for_testing(std::optional<std::string> error) {
    std::lock_guard hook(hook_lock_);
    forced_failure_ = std::move(error);
}

}  // namespace mail::search
