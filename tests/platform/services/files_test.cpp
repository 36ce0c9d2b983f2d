/*
 * Tests file helpers the services rely on. The tests expect write_file_atomic to write a temporary
 * sibling named with temporary_prefix and move it into place, with an exact mode. A failed write
 * or rename must leave the old content and no temporary behind. They also expect
 * remove_stale_temporaries to delete leftovers of killed writers while sparing ones still locked,
 * and ensure_private_directory to create or tighten directories to 0700. read_file must tell a
 * missing file (ok, empty optional) from an unreadable one (error).
 */
#include "platform/services/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "platform/services/temp_dir.h"

namespace mail::services {
namespace {

using testing::TempDir;

// Masks with 07777, so an unexpected setuid, setgid or sticky bit would also fail a comparison.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorted so comparisons with expected lists do not depend on directory iteration order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWrite, CreatesParentsReplacesContentAndAppliesTheModeDespiteUmask) {
    TempDir dir;
    // Neither a nor a/b exists yet, so the first write must create both parents.
    auto file = dir / "a/b/c.json";
    mode_t old_umask = ::umask(0);  // a permissive umask must not widen a secret's mode
    ASSERT_TRUE(write_file_atomic(file, "first", 0600).ok());
    ::umask(0077);  // nor a strict one narrow an ordinary file's
    ASSERT_TRUE(write_file_atomic(dir / "plain.txt", "x").ok());
    ::umask(old_umask);
    EXPECT_EQ(mode_of(file), 0600u);
    // With no mode argument the file ends 0644 even under umask 0077.
    EXPECT_EQ(mode_of(dir / "plain.txt"), 0644u);

    // Length 15 keeps the NUL and "with nul" after it.
    ASSERT_TRUE(write_file_atomic(file, std::string("second\0with nul", 15), 0600).ok());
    auto read = read_file(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(**read, std::string("second\0with nul", 15));
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"c.json"}) << "no temporary file stays behind";
}

TEST(AtomicWrite, FailedRenameLeavesTheOldContentAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty directory in the way: the temporary file is written, the rename fails.
    std::filesystem::create_directories(dir / "target");
    std::ofstream(dir / "target" / "old") << "old content";
    // target is a non-empty directory, which a file cannot be renamed over.
    Status status = write_file_atomic(dir / "target", "new content");
    ASSERT_FALSE(status.ok());
    // The error text must name the target path.
    EXPECT_NE(status.error_text().find((dir / "target").string()), std::string::npos) << status.error_text();
    // Only "target" remains, so the temporary written beside it was removed after the failed
    // rename.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(**read_file(dir / "target" / "old"), "old content");
}

TEST(AtomicWrite, FailedWriteMidwayLeavesTheOldFileIntact) {
    TempDir dir;
    auto file = dir / "registry.json";
    ASSERT_TRUE(write_file_atomic(file, "old content").ok());

    // The file size limit makes write() fail with EFBIG part way through the new content.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Ignoring SIGXFSZ above makes an oversized write return an error instead of killing the
    // process; the saved limit is restored right after the write.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // The 11-byte old file fits under 4096 bytes, but the 100000-byte replacement cannot.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Status status = write_file_atomic(file, std::string(100000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(status.ok());
    // The old content and a lone registry.json show the partial temporary was discarded.
    EXPECT_EQ(**read_file(file), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"registry.json"});
}

TEST(AtomicWrite, TemporaryFilesLeftBehindAreRemovedButNotOneBeingWritten) {
    TempDir dir;
    auto file = dir / "vault.json";
    ASSERT_TRUE(write_file_atomic(file, "current", 0600).ok());
    const std::string prefix = temporary_prefix(file);
    EXPECT_EQ(prefix, ".vault.json.tmp-");
    // Only names carrying this file's prefix are candidates; this unlocked one mimics a writer
    // killed midway.
    std::ofstream(dir / (prefix + "1a2b3c4d")) << "left by a kill";
    std::ofstream(dir / (prefix + "5e6f7a8b")) << "being written";
    // Same suffix but another file's prefix, so it must survive.
    std::ofstream(dir / ".other.json.tmp-1a2b3c4d") << "another file's";
    // A symlink with the prefix is also left alone, as the expected listing shows.
    std::filesystem::create_symlink(file, dir / (prefix + "link"));
    // A writer that is still running holds a lock on its temporary file.
    int writer = ::open((dir / (prefix + "5e6f7a8b")).c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    // Runs while the lock is held; the descriptor is closed only afterwards.
    auto removed = remove_stale_temporaries(file);
    ::close(writer);
    // The returned list names exactly what was deleted: the one unlocked regular file with this
    // prefix.
    EXPECT_EQ(removed, std::vector<std::filesystem::path>{dir / (prefix + "1a2b3c4d")});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".other.json.tmp-1a2b3c4d", prefix + "5e6f7a8b",
                                                              prefix + "link", "vault.json"}));
    EXPECT_EQ(**read_file(file), "current");
    // A missing directory yields an empty list rather than a failure.
    EXPECT_TRUE(remove_stale_temporaries(dir / "missing-dir" / "x.json").empty());
}

TEST(PrivateDirectory, CreatedAndTightenedForItsOwnerOnly) {
    TempDir dir;
    // Under umask 0 a plain mkdir would give 0777, so 0700 on new and pre-existing 0755
    // directories must come from the helper.
    mode_t old_umask = ::umask(0);
    ASSERT_TRUE(ensure_private_directory(dir / "a/b").ok());
    std::filesystem::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    ASSERT_TRUE(ensure_private_directory(dir / "open").ok());
    ::umask(old_umask);
    // The intermediate parent a is made private too, not just the leaf.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
    EXPECT_EQ(mode_of(dir / "open"), 0700u);

    std::ofstream(dir / "file") << "x";
    // A regular file at the path, or a path through one, is an error.
    EXPECT_FALSE(ensure_private_directory(dir / "file").ok());
    EXPECT_FALSE(ensure_private_directory(dir / "file" / "below").ok());
}

TEST(ReadFile, TellsMissingFromUnreadable) {
    TempDir dir;
    auto missing = read_file(dir / "nothing-here");
    ASSERT_TRUE(missing.ok());
    // A missing file is ok with no value.
    EXPECT_FALSE(missing->has_value());

    auto directory = read_file(dir.path());
    ASSERT_FALSE(directory.ok());
    // A directory is an error whose text names the path.
    EXPECT_NE(directory.error_text().find(dir.path().string()), std::string::npos);

    std::ofstream(dir / "empty");
    auto empty = read_file(dir / "empty");
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->has_value());
    // An empty file is present with "", distinct from missing.
    EXPECT_EQ(**empty, "");

    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(read_file(dir / "file" / "below").ok()) << "a path through a file is an error, not missing";
}

}  // namespace
}  // namespace mail::services
