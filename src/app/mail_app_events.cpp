// Applying the engine's answers to the state; the engine link has let only answers to pending
// requests of the matching kind through.
#include <algorithm>

#include "accounts/account_storage.h"
#include "app/mail_app.h"
#include "core/text_case.h"
#include "platform/log/log.h"

namespace mail::app {

namespace {

bool names_credentials(const std::string& status) {
    const std::string lower = to_ascii_lower(status);
    for (std::string_view word : {"auth", "login", "password", "oauth", "credential"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// The event answers a pending request of its kind: the engine link let it through.
void MailApp::apply_engine_event(EngineEvent event) {
    needs_redraw_ = true;
    // A pending refresh invocation learns its end after the answer is applied.
    const RequestId answered = event_request_id(event);
    const bool synced = std::holds_alternative<event::FolderSynced>(event);
    const bool failed = std::holds_alternative<event::Failed>(event);
    const MailAccount* account = state_->current_account();
    const std::string account_id = account ? account->id : std::string();
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Connected>) {
                state_->status = "Connected " + e.account;
                report_sync(account_id, services::SyncState::Started);
            } else if constexpr (std::is_same_v<E, event::FoldersListed>) {
                log::event("mail::app", log::Level::Info, "mail: server folders listed",
                           {{"count", static_cast<std::uint64_t>(e.folders.size())}});
            } else if constexpr (std::is_same_v<E, event::FolderSynced>) {
                apply_folder_synced(std::move(e));
                report_sync(account_id, services::SyncState::Succeeded);
            } else if constexpr (std::is_same_v<E, event::Delivered>) {
                finish_send(e.id, e.bytes);
            } else if constexpr (std::is_same_v<E, event::SignedIn>) {
                state_->status = "Signed in as " + e.account_key;
                report_sync(account_id, services::SyncState::Succeeded);
            } else if constexpr (std::is_same_v<E, event::Failed>) {
                finish_send(e.id, std::nullopt);
                state_->status = e.stage + ": " + e.message;
                if (names_credentials(*state_->status))
                    report_sync(account_id, services::SyncState::NeedsAuthentication);
                else
                    report_sync(account_id, services::SyncState::Failed, *state_->status);
            }
            // Finished only ends its request, which the engine link has done.
        },
        event);
    if (operations_) operations_->request_answered(answered, synced, failed, state_->status);
}

void MailApp::apply_folder_synced(event::FolderSynced synced) {
    const std::size_t count = synced.messages.size();
    // Each message seeds the document where it holds no decision yet, then replaces the record
    // with the same id; nothing else is removed. The projection that follows applies the
    // document's decisions (a message marked unread here stays unread).
    // One durable change for the whole batch, not one per message.
    Status seeded = replica_ ? engine::seed_messages(*replica_, synced.messages) : Status{};
    for (MailMessage& message : synced.messages) state_->insert_message(std::move(message));
    if (synced.role == state_->folder && !state_->selected) state_->select_first();
    state_->status = count > 0 ? "Synced " + std::to_string(count) + " messages"
                               : std::string(folder_display_name(synced.role)) + " up to date";
    // The messages are shown all the same; they are seeded again at the next refresh.
    if (!seeded) report_replica_failure("the synced messages", seeded);
}

void MailApp::report_sync(const std::string& account_id, services::SyncState state, std::string_view error) {
    if (account_id.find_first_not_of(" \t\r\n") == std::string::npos) return;
    auto root = accounts::resolve_storage_root(storage_root_);
    if (!root) return;
    services::AccountSyncReporter reporter(account_id, *root);
    Status reported;
    switch (state) {
        case services::SyncState::Started: reported = reporter.started(); break;
        case services::SyncState::Succeeded: reported = reporter.succeeded(); break;
        case services::SyncState::Offline: reported = reporter.offline(); break;
        case services::SyncState::NeedsAuthentication: reported = reporter.needs_authentication(); break;
        case services::SyncState::Failed: reported = reporter.failed(error); break;
    }
    if (!reported)
        log::event("mail::app", log::Level::Warn, "mail: could not persist sync status",
                   {{"error", reported.error_text()}, {"account", account_id}});
}

}  // namespace mail::app
