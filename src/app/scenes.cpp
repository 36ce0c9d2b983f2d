/*
 * Builds the mail window for a named demo scene. build_scene makes a sample state, or an empty one
 * for "firstrun", and gives it an image store that never loads. It adds a temporary storage
 * directory and a MailApp, applies the scene's preset, and carries out whatever commands the
 * preset queued. apply_scene_preset changes the state or the app directly for most scenes, and
 * queues a command for those that open a menu, a composer or a dialog. The storage directory is
 * deleted when the last owner of its path lets go.
 */
#include "app/scenes.h"

#include <filesystem>
#include <random>

#include "engine/sample_mailbox.h"
#include "platform/images/image_store.h"

namespace mail::app {

namespace {

// A directory that lives as long as the application and is removed with it.
class TemporaryDirectory {
public:
    // Tries up to 16 names, each the prefix plus six characters from the 62-character alphabet;
    // the size minus one leaves out the terminating null. create_directory reports false for a
    // name already taken, so a clash just tries again. After 16 clashes, or with no temp
    // directory, the result is null.
    static std::shared_ptr<TemporaryDirectory> create(const std::string& prefix) {
        static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path(ec);
        if (ec) return nullptr;
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i) name.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
            auto path = base / name;
            if (std::filesystem::create_directory(path, ec) && !ec)
                return std::shared_ptr<TemporaryDirectory>(new TemporaryDirectory(path));
        }
        return nullptr;
    }
    // Removes the whole tree and ignores errors, since a destructor has no way to report them.
    ~TemporaryDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    // Private, so every instance comes from create and is owned by a shared_ptr.
    explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

StorageRoot sample_storage_root() {
    auto dir = TemporaryDirectory::create("varo-mail-sample-");
    // With no directory the scene gets a root with no storage instead of failing.
    if (!dir) return StorageRoot::none();
    // The root shares ownership of the directory: it goes when the application goes.
    return StorageRoot::directory(std::shared_ptr<const std::filesystem::path>(dir, &dir->path()));
}

}  // namespace

launch::WidgetBox build_scene(const launch::LaunchContext& context) {
    // No scene name means "wide", which, like every unknown name, gets the sample state and no
    // preset.
    const std::string_view scene = context.scene ? std::string_view(*context.scene) : "wide";
    auto state = scene == "firstrun" ? std::make_shared<MailState>()
                                     : std::make_shared<MailState>(engine::build_sample_state());
    // Scenes never reach the network: avatars stay initials.
    state->image_store = ui::ImageStore::create(
        [](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; });

    auto app = std::make_unique<MailApp>(state, std::nullopt, sample_storage_root());
    apply_scene_preset(*app, scene);
    // Runs here so that commands queued by the preset, such as the purge confirmation or the
    // context menu, take effect before the widget is returned.
    app->carry_out_commands();
    return app;
}

void apply_scene_preset(MailApp& app, std::string_view scene) {
    MailState& state = app.state_mut();
    if (scene == "narrow_detail") {
        app.request_snap(MailApp::ShellSnap::Detail);
    } else if (scene == "narrow_drawer") {
        app.request_snap(MailApp::ShellSnap::OpenDrawer);
    } else if (scene == "search") {
        state.search_query = "spatial";
        const auto& rows = state.visible_list();
        // The first visible row under the query, if there is one, becomes the selection.
        state.selected = rows.empty() ? std::nullopt : std::optional(rows.front().id);
        state.changed = true;
    } else if (scene == "preview") {
        // The newest unread Inbox message.
        for (const MailMessage* message : state.folder_list(FolderRole::Inbox)) {
            // folder_list order decides which unread message comes first; the loop stops at that
            // one.
            if (!message->seen) {
                state.preview(message->id);
                break;
            }
        }
    } else if (scene == "bulk") {
        const std::vector<VisibleRow> rows = state.visible_list();
        // At most the first two visible rows are toggled; with fewer rows, fewer are toggled.
        for (std::size_t i = 0; i < rows.size() && i < 2; ++i) state.toggle_bulk(rows[i].id);
    } else if (scene == "bulk_purge_confirmation") {
        // Bulk mode is entered only if it is off, since toggling again would leave it.
        if (!state.bulk_mode) state.toggle_bulk_mode();
        // The two newest Inbox messages, in Trash here only: no server request is queued.
        const std::vector<const MailMessage*> inbox = state.folder_list(FolderRole::Inbox);
        std::vector<StableId> ids;
        // The ids are gathered before any message moves to Trash, so the list read is the one from
        // before the change.
        for (std::size_t i = 0; i < inbox.size() && i < 2; ++i) ids.push_back(inbox[i]->id);
        for (const StableId& id : ids) {
            // Only the local folder changes. Each message then joins the bulk selection, which the
            // purge dialog requires to lie wholly in Trash.
            state.mailbox.set_folder(id, FolderRole::Trash);
            state.toggle_bulk(id);
        }
        state.queue_command(command::ConfirmPurge{});
    } else if (scene == "html_mail") {
        for (const MailMessage* message : state.folder_list(FolderRole::Inbox)) {
            if (message->html_body && message->from.address == "newsletter@orbit-weekly.example") {
                state.open(message->id);
                break;
            }
        }
    } else if (scene == "empty") {
        // The fresh mailbox keeps the account but holds no messages; the selection is dropped so
        // that it names nothing that is gone.
        state.mailbox = Mailbox(state.mailbox.account);
        state.selected.reset();
        state.changed = true;
    } else if (scene == "loading") {
        // Busy together with a status text gives the syncing look without any sync.
        app.set_busy(true);
        state.status = "Syncing Inbox\u2026";
    } else if (scene == "offline") {
        state.status = "You\u2019re offline \u00b7 Showing downloaded mail";
    } else if (scene == "context_menu") {
        // Nothing opens when no message is selected.
        if (state.selected) state.queue_command(command::ContextMenu{*state.selected, {790, 206}});
    } else if (scene == "compose" || scene == "compose_narrow") {
        state.queue_command(command::Compose{});
    } else if (scene == "reply") {
        // The newest Inbox message; nothing opens for an empty Inbox.
        const auto inbox = state.folder_list(FolderRole::Inbox);
        if (!inbox.empty()) state.queue_command(command::Reply{inbox.front()->id});
    } else if (scene == "setup" || scene == "setup_narrow") {
        // Opens the sheet in edit mode for the selected account.
        app.setup_sheet().open(SetupMode::Edit, state.selected_account);
    } else if (scene == "setup_add" || scene == "setup_oauth" || scene == "error") {
        // Addresses whose providers have presets: the servers fill in without the network.
        SetupSheetLayer& sheet = app.setup_sheet();
        sheet.open(SetupMode::Add, 0);
        // The fields are filled through the sheet's own semantic actions: field 0 is the display
        // name and field 1 the address, in the sheet's numbering.
        sheet.perform_semantic_action({"mail.setup:field:0", ui::SemanticKind::SetValue, "Jordan Lee"});
        sheet.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue,
                                       scene == "setup_oauth" ? "jordan.lee@gmail.com" : "jordan@fastmail.com"});
        // Only the error scene adds a form error on top of the filled add sheet.
        if (scene == "error")
            sheet.form_mut().set_error(
                "Couldn’t connect to IMAP. Check the server, port, and TLS settings, then try again.");
    }
    // "compose", "compose_narrow" and "reply" take their presets with the composer; "html_mail"
    // shows its page once the reader's web view exists.
}

}  // namespace mail::app
