#include "app/mail_search.h"

#include <pthread.h>

#include <algorithm>
#include <unordered_map>

#include "core/text_case.h"
#include "platform/ui/icons.h"
#include "ui/mail_format.h"

namespace mail::app {

namespace {

std::string joined_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) out.push_back(' ');
        out += label;
    }
    return out;
}

}  // namespace

std::vector<search::Entry> folder_entries() {
    std::vector<search::Entry> entries;
    entries.reserve(kFolderDisplayOrder.size());
    for (FolderRole role : kFolderDisplayOrder) {
        search::Entry e;
        e.action_address = "mail.folder:" + std::string(folder_identifier(role));
        e.action = "open";
        e.title = folder_display_name(role);
        e.subtitle = "Mail folder";
        e.section = "Mail folders";
        e.kind = "mail.folder";
        e.icon = ui::icon_name(panes::folder_icon(role));
        e.searchable_text = e.title;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<search::Entry> message_entry(const MailMessage& message) {
    if (message.folder == FolderRole::Trash) return std::nullopt;
    static const std::string message_icon = ui::icon_name(ui::IconName::Envelope);
    search::Entry e;
    e.action_address = "mail.message:" + message.id.to_string();
    e.action = "open";
    e.title = trim_white_space(message.subject).empty() ? "(no subject)" : message.subject;
    e.subtitle = message.from.shown();
    e.section = "Mail";
    e.kind = "mail.message";
    e.icon = message_icon;
    e.searchable_text.reserve(message.subject.size() + message.body.size() + 128);
    e.searchable_text += message.subject;
    e.searchable_text += '\n';
    e.searchable_text += message.from.shown();
    e.searchable_text += '\n';
    e.searchable_text += message.from.address;
    e.searchable_text += '\n';
    e.searchable_text += message.body;
    e.searchable_text += '\n';
    e.searchable_text += joined_labels(message.labels);
    return e;
}

std::vector<search::Entry> catalogue_entries(const Mailbox& mailbox) {
    std::vector<search::Entry> entries = folder_entries();
    entries.reserve(entries.size() + mailbox.size());
    for (const MailMessage* message : mailbox.ordered_messages())
        if (auto entry = message_entry(*message)) entries.push_back(std::move(*entry));
    return entries;
}

namespace {

// The indexer's copy of the message entries, in the order their ids arrived.
class EntryMirror {
public:
    // Whether the entries the catalogue holds may differ now.
    bool apply(CatalogueChanges& job) {
        bool changed = job.reset;
        if (job.reset) {
            slots_.clear();
            next_position_ = 0;
        }
        for (const Mailbox::Change& change : job.changes) {
            if (change.removed) {
                if (auto slot = slots_.find(change.id); slot != slots_.end()) {
                    changed |= slot->second.entry.has_value();
                    slots_.erase(slot);
                }
            } else if (auto [slot, added] = slots_.try_emplace(change.id); added) {
                slot->second.position = next_position_++;
            }
        }
        for (auto& [id, entry] : job.entries) {
            auto slot = slots_.find(id);
            if (slot == slots_.end()) continue;
            changed |= slot->second.entry.has_value() || entry.has_value();
            slot->second.entry = std::move(entry);
        }
        return changed;
    }

    std::vector<search::Entry> entries() const {
        std::vector<const Slot*> present;
        present.reserve(slots_.size());
        for (const auto& [id, slot] : slots_)
            if (slot.entry) present.push_back(&slot);
        std::sort(present.begin(), present.end(), [](const Slot* a, const Slot* b) { return a->position < b->position; });
        std::vector<search::Entry> out = folder_entries();
        out.reserve(out.size() + present.size());
        for (const Slot* slot : present) out.push_back(*slot->entry);
        return out;
    }

private:
    struct Slot {
        std::uint64_t position = 0;
        std::optional<search::Entry> entry;
    };
    std::unordered_map<StableId, Slot> slots_;
    std::uint64_t next_position_ = 0;
};

}  // namespace

MailCatalogue::MailCatalogue(search::SearchCatalogHandle catalog) : catalog_(std::move(catalog)) {
    auto jobs = make_channel<Job>();
    auto outcomes = make_channel<Outcome>();
    jobs_ = std::move(jobs.sender);
    outcomes_ = std::move(outcomes.receiver);
    indexer_ = std::thread([catalog = catalog_, jobs = std::move(jobs.receiver),
                            outcomes = std::move(outcomes.sender)]() mutable {
        pthread_setname_np(pthread_self(), "mail-search");
        EntryMirror mirror;
        bool behind = false;  // the last replace failed: the catalogue lags the mirror
        while (auto job = jobs.recv()) {
            // Moves between folders leave every entry as it was: nothing to index again.
            const bool changed = mirror.apply(*job);
            Status status = changed || behind ? catalog->replace(mirror.entries()) : Status{};
            behind = !status;
            outcomes.send(Outcome{job->revision, std::move(status)});
        }
    });
}

MailCatalogue::~MailCatalogue() {
    jobs_ = Sender<Job>();  // closes the channel: the indexer ends after the job in hand
    if (indexer_.joinable()) indexer_.join();
}

std::optional<std::string> MailCatalogue::take_in(Outcome outcome) {
    in_flight_.reset();
    if (!outcome.status) {
        error_ = outcome.status.error_text();
        return "Mail search could not replace its catalogue: " + *error_;
    }
    built_revision_ = outcome.revision;
    error_.reset();
    return std::nullopt;
}

std::optional<std::string> MailCatalogue::refresh(const Mailbox& mailbox) {
    std::optional<std::string> failure;
    if (auto outcome = outcomes_.try_recv()) failure = take_in(std::move(*outcome));
    if (in_flight_) return failure;  // one rebuild at a time; the next sync looks again
    if (built_revision_ == mailbox.revision() && !error_) return failure;
    // A rebuild that just failed is tried again on the next sync, not in this one.
    if (failure) return failure;
    const bool followed = handed_lineage_ == mailbox.lineage();
    if (followed && !error_ && built_revision_ && mailbox.structure_revision() <= handed_revision_) {
        // Only flags changed: no entry depends on them.
        built_revision_ = mailbox.revision();
        return std::nullopt;
    }
    in_flight_ = mailbox.revision();
    jobs_.send(changes_for(mailbox));
    return std::nullopt;
}

MailCatalogue::Job MailCatalogue::changes_for(const Mailbox& mailbox) {
    Job job;
    job.revision = mailbox.revision();
    const bool followed = handed_lineage_ == mailbox.lineage();
    if (!followed || !mailbox.changes_since(handed_revision_, job.changes)) {
        job.reset = true;
        job.changes.clear();
        job.changes.reserve(mailbox.size());
        job.entries.reserve(mailbox.size());
        for (const MailMessage* message : mailbox.ordered_messages()) {
            job.changes.push_back(Mailbox::Change{mailbox.revision(), message->id, false});
            job.entries.emplace_back(message->id, message_entry(*message));
        }
    } else {
        // A record that was only moved keeps its entry unless it went into or out of Trash, so
        // a bulk move between folders builds no entries.
        struct Seen {
            bool text_may_differ = false;
            FolderRole first_folder = FolderRole::Inbox;
        };
        std::unordered_map<StableId, Seen> seen;
        std::vector<StableId> order;
        for (const Mailbox::Change& change : job.changes) {
            auto [it, added] = seen.try_emplace(change.id);
            if (added) {
                order.push_back(change.id);
                if (change.moved_from) it->second.first_folder = *change.moved_from;
            }
            if (!change.moved_from) it->second.text_may_differ = true;
        }
        for (const StableId& id : order) {
            const MailMessage* message = mailbox.find(id);
            if (!message) continue;
            const Seen& was = seen[id];
            const bool trash_crossed = (was.first_folder == FolderRole::Trash) != (message->folder == FolderRole::Trash);
            if (was.text_may_differ || trash_crossed) job.entries.emplace_back(id, message_entry(*message));
        }
    }
    handed_lineage_ = mailbox.lineage();
    handed_revision_ = mailbox.revision();
    return job;
}

std::optional<std::string> MailCatalogue::wait_for_rebuild() {
    if (!in_flight_) return std::nullopt;
    auto outcome = outcomes_.recv();
    if (!outcome) return std::nullopt;
    return take_in(std::move(*outcome));
}

Result<search::SearchPage> MailCatalogue::query_page(std::string_view query, std::string_view cursor,
                                                     std::size_t page_size, std::size_t limit) const {
    std::string_view trimmed = trim_white_space(query);
    if (trimmed.empty()) return search::SearchPage{};
    return catalog_->query_page(trimmed, cursor, std::min(page_size, kQueryCap), std::min(limit, kQueryCap));
}

std::optional<SearchStatusResource> MailCatalogue::status_resource() const {
    if (!error_) return std::nullopt;
    return SearchStatusResource{"Search index unavailable: " + *error_};
}

}  // namespace mail::app
