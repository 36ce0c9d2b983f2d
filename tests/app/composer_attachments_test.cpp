// Files across the boundary, with real files in a temporary folder: staging a chosen file into
// the blob store (the 32 MiB rule, what is not a file, the stored name and type), attaching
// through the scripted chooser, and saving a received attachment with the atomic write that
// will not follow a symbolic link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/attachment_staging.h"
#include "app/mail_app.h"
#include "core/message_fixture.h"
#include "platform/services/blobstore.h"
#include "platform/services/paths.h"

#include "core/mail_operation.h"
#include "platform/replica/document.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("composer-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        services::set_root_override(dir / "root");
    }
    void TearDown() override {
        ui::PickRequest::set_scripted_chooser({});
        services::clear_root_override();
        fs::remove_all(dir);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    static ui::PickedFile open(const fs::path& path) { return ui::PickedFile(::open(path.c_str(), O_RDONLY)); }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir;
};

TEST_F(Files, StagingStoresVerifiedContentWithinThe32MiBRule) {
    const std::string exact(kMaxAttachmentBytes, 'x');
    Result<DraftAttachment> staged = stage_attachment(open(write("exact.bin", exact)), "exact.bin");
    ASSERT_TRUE(staged) << staged.error_text();
    EXPECT_EQ(staged->size, kMaxAttachmentBytes);
    EXPECT_EQ(staged->mime, "application/octet-stream");
    ASSERT_TRUE(staged->content_id.starts_with(kAttachmentContentIdPrefix));
    // The store holds the very bytes under the id's hash.
    const std::string hash = staged->content_id.substr(kAttachmentContentIdPrefix.size());
    EXPECT_EQ(services::blobstore::get(hash), exact);

    Result<DraftAttachment> over = stage_attachment(open(write("over.bin", exact + "y")), "over.bin");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error_text(), "attachments are limited to 32 MiB");

    fs::create_directories(dir / "folder");
    Result<DraftAttachment> folder = stage_attachment(open(dir / "folder"), "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error_text(), "the selected item is not a regular file");
}

TEST(AttachmentNames, PickedAndSuggestedNamesAndTypes) {
    struct Case {
        const char* picked;
        const char* stored;
        const char* mime;
    };
    const Case cases[] = {
        {"Report.PDF", "Report.PDF", "application/pdf"},
        {"archive.tar.gz", "archive.tar.gz", "application/gzip"},
        {"README", "README", "application/octet-stream"},
        {"md", "md", "text/markdown"},
        {"a/b\\c/notes.txt", "notes.txt", "text/plain"},
        {"..", "attachment", "application/octet-stream"},
        {"  \x01tab\x7f.txt  ", "tab.txt", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        EXPECT_EQ(attachment_file_name(c.picked), c.stored);
        EXPECT_EQ(attachment_mime(attachment_file_name(c.picked)), c.mime);
    }
    EXPECT_EQ(attachment_file_name(std::string(300, 'n')).size(), 180u);
    // Saving: within 240 bytes without cutting a character in two.
    EXPECT_EQ(suggested_save_name(std::string(300, 'n')).size(), 240u);
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u00e9";  // two bytes each
    wide = "x" + wide + wide;
    EXPECT_EQ(suggested_save_name(wide).size(), 239u);
    EXPECT_EQ(suggested_save_name("dir/../.."), "attachment");
}

TEST_F(Files, SavingWritesAtomicallyAndRefusesALinkOrAFolder) {
    const fs::path fresh = dir / "fresh.txt";
    ASSERT_TRUE(write_saved_attachment(fresh, "new bytes"));
    EXPECT_EQ(read(fresh), "new bytes");
    // An existing file is replaced.
    ASSERT_TRUE(write_saved_attachment(fresh, "newer"));
    EXPECT_EQ(read(fresh), "newer");

    const fs::path target = write("target.txt", "keep me");
    fs::create_symlink(target, dir / "link.txt");
    Status linked = write_saved_attachment(dir / "link.txt", "attack");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error_text(), "refusing to overwrite a symbolic-link destination");
    EXPECT_EQ(read(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));

    fs::create_directories(dir / "a-folder");
    Status folder = write_saved_attachment(dir / "a-folder", "x");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error_text(), "selected destination is not a regular file");

    Status outside = write_saved_attachment(target / "inside.txt", "x");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error_text(), "selected destination is outside a regular folder");
}

// A window without an engine over one message with a downloaded attachment.
struct Window {
    std::shared_ptr<MailState> state =
        std::make_shared<MailState>(std::vector{testing::account("me@mail.test")}, 0, 1'000'000);
    std::unique_ptr<MailApp> app;
    StableId message;

    Window() {
        MailMessage m = testing::make({.subject = "Figures"});
        AttachmentRef attachment;
        attachment.file_name = "figures.csv";
        attachment.mime_type = "text/csv";
        attachment.content = "a,b\n1,2\n";
        attachment.size = attachment.content.size();
        attachment.downloaded = true;
        m.attachments.push_back(attachment);
        message = m.id;
        state->mailbox.insert(std::move(m));
        app = std::make_unique<MailApp>(state, std::nullopt, StorageRoot::none());
    }
    // Frames until the status line changes from `from` (the chooser answers on its own thread).
    void settle(const std::optional<std::string>& from) {
        for (int i = 0; i < 1000 && state->status == from; ++i) {
            ui::FrameContext frame;
            frame.now = ui::Clock::now();
            app->sync(frame);
            if (state->status == from) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(Files, TheChooserAttachesOnceAndSavesReceivedAttachments) {
    const fs::path picked = write("figures.bin", std::string("\0\1\2bytes", 8));
    ui::PickRequest::set_scripted_chooser([&](const ui::PickDescription& d) -> ui::PickRequest::ScriptedAnswer {
        if (d.kind == ui::PickKind::Open) return picked;
        return dir / d.suggested_name;
    });
    Window w;
    w.state->queue_command(command::Compose{});
    w.app->carry_out_commands();
    ASSERT_TRUE(w.app->perform_semantic_action({"mail.compose:attach"}));
    EXPECT_EQ(w.state->status, "Choose a file to attach");
    // A second press while the chooser is open only says so.
    w.app->perform_semantic_action({"mail.compose:attach"});
    EXPECT_EQ(w.state->status, "Attachment picker is already open");
    w.settle("Attachment picker is already open");
    EXPECT_EQ(w.state->status, "Attached figures.bin");
    ASSERT_EQ(w.app->composer().compose().attachments.size(), 1u);
    EXPECT_EQ(w.app->composer().compose().attachments[0].size, 8u);
    // The same content again is refused and the list stays as it was.
    w.app->perform_semantic_action({"mail.compose:attach"});
    w.settle("Choose a file to attach");
    EXPECT_EQ(w.state->status,
              "Couldn\u2019t attach figures.bin: Attachment is invalid, duplicated, or exceeds Mail's draft limits");
    EXPECT_EQ(w.app->composer().compose().attachments.size(), 1u);

    // Saving the received attachment from the reader's action: one at a time, then written
    // where the chooser said. The open composer's tree holds the window's actions: close it.
    w.app->perform_semantic_action({"mail.compose:discard"});
    w.state->selected = w.message;
    ASSERT_TRUE(w.app->perform_semantic_action({"mail.reader:" + w.message.to_string() + ":save-attachment:0"}));
    EXPECT_EQ(w.state->status, "Choose where to save the attachment");
    Status second = w.app->save_attachment(w.message, 0);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error_text(), "another attachment save is already in progress");
    w.settle("Choose where to save the attachment");
    EXPECT_EQ(w.state->status, "Saved figures.csv to " + (dir / "figures.csv").string());
    EXPECT_EQ(read(dir / "figures.csv"), "a,b\n1,2\n");
    Status missing = w.app->save_attachment(w.message, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "attachment is no longer loaded");

    // Asked for by a script over the action framework, the save answers pending, and the
    // invocation ends with the saved attachment's resource once the chooser has answered.
    persist::Document doc = persist::open_in_memory();
    const EncodedAction save = encode_mail_operation(MailOperation::SaveAttachment{w.message.to_string(), 0});
    EXPECT_EQ(w.app->begin_portal_operation(7, actionfw::ActionKind::Effect, save, doc),
              actionfw::OperationAnswer::pending());
    EXPECT_EQ(w.app->take_operation_result(7, false), std::nullopt);
    w.settle("Choose where to save the attachment");
    EXPECT_EQ(w.app->take_operation_result(7, false),
              (actionfw::OperationResult{actionfw::OperationResult::Kind::Succeeded, {},
                                         "mail.attachment:" + w.message.to_string() + ":0"}));
}

}  // namespace
}  // namespace mail::app
