#include "core/conversations.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/text_case.h"

namespace mail {
namespace {

// normalize_message_id without the copy: a view into the original text, empty for none.
std::string_view normalized_view(std::string_view raw) {
    std::string_view text = trim_white_space(raw);
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    return trim_white_space(text);
}

std::string_view normalized_view(const std::optional<std::string>& raw) {
    return raw ? normalized_view(std::string_view(*raw)) : std::string_view();
}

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
    std::vector<std::uint32_t> parent(n, kNone);
    for (std::uint32_t i = 0; i < n; ++i)
        if (reply_key[i] != 0) parent[i] = first_with[reply_key[i]];

    // Roots are memoised, so long reply chains are walked once.
    std::vector<std::uint32_t> root(n, kNone);
    std::vector<std::uint32_t> path_position(n, kNone);
    std::vector<std::uint32_t> path;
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
        std::uint32_t grouped = canonical[root[i]];
        std::uint32_t& c = conversation_of_root[grouped];
        if (c == kNone) {
            c = static_cast<std::uint32_t>(g.roots.size());
            g.roots.push_back(root[i]);
            g.sizes.push_back(0);
        }
        g.conversation_of[i] = c;
        ++g.sizes[c];
    }
    g.last_member.resize(g.roots.size());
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
        return numbers.emplace(id, static_cast<std::uint32_t>(numbers.size() + 1)).first->second;
    };
    std::vector<std::uint32_t> own(n), reply(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = number_of(normalized_view(t.list[i]->message_id));
    for (std::size_t i = 0; i < n; ++i) {
        // A reply to a Message-ID outside the view has no parent in it.
        std::string_view target = normalized_view(t.list[i]->in_reply_to);
        auto it = target.empty() ? numbers.end() : numbers.find(target);
        reply[i] = it == numbers.end() ? 0 : it->second;
    }
    static_cast<Grouping&>(t) = group(own, reply, numbers.size() + 1);
    return t;
}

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
        bool keep = role == FolderRole::Starred ? message->flagged && message->folder != FolderRole::Trash
                                                : message->folder == role;
        if (keep) entries.push_back({message->date, static_cast<std::uint32_t>(entries.size()), message});
    }
    // Newest first; the arrival position breaks ties, which makes the sort stable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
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
    for (std::size_t i = 0; i < t.list.size(); ++i) result[t.conversation_of[i]].ids.push_back(t.list[i]->id);
    return result;
}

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

std::size_t slot_of(FolderRole role) { return static_cast<std::size_t>(role) % kFolderRoles.size(); }

}  // namespace

std::uint32_t ConversationIndex::key_of(const std::optional<std::string>& message_id) {
    std::string_view id = normalized_view(message_id);
    if (id.empty()) return 0;
    return keys_.emplace(std::string(id), static_cast<std::uint32_t>(keys_.size() + 1)).first->second;
}

void ConversationIndex::list(const StableId& id, Record& record, const MailMessage& message) {
    record.folder = message.folder;
    record.date = message.date;
    std::vector<Member>& members = folders_[slot_of(message.folder)];
    auto at = std::lower_bound(members.begin(), members.end(), record, [](const Member& m, const Record& r) {
        return comes_before(m.date, m.arrival, r.date, r.arrival);
    });
    members.insert(at, Member{message.date, record.arrival, key_of(message.message_id), key_of(message.in_reply_to), id});
    record.listed = true;
}

void ConversationIndex::unlist(const StableId& id, Record& record) {
    if (!record.listed) return;
    std::vector<Member>& members = folders_[slot_of(record.folder)];
    auto at = std::lower_bound(members.begin(), members.end(), record, [](const Member& m, const Record& r) {
        return comes_before(m.date, m.arrival, r.date, r.arrival);
    });
    if (at != members.end() && at->id == id) members.erase(at);
    record.listed = false;
}

void ConversationIndex::restart(const Mailbox& mailbox) {
    keys_.clear();
    for (auto& members : folders_) members.clear();
    records_.reserve(mailbox.size());
    for (const MailMessage* message : mailbox.ordered_messages()) {
        Record& record = records_[message->id];
        record.arrival = position_.next_arrival++;
        record.folder = message->folder;
        record.date = message->date;
        folders_[slot_of(message->folder)].push_back(Member{message->date, record.arrival, key_of(message->message_id),
                                                            key_of(message->in_reply_to), message->id});
        record.listed = true;
    }
    for (auto& members : folders_)
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
            return comes_before(a.date, a.arrival, b.date, b.arrival);
        });
}

namespace {

// Brings a view of per-record state (`records`, each with its arrival number) up to date with
// the mailbox: `restart` walks everything when the journal cannot say what changed; otherwise
// arrivals and removals are taken in the order they happened, so arrival numbers follow the
// mailbox's order, then each changed record still there is listed again as it is now.
template <typename Records, typename Unlist, typename List, typename Restart>
void follow_journal(const Mailbox& mailbox, JournalPosition& position, Records& records, bool worn,
                    Unlist unlist, List list, Restart restart) {
    if (position.following && position.lineage == mailbox.lineage() && position.revision == mailbox.revision())
        return;
    std::vector<Mailbox::Change> changes;
    if (!position.following || worn || position.lineage != mailbox.lineage() ||
        !mailbox.changes_since(position.revision, changes)) {
        records.clear();
        position.next_arrival = 0;
        restart();
    } else {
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

void ConversationIndex::follow(const Mailbox& mailbox) {
    // Numbers of Message-IDs no record holds any more are dropped by starting again.
    const bool worn = keys_.size() > 2 * records_.size() + 1024;
    follow_journal(
        mailbox, position_, records_, worn, [&](const StableId& id, Record& r) { unlist(id, r); },
        [&](const StableId& id, Record& r, const MailMessage& m) { list(id, r, m); }, [&] { restart(mailbox); });
}

std::vector<VisibleRow> ConversationIndex::thread(FolderRole role, std::vector<std::uint32_t>* conversation_of) {
    const std::vector<Member>& members = folders_[slot_of(role)];
    const std::size_t n = members.size();
    // Only the Message-IDs this view holds thread it: renumber them densely for the view.
    std::vector<std::uint32_t> dense(keys_.size() + 1, 0);
    std::uint32_t next = 1;
    std::vector<std::uint32_t> own(n), reply(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = members[i].own_key;
        if (key == 0) continue;
        if (dense[key] == 0) dense[key] = next++;
        own[i] = dense[key];
    }
    for (std::size_t i = 0; i < n; ++i) reply[i] = members[i].reply_key == 0 ? 0 : dense[members[i].reply_key];
    Grouping g = group(own, reply, next);
    std::vector<VisibleRow> out;
    out.reserve(g.roots.size());
    for (std::size_t c = 0; c < g.roots.size(); ++c) out.push_back(VisibleRow{members[g.last_member[c]].id, g.sizes[c]});
    if (conversation_of) *conversation_of = std::move(g.conversation_of);
    return out;
}

std::vector<VisibleRow> ConversationIndex::rows(const Mailbox& mailbox, FolderRole role) {
    if (role == FolderRole::Starred) return conversation_rows(mailbox, role);
    follow(mailbox);
    return thread(role, nullptr);
}

std::vector<std::optional<std::size_t>> ConversationIndex::conversations_of(const Mailbox& mailbox, FolderRole role,
                                                                            const std::vector<StableId>& ids) {
    std::vector<std::optional<std::size_t>> out(ids.size());
    if (role == FolderRole::Starred) {
        std::unordered_map<StableId, std::size_t> number;
        const std::vector<Conversation> threads = conversations(mailbox, role);
        for (std::size_t c = 0; c < threads.size(); ++c)
            for (const StableId& member : threads[c].ids) number.emplace(member, c);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (auto it = number.find(ids[i]); it != number.end()) out[i] = it->second;
        return out;
    }
    follow(mailbox);
    std::vector<std::uint32_t> conversation_of;
    thread(role, &conversation_of);
    const std::vector<Member>& members = folders_[slot_of(role)];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto record = records_.find(ids[i]);
        if (record == records_.end() || !record->second.listed || record->second.folder != role) continue;
        const Record& r = record->second;
        auto at = std::lower_bound(members.begin(), members.end(), r, [](const Member& m, const Record& x) {
            return comes_before(m.date, m.arrival, x.date, x.arrival);
        });
        if (at != members.end() && at->id == ids[i]) out[i] = conversation_of[static_cast<std::size_t>(at - members.begin())];
    }
    return out;
}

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

std::vector<const MailMessage*> reader_conversation(const Mailbox& mailbox, const StableId& selected) {
    std::vector<const MailMessage*> members;
    const MailMessage* chosen = mailbox.find(selected);
    if (!chosen) return members;
    std::string_view key = subject_key(chosen->subject);
    for (const MailMessage* message : mailbox.ordered_messages()) {
        if (message->folder == chosen->folder && subject_key(message->subject) == key)
            members.push_back(message);
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date < b->date; });
    return members;
}

void SubjectIndex::list(const StableId& id, Record& record, const MailMessage& message) {
    record.group.assign(1, static_cast<char>(message.folder));
    record.group += subject_key(message.subject);
    Group& group = groups_[record.group];
    std::pair<std::uint64_t, StableId> member{record.arrival, id};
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
        if (at != members.end() && at->second == id) members.erase(at);
        if (members.empty()) groups_.erase(group);
    }
    record.listed = false;
}

void SubjectIndex::follow(const Mailbox& mailbox) {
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
    if (!mailbox.contains(selected)) return members;
    follow(mailbox);
    auto record = records_.find(selected);
    if (record == records_.end()) return members;
    auto group = groups_.find(record->second.group);
    if (group == groups_.end()) return members;
    members.reserve(group->second.size());
    for (const auto& [arrival, id] : group->second)
        if (const MailMessage* message = mailbox.find(id)) members.push_back(message);
    std::stable_sort(members.begin(), members.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date < b->date; });
    return members;
}

}  // namespace mail
