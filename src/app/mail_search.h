#pragma once
// The mailbox as the platform's search sees it: the catalogue "Mail" with one entry per folder
// and one per message outside Trash, brought up to date only when the mailbox changed (or the
// last change failed). UI thread; the catalogue itself is shared with the platform's search.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mailbox.h"
#include "platform/base/channel.h"
#include "platform/search/search_catalog.h"

namespace mail::app {

// The entries of a mailbox: the 7 folders (Trash last), then every message outside Trash.
std::vector<search::Entry> catalogue_entries(const Mailbox& mailbox);
// The 7 folder entries alone, and the entry of one message (none for a message in Trash).
std::vector<search::Entry> folder_entries();
std::optional<search::Entry> message_entry(const MailMessage& message);

// What the search thread keeps of one message: its searchable text (subject, sender as shown,
// sender address, body and labels, one line each), from which its entry is made, and whether
// it is in Trash. Copying the text is all the UI thread does per message.
struct MessageText {
    StableId id;
    bool in_trash = false;
    std::string text;
    std::size_t subject_size = 0;
    std::size_t sender_size = 0;
};
MessageText message_text(const MailMessage& message);
// The entry of a message outside Trash, whatever the text says of its folder.
search::Entry message_entry(const MessageText& text);

// What the UI thread hands the search thread: changes to its copy of the messages.
struct CatalogueChanges {
    std::uint64_t revision = 0;  // the mailbox revision they bring the copy up to
    bool reset = false;          // forget every message first
    bool complete = true;        // false for all but the last part of a collection
    // Stored (arriving ids go to the end) and removed ids, in the order the mailbox saw them.
    std::vector<Mailbox::Change> changes;
    // The text now of each changed id whose text may differ.
    std::vector<MessageText> texts;
    // Whether each id that only moved is in Trash now, where that may differ.
    std::vector<std::pair<StableId, bool>> in_trash;
};

// The resource the action framework reads while the last rebuild failed.
struct SearchStatusResource {
    static constexpr const char* address = "mail.search-status";
    static constexpr const char* kind = "mail.search_status";
    std::string text;
};

// Indexing a large mailbox takes a while, so the index is kept on a thread of its own
// ("mail-search") with a copy of the messages' texts. The UI thread hands it only what changed
// since the last hand-over (the mailbox journals it): the text of a stored or edited message,
// and for one that only moved whether it went into or out of Trash, which the search thread
// answers by taking its entry out of the catalogue or putting it back. The thread changes only
// those entries in the catalogue. Everything is handed over only at the first refresh or when
// the catalogue lost track (another mailbox, a journal cut back). Texts go over in slices, one
// per refresh, so that the window keeps drawing however many messages arrived; the catalogue
// answers from the messages it has until the last slice is in. Read and star changes touch no
// entry and hand over nothing.
class MailCatalogue {
public:
    static constexpr std::size_t kQueryCap = 256;
    // Messages whose texts one refresh copies at most.
    static constexpr std::size_t kSliceMessages = 2048;

    explicit MailCatalogue(search::SearchCatalogHandle catalog = search::SearchCatalog::create("Mail"));
    ~MailCatalogue();
    MailCatalogue(const MailCatalogue&) = delete;
    MailCatalogue& operator=(const MailCatalogue&) = delete;

    // Takes in what the search thread finished, then hands over the next slice, or the changes
    // when the mailbox revision differs from the one built or while an error is stored.
    // Answers the status line text of a failed rebuild; the old content stays searchable
    // meanwhile. The mailbox must stay alive until the catalogue has taken in all of it
    // (`rebuilding()` false) or is refreshed with another. UI thread.
    std::optional<std::string> refresh(const Mailbox& mailbox);

    // Work has been handed over (or is still to be) whose outcome is not yet taken in.
    bool rebuilding() const { return in_flight_ > 0 || pending_.has_value(); }
    // Every message of the mailbox is in the catalogue (as of `built_revision`).
    bool complete() const { return built_revision_.has_value() && !pending_; }
    // Hands over what is left of a collection, blocks until the search thread has done
    // everything handed to it and takes in the outcome (tests, shutdown).
    std::optional<std::string> wait_for_rebuild();

    // Provider operations for the platform's search.
    Result<search::SearchPage> query_page(std::string_view query, std::string_view cursor, std::size_t page_size,
                                          std::size_t limit) const;
    search::SearchStats stats() const { return catalog_->stats(); }
    bool cursor_is_current(std::string_view cursor) const { return catalog_->cursor_is_current(cursor); }

    std::optional<SearchStatusResource> status_resource() const;
    const std::optional<std::string>& error() const { return error_; }
    std::optional<std::uint64_t> built_revision() const { return built_revision_; }
    const search::SearchCatalogHandle& catalog() const { return catalog_; }

private:
    using Job = CatalogueChanges;
    struct Outcome {
        std::uint64_t revision;
        bool complete;
        Status status;
    };
    // Messages whose texts are still to be handed over, a slice per refresh: everything at the
    // first refresh, or what a large change (a first sync, a bulk restore) brought.
    struct Pending {
        std::vector<StableId> ids;
        std::size_t next = 0;
        std::uint64_t revision = 0;  // the revision the hand-over brings the copy up to
        std::uint64_t records_revision = 0;
        bool in_order = false;  // the ids are the mailbox's order as it was then
        std::uint64_t lineage = 0;
        const Mailbox* mailbox = nullptr;
    };
    void hand_over(const Mailbox& mailbox);
    void add_texts(const Mailbox& mailbox, Job& job);
    void send_slice(const Mailbox& mailbox);
    void send(Job job);
    std::optional<std::string> take_in(Outcome outcome);

    search::SearchCatalogHandle catalog_;
    std::optional<std::uint64_t> built_revision_;
    std::optional<std::string> error_;
    std::size_t in_flight_ = 0;  // jobs handed over whose outcome is not taken in
    std::optional<Pending> pending_;
    // The mailbox whose changes up to `handed_revision_` the indexer has been given.
    std::optional<std::uint64_t> handed_lineage_;
    std::uint64_t handed_revision_ = 0;
    Sender<Job> jobs_;
    Receiver<Outcome> outcomes_;
    std::thread indexer_;
};

}  // namespace mail::app
