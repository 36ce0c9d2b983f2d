/*
 * Builds search entries for mail folders and messages, and keeps the platform catalogue "Mail" in
 * step with a mailbox from a background thread. On the UI thread, refresh first takes in finished
 * outcomes. It then either sends the next slice of message texts or, through hand_over, turns the
 * mailbox journal into a CatalogueChanges job whose first slice add_texts fills. The indexer
 * thread feeds each job to a MessageMirror, which answers either incremental catalogue edits or,
 * after a reset or a failure, the full ranked entry list. in_flight_ counts jobs whose outcome
 * take_in has not yet read, and pending_ holds the texts still to send.
 */
#include "app/mail_search.h"

#include <pthread.h>

#include <algorithm>
#include <unordered_map>

#include "core/text_case.h"
#include "platform/ui/icons.h"
#include "ui/mail_format.h"

namespace mail::app {

namespace {

// Joins the labels with single spaces; an empty list gives an empty string, which leaves the last
// line of a message text blank.
std::string joined_labels(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) out.push_back(' ');
        out += label;
    }
    return out;
}

}  // namespace

// Makes one entry per folder in kFolderDisplayOrder. Only the title is searchable, and the action
// address is "mail.folder:" plus the folder's identifier.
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

// Lays out subject, shown sender, address, body and labels, with a newline after each but the
// last. subject_size and sender_size let message_entry cut the title and subtitle back out without
// the MailMessage.
MessageText message_text(const MailMessage& message) {
    MessageText t;
    t.id = message.id;
    t.in_trash = message.folder == FolderRole::Trash;
    const std::string& sender = message.from.shown();
    std::size_t labels = 0;
    // Counts each label plus one separator, so the reserve below covers the joined labels and the
    // four newlines in one allocation.
    for (const auto& label : message.labels) labels += label.size() + 1;
    t.text.reserve(message.subject.size() + sender.size() + message.from.address.size() + message.body.size() +
                   labels + 4);
    t.text += message.subject;
    t.text += '\n';
    t.text += sender;
    t.text += '\n';
    t.text += message.from.address;
    t.text += '\n';
    t.text += message.body;
    t.text += '\n';
    t.text += joined_labels(message.labels);
    t.subject_size = message.subject.size();
    t.sender_size = sender.size();
    return t;
}

namespace {

// Entries are added under this address and later removed by it, and MessageMirror builds removals
// with this same function, so the two always agree.
std::string message_address(const StableId& id) { return "mail.message:" + id.to_string(); }

}  // namespace

search::Entry message_entry(const MessageText& text) {
    // Resolved once on first use and then shared by every message entry.
    static const std::string message_icon = ui::icon_name(ui::IconName::Envelope);
    const std::string_view all(text.text);
    const std::string_view subject = all.substr(0, text.subject_size);
    search::Entry e;
    e.action_address = message_address(text.id);
    e.action = "open";
    // A subject of only white space shows as "(no subject)", while the raw subject still stays in
    // the searchable text.
    e.title = trim_white_space(subject).empty() ? "(no subject)" : std::string(subject);
    // The sender starts one past the subject's newline. For subject "Hi" (size 2) and sender
    // "Ann", this takes 3 characters from offset 3, giving "Ann".
    e.subtitle = std::string(all.substr(text.subject_size + 1, text.sender_size));
    e.section = "Mail";
    e.kind = "mail.message";
    e.icon = message_icon;
    e.searchable_text = text.text;
    return e;
}

// Trash messages get no entry. Others go through message_text, so both overloads build the entry
// the same way.
std::optional<search::Entry> message_entry(const MailMessage& message) {
    if (message.folder == FolderRole::Trash) return std::nullopt;
    return message_entry(message_text(message));
}

// Folders come first, then messages outside Trash in the order ordered_messages gives.
std::vector<search::Entry> catalogue_entries(const Mailbox& mailbox) {
    std::vector<search::Entry> entries = folder_entries();
    entries.reserve(entries.size() + mailbox.size());
    for (const MailMessage* message : mailbox.ordered_messages())
        if (auto entry = message_entry(*message)) entries.push_back(std::move(*entry));
    return entries;
}

namespace {

// The search thread's copy of the messages, in the order their ids arrived, and which of them
// the catalogue holds.
class MessageMirror {
public:
    // Catalogue edits for one incremental job: addresses to take out and ranked entries to put in.
    // They stay empty when the catalogue is replaced whole.
    struct Edits {
        std::vector<std::string> removed;
        std::vector<search::RankedEntry> added;
        bool empty() const { return removed.empty() && added.empty(); }
    };

    // Forgets every slot and restarts positions at zero, so the ids of a reset job get positions
    // 0, 1, 2… in arrival order.
    void clear() {
        slots_.clear();
        next_position_ = 0;
    }

    // Takes in the changes; answers what the catalogue must change to match, unless the
    // catalogue is to be replaced whole anyway.
    Edits apply(CatalogueChanges& job, bool whole) {
        Edits edits;
        std::vector<StableId> touched;
        // Ids come first. A removal drops the slot, and also its entry unless the catalogue is
        // replaced whole. A stored id that is already known keeps its position; a new one gets the
        // next.
        for (const Mailbox::Change& change : job.changes) {
            if (change.removed) {
                if (auto slot = slots_.find(change.id); slot != slots_.end()) {
                    if (slot->second.indexed && !whole) edits.removed.push_back(message_address(change.id));
                    slots_.erase(slot);
                }
            } else if (auto [slot, added] = slots_.try_emplace(change.id); added) {
                slot->second.position = next_position_++;
            }
        }
        // Lists a slot once however many texts or Trash flags name it. The flag is cleared in the
        // last loop, so the next job can touch the slot again.
        auto touch = [&](Slot& slot, const StableId& id) {
            if (slot.touched) return;
            slot.touched = true;
            touched.push_back(id);
        };
        for (MessageText& text : job.texts) {
            auto slot = slots_.find(text.id);
            // A text for an id with no slot is dropped, for example one removed earlier in the
            // same job.
            if (slot == slots_.end()) continue;
            slot->second.text = std::move(text);
            touch(slot->second, slot->first);
        }
        for (const auto& [id, in_trash] : job.in_trash) {
            auto slot = slots_.find(id);
            // A Trash flag is applied only to a message whose text has arrived, and only when the
            // flag changes.
            if (slot == slots_.end() || !slot->second.text || slot->second.text->in_trash == in_trash) continue;
            slot->second.text->in_trash = in_trash;
            touch(slot->second, slot->first);
        }
        // Each touched id is handled once. Outside Trash, its entry is added with its rank; in
        // Trash, it is removed if the catalogue holds it. With whole set, only the touched flags
        // are reset, since entries() rebuilds everything.
        for (const StableId& id : touched) {
            Slot& slot = slots_.find(id)->second;
            slot.touched = false;
            if (whole) continue;
            if (slot.text && !slot.text->in_trash) {
                edits.added.push_back({message_entry(*slot.text), rank(slot)});
                slot.indexed = true;
            } else if (slot.indexed) {
                edits.removed.push_back(message_address(id));
                slot.indexed = false;
            }
        }
        return edits;
    }

    // Every entry the catalogue should hold, folders first.
    std::vector<search::RankedEntry> entries() {
        std::vector<search::RankedEntry> out;
        std::uint64_t folder_rank = 0;
        for (search::Entry& folder : folder_entries()) out.push_back({std::move(folder), folder_rank++});
        std::vector<std::pair<std::uint64_t, Slot*>> present;
        present.reserve(slots_.size());
        // Sets indexed to what the replacing catalogue will hold, so later incremental jobs know
        // which entries to remove.
        for (auto& [id, slot] : slots_) {
            slot.indexed = slot.text && !slot.text->in_trash;
            if (slot.indexed) present.emplace_back(slot.position, &slot);
        }
        // Sorting by position restores arrival order, which the unordered map loses. Positions are
        // unique, so the pointer never decides the order.
        std::sort(present.begin(), present.end());
        out.reserve(out.size() + present.size());
        for (const auto& [position, slot] : present) out.push_back({message_entry(*slot->text), rank(*slot)});
        return out;
    }

private:
    // position is fixed when the id first arrives. text stays empty until its slice comes in, and
    // until then the slot has no entry.
    struct Slot {
        std::uint64_t position = 0;
        std::optional<MessageText> text;
        bool indexed = false;  // the catalogue holds its entry
        bool touched = false;
    };
    // Messages rank after every folder: with N folders, folders take 0 to N−1 and the message at
    // position 0 gets N.
    static std::uint64_t rank(const Slot& slot) { return kFolderDisplayOrder.size() + slot.position; }

    std::unordered_map<StableId, Slot> slots_;
    std::uint64_t next_position_ = 0;
};

}  // namespace

// Starts the indexer at once. The UI side keeps the job sender and the outcome receiver; the
// thread keeps the other ends and its own handle to the catalogue.
MailCatalogue::MailCatalogue(search::SearchCatalogHandle catalog) : catalog_(std::move(catalog)) {
    auto jobs = make_channel<Job>();
    auto outcomes = make_channel<Outcome>();
    jobs_ = std::move(jobs.sender);
    outcomes_ = std::move(outcomes.receiver);
    indexer_ = std::thread([catalog = catalog_, jobs = std::move(jobs.receiver),
                            outcomes = std::move(outcomes.sender)]() mutable {
        pthread_setname_np(pthread_self(), "mail-search");
        MessageMirror mirror;
        bool behind = false;  // the last change failed: the catalogue lags the mirror
        // Runs until the job channel closes. Each job yields exactly one outcome, which the
        // in_flight_ count relies on.
        while (auto job = jobs.recv()) {
            if (job->reset) mirror.clear();
            // A reset rebuilds from scratch. After a failed update, the catalogue is replaced
            // whole from the mirror rather than patched, since it may lag the mirror.
            const bool whole = job->reset || behind;
            MessageMirror::Edits edits = mirror.apply(*job, whole);
            Status status;
            if (whole) status = catalog->replace_ranked(mirror.entries());
            // Moves between folders outside Trash change no entry: nothing to index.
            else if (!edits.empty()) status = catalog->update(std::move(edits.removed), std::move(edits.added));
            behind = !status;
            outcomes.send(Outcome{job->revision, job->complete, std::move(status)});
        }
    });
}

MailCatalogue::~MailCatalogue() {
    jobs_ = Sender<Job>();  // closes the channel: the indexer ends after the job in hand
    if (indexer_.joinable()) indexer_.join();
}

// Every outcome lowers in_flight_. A failure stores the error until a later success and returns
// the status line text; only a successful last slice advances built_revision_.
std::optional<std::string> MailCatalogue::take_in(Outcome outcome) {
    if (in_flight_ > 0) --in_flight_;
    if (!outcome.status) {
        error_ = outcome.status.error_text();
        return "Mail search could not replace its catalogue: " + *error_;
    }
    error_.reset();
    if (outcome.complete) built_revision_ = outcome.revision;
    return std::nullopt;
}

void MailCatalogue::send(Job job) {
    // Counted before sending, so rebuilding() stays true until take_in reads the job's outcome.
    ++in_flight_;
    jobs_.send(std::move(job));
}

std::optional<std::string> MailCatalogue::refresh(const Mailbox& mailbox) {
    std::optional<std::string> failure;
    // Takes in finished outcomes without blocking, keeping the last failure message.
    while (in_flight_ > 0) {
        auto outcome = outcomes_.try_recv();
        if (!outcome) break;
        if (auto failed = take_in(std::move(*outcome))) failure = std::move(failed);
    }
    // While slices remain for the same lineage, only the next slice may go. The stored pointer
    // follows the mailbox object passed now.
    if (pending_) {
        if (pending_->lineage == mailbox.lineage()) {
            // One slice of texts per refresh, at most two waiting at the search thread.
            pending_->mailbox = &mailbox;
            if (in_flight_ < 2) send_slice(mailbox);
            return failure;
        }
        pending_.reset();  // another mailbox now: everything again, once the thread is done
    }
    if (in_flight_ > 0) return failure;  // one change at a time; the next sync looks again
    // An empty built_revision_ never equals a revision, so a first refresh always goes on.
    if (built_revision_ == mailbox.revision() && !error_) return failure;
    // A change that just failed is tried again on the next sync, not in this one.
    if (failure) return failure;
    const bool followed = handed_lineage_ == mailbox.lineage();
    // Only flags changed. For example, handed at revision 10 and now at revision 12 with structure
    // revision still 10, since 10 ≤ 10.
    if (followed && !error_ && built_revision_ && mailbox.structure_revision() <= handed_revision_) {
        // Only flags changed: no entry depends on them.
        built_revision_ = mailbox.revision();
        return std::nullopt;
    }
    hand_over(mailbox);
    return std::nullopt;
}

// Turns the journal since the last hand-over into one job, or sends every id when the lineage
// changed or changes_since cannot answer. Ids needing texts become pending_, and the first slice
// rides in this same job.
void MailCatalogue::hand_over(const Mailbox& mailbox) {
    Job job;
    job.revision = mailbox.revision();
    const bool followed = handed_lineage_ == mailbox.lineage();
    std::vector<StableId> texts;
    bool in_order = false;
    if (!followed || !mailbox.changes_since(handed_revision_, job.changes)) {
        // Everything: every id now, in order; their texts follow slice by slice.
        job.reset = true;
        job.changes.clear();
        job.changes.reserve(mailbox.size());
        // Each id goes in as a stored change, so the mirror assigns positions in the mailbox's
        // order.
        for (const StableId& id : mailbox.order()) job.changes.push_back(Mailbox::Change{job.revision, id, false});
        texts = mailbox.order();
        in_order = true;
    } else {
        // A record that was only moved keeps its entry unless it went into or out of Trash, so
        // a bulk move between folders hands over nothing but ids, and a move across Trash a flag.
        // The journal says where each record is now: a bulk move looks none of them up.
        struct Seen {
            StableId id;
            bool text_may_differ = false;
            bool was_in_trash = false;
            bool in_trash = false;
            bool gone = false;
        };
        std::vector<Seen> seen;
        std::unordered_map<StableId, std::uint32_t> position;
        position.reserve(job.changes.size());
        // Folds all changes of one id into one Seen. was_in_trash comes from its first change, and
        // a change that is neither a removal nor a move marks the text as stale. A move
        // Inbox→Trash then Trash→Archive ends with both flags false, so only the ids go over.
        for (const Mailbox::Change& change : job.changes) {
            auto [it, added] = position.try_emplace(change.id, static_cast<std::uint32_t>(seen.size()));
            if (added) {
                seen.push_back(Seen{change.id});
                seen.back().was_in_trash = change.moved_from == FolderRole::Trash;
            }
            Seen& s = seen[it->second];
            // Set on every change, so a store after a removal clears it again and the last change
            // decides.
            s.gone = change.removed;
            if (change.removed) continue;
            if (change.moved_to) s.in_trash = *change.moved_to == FolderRole::Trash;
            else s.text_may_differ = true;
        }
        for (const Seen& s : seen) {
            if (s.gone) continue;
            if (s.text_may_differ) texts.push_back(s.id);
            else if (s.was_in_trash != s.in_trash) job.in_trash.emplace_back(s.id, s.in_trash);
        }
    }
    // Recorded before the texts are sent, so the next journal read starts here even while slices
    // are still out.
    handed_lineage_ = mailbox.lineage();
    handed_revision_ = mailbox.revision();
    // What changes while the texts go over in slices follows from the journal afterwards.
    pending_ = Pending{std::move(texts), 0, job.revision, mailbox.records_revision(), in_order, mailbox.lineage(),
                       &mailbox};
    add_texts(mailbox, job);
    send(std::move(job));
}

void MailCatalogue::add_texts(const Mailbox& mailbox, Job& job) {
    Pending& p = *pending_;
    job.revision = p.revision;
    const std::size_t end = std::min(p.ids.size(), p.next + kSliceMessages);
    job.texts.reserve(end - p.next);
    // While no record came or went, every id is still where it was and needs no lookup.
    const bool by_position = p.in_order && mailbox.records_revision() == p.records_revision;
    for (; p.next < end; ++p.next) {
        // Gone since: the journal says so later.
        const MailMessage* message = by_position ? mailbox.ordered_messages()[p.next] : mailbox.find(p.ids[p.next]);
        if (message) job.texts.push_back(message_text(*message));
    }
    // Once no ids are left, or there were none, the job is the last part, and only its outcome
    // advances built_revision_. For example, 5000 ids go as 2048, 2048 and 904, with the third
    // complete.
    job.complete = p.next == p.ids.size();
    if (job.complete) pending_.reset();
}

void MailCatalogue::send_slice(const Mailbox& mailbox) {
    Job job;
    add_texts(mailbox, job);
    send(std::move(job));
}

// If the mailbox still matches the pending lineage, sends every remaining slice at once; otherwise
// drops them. Then blocks on outcomes until none is in flight or the channel ends.
std::optional<std::string> MailCatalogue::wait_for_rebuild() {
    if (pending_) {
        if (pending_->mailbox && pending_->mailbox->lineage() == pending_->lineage)
            while (pending_) send_slice(*pending_->mailbox);
        else
            pending_.reset();
    }
    std::optional<std::string> failure;
    while (in_flight_ > 0) {
        auto outcome = outcomes_.recv();
        if (!outcome) break;
        if (auto failed = take_in(std::move(*outcome))) failure = std::move(failed);
    }
    return failure;
}

Result<search::SearchPage> MailCatalogue::query_page(std::string_view query, std::string_view cursor,
                                                     std::size_t page_size, std::size_t limit) const {
    std::string_view trimmed = trim_white_space(query);
    // A blank query answers an empty page without reaching the catalogue.
    if (trimmed.empty()) return search::SearchPage{};
    // Page size and limit are each capped at kQueryCap, so a request for 1000 asks for 256.
    return catalog_->query_page(trimmed, cursor, std::min(page_size, kQueryCap), std::min(limit, kQueryCap));
}

std::optional<SearchStatusResource> MailCatalogue::status_resource() const {
    // An entry exists only while an error is stored, and take_in clears the error on the next
    // success.
    if (!error_) return std::nullopt;
    return SearchStatusResource{"Search index unavailable: " + *error_};
}

}  // namespace mail::app
