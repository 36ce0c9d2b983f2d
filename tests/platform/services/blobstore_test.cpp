/*
 * Tests a content-addressed blob store. put returns the hash of the bytes and files them under
 * blobs/<first two hex digits>/<hash> beneath the store's root. get and name_of read the bytes and
 * name back, and verify checks bytes against a hash. The cases cover round trips, a later put
 * repairing a damaged copy, and rejecting malformed hash strings before any path is built. They
 * also cover the default store under the data root override, owner-only permissions on files and
 * directories, and write failures reported as errors.
 */
#include "platform/services/blobstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/services/blake3.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"
#include "platform/services/temp_dir.h"

namespace mail::services::blobstore {
namespace {

using services::testing::TempDir;

TEST(BlobStore, PutGetVerifyRoundTrip) {
    TempDir dir;
    BlobStore store(dir.path());
    // The explicit length 18 keeps the embedded NUL and the six bytes after it, so the round trip
    // also proves binary data survives.
    std::string bytes("attachment \0 bytes", 18);
    auto hash = store.put(bytes, "report.pdf");
    ASSERT_TRUE(hash.ok()) << hash.error_text();
    EXPECT_EQ(*hash, blake3_hex(bytes));

    // The fan-out directory is the hash's first two characters, e.g. a hash starting "3f" lands in
    // blobs/3f/.
    auto path = dir / "blobs" / hash->substr(0, 2) / *hash;
    ASSERT_TRUE(std::filesystem::exists(path));
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Only permission bits are compared; 0600 means the blob file is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(store.get(*hash), bytes);
    EXPECT_EQ(store.name_of(*hash), "report.pdf");
    EXPECT_TRUE(verify(*hash, bytes));
    // A single appended byte must be enough to make verify fail.
    EXPECT_FALSE(verify(*hash, bytes + "x"));
    // A well-formed hash of content never stored yields nullopt, not an error.
    EXPECT_EQ(store.get(blake3_hex("never stored")), std::nullopt);

    // The same bytes again are the same blob; the empty input is a blob too.
    EXPECT_EQ(store.put(bytes, "copy.pdf").value(), *hash);
    // Storing identical bytes under a new name replaces the recorded name, so name_of reports the
    // latest put.
    EXPECT_EQ(store.name_of(*hash), "copy.pdf");
    auto empty = store.put("", "");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(store.get(*empty), "");
}

TEST(BlobStore, PutRepairsADamagedCopy) {
    TempDir dir;
    BlobStore store(dir.path());
    auto hash = store.put("original", "a.txt").value();
    // Overwrites the stored file in place, simulating on-disk corruption while the hash-named path
    // stays the same.
    std::ofstream(dir / "blobs" / hash.substr(0, 2) / hash, std::ios::trunc) << "bit rot";
    // get hands back the damaged bytes as they are, so the damage is visible only through verify.
    EXPECT_FALSE(verify(hash, *store.get(hash)));
    // The second put must rewrite the file rather than skip it because a file with that name
    // already exists.
    ASSERT_TRUE(store.put("original", "a.txt").ok());
    EXPECT_EQ(store.get(hash), "original");
}

TEST(BlobStore, HashesThatAreNotLowerCaseHexNeverReachTheFileSystem) {
    TempDir dir;
    auto root = dir / "store" / "inner";
    BlobStore store(root);
    const std::string good = blake3_hex("x");
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each case differs from a valid hash in one way: traversal, upper case, one short, one long,
    // a slash, a non-hex "g", an embedded NUL, empty, and a "../" prefix at full length.
    const std::string cases[] = {
        "../../planted", upper, good.substr(0, 63), good + "0", good.substr(0, 62) + "/a", good.substr(0, 63) + "g",
        std::string("ab") + std::string(61, '0') + std::string(1, '\0'), "", "../" + good.substr(3),
    };
    for (const std::string& hash : cases) {
        // Plant a file where a naive store would look for this hash.
        auto naive = root / "blobs" / hash.substr(0, std::min<std::size_t>(2, hash.size())) / hash;
        std::error_code ec;
        std::filesystem::create_directories(root / "blobs", ec);
        std::filesystem::create_directories(naive.parent_path(), ec);
        // A path holding a NUL cannot be opened, so that case plants nothing.
        if (hash.find('\0') == std::string::npos) std::ofstream(naive) << "planted";

        EXPECT_FALSE(is_valid_hash(hash)) << hash;
        // A store that built a path from the hash would find "planted"; nullopt here proves the
        // hash was refused first.
        EXPECT_EQ(store.get(hash), std::nullopt) << hash;
        EXPECT_EQ(store.name_of(hash), std::nullopt) << hash;
        EXPECT_FALSE(verify(hash, "x")) << hash;
    }
    // Confirms the traversal case really reached outside the store, so its rejection above is
    // meaningful.
    EXPECT_TRUE(std::filesystem::exists(dir / "planted")) << "the traversal case planted outside the store";
    EXPECT_TRUE(is_valid_hash(good));
}

TEST(BlobStore, DefaultStoreLivesUnderTheDataRoot) {
    TempDir dir;
    // The override is cleared before any ASSERT so a failure cannot leave it set for later tests.
    set_root_override(dir.path());
    auto hash = put("content", "c.txt");
    auto back = hash.ok() ? get(*hash) : std::nullopt;
    clear_root_override();
    ASSERT_TRUE(hash.ok()) << hash.error_text();
    EXPECT_EQ(back, "content");
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "blobs" / hash->substr(0, 2) / *hash));
}

TEST(BlobStore, DirectoriesAreListableByTheirOwnerOnly) {
    TempDir dir;
    auto mode_of = [](const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    // Under umask 022 new directories would be 0755, so 0700 must come from the store itself.
    mode_t old_umask = ::umask(022);
    BlobStore store(dir / "data");
    auto hash = store.put("first", "a.txt");
    // Directories an earlier version made world-listable are tightened at the next put.
    std::filesystem::create_directories(dir / "data" / "blobs" / "00");
    ::chmod((dir / "data" / "blobs").c_str(), 0755);
    const std::string second = blake3_hex("second");
    std::filesystem::create_directories(dir / "data" / "blobs" / second.substr(0, 2));
    ::chmod((dir / "data" / "blobs" / second.substr(0, 2)).c_str(), 0755);
    auto again = store.put("second", "b.txt");
    ::umask(old_umask);
    ASSERT_TRUE(hash.ok() && again.ok());
    EXPECT_EQ(mode_of(dir / "data" / "blobs"), 0700u);
    EXPECT_EQ(mode_of(dir / "data" / "blobs" / hash->substr(0, 2)), 0700u);
    EXPECT_EQ(mode_of(dir / "data" / "blobs" / second.substr(0, 2)), 0700u);
}

TEST(BlobStore, WriteFailureIsAnError) {
    TempDir dir;
    // A regular file named blobs makes the fan-out directory impossible to create.
    std::ofstream(dir / "blobs") << "a file where the directory belongs";
    EXPECT_FALSE(BlobStore(dir.path()).put("bytes", "n").ok());
}

}  // namespace
}  // namespace mail::services::blobstore
