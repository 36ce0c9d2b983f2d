/*
 * The root mail widget builds the navigation shell with its three panes and the overlay layers,
 * then routes each frame, event and action through them. Each sync drains the engine's events,
 * polls the setup sheet, expires the status text, seeds and projects the replica document, does
 * the one-time start-up work, refreshes periodically and saves the selected account. Events and
 * actions go to the overlay layers first, then to the shell, and for key presses last to the
 * shortcuts; the commands this queues are then carried out. The panes share one MailState with
 * this widget. Redraw requests gather in needs_redraw_ and state_->changed until redraw_taken
 * clears them. Local changes reach the replica only after attach_replica has installed the state's
 * record_change hook.
 */
#include "app/mail_app.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <type_traits>

#include "accounts/account_storage.h"
#include "app/access_tree.h"
#include "app/mail_actions.h"
#include "app/preferences.h"
#include "app/semantic_actions.h"
#include "core/text_case.h"
#include "engine/mail_reducer.h"
#include "engine/oauth_refresh.h"
#include "platform/log/log.h"
#include "platform/ui/painter.h"
#include "ui/pane.h"

namespace mail::app {

namespace {

// The list and reader panes form the shell's main pair and the sidebar is added to them; all three
// read and write the same MailState, so a change made through one pane is seen by the others.
ui::NavShell make_shell(const std::shared_ptr<MailState>& state, const ui::Theme& theme) {
    using panes::Pane;
    using panes::PaneRole;
    auto shell = ui::NavShell::create(std::make_unique<Pane>(state, PaneRole::List, theme),
                                      std::make_unique<Pane>(state, PaneRole::Reader, theme))
                     .with_sidebar(std::make_unique<Pane>(state, PaneRole::Sidebar, theme));
    shell.set_collapse_width(860);
    shell.set_sidebar_width(260);
    shell.set_list_width(340);
    return shell;
}

// A snapshot of the shell's compact, detail and sidebar flags and the drawer button rectangle;
// apply_layout takes it after any snaps, so the panes lay out from the shell's final state.
ShellLayout ui_layout_flags(const ui::NavShell& shell) {
    return ShellLayout{shell.is_compact(), shell.detail_open(), shell.sidebar_open(), shell.drawer_button_rect()};
}

}  // namespace

// std::time returns -1 on failure, and that or any earlier instant reads as minute 0; for example,
// 3600 seconds gives minute 60.
std::int64_t current_minute() {
    std::time_t seconds = std::time(nullptr);
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds) / 60;
}

// shell_ is built from state_ and theme_, which the class declares before it and which are
// therefore already initialized; operations_ is declared last and receives this object as its
// OperationHost.
MailApp::MailApp(std::shared_ptr<MailState> state, std::optional<engine::EngineHandle> engine, StorageRoot storage_root)
    : state_(std::move(state)),
      theme_(ui::Theme::dark()),
      shell_(make_shell(state_, theme_)),
      engine_(std::move(engine)),
      storage_root_(std::move(storage_root)),
      minute_clock_(current_minute),
      operations_(std::make_unique<actions::MailOperations>(static_cast<actions::OperationHost&>(*this))) {
    // A catalogue built from the mailbox that fails puts its failure text on the status line
    // instead of stopping construction.
    if (auto failure = catalogue_.refresh(state_->mailbox)) state_->status = *failure;
    // current_account() is null when there are no accounts; setup_account_ and saved_account_ then
    // stay empty.
    if (const MailAccount* account = state_->current_account()) {
        setup_account_ = *account;
        // The selection the account list was loaded with is already stored; starting writes nothing.
        saved_account_ = account->id;
    }
    // Both values start equal, so save_preferences_if_changed writes nothing until the user
    // changes the format.
    compose_plain_text_ = load_plain_text_preference(storage_root_);
    saved_plain_text_ = compose_plain_text_;
    // Launch scenes have no engine and stay off the network: their sheet cannot verify.
    setup_ = &layers_.place(LayerId::SetupSheet,
                            std::make_unique<SetupSheetLayer>(*state_, engine_.has_engine() ? accounts::thread_verification()
                                                                                    : accounts::StartVerification{}));
    // The welcome layer is given the setup sheet, so the sheet must be placed before it.
    welcome_ = &layers_.place(LayerId::Welcome, std::make_unique<WelcomeLayer>(*state_, *setup_));
    status_line_ = &layers_.place(LayerId::StatusLine, std::make_unique<StatusLineLayer>(*state_));
    context_menu_ = &layers_.place(LayerId::ContextMenu, std::make_unique<ContextMenuLayer>(*state_));
    // Commands the purge dialog queues when it is confirmed are run at once through this callback.
    purge_ = &layers_.place(LayerId::PurgeConfirmation,
                            std::make_unique<PurgeDialogLayer>(*state_, [this] { carry_out_commands(); }));
    shortcuts_ = &layers_.place(LayerId::ShortcutReference, std::make_unique<ShortcutReferenceLayer>());
    composer_ = &layers_.place(LayerId::Composer, std::make_unique<ComposerLayer>(compose_plain_text_));
}

// The lambda installed by attach_replica captures this, so a change recorded after destruction
// would otherwise call into a destroyed widget.
MailApp::~MailApp() {
    // The state may outlive this widget; its recorder points here.
    state_->record_change = nullptr;
}

// An unavailable file only adds the lasting notice; a link that still has both a document and an
// action host is attached normally.
void MailApp::attach_replica(const ui::ReplicaLink& link) {
    replica_ = link.document;
    actions_ = link.actions;
    if (link.unavailable) {
        status_line_->add_notice("Changes are not being saved", "Changes made now will be lost when Mail closes: " +
                                                                    *link.unavailable + ". The file is left as it is.");
        needs_redraw_ = true;
    }
    // Without a document or an action host no hook is installed, and the state's pending_actions
    // stay queued.
    if (!replica_ || !actions_) return;
    // Every later change goes through the hook as it is made; the changes queued so far are
    // recorded just below.
    state_->record_change = [this](const MailAction& action) { return record_change(action); };
    // std::exchange empties the queue before the loop, so a change that fails is not retried; each
    // failure overwrites the status, so only the last failure's text remains.
    for (const MailAction& action : std::exchange(state_->pending_actions, {}))
        if (Status recorded = record_change(action); !recorded)
            state_->status = "Couldn\u2019t save that change: " + recorded.error_text();
}

// The problems are only stored here; start_up_once shows them on the status line at the first
// sync.
void MailApp::show_account_problems(std::optional<std::string> list_error, std::vector<std::string> problems,
                                    std::optional<std::string> vault_error) {
    account_problems_ = std::move(problems);
    if (vault_error)
        status_line_->add_notice("Passwords couldn\u2019t be read",
                                 "Passwords couldn\u2019t be read: " + *vault_error +
                                     ". Mail doesn\u2019t sign in without them and leaves the file as it is: repair "
                                     "it, then start Mail again.");
    account_list_error_ = std::move(list_error);
    if (account_list_error_) welcome_->show_unreadable_accounts(*account_list_error_);
    needs_redraw_ = true;
}

// --- sync ---------------------------------------------------------------------------------

void MailApp::sync(const ui::FrameContext& frame) {
    // Cleared on every sync, so next_wake_up sets a new 16 ms deadline counted from after this
    // sync.
    poll_deadline_.reset();
    // A one-shot request, consumed the first time sync sees it.
    if (reopen_setup_) {
        reopen_setup_ = false;
        set_setup_open(true);
    }
    // state_->changed is set only when the batch held at least one event.
    if (EngineLink::Batch batch = engine_.receive(); batch.received > 0) {
        for (EngineEvent& event : batch.accepted) apply_engine_event(std::move(event));
        state_->changed = true;
    }
    // The setup sheet's check and discovery, without waiting.
    if (setup_->waiting()) {
        setup_->poll();
        if (!setup_->waiting()) needs_redraw_ = true;
        // take_verified hands the verified settings over once, so finish_setup runs a single time
        // for each check.
        if (auto verified = setup_->take_verified()) finish_setup(std::move(*verified));
    }
    expire_status(frame.now);
    // Projection runs after the engine batch has been applied, so messages that arrived in this
    // frame are projected in the same frame.
    sync_replica();
    // Start-up runs after the replica's first load, so the stored draft is restored before the
    // first connect is sent.
    start_up_once();
    refresh_periodically();
    save_active_account(frame.now);
    if (auto failure = catalogue_.refresh(state_->mailbox)) {
        state_->status = *failure;
        needs_redraw_ = true;
    }
    poll_attachment_picker();
    poll_save_picker();
    shell_.sync(frame);
}

// Local decisions live in the replica document: messages seed it only where it holds nothing,
// the application's own changes are recorded in it as they are made, and it is projected back
// onto the mailbox.
void MailApp::sync_replica() {
    // Does nothing until attach_replica has supplied a document.
    if (!replica_) return;
    if (!replica_loaded_) {
        // The stored draft is restored first, so that any Drafts message it adds to the mailbox is
        // included in the seed copy below.
        restore_stored_draft();
        // The mailbox hands out pointers, but seeding takes message values, so every message is
        // copied in order.
        std::vector<MailMessage> all;
        all.reserve(state_->mailbox.size());
        for (const MailMessage* message : state_->mailbox.ordered_messages()) all.push_back(*message);
        // A failed seed is reported once; replica_loaded_ is still set, so seeding is not retried
        // on every frame.
        if (Status seeded = engine::seed_messages(*replica_, all); !seeded)
            report_replica_failure("the mailbox", seeded);
        replica_loaded_ = true;
    }
    // project returns true only when it changed the mailbox, and only then is a redraw asked for.
    if (projection_.project(*replica_, state_->mailbox)) state_->changed = true;
}

Status MailApp::record_change(const MailAction& action) {
    // One change of the document however many messages the action names, so a batch reaches
    // the disk whole or not at all, in one write. A message changed before it was ever seeded
    // must count as present first; seeding writes only what the document lacks.
    const std::uint64_t before = replica_->generation();
    Status recorded = replica_->change([&](persist::Transaction& tx) -> Status {
        // An id that does not parse as a Uuid, or names no message in the mailbox, resolves to
        // null for the reducer.
        return engine::apply_local_action(tx, action, [&](std::string_view id) -> const MailMessage* {
            const auto parsed = Uuid::parse(id);
            return parsed ? state_->mailbox.find(*parsed) : nullptr;
        });
    });
    // The state makes the same change to the mailbox right after; reading it back is wasted.
    if (recorded) projection_.take_own_change(*replica_, before);
    // Only the log entry is written here; the caller chooses what the user sees, as attach_replica
    // does with the status line.
    if (!recorded)
        log::event("mail::app", log::Level::Error, "mail: could not record a local change",
                   {{"error", recorded.error_text()}, {"action", mail_action_name(action)}});
    return recorded;
}

// For example, what = "the mailbox" shows "Couldn't save the mailbox: <error>", and the flags make
// sure it is drawn.
void MailApp::report_replica_failure(std::string_view what, const Status& failure) {
    log::event("mail::app", log::Level::Error, "mail: could not write the replica document",
               {{"error", failure.error_text()}, {"what", what}});
    state_->status = "Couldn\u2019t save " + std::string(what) + ": " + failure.error_text();
    state_->changed = true;
    needs_redraw_ = true;
}

// The lifetime is counted from the first sync that sees a new text, not from when it was set.
// Setting the same text again does not restart the timer, and clearing the text drops the
// deadline.
void MailApp::expire_status(ui::Instant now) {
    if (state_->status != status_seen_) {
        status_seen_ = state_->status;
        status_deadline_ = state_->status ? std::optional(now + kStatusLifetime) : std::nullopt;
    }
    // status_seen_ is cleared as well, so the same text set again later counts as new and gets a
    // full lifetime.
    if (status_deadline_ && now >= *status_deadline_) {
        state_->status.reset();
        status_seen_.reset();
        status_deadline_.reset();
        state_->changed = true;
    }
}

// started_up_ is set before any check, so this work runs at the first sync only, even when nothing
// could be sent.
void MailApp::start_up_once() {
    if (started_up_) return;
    started_up_ = true;
    // Connects to the mailbox's account and asks for its Inbox once; connect_sent_ stops a second
    // connect when finish_setup has already sent one.
    if (!state_->accounts.empty() && engine_.has_engine() && !connect_sent_ && can_sign_in()) {
        send_request(Connect(state_->mailbox.account));
        send_request(RefreshFolder(state_->mailbox.account, FolderRole::Inbox));
        state_->status = "Syncing\u2026";
        connect_sent_ = true;
    }
    // Account problems replace "Syncing…". For example, three problems show the first followed by
    // " (and 2 more)".
    if (!account_problems_.empty()) {
        std::string text = account_problems_.front();
        if (account_problems_.size() > 1) text += " (and " + std::to_string(account_problems_.size() - 1) + " more)";
        state_->status = std::move(text);
    }
}

// Only an index inside the current list counts as an edit; a stale index is treated as adding a
// new account.
void MailApp::finish_setup(StoredConfig config) {
    const std::optional<std::size_t> editing = setup_->form().editing();
    const bool edit = editing && *editing < state_->accounts.size();
    MailAccount account;
    if (edit) account = state_->accounts[*editing];  // id, collapsed flag and avatar seed kept
    account.config = std::move(config);
    // A non-empty email becomes the id. An edit with an empty email keeps its old id, and an add
    // with no email derives one with account_id_for.
    if (!account.config.email.empty()) account.id = account.config.email;
    else if (!edit) account.id = account_id_for(account.config);
    // A password given now is the one to keep; without one an entry that could not be read
    // stays in the vault as it is.
    if (!account.config.password.empty()) account.secret_unread = false;

    // The list changes only once it is stored.
    std::vector<MailAccount> list = state_->accounts;
    // An id that is already listed is overwritten instead of being added twice, so adding an
    // existing address updates that entry.
    auto same = std::find_if(list.begin(), list.end(), [&](const MailAccount& a) { return a.id == account.id; });
    if (same != list.end()) *same = account;
    else same = list.insert(list.end(), account);
    // The saved or updated account becomes the active one.
    const auto active = static_cast<std::size_t>(same - list.begin());
    // On failure the sheet shows the error and stays open, and state_->accounts is left as it was.
    if (Status saved = accounts::persist_accounts(list, active, storage_root_); !saved) {
        setup_->fail_finish("Couldn’t save account: " + saved.error_text());
        return;
    }
    // A first account or a different address starts an empty mailbox on the Inbox; the same
    // address keeps its messages and only takes the new settings.
    const bool other_mailbox = state_->accounts.empty() || state_->mailbox.account.email != account.config.email;
    state_->accounts = std::move(list);
    state_->selected_account = active;
    saved_account_ = account.id;
    if (other_mailbox) {
        state_->mailbox = Mailbox(account.config);
        state_->selected.reset();
        state_->select_folder(FolderRole::Inbox);
    } else {
        state_->mailbox.account = account.config;
    }
    state_->status = "Account saved";
    state_->changed = true;
    setup_->close();
    needs_redraw_ = true;
    // can_sign_in reads the current account, which is already the saved one because
    // selected_account was set above.
    if (engine_.has_engine() && can_sign_in()) {
        send_request(Connect(account.config));
        send_request(RefreshFolder(account.config, FolderRole::Inbox));
        connect_sent_ = true;
    }
}

void MailApp::remove_setup_account() {
    const std::optional<std::size_t> editing = setup_->form().editing();
    // Acts only while the sheet is shown and editing an account that is still inside the list.
    if (!setup_->shown() || !editing || *editing >= state_->accounts.size()) return;
    const std::string id = state_->accounts[*editing].id;
    std::vector<MailAccount> list = state_->accounts;
    // Every entry with that id is removed.
    std::erase_if(list, [&](const MailAccount& a) { return a.id == id; });
    // The selection is clamped to the shortened list; for example, selection 2 in a list now two
    // long becomes 1, and an empty list gives 0.
    const std::size_t active = list.empty() ? 0 : std::min(state_->selected_account, list.size() - 1);
    // On failure the account stays listed, the sheet shows the error and nothing else changes.
    if (Status saved = accounts::persist_accounts(list, active, storage_root_, {id}); !saved) {
        setup_->fail_finish("Couldn’t remove account: " + saved.error_text());
        return;
    }
    state_->accounts = std::move(list);
    state_->selected_account = active;
    const MailAccount* now_active = state_->current_account();
    // Recording the new selection as saved keeps save_active_account from writing it again.
    saved_account_ = now_active ? std::optional(now_active->id) : std::nullopt;
    // The mail shown belonged to some account of the old list: start over with the active one.
    state_->mailbox = Mailbox(now_active ? now_active->config : StoredConfig{});
    state_->selected.reset();
    state_->select_folder(FolderRole::Inbox);
    state_->status = "Account removed";
    state_->changed = true;
    setup_->close();
    needs_redraw_ = true;
    // The emptied view fills again from the server of the account now active.
    if (now_active && engine_.has_engine() && can_sign_in()) {
        send_request(Connect(now_active->config));
        send_request(RefreshFolder(now_active->config, FolderRole::Inbox));
        connect_sent_ = true;
    }
}

void MailApp::start_oauth_sign_in() {
    needs_redraw_ = true;
    // One browser sign-in at a time: the engine would only queue a second one behind the first.
    const auto& pending = engine_.pending();
    if (std::any_of(pending.begin(), pending.end(), [](const auto& p) { return p.second == RequestKind::OAuthSignIn; }))
        return;
    // A start that carries a status cannot go ahead for this address; the text goes on the status
    // line.
    accounts::OAuthSignInStart start = accounts::oauth_sign_in_start(setup_->form().text(accounts::SetupField::Email));
    if (start.status) {
        state_->status = std::move(start.status);
        return;
    }
    const engine::ProviderConfig provider = engine::provider_config(*start.provider);
    // A provider without a client id cannot do browser sign-in, so the sheet points to password
    // sign-in instead.
    if (!engine::client_id(*start.provider)) {
        setup_->show_error(std::string(provider.display_name) +
                           " sign-in isn\u2019t available here yet. Choose Password to continue with an app password.");
        return;
    }
    // The provider checks come before this one, so the sheet still reports an unsupported provider
    // without an engine.
    if (!engine_.has_engine()) {
        state_->status = "Sign-in isn't available in this mode";
        return;
    }
    // A failed send has already set any status it needs, so the sheet's error is left as it is.
    if (!send_request(OAuthSignIn(start.address, start.address, *start.provider))) return;
    setup_->show_error(std::nullopt);
    state_->status = "Opening " + std::string(provider.display_name) + " sign-in in your browser\u2026";
}

void MailApp::refresh_periodically() {
    if (!engine_.has_engine()) return;
    // The minute is updated on every sync with an engine, even while the engine is busy.
    state_->now = minute_clock_();
    if (engine_.busy() || state_->accounts.empty()) return;
    // The first pass only starts the timer, because start-up has already asked for the Inbox.
    if (last_refresh_ == 0) {
        last_refresh_ = state_->now;
    } else if (state_->now - last_refresh_ > kRefreshIntervalMinutes) {
        refresh_current_folder();
    }
}

bool MailApp::refresh_current_folder() {
    const StoredConfig& account = state_->mailbox.account;
    // Returns false with no address, no engine, or a password the vault could not give.
    if (account.email.empty() || !engine_.has_engine() || !can_sign_in()) return false;
    RefreshFolder request(account, state_->folder);
    // The id is read before the request is moved into send_request.
    const RequestId id = request.id;
    if (!send_request(std::move(request))) return false;
    last_refresh_request_ = id;
    if (const MailAccount* selected = state_->current_account()) report_sync(selected->id, services::SyncState::Started);
    // The timer restarts only when a request was actually sent.
    last_refresh_ = state_->now;
    state_->status = "Syncing\u2026";
    return true;
}

void MailApp::save_active_account(ui::Instant now) {
    const MailAccount* account = state_->current_account();
    std::optional<std::string> id = account ? std::optional(account->id) : std::nullopt;
    // Nothing to write: the selection matches what was last stored, so any pending retry is
    // dropped.
    if (id == saved_account_) {
        account_save_retry_.reset();
        return;
    }
    // A save that keeps failing (a damaged vault, a read-only directory) waits longer each time
    // instead of reading and failing every frame; another selection is tried at once.
    const bool retrying = account_save_retry_ && account_save_retry_->account == id;
    if (retrying && now < account_save_retry_->at) return;
    if (auto saved = accounts::persist_accounts(state_->accounts, state_->selected_account, storage_root_); !saved) {
        // For example, the delays run 1000 ms, 2000 ms, 4000 ms and so on; 256000 ms doubles to
        // 512000 ms, which is capped at 300000 ms.
        const auto delay = retrying ? std::min(account_save_retry_->delay * 2, kAccountSaveLongestRetry)
                                    : kAccountSaveFirstRetry;
        account_save_retry_ = AccountSaveRetry{id, now + delay, delay};
        state_->status = "Selected account, but couldn\u2019t save it: " + saved.error_text();
        needs_redraw_ = true;
        return;
    }
    // A failed save leaves saved_account_ unchanged, so the retry above runs when its time comes.
    saved_account_ = id;
    account_save_retry_.reset();
}

void MailApp::save_preferences_if_changed() {
    if (compose_plain_text_ == saved_plain_text_) return;
    auto file = preferences_path(storage_root_);
    // With no place for the preferences file, the format counts as saved so it is not tried again.
    if (!file) {
        saved_plain_text_ = compose_plain_text_;
        return;
    }
    // saved_plain_text_ is left unchanged on failure, so the write is tried again after the next
    // event or action.
    if (auto saved = save_plain_text_preference(*file, compose_plain_text_); !saved) {
        state_->status = "Compose format changed, but could not save that preference: " + saved.error_text();
        return;
    }
    saved_plain_text_ = compose_plain_text_;
}

// --- requests and commands ------------------------------------------------------------------

bool MailApp::send_request(EngineRequest request) {
    // NoEngine fails without a message, because launch scenes drop requests by design; only a
    // worker that has ended is reported.
    switch (engine_.send(std::move(request))) {
        case EngineLink::Sent::Yes: return true;
        case EngineLink::Sent::NoEngine: return false;
        case EngineLink::Sent::WorkerGone:
            state_->status = "Mail worker is unavailable";
            needs_redraw_ = true;
            return false;
    }
    // Reached only by a value outside the three listed results.
    return false;
}

void MailApp::carry_out_commands() {
    // take_commands drains the queue, so each command is carried out once, in the order it was
    // queued.
    for (PaneCommand& command : state_->take_commands()) {
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                // Snap commands only queue the snap; the next apply_layout performs it.
                if constexpr (std::is_same_v<C, command::ShowReadingPane>) {
                    request_snap(ShellSnap::Detail);
                } else if constexpr (std::is_same_v<C, command::ShowList>) {
                    request_snap(ShellSnap::List);
                } else if constexpr (std::is_same_v<C, command::CloseDrawer>) {
                    request_snap(ShellSnap::CloseDrawer);
                } else if constexpr (std::is_same_v<C, command::OpenSetup>) {
                    setup_->open(c.mode, c.account_index);
                } else if constexpr (std::is_same_v<C, command::Engine>) {
                    send_request(std::move(c.request));
                } else if constexpr (std::is_same_v<C, command::SetStatus>) {
                    state_->status = c.text;
                } else if constexpr (std::is_same_v<C, command::RefreshCurrentFolder>) {
                    refresh_current_folder();
                } else if constexpr (std::is_same_v<C, command::SaveAttachment>) {
                    if (Status started = save_attachment(c.id, c.index); !started)
                        state_->status = "Couldn\u2019t save attachment: " + started.error_text();
                } else if constexpr (std::is_same_v<C, command::ContextMenu>) {
                    context_menu_->open(c.id, c.position, bounds_);
                } else if constexpr (std::is_same_v<C, command::ConfirmPurge>) {
                    open_purge_confirmation();
                }
                // A composer opening takes the place of the menu.
                if constexpr (std::is_same_v<C, command::Compose> || std::is_same_v<C, command::Reply> ||
                              std::is_same_v<C, command::ReplyAll> || std::is_same_v<C, command::Forward> ||
                              std::is_same_v<C, command::EditDraft>)
                {
                    context_menu_->close();
                    open_composer(c);
                }
                // The composer, the save picker and the purge confirmation take their commands
                // once they exist.
            },
            command);
    }
    needs_redraw_ = true;
}

// The selection is checked again here: it may have changed since the request was queued.
void MailApp::open_purge_confirmation() {
    // Does nothing while the dialog is already shown or outside bulk mode.
    if (purge_->shown() || !state_->bulk_mode) return;
    if (state_->bulk_messages().empty()) return;
    if (!state_->bulk_selection_all_trashed()) {
        state_->status = "Permanent deletion requires an all-Trash selection";
        return;
    }
    // The ids are copied now, so the dialog acts on the selection as it was when it opened.
    std::vector<StableId> ids;
    for (const MailMessage* message : state_->bulk_messages()) ids.push_back(message->id);
    purge_->open(std::move(ids));
}

void MailApp::open_shortcut_reference() {
    if (shortcuts_->shown()) return;
    shortcuts_->open();
    needs_redraw_ = true;
}

void MailApp::request_snap(ShellSnap snap) {
    // Snaps are kept in order until the next layout pass.
    snaps_.push_back(snap);
    needs_redraw_ = true;
}

void MailApp::set_setup_open(bool open) {
    // Opens in add mode, passing the selected account's index.
    if (open) setup_->open(SetupMode::Add, state_->selected_account);
    else setup_->close();
    needs_redraw_ = true;
}

// --- widget ---------------------------------------------------------------------------------

void MailApp::build_layout(const ui::LayoutContext& context) { shell_.build_layout(context); }

// The order matters: a snap is made against the shell as it is at this window size (a window
// that just became compact snaps as a compact one), and the flags the panes lay out from are
// those after the snap.
void MailApp::apply_layout(ui::Rect bounds, const ui::LayoutContext& context) {
    bounds_ = bounds;
    shell_.apply_layout(bounds, context);
    if (!snaps_.empty()) {
        // std::exchange empties the queue first, so a snap requested during layout waits for the
        // next pass.
        for (ShellSnap snap : std::exchange(snaps_, {})) {
            switch (snap) {
                case ShellSnap::List: shell_.snap(ui::NavTarget::List); break;
                case ShellSnap::Detail: shell_.snap(ui::NavTarget::Detail); break;
                case ShellSnap::OpenDrawer: shell_.snap_sidebar(); break;
                case ShellSnap::CloseDrawer: shell_.close_sidebar(); break;
            }
        }
        // The shell is laid out a second time only when a snap changed it.
        shell_.apply_layout(bounds, context);
    }
    state_->layout = ui_layout_flags(shell_);
    // make_shell puts only Pane widgets in the shell, and the cast relies on that.
    for (ui::Widget* child : shell_.children_mut()) static_cast<panes::Pane*>(child)->rebuild_regions();
    layers_.layout(bounds, context);
}

// Drawing shows the state as it is and changes nothing: what asked for the frame is settled by
// the window taking it (redraw_scheduled), not here.
void MailApp::draw(ui::Painter& painter, const ui::Theme&) {
    // Painted back to front: the background, then the shell, then the layers over it.
    painter.fill_rect(bounds_, theme_.colors.background);
    shell_.draw_with_presence(painter, theme_);
    layers_.draw(painter, theme_, bounds_);
}

bool MailApp::can_sign_in() const {
    const MailAccount* account = state_->current_account();
    // Refuses only an account whose vault entry was unreadable and that has no password of its
    // own; with no account at all it returns true.
    return !account || !account->secret_unread || !account->config.password.empty();
}

ui::EventResult MailApp::handle_event(const ui::Event& event) {
    needs_redraw_ = true;
    // Hover effects read the pointer from the shared state.
    if (const auto* move = std::get_if<ui::PointerMove>(&event)) state_->pointer = move->position;
    else if (std::holds_alternative<ui::PointerLeave>(event)) state_->pointer.reset();
    ui::EventResult result = ui::EventResult::Handled;
    // A layer that takes the event keeps it from the shell; the result is then Handled.
    if (!layers_.handle_event(event)) {
        result = shell_.handle_event(event);
        // Commands run before the shortcuts, so a shortcut sees the state the panes' commands
        // left.
        carry_out_commands();
        // Keyboard shortcuts take what the panes left.
        if (result != ui::EventResult::Handled) result = handle_shortcut(event);
    } else {
        // A layer's choice (a menu item run) may have queued work.
        carry_out_commands();
    }
    // Runs on both paths, so composer requests and a format change are handled whatever took the
    // event.
    carry_out_compose_request();
    save_preferences_if_changed();
    return result;
}

ui::AccessNode MailApp::accessibility() const {
    ui::AccessNode root = [&] {
        // A layer that owns the tree replaces the main tree completely.
        if (auto owner = layers_.tree_owner()) return layers_.at(*owner)->accessibility();
        return main_tree();
    }();
    // The lasting notices belong to the window, whichever view it shows; a dialog's tree
    // holds only the dialog.
    if (root.role == ui::AccessRole::Application) {
        std::vector<ui::AccessNode> notices;
        for (const StatusLineLayer::Notice& notice : status_line_->notices()) {
            ui::AccessNode node(ui::AccessRole::Text, notice.label);
            node.description = notice.text;
            notices.push_back(std::move(node));
        }
        // The notices go before the other children, in the status line's order.
        root.children.insert(root.children.begin(), std::make_move_iterator(notices.begin()),
                             std::make_move_iterator(notices.end()));
    }
    return root;
}

ui::AccessNode MailApp::main_tree() const {
    // A pane the shell does not have contributes no regions.
    auto regions = [](const ui::Widget* pane) {
        return pane ? std::span(static_cast<const panes::Pane*>(pane)->view().regions())
                    : std::span<const panes::HitRegion>();
    };
    return main_access_tree({*state_, busy(), regions(shell_.sidebar()), regions(shell_.list()),
                             regions(shell_.detail()), bounds_, shell_.sidebar_rect(), shell_.list_rect(),
                             shell_.detail_rect()});
}

// Returns true for the three setup actions whatever their outcome; any other action goes to the
// shell.
bool MailApp::perform_action(std::string_view action) {
    if (action == "mail.add-account") {
        // The setup sheet opens in add mode; until it exists the panes show behind it.
        set_setup_open(true);
        return true;
    }
    if (action == "mail.setup:remove") {
        remove_setup_account();
        return true;
    }
    if (action == "mail.setup:oauth-sign-in") {
        start_oauth_sign_in();
        return true;
    }
    return shell_.perform_action(action);
}

bool MailApp::perform_semantic_action(const ui::SemanticAction& action) {
    needs_redraw_ = true;
    bool done = false;
    // An empty answer means no layer claimed the action, which then goes to the mail handler and
    // after that to the shell.
    if (std::optional<bool> answered = layers_.perform_semantic_action(action)) done = *answered;
    else done = perform_mail_semantic_action(*state_, action) || shell_.perform_semantic_action(action);
    carry_out_commands();
    carry_out_compose_request();
    save_preferences_if_changed();
    return done;
}

std::optional<ui::ControlInvocation> MailApp::take_control_invocation() {
    // An open layer's invocation wins over the shell's.
    if (auto invocation = layers_.take_control_invocation()) return invocation;
    return shell_.take_control_invocation();
}

// Outstanding work: requests at the engine, a status line waiting to expire, or a search index
// being built.
bool MailApp::work_outstanding() const {
    // Engine requests, a catalogue rebuild, the setup sheet's check and any open picker all keep
    // the window polling.
    return engine_.busy() || catalogue_.rebuilding() || setup_->waiting() || attach_picker_.has_value() ||
           save_picker_.has_value();
}

bool MailApp::needs_idle_sync() const {
    // Idle syncs continue while anything is outstanding; animation frames, just below, continue
    // only for a busy engine, a pending status expiry or the shell's own animation.
    return work_outstanding() || status_deadline_.has_value() || shell_.needs_idle_sync();
}

bool MailApp::needs_animation_frame() const {
    return engine_.busy() || status_deadline_.has_value() || shell_.needs_animation_frame();
}

// Returns the earliest of the poll deadline, the status expiry, the account save retry and the
// shell's own wake-up. For example, with work outstanding at T and the status due at T+10 ms, the
// answer is T+10 ms rather than T+16 ms.
std::optional<ui::Instant> MailApp::next_wake_up() const {
    std::optional<ui::Instant> wake;
    // Outstanding work is polled every 16 ms; an idle window asks for nothing.
    if (work_outstanding()) {
        // The deadline is set once and kept until the next sync clears it, so repeated calls
        // return the same instant instead of one that keeps sliding forward.
        if (!poll_deadline_) poll_deadline_ = ui::Clock::now() + std::chrono::milliseconds(16);
        wake = poll_deadline_;
    }
    if (status_deadline_ && (!wake || *status_deadline_ < *wake)) wake = status_deadline_;
    if (account_save_retry_ && (!wake || account_save_retry_->at < *wake)) wake = account_save_retry_->at;
    if (auto shell_wake = shell_.next_wake_up(); shell_wake && (!wake || *shell_wake < *wake)) wake = shell_wake;
    return wake;
}

bool MailApp::needs_redraw() const {
    // The layers' need for a redraw is included here, but redraw_taken does not clear it.
    return needs_redraw_ || state_->changed || shell_.needs_redraw() || layers_.needs_redraw();
}

// Called once the window has taken the frame; clears this widget's flag, the shared state's flag
// and the shell's.
void MailApp::redraw_taken() {
    needs_redraw_ = false;
    state_->changed = false;
    shell_.redraw_taken();
}

}  // namespace mail::app
