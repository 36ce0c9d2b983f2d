// The document on disk: reopening, compaction, crashes at any moment (during compaction too),
// files of the first format, damaged and foreign files.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/replica/document.h"
#include "platform/replica/random_edits.h"
#include "platform/services/temp_dir.h"

namespace mail::persist {
namespace {

using services::testing::TempDir;

using testing::write;

// Reads a whole file as bytes. A file that does not exist reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a batch of statements in one sqlite3_exec call and fails the test at the first error,
// showing SQLite's message. It is used to build first-format files by hand and to damage files
// directly, without going through the document.
void run_sql(const std::filesystem::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Opens the file read-only and returns the first column of the first row. It returns -1 when
// opening, preparing or stepping fails, so a missing table reads as -1 instead of stopping the
// test. sqlite3_finalize and sqlite3_close accept null, which covers the early failures.
std::int64_t sql_number(const std::filesystem::path& path, const char* query) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::int64_t out = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        out = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Only compact_after_bytes is set. The tests pass 1 for the background-compaction modes and 0
// everywhere else.
OpenOptions compact_after(std::size_t bytes) {
    OpenOptions options;
    options.compact_after_bytes = bytes;
    return options;
}

// A file as the first format wrote it (the change log alone): a map "draft" whose "body" was
// written twice, and a list "labels" whose one element was removed; then `notes` writes of 1 KB
// each to the draft's "notes", the newest last.
void write_first_format(const std::filesystem::path& path, int notes = 0) {
    // Builds the version-1 schema by hand in WAL mode. Each change row names its own stamp as a
    // (counter, replica row) pair and its target the same way. The two replica rows make the
    // second body write come from another replica. That write has the higher counter, 3, which is
    // why the test reads back "second text". user_version 1 marks the first format; the upgrade
    // test expects it to become 2.
    run_sql(path,
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value NOT NULL);"
            "CREATE TABLE replicas(row INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE);"
            "CREATE TABLE changes(seq INTEGER PRIMARY KEY, op INTEGER NOT NULL, counter INTEGER NOT NULL,"
            " replica INTEGER NOT NULL, target_counter INTEGER NOT NULL, target_replica INTEGER NOT NULL,"
            " key TEXT, type INTEGER NOT NULL, value, ref_counter INTEGER, ref_replica INTEGER);"
            "INSERT INTO replicas VALUES (1, x'0123456789abcdef0123456789abcdef');"
            "INSERT INTO replicas VALUES (2, x'fedcba9876543210fedcba9876543210');"
            "INSERT INTO meta VALUES ('local_replica', 1);"
            "INSERT INTO changes(op, counter, replica, target_counter, target_replica, key, type, value,"
            " ref_counter, ref_replica) VALUES"
            " (1, 1, 1, 0, 0, 'draft', 0, NULL, NULL, NULL),"
            " (0, 2, 1, 1, 1, 'body', 3, 'first text', NULL, NULL),"
            " (0, 3, 2, 1, 1, 'body', 3, 'second text', NULL, NULL),"
            " (2, 4, 1, 0, 0, 'labels', 0, NULL, NULL, NULL),"
            " (3, 5, 1, 4, 1, NULL, 3, 'gone', NULL, NULL),"
            " (4, 6, 1, 4, 1, NULL, 0, NULL, 5, 1);"
            "PRAGMA application_id=1448232016; PRAGMA user_version=1;");
    // A recursive CTE makes rows i = 1 to notes. Each row has counter 6 + i, so counters run from
    // 7 upward, and writes key 'notes' on the draft (target counter 1, replica 1). Each value is
    // "note ", i padded to six digits, a space and 1000 'n's. So with 3000 notes the last write,
    // "note 003000 …", has the highest counter.
    const std::string history =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(notes) +
        ") INSERT INTO changes(op, counter, replica, target_counter, target_replica, key, type, value)"
        " SELECT 0, 6 + i, 1, 1, 1, 'notes', 3, printf('note %06d ', i) || printf('%.1000c', 'n') FROM n;";
    // Skipped when notes is zero, because the CTE's seed row i = 1 would still be emitted even
    // though WHERE i < 0 stops the recursion.
    if (notes > 0) run_sql(path, history.c_str());
}

TEST(ReplicaFile, ReopeningShowsTheSameStateAndReplica) {
    TempDir dir;
    const auto file = dir / "sub" / "document.sqlite3";
    std::string state;
    Uuid replica;
    {
        auto doc = open(file);
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        EXPECT_TRUE(doc->durable());
        replica = doc->replica_id();
        ASSERT_TRUE(write(*doc, [](Transaction& tx) {
            MapView m = tx.ensure_map(tx.root(), "flags");
            tx.put_bool(tx.ensure_map(m, "one"), "read", true);
            // The length 15 is given explicitly so the embedded NUL does not end the string. The
            // size check after reopening proves that all 15 bytes were kept.
            tx.put_text(tx.root(), "text", std::string("line\nwith \0 nul", 15));
            // A negative value beyond the 32-bit range.
            tx.put_int(tx.root(), "n", -123456789012345);
            ListView l = tx.ensure_list(tx.root(), "l");
            tx.push_text(l, "a");
            tx.push_bool(l, true);
            tx.push_int(l, 3);
        }).ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) {
            tx.remove_at(*tx.root().get_list("l"), 1);
            // flags goes from a map to text and back to a map, so the stored history has a key
            // whose type changed twice.
            tx.put_text(tx.root(), "flags", "replaced");
            tx.put_bool(tx.ensure_map(tx.root(), "flags"), "again", true);
        }).ok());

        // What another replica brings is kept as well.
        Document other = open_in_memory();
        ASSERT_TRUE(write(other, [](Transaction& tx) {
            tx.push_text(tx.ensure_list(tx.ensure_map(tx.root(), "flags"), "labels"), "theirs");
        }).ok());
        // other has its own replica id, and the file must keep what it brought across reopening.
        ASSERT_TRUE(doc->merge(other).ok());
        state = doc->state_text();
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto again = open(file);
    ASSERT_TRUE(again.ok()) << again.error_text();
    EXPECT_EQ(again->state_text(), state);
    EXPECT_EQ(again->replica_id(), replica);
    EXPECT_EQ(again->root().get_text("text")->size(), 15u);

    // New writes after reopening take stamps above the old ones, so they win.
    ASSERT_TRUE(write(*again, [](Transaction& tx) { tx.put_int(tx.root(), "n", 1); }).ok());
    EXPECT_EQ(again->root().get_int("n"), 1);
}

// Reopening gives back the exact state, whether it is read from the whole log, from a snapshot
// made in the middle of the edits and merges, or from snapshots the background makes as it goes.
TEST(ReplicaFile, ReopeningRebuildsTheExactStateWithOrWithoutCompaction) {
    enum class Mode { LogOnly, CompactInTheMiddle, InTheBackground };
    const struct {
        const char* name;
        Mode mode;
    } modes[] = {
        {"log only", Mode::LogOnly},
        {"compacted in the middle", Mode::CompactInTheMiddle},
        {"compacted in the background", Mode::InTheBackground},
    };
    TempDir dir;
    for (const auto& m : modes) {
        // Twenty seeds per mode. Every file gets its own name, so no run reopens another run's
        // file.
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            const auto file = dir / (std::string(m.name) + std::to_string(seed) + ".sqlite3");
            const OpenOptions options = compact_after(m.mode == Mode::InTheBackground ? 1 : 0);
            testing::Editor editor(seed);
            std::string state;
            {
                auto doc = open_with(file, options);
                ASSERT_TRUE(doc.ok()) << doc.error_text();
                Document peer = open_in_memory();
                // Four rounds of five random edits on each side. doc merges peer every round, and
                // peer merges back on odd rounds, so later peer edits also build on doc's changes.
                for (int step = 0; step < 4; ++step) {
                    editor.edit(*doc, 5);
                    editor.edit(peer, 5);
                    ASSERT_TRUE(doc->merge(peer).ok());
                    if (step % 2 == 1) {
                        ASSERT_TRUE(peer.merge(*doc).ok());
                    }
                    // Compacts after rounds 0, 1 and 2, which leaves round 3's changes in the log
                    // after the last snapshot.
                    if (m.mode == Mode::CompactInTheMiddle && step != 3) {
                        ASSERT_TRUE(doc->compact().ok());
                        if (step == 1) {  // and from the snapshot plus the changes since
                            const std::string before = doc->state_text();
                            // Assigning an error result destroys the open document first and
                            // closes the file, so the next open is not refused as a second holder
                            // (see ASecondOpenWhileHeldIsRefused).
                            doc = Result<Document>(make_error("closed"));
                            doc = open_with(file, options);
                            ASSERT_TRUE(doc.ok()) << doc.error_text();
                            ASSERT_EQ(doc->state_text(), before) << m.name << ", seed " << seed;
                        }
                    }
                }
                state = doc->state_text();
            }
            // Reopened with a threshold of 0, so this read sees the file as it was left and no
            // background compaction starts.
            auto again = open_with(file, compact_after(0));
            ASSERT_TRUE(again.ok()) << again.error_text();
            ASSERT_EQ(again->state_text(), state) << m.name << ", seed " << seed;

            // Compacted now, the file holds no change any more; changes written after that are
            // numbered after the ones folded in, and read back.
            ASSERT_TRUE(again->compact().ok());
            ASSERT_TRUE(write(*again, [](Transaction& tx) { tx.put_int(tx.root(), "after", 1); }).ok());
            state = again->state_text();
            again = Result<Document>(make_error("closed"));
            // Closed before counting, so the count reads the file as it was left. The one
            // remaining row is the "after" write, so compaction emptied changes and later writes
            // still go to the log.
            EXPECT_EQ(sql_number(file, "SELECT count(*) FROM changes"), 1) << m.name << ", seed " << seed;
            again = open_with(file, compact_after(0));
            ASSERT_TRUE(again.ok()) << again.error_text();
            ASSERT_EQ(again->state_text(), state) << m.name << ", seed " << seed;
        }
    }
}

TEST(ReplicaFile, AFileOfTheFirstFormatOpensAndIsUpgraded) {
    TempDir dir;
    const auto file = dir / "first.sqlite3";
    // 3000 notes of about 1 KB each make the old history large enough that the size check below
    // can demand a tenfold shrink.
    const int notes = 3000;
    write_first_format(file, notes);
    const auto size_before = std::filesystem::file_size(file);
    std::string state;
    {
        auto doc = open_with(file, compact_after(0));
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        MapView draft = *doc->root().get_map("draft");
        EXPECT_EQ(draft.get_text("body"), "second text");
        // Of the 3000 notes writes, the one with the highest counter is the one shown.
        EXPECT_EQ(draft.get_text("notes")->substr(0, 12), "note 003000 ");
        // The list's only element was removed, so it opens empty.
        EXPECT_TRUE(doc->root().get_list("labels")->empty());
        state = doc->state_text();
        ASSERT_TRUE(doc->compact().ok());
        EXPECT_EQ(doc->state_text(), state);
    }
    // user_version 2 shows the file was rewritten in the current format. changes is empty because
    // compaction folded everything into the snapshot.
    EXPECT_EQ(sql_number(file, "PRAGMA user_version"), 2);
    EXPECT_EQ(sql_number(file, "SELECT count(*) FROM changes"), 0);
    // The history the first format kept is given back to the file system.
    EXPECT_LT(std::filesystem::file_size(file) * 10, size_before);

    auto doc = open(file);
    ASSERT_TRUE(doc.ok()) << doc.error_text();
    EXPECT_EQ(doc->state_text(), state);
    // The id comes from the replica row that meta's local_replica names, printed as a UUID.
    EXPECT_EQ(doc->replica_id().to_string(), "01234567-89ab-cdef-0123-456789abcdef");
    // The clock went on from the file's highest counter: a new write wins over the old ones.
    ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_text(*tx.root().get_map("draft"), "notes", "newest"); }).ok());
    EXPECT_EQ(doc->root().get_map("draft")->get_text("notes"), "newest");
}

// A change of many writes is one row of the file. It reads back whole from the log alone and as
// a change after a snapshot (writing into maps the snapshot holds), and the file says it needs
// a reader of such rows only once it has one.
TEST(ReplicaFile, ALargeChangeIsOneRowThatReadsBackTheSame) {
    TempDir dir;
    const auto file = dir / "d.sqlite3";
    // One transaction holds thousands of writes: 500 map entries, each with text written twice and
    // a removal on every seventh, 500 list pushes, 50 removals, and a removal from the list made
    // by the earlier change.
    auto large = [](Transaction& tx) {
        MapView flags = tx.ensure_map(tx.root(), "flags");
        ListView list = tx.ensure_list(tx.root(), "list");
        for (int i = 0; i < 500; ++i) {
            MapView entry = tx.ensure_map(flags, "id-" + std::to_string(i));
            tx.put_bool(entry, "read", i % 2 == 0);
            tx.put_int(entry, "n", -1000003LL * i);
            // Written over within the same change: the later text is what stays.
            tx.put_text(entry, "folder", "inbox");
            tx.put_text(entry, "folder", i % 3 == 0 ? std::string("with\0nul", 8) : "archive");
            if (i % 7 == 0) tx.remove(entry, "n");
            tx.push_text(list, "e" + std::to_string(i));
        }
        ListView pushed = *tx.root().get_list("list");
        // Each removal shifts the elements after it. Removing at 0 and then at 3 drops the
        // original elements e0 and e4, and the last index used is 147.
        for (std::size_t i = 0; i < 50; ++i) tx.remove_at(pushed, i * 3);
        tx.remove_at(*tx.root().get_list("earlier"), 0);
    };
    std::string state;
    {
        auto doc = open_with(file, compact_after(0));
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.push_text(tx.ensure_list(tx.root(), "earlier"), "x"); }).ok());
        // Two rows and still version 2 after the small change. Only the large change below moves
        // the file to 3.
        EXPECT_EQ(sql_number(file, "PRAGMA user_version"), 2);
        ASSERT_TRUE(write(*doc, large).ok());
        state = doc->state_text();
    }
    // The small change as a row per write (a list made, an element put in), the large one whole.
    EXPECT_EQ(sql_number(file, "SELECT count(*) FROM changes"), 2 + 1);
    EXPECT_EQ(sql_number(file, "PRAGMA user_version"), 3);
    {
        auto doc = open_with(file, compact_after(0));
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        ASSERT_EQ(doc->state_text(), state);
        // After compaction the next change writes into flags entries that exist only in the
        // snapshot.
        ASSERT_TRUE(doc->compact().ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) {
            MapView flags = *tx.root().get_map("flags");
            for (int i = 0; i < 100; ++i) tx.put_bool(*flags.get_map("id-" + std::to_string(i)), "read", true);
            tx.remove_at(*tx.root().get_list("list"), 0);
        }).ok());
        state = doc->state_text();
    }
    auto doc = open(file);
    ASSERT_TRUE(doc.ok()) << doc.error_text();
    EXPECT_EQ(doc->state_text(), state);
    // id-3 has i % 3 == 0, so the second folder write, with its embedded NUL, is the one kept.
    EXPECT_EQ(doc->root().get_map("flags")->get_map("id-3")->get_text("folder"), std::string("with\0nul", 8));
}

// A draft saved many times: once compacted, the file holds the newest text and not the older
// ones, and its size follows the state rather than the number of saves.
TEST(ReplicaFile, ReplacedTextIsNotKept) {
    TempDir dir;
    const auto file = dir / "d.sqlite3";
    // Each save is about 32 KB, with a distinct prefix from save-1000- to save-1299-. 300 saves
    // write nearly 10 MB in all, while the state holds only one 32 KB text.
    auto text = [](int save) { return "save-" + std::to_string(1000 + save) + "-" + std::string(32 * 1024, 'x'); };
    const int saves = 300;
    {
        auto doc = open(file);
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        for (int save = 0; save < saves; ++save)
            ASSERT_TRUE(write(*doc, [&](Transaction& tx) {
                tx.put_text(tx.ensure_map(tx.root(), "draft"), "body", text(save));
            }).ok());
        ASSERT_TRUE(doc->compact().ok());
    }
    auto bytes = [&](const char* suffix) { return read_file(file.string() + suffix); };
    // The write-ahead log is read too, since its pages could still hold replaced texts.
    const std::string on_disk = bytes("") + bytes("-wal");
    EXPECT_LT(on_disk.size(), std::size_t{1} << 20) << "the file keeps the history of the saves";
    EXPECT_EQ(on_disk.find("save-1000-"), std::string::npos) << "the first text is still in the file";
    EXPECT_EQ(on_disk.find("save-1150-"), std::string::npos) << "a middle text is still in the file";

    auto doc = open(file);
    ASSERT_TRUE(doc.ok()) << doc.error_text();
    EXPECT_EQ(doc->root().get_map("draft")->get_text("body"), text(saves - 1));
}

TEST(ReplicaFile, ACopiedFileEditedApartIsNotMergedBack) {
    TempDir dir;
    {
        auto doc = open(dir / "a.sqlite3");
        ASSERT_TRUE(doc.ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_text(tx.root(), "k", "base"); }).ok());
    }
    // The copy carries a's replica id, so after the two writes both files hold changes stamped
    // with that same id.
    std::filesystem::copy_file(dir / "a.sqlite3", dir / "b.sqlite3");
    auto a = open(dir / "a.sqlite3");
    auto b = open(dir / "b.sqlite3");
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(write(*a, [](Transaction& tx) { tx.put_text(tx.root(), "k", "from a"); }).ok());
    ASSERT_TRUE(write(*b, [](Transaction& tx) { tx.put_text(tx.root(), "k", "from b"); }).ok());
    Status merged = a->merge(*b);
    ASSERT_FALSE(merged.ok());
    EXPECT_NE(merged.error_text().find("same replica id"), std::string::npos);
    // The refused merge leaves a's own value in place.
    EXPECT_EQ(a->root().get_text("k"), "from a");
}

TEST(ReplicaFile, ASecondOpenWhileHeldIsRefused) {
    TempDir dir;
    auto first = open(dir / "d.sqlite3");
    ASSERT_TRUE(first.ok()) << first.error_text();
    ASSERT_TRUE(write(*first, [](Transaction& tx) { tx.put_bool(tx.root(), "x", true); }).ok());
    auto second = open(dir / "d.sqlite3");
    // first is still alive, so the file is held and a second open in the same process is refused.
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error_text().find("in use by another process"), std::string::npos) << second.error_text();
}

TEST(ReplicaFile, DamagedOrForeignFilesAreReportedAndLeftAlone) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* expected;
    };
    auto sql = run_sql;
    // Makes a current-format file with one write. The damage cases below alter its rows by seq:
    // seq 1 is the target that seq 2 writes into.
    auto valid = [](const std::filesystem::path& path) {
        auto doc = open(path);
        ASSERT_TRUE(doc.ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_bool(tx.ensure_map(tx.root(), "m"), "k", true); }).ok());
    };
    // Leaves a snapshot followed by one logged change.
    auto compacted = [](const std::filesystem::path& path) {
        auto doc = open(path);
        ASSERT_TRUE(doc.ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_bool(tx.ensure_map(tx.root(), "m"), "k", true); }).ok());
        ASSERT_TRUE(doc->compact().ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_bool(tx.ensure_map(tx.root(), "m"), "j", true); }).ok());
    };
    // 100 writes in one change, stored as a single batch row that the damage cases find by op =
    // 16.
    auto batched = [](const std::filesystem::path& path) {
        auto doc = open(path);
        ASSERT_TRUE(doc.ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) {
            MapView m = tx.ensure_map(tx.root(), "m");
            for (int i = 0; i < 100; ++i) tx.put_int(m, std::to_string(i), i);
        }).ok());
    };
    const Case cases[] = {
        {"garbage", [](const auto& p) { std::ofstream(p) << std::string(5000, 'x'); }, "is damaged"},
        {"foreign database", [&](const auto& p) { sql(p, "CREATE TABLE t(a); INSERT INTO t VALUES (1);"); },
         "is not a replica document"},
        {"newer format",
         [&](const auto& p) {
             valid(p);
             sql(p, "PRAGMA user_version=9;");
         },
         "newer version"},
        {"unknown change kind",
         [&](const auto& p) {
             valid(p);
             sql(p, "UPDATE changes SET op = 42 WHERE seq = 2;");
         },
         "is damaged: a change has an unknown kind 42"},
        {"dangling target",
         [&](const auto& p) {
             valid(p);
             sql(p, "DELETE FROM changes WHERE seq = 1;");
         },
         "is damaged: a change names a target that was never made"},
        {"wrong value type",
         [&](const auto& p) {
             valid(p);
             // Every row with op 0 gets a value that does not fit the type the row records.
             sql(p, "UPDATE changes SET value = 'yes' WHERE op = 0;");
         },
         "is damaged: a map write is malformed"},
        {"missing table",
         [&](const auto& p) {
             valid(p);
             sql(p, "DROP TABLE changes;");
         },
         "is damaged"},
        // Not upgraded either: the upgrade comes only once the whole file has been read.
        {"damaged first format",
         [&](const auto& p) {
             // The byte comparison below shows that the damaged first-format file was neither
             // upgraded nor rewritten.
             write_first_format(p);
             sql(p, "DELETE FROM changes WHERE seq = 1;");
         },
         "is damaged: a change names a target that was never made"},
        {"garbled snapshot",
         [&](const auto& p) {
             compacted(p);
             sql(p, "UPDATE snapshot SET data = x'00010203';");
         },
         "is damaged: its snapshot is not one this version reads"},
        {"cut snapshot",
         [&](const auto& p) {
             compacted(p);
             // Drops the last 3 bytes of the snapshot, so it is cut short rather than replaced.
             sql(p, "UPDATE snapshot SET data = substr(data, 1, length(data) - 3);");
         },
         "is damaged: its snapshot is malformed"},
        {"lost snapshot",
         [&](const auto& p) {
             compacted(p);
             sql(p, "DELETE FROM snapshot;");
         },
         "is damaged: its snapshot is missing"},
        {"cut batch of changes",
         [&](const auto& p) {
             batched(p);
             sql(p, "UPDATE changes SET value = substr(value, 1, length(value) - 2) WHERE op = 16;");
         },
         "is damaged: a batch of changes is malformed"},
        {"batch of changes after a snapshot, garbled",
         [&](const auto& p) {
             compacted(p);
             // The batch follows a snapshot here, so it is read on top of containers held only in
             // the snapshot.
             batched(p);
             sql(p, "UPDATE changes SET value = x'0001' WHERE op = 16;");
         },
         "is damaged: a batch of changes is malformed"},
    };
    for (const Case& c : cases) {
        const auto file = dir / (std::string(c.name) + ".sqlite3");
        c.make(file);
        // The bytes are read before open, so the comparison below can show that open wrote nothing
        // at all.
        const std::string bytes = read_file(file);
        auto doc = open(file);
        ASSERT_FALSE(doc.ok()) << c.name;
        EXPECT_NE(doc.error_text().find(c.expected), std::string::npos) << c.name << ": " << doc.error_text();
        // The error must also name the file's path.
        EXPECT_NE(doc.error_text().find(file.string()), std::string::npos) << c.name;
        EXPECT_EQ(read_file(file), bytes) << c.name << " was changed";
    }
}

// The child writes numbered changes and reports each one after change() returned; the parent
// kills it at a random moment. Every reported change must be on disk, and every change must be
// whole: each one writes a map entry and a list element together. The child compacts as the
// round says: never, in the background while it writes, or after every change (so that most
// kills land inside a compaction).
enum class Compacting { Never, InTheBackground, AfterEveryChange };

// Runs only in the forked child and never returns. At any failure it exits with its own code, 3 to
// 6, which the parent reports as a self-stop instead of a kill. n is sent on the pipe only after
// write returned, so every number the parent reads was already committed.
void write_until_killed(const std::filesystem::path& file, int ack_fd, int start, Compacting compacting) {
    auto doc = open_with(file, compact_after(compacting == Compacting::InTheBackground ? 1 : 0));
    if (!doc.ok()) _exit(3);
    for (int n = start;; ++n) {
        std::string key = std::to_string(n);
        Status st = write(*doc, [&](Transaction& tx) {
            MapView m = tx.ensure_map(tx.root(), "entries");
            // The body length 200 + n % 700 depends only on n, so the parent can check each
            // entry's size against its key.
            tx.put_text(tx.ensure_map(m, key), "body", std::string(200 + n % 700, 'b'));
            tx.push_text(tx.ensure_list(tx.root(), "order"), key);
            // Replaced at every change, so compaction has older writes to drop.
            tx.put_int(tx.root(), "last", n);
            // Every third change is large enough to be one row of the file.
            if (n % 3 == 0) {
                MapView padding = tx.ensure_map(tx.root(), "padding");
                for (int i = 0; i < 40; ++i) tx.put_int(padding, std::to_string(i), n);
            }
        });
        if (!st) _exit(4);
        if (::write(ack_fd, &n, sizeof n) != sizeof n) _exit(5);
        // In this mode compact runs right after each acknowledgement, so most kills fall inside
        // it.
        if (compacting == Compacting::AfterEveryChange && !doc->compact()) _exit(6);
    }
}

TEST(ReplicaFile, AcknowledgedChangesSurviveKillAtAnyMoment) {
    TempDir dir;
    const auto file = dir / "d.sqlite3";
    std::mt19937 rng(20240501);
    // The count of changes already in the file. Each child continues numbering from it, so keys
    // stay 0, 1, 2, … across all rounds.
    int next = 0;
    const Compacting modes[] = {Compacting::Never, Compacting::InTheBackground, Compacting::AfterEveryChange};
    // 45 rounds cycle through the three modes, giving 15 kills each.
    for (int round = 0; round < 45; ++round) {
        const Compacting compacting = modes[round % 3];
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The child closes the read end and writes until it is killed, so it never returns
            // into the test.
            write_until_killed(file, fds[1], next, compacting);
        }
        ::close(fds[1]);
        // A random sleep of 0 to 40 ms picks the moment of the kill. At 0 the child may die before
        // it opens the file.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself with " << WEXITSTATUS(status);
        // acked starts at the last change known from earlier rounds and ends at the last whole int
        // the child sent. The parent closed its write end, so the read sees end of file once the
        // child is gone.
        int acked = next - 1, n = 0;
        while (::read(fds[0], &n, sizeof n) == sizeof n) acked = n;
        ::close(fds[0]);

        auto doc = open_with(file, compact_after(0));
        ASSERT_TRUE(doc.ok()) << doc.error_text();
        auto order = doc->root().get_list("order");
        std::vector<std::string_view> keys = order ? order->texts() : std::vector<std::string_view>{};
        auto entries = doc->root().get_map("entries");
        std::size_t entry_count = entries ? entries->keys().size() : 0;
        // Each change adds one entry and one list element together, so unequal counts mean a
        // change was torn.
        ASSERT_EQ(entry_count, keys.size()) << "a change was kept in part";
        // There can be more keys than acknowledgements, since a change may commit before its
        // number reaches the pipe.
        ASSERT_GE(static_cast<int>(keys.size()), acked + 1) << "an acknowledged change was lost";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Keys must be consecutive from 0 in list order, so no change is missing or out of
            // place.
            ASSERT_EQ(keys[i], std::to_string(i));
            auto body = entries->get_map(keys[i])->get_text("body");
            ASSERT_TRUE(body);
            ASSERT_EQ(body->size(), 200 + i % 700);
        }
        if (!keys.empty()) {
            // "last" is rewritten by every change, so it must equal the newest key.
            ASSERT_EQ(doc->root().get_int("last"), static_cast<std::int64_t>(keys.size()) - 1);
        }
        // The next round continues from what survived, not from what was acknowledged.
        next = static_cast<int>(keys.size());
    }
    EXPECT_GT(next, 0);
}

TEST(ReplicaFile, AFailedDiskWriteIsReportedAndUndone) {
    TempDir dir;
    const auto file = dir / "d.sqlite3";
    {
        auto doc = open(file);
        ASSERT_TRUE(doc.ok());
        ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_text(tx.root(), "small", "kept"); }).ok());
    }
    // In a child, since the limit applies to the whole process: a file size cap makes the
    // disk write of a large change fail.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Exit codes 10 to 13 tell the parent which check failed in the child.
    if (child == 0) {
        auto doc = open(file);
        if (!doc.ok()) _exit(10);
        const std::string before = doc->state_text();
        ::signal(SIGXFSZ, SIG_IGN);
        // A 256 KB cap against a 4 MB text, while the existing file is far smaller than the cap.
        struct rlimit limit {256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Status st = write(*doc, [](Transaction& tx) { tx.put_text(tx.root(), "big", std::string(4 << 20, 'x')); });
        if (st.ok()) _exit(11);
        if (st.error_text().find("couldn\u2019t save the replica document") == std::string::npos) _exit(12);
        // A failed save must also leave the state in memory as it was before.
        if (doc->state_text() != before) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto doc = open(file);
    ASSERT_TRUE(doc.ok()) << doc.error_text();
    // Nothing of the failed change reached the disk; only the first write is there.
    EXPECT_EQ(doc->to_json(), R"({"small":"kept"})");
    // The file still takes new writes after the failure.
    ASSERT_TRUE(write(*doc, [](Transaction& tx) { tx.put_text(tx.root(), "after", "ok"); }).ok());
}

}  // namespace
}  // namespace mail::persist
