#pragma once
// The root widget: the navigation shell with the three panes, the overlay layers over it (the
// welcome screen, the status line, …), the one link to the engine, and everything else that is
// not shared with the panes. It routes: the overlay stack decides which layer draws, takes
// input and publishes the tree, in the window's fixed orders. UI thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/mail_operations.h"
#include "app/composer_layer.h"
#include "app/context_menu_layer.h"
#include "app/engine_link.h"
#include "app/mail_search.h"
#include "app/overlay_layer.h"
#include "app/overlays.h"
#include "app/purge_dialog_layer.h"
#include "app/shortcut_reference_layer.h"
#include "core/mail_state.h"
#include "core/storage_root.h"
#include "engine/engine.h"
#include "engine/replica_schema.h"
#include "platform/actionfw/action_root.h"
#include "platform/pickers/pick_request.h"
#include "platform/services/sync_reporter.h"
#include "platform/ui/nav_shell.h"
#include "platform/ui/theme.h"
#include "platform/ui/toast.h"
#include "platform/ui/widget.h"

namespace mail::panes {
class ListView;
}

namespace mail::app {

// How long a status text stays on the line after the sync that first saw it.
inline constexpr std::chrono::milliseconds kStatusLifetime{3500};
// The shown folder is refreshed at the first idle sync more than this many minutes after the last.
inline constexpr std::int64_t kRefreshIntervalMinutes = 4;
// A failed save of the active account is tried again after this delay, doubled after each
// further failure up to the longest; a new selection is saved at once.
inline constexpr std::chrono::milliseconds kAccountSaveFirstRetry{1000};
inline constexpr std::chrono::milliseconds kAccountSaveLongestRetry{300'000};

// The wall clock in whole minutes since the Unix epoch (0 before it).
std::int64_t current_minute();

class MailApp : public ui::Widget, public actionfw::ActionRoot, private actions::OperationHost {
public:
    // Without an engine (launch scenes) requests that would go to it are dropped.
    MailApp(std::shared_ptr<MailState> state, std::optional<engine::EngineHandle> engine, StorageRoot storage_root);
    ~MailApp() override;
    MailApp(const MailApp&) = delete;
    MailApp& operator=(const MailApp&) = delete;

    // From then on every local change is recorded in the document as it is made, before its
    // server request is queued; changes made before are recorded here.
    void attach_replica(const ui::ReplicaLink& link) override;

    // Widget operations, in slot order.
    void sync(const ui::FrameContext& frame) override;
    void build_layout(const ui::LayoutContext& context) override;
    void apply_layout(ui::Rect bounds, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme) override;
    ui::EventResult handle_event(const ui::Event& event) override;
    ui::AccessNode accessibility() const override;
    bool perform_action(std::string_view action) override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;
    std::optional<ui::ControlInvocation> take_control_invocation() override;
    bool needs_idle_sync() const override;
    bool needs_animation_frame() const override;
    std::optional<ui::Instant> next_wake_up() const override;
    bool needs_redraw() const override;
    void redraw_taken() override;
    std::string_view debug_type_name() const override { return "MailApp"; }

    // The action framework's hooks: the mailbox as resources, and the operations they encode.
    std::vector<actionfw::Resource> resource_tree() override;
    actionfw::ResourcePage resource_page(const actionfw::PageRequest& request) override;
    std::optional<actionfw::Resource> resource_at(std::string_view address) override;
    actionfw::OperationAnswer perform_change(const EncodedAction& encoded, persist::Document& document) override;
    actionfw::OperationAnswer perform_operation(actionfw::ActionKind kind, const EncodedAction& encoded,
                                                const persist::Document& document) override;
    actionfw::OperationAnswer begin_portal_operation(actionfw::InvocationId invocation, actionfw::ActionKind kind,
                                                     const EncodedAction& encoded, persist::Document& document) override;
    actionfw::OperationAnswer perform_mutable_operation(actionfw::InvocationId invocation, actionfw::ActionKind kind,
                                                        const EncodedAction& encoded,
                                                        persist::Document& document) override;
    std::optional<actionfw::OperationResult> take_operation_result(actionfw::InvocationId invocation,
                                                                   bool cancel) override;

    // The welcome screen stands in for the panes while there is no account and setup is closed.
    bool welcome_shown() const { return layers_.shown(LayerId::Welcome); }
    // The rectangle that captures input while an overlay is up, by the overlays' priority.
    std::optional<ui::Rect> modal_area() const { return layers_.modal_area(); }
    const OverlayStack& layers() const { return layers_; }
    // What went wrong loading the accounts. An account list that could not be read at all
    // replaces the welcome screen's invitation with what is wrong and where; other problems go
    // on the status line at start; a vault that could not be read stays as a notice, and the
    // accounts whose passwords it holds are not signed in to.
    void show_account_problems(std::optional<std::string> list_error, std::vector<std::string> problems,
                               std::optional<std::string> vault_error);
    const MailState& state() const { return *state_; }
    MailState& state_mut() { return *state_; }
    ui::NavShell& shell() { return shell_; }
    const MailCatalogue& catalogue() const { return catalogue_; }
    MailCatalogue& catalogue_mut() { return catalogue_; }
    const StorageRoot& storage_root() const { return storage_root_; }

    // A change of what a compact window shows, made by the next layout pass (after the shell is
    // laid out for the window as it is now), which then lays the shell out again.
    enum class ShellSnap { List, Detail, OpenDrawer, CloseDrawer };
    void request_snap(ShellSnap snap);

    // Carries out what the panes and state operations queued, in order.
    void carry_out_commands() override;
    // Puts the request on the engine's channel and records it as pending; false when it was
    // not sent (no engine, or the worker has ended).
    bool send_request(EngineRequest request);
    // Refreshes the shown folder of the mailbox's account (F5, the refresh action, the timer).
    bool refresh_current_folder();
    bool busy() const override { return engine_.busy(); }
    void set_busy(bool busy) { engine_.set_busy(busy); }
    const std::map<RequestId, RequestKind>& pending() const { return engine_.pending(); }
    // Opens the setup sheet in add mode, or closes it.
    void set_setup_open(bool open);
    bool setup_open() const { return setup_->shown(); }
    SetupSheetLayer& setup_sheet() { return *setup_; }
    ContextMenuLayer& context_menu() { return *context_menu_; }
    PurgeDialogLayer& purge_dialog() { return *purge_; }
    ComposerLayer& composer() { return *composer_; }
    const ComposerLayer& composer() const { return *composer_; }
    // The composer's Send: checks, then hands the message to the engine (one send at a time).
    void send_composed();
    // The composer's Save draft: the stored draft, a Drafts message, the composer closed.
    void save_composed_draft();
    // The send in flight, if any: its request and what it files in Sent on success.
    struct SendInFlight {
        RequestId request;
        MailMessage sent_record;
        std::optional<StableId> editing_draft;
    };
    const std::optional<SendInFlight>& send_in_flight() const { return send_in_flight_; }
    // Saving a received attachment: checks it, then opens the save chooser; the write happens
    // when the chooser answers. A failure text when it cannot start.
    Status save_attachment(const StableId& message, std::size_t index);
    // Checks the invitation, saves it as the stored draft and opens it in the composer for
    // review; the changed resource kind ("mail.draft") or the failed check's text.
    Result<std::string> prepare_calendar_invitation(std::string_view to, std::string_view subject,
                                                    std::string_view body, std::string_view calendar_ics);

    // Opens the composer on a stored draft for review (the stored draft, or a prepared
    // invitation), not as an edit of a Drafts message.
    void show_draft_in_composer(const DraftData& draft);
    // Shows the keyboard shortcut reference from its top; nothing when it is already shown.
    void open_shortcut_reference();
    ShortcutReferenceLayer& shortcut_reference() { return *shortcuts_; }

    // The composer's body format, as the preferences file keeps it.
    bool compose_plain_text() const { return compose_plain_text_; }
    void set_compose_plain_text(bool plain_text) { compose_plain_text_ = plain_text; }
    // Writes the format when it differs from the one last written.
    void save_preferences_if_changed();

    // The wall clock in whole minutes since the Unix epoch; tests replace it.
    void set_minute_clock(std::function<std::int64_t()> clock) { minute_clock_ = std::move(clock); }

private:
    void apply_engine_event(EngineEvent event);
    void apply_folder_synced(event::FolderSynced synced);
    void report_sync(const std::string& account_id, services::SyncState state, std::string_view error = {});
    void expire_status(ui::Instant now);
    void open_purge_confirmation();
    void sync_replica();
    Status record_change(const MailAction& action);
    // Logs a failed write of the replica document and puts it on the status line.
    void report_replica_failure(std::string_view what, const Status& failure);
    // The window's tree while no overlay publishes its own.
    ui::AccessNode main_tree() const;
    // Whether the engine may sign in to the current account: not with a password the vault
    // could not give, which would only earn a misleading "authentication failed".
    bool can_sign_in() const;
    void start_up_once();
    // Carries out what the composer asked for (send, save, attach).
    void carry_out_compose_request();
    // Opens the composer for Compose, Reply, ReplyAll, Forward or EditDraft.
    void open_composer(const PaneCommand& command);
    // The engine's answer to the send in flight: the byte count when delivered, none on failure.
    void finish_send(const RequestId& id, std::optional<std::uint64_t> delivered);
    // At start-up: the stored draft back as a Drafts message.
    void restore_stored_draft();
    // The composer's Attach: the file chooser, its outcome polled at each sync.
    void open_attachment_picker();
    void poll_attachment_picker();
    void poll_save_picker();
    // The composer's body format becomes the preference, written when it changed.
    void store_compose_format();
    // Saves settings the setup sheet had verified, then connects and lists the Inbox.
    void finish_setup(StoredConfig config);
    // Removes the account the setup sheet edits, from storage first.
    void remove_setup_account();
    // The sheet's "Sign in with" button: hands the browser sign-in to the engine.
    void start_oauth_sign_in();
    void refresh_periodically();
    // The keyboard shortcuts, for a key press nothing else took.
    ui::EventResult handle_shortcut(const ui::Event& event);
    panes::ListView& list_view() const;
    // Where a menu asked for from the keyboard opens: at the selected row.
    ui::Point keyboard_menu_point() const;
    void save_active_account(ui::Instant now);
    bool work_outstanding() const;

    std::shared_ptr<MailState> state_;
    MailCatalogue catalogue_;
    ui::Theme theme_;
    ui::NavShell shell_;
    // The overlays over the shell, and the ones MailApp itself drives.
    OverlayStack layers_;
    SetupSheetLayer* setup_ = nullptr;
    WelcomeLayer* welcome_ = nullptr;
    StatusLineLayer* status_line_ = nullptr;
    ContextMenuLayer* context_menu_ = nullptr;
    PurgeDialogLayer* purge_ = nullptr;
    ShortcutReferenceLayer* shortcuts_ = nullptr;
    ComposerLayer* composer_ = nullptr;
    std::optional<SendInFlight> send_in_flight_;
    std::optional<ui::OpenReceiver> attach_picker_;
    struct PendingSave {
        AttachmentRef attachment;
        StableId message;
        std::size_t index = 0;
    };
    std::optional<ui::PathReceiver> save_picker_;
    std::optional<PendingSave> pending_save_;
    EngineLink engine_;
    StorageRoot storage_root_;

    bool connect_sent_ = false;
    bool started_up_ = false;  // the first sync's start-up work is done
    // The replica document and action host the platform keeps; null until attached.
    persist::Document* replica_ = nullptr;
    const actionfw::ActionHost* actions_ = nullptr;
    bool replica_loaded_ = false;  // every message has been seeded once
    engine::ReplicaProjection projection_;
    mutable std::optional<ui::Instant> poll_deadline_;  // next forced wake-up while work is outstanding
    std::optional<std::string> status_seen_;
    std::optional<ui::Instant> status_deadline_;
    std::int64_t last_refresh_ = 0;  // minutes; 0 = none yet
    std::function<std::int64_t()> minute_clock_;
    std::optional<std::string> saved_account_;  // the loaded selection counts as saved
    struct AccountSaveRetry {
        std::optional<std::string> account;  // the selection whose save failed
        ui::Instant at;
        std::chrono::milliseconds delay;
    };
    std::optional<AccountSaveRetry> account_save_retry_;
    std::optional<std::string> account_list_error_;
    std::vector<std::string> account_problems_;
    bool compose_plain_text_ = false;
    bool saved_plain_text_ = false;
    std::optional<MailAccount> setup_account_;  // the account the setup sheet edits
    bool reopen_setup_ = false;
    bool needs_redraw_ = true;
    std::vector<ShellSnap> snaps_;  // requested since the last layout pass, in order
    // What the action framework's operations ask of this widget (mail_app_actions.cpp).
    MailState& mail_state() override { return *state_; }
    bool has_engine() const override { return engine_.has_engine(); }
    std::optional<RequestId> refresh_shown_folder() override;
    void close_context_menu() override;
    void request_redraw() override { needs_redraw_ = true; }
    Status issue(persist::Document& document, const MailAction& action) override;
    Status open_composer(const DraftData& draft) override;
    Status start_attachment_save(const StableId& message, std::size_t index) override;
    void cancel_attachment_save() override;
    // The operations' pending refresh and save.
    std::unique_ptr<actions::MailOperations> operations_;
    std::optional<RequestId> last_refresh_request_;  // the request the last refresh sent
};

}  // namespace mail::app
