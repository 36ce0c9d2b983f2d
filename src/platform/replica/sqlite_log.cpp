/*
 * Keeps a replica document in one SQLite file: a replicas table mapping small row numbers to
 * 16-byte replica ids, a changes table numbered by seq, a snapshot table holding compacted state
 * in parts per generation, and a meta table naming the local replica, the snapshot in force and
 * the last seq folded into it. open takes an exclusive flock, creates or checks the schema and
 * format, then prepares the insert statements, and read walks replicas, the snapshot in force and
 * every later change inside one read transaction. Writes go through append, which only encodes
 * into pending_ inside an immediate transaction, and commit, which turns pending_ into rows or one
 * batch row; on failure both restore the sequence counter and give back replica rows handed out.
 * Compaction runs on a second connection from open_companion: stage_part writes a new generation,
 * put_in_force switches to it only if the one in force is unchanged, and drop_folded,
 * drop_unused_parts and release_space remove what it replaced.
 */
#include "platform/replica/sqlite_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/replica/arena.h"

namespace mail::persist::detail {
namespace {

// Marks our files in the SQLite header, so a foreign database is never taken for a document.
constexpr int kApplicationId = 0x56524450;  // "VRDP"
// 1: the change log alone. 2: a snapshot table, and changes folded into the snapshot in force
// are skipped; a reader of format 1 would see only the changes since the snapshot, so it must
// refuse the file. 3: a large change may be one row holding all its writes (kBatchOp), which a
// reader of format 2 would take for damage. A file stays at 2 until it first gets such a row.
constexpr int kFormat = 3;
// Also the format a new file starts at, since it holds no batch rows yet.
constexpr int kSnapshotFormat = 2;
constexpr int kBatchFormat = 3;
// The op of a row holding a whole change's writes, encoded as batch_writes describes.
constexpr int kBatchOp = 16;
// A change of more writes than this is written as one row.
constexpr std::size_t kRowsUpTo = 32;
// The writer waits this long for one compaction step of its own process to finish.
constexpr int kBusyWaitMs = 30000;

// Used both when creating a new file and when upgrading a format 1 file; read reassembles a
// generation's parts in part order into one buffer.
const char* const kSnapshotTable =
    "CREATE TABLE snapshot(generation INTEGER NOT NULL, part INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(generation, part));";

std::string quoted(const std::filesystem::path& file) { return file.string(); }

// Finalizes its statement on every return path, early error returns included; finalizing a null
// statement does nothing in SQLite.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Masks off the extended bits, which open turns on, so variants such as SQLITE_BUSY_SNAPSHOT or
// SQLITE_LOCKED_SHAREDCACHE count as busy as well.
bool is_busy(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }

// The writes of a batch row, one after the other: the op (one byte); the stamp and the target
// (counter and replica row each, as varints); the key (length, then bytes) for Put, MakeMap and
// MakeList; the value for Put and Insert (its Kind as one byte, then a byte for a boolean, a
// zigzag varint for an integer, length and bytes for text, nothing for a removal); and the
// removed element's stamp for Remove.
void put_varint(std::string& out, std::uint64_t v) {
    // Same layout as the snapshot writer's varint: 127 is one byte, 128 is 0x80 0x01.
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_bytes(std::string& out, std::string_view bytes) {
    put_varint(out, bytes.size());
    out.append(bytes);
}

// Must agree with append: BatchReader reads a key and a value only for the ops append wrote them
// for, so a change to either set breaks every batch already stored.
bool has_key(int op) { return op == int(Op::Put) || op == int(Op::MakeMap) || op == int(Op::MakeList); }
bool has_value(int op) { return op == int(Op::Put) || op == int(Op::Insert); }

// Reads back the writes append encodes into pending_, used by commit for small changes and by read
// for batch rows; views in the records it fills point into the given bytes and are valid only
// while those are.
class BatchReader {
public:
    explicit BatchReader(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }

    // The next write; false when the bytes are malformed.
    bool next(StoredRecord& r) {
        // Reset first so fields an op does not carry, such as key, value or ref, read as empty
        // rather than left over from the previous write.
        r = StoredRecord{};
        std::uint64_t op = 0, counter = 0, replica = 0, target_counter = 0, target_replica = 0;
        if (!byte(op) || !varint(counter) || !varint(replica) || !varint(target_counter) || !varint(target_replica))
            return false;
        // Every number is checked to fit INT64_MAX, because each is stored in a signed SQLite
        // integer column or compared with one.
        if (op > int(Op::Remove) || !fits(counter) || !fits(replica) || !fits(target_counter) || !fits(target_replica))
            return false;
        r.op = static_cast<int>(op);
        r.counter = static_cast<std::int64_t>(counter);
        r.replica = static_cast<std::int64_t>(replica);
        r.target_counter = static_cast<std::int64_t>(target_counter);
        r.target_replica = static_cast<std::int64_t>(target_replica);
        if (has_key(r.op)) {
            std::string_view key;
            if (!text(key)) return false;
            r.key = key;
        }
        if (has_value(r.op)) {
            std::uint64_t kind = 0;
            if (!byte(kind)) return false;
            // type keeps the raw kind byte; a kind not handled below makes the whole batch
            // malformed.
            r.type = static_cast<int>(kind);
            switch (static_cast<Kind>(kind)) {
            case Kind::Absent: break;
            case Kind::Bool: {
                std::uint64_t b = 0;
                if (!byte(b)) return false;
                // A boolean comes back as integer 0 or 1 with type Bool, the same shape insert_row
                // later stores in the value column.
                r.value_is_integer = true;
                r.integer = static_cast<std::int64_t>(b);
                break;
            }
            case Kind::Int: {
                std::uint64_t z = 0;
                if (!varint(z)) return false;
                r.value_is_integer = true;
                // Zigzag decode: 5 gives 2 ^ -1 = -3, and 4 gives 2.
                r.integer = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
                break;
            }
            case Kind::Text:
                if (!text(r.text)) return false;
                r.value_is_text = true;
                break;
            default: return false;
            }
        }
        if (r.op == int(Op::Remove)) {
            std::uint64_t ref_counter = 0, ref_replica = 0;
            if (!varint(ref_counter) || !varint(ref_replica) || !fits(ref_counter) || !fits(ref_replica)) return false;
            r.ref_counter = static_cast<std::int64_t>(ref_counter);
            r.ref_replica = static_cast<std::int64_t>(ref_replica);
        }
        return true;
    }

private:
    static bool fits(std::uint64_t v) { return v <= static_cast<std::uint64_t>(INT64_MAX); }
    bool byte(std::uint64_t& out) {
        if (at_ >= bytes_.size()) return false;
        out = static_cast<unsigned char>(bytes_[at_++]);
        return true;
    }
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint64_t b = 0;
            if (!byte(b)) return false;
            out |= (b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool text(std::string_view& out) {
        std::uint64_t size = 0;
        // Compared against what remains rather than added to at_, so a huge size cannot wrap past
        // the end.
        if (!varint(size) || size > bytes_.size() - at_) return false;
        out = bytes_.substr(at_, size);
        at_ += size;
        return true;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

SqliteLog::SqliteLog(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}

// Rolling back first drops pending writes and resets replica rows handed out in the open
// transaction; the lock descriptor is closed last, after SQLite has closed its own connection.
SqliteLog::~SqliteLog() {
    if (open_transaction_) roll_back();
    sqlite3_finalize(insert_change_);
    sqlite3_finalize(insert_replica_);
    sqlite3_close_v2(db_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status SqliteLog::exec(const char* sql, std::string_view what) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(what);
    return {};
}

// Uses SQLite's latest message on this connection, so it must be called before another statement
// replaces that message.
Error SqliteLog::failure(std::string_view what) const {
    return make_error("couldn\u2019t save the replica document " + quoted(file_) + ": " + std::string(what) +
                      " (" + sqlite3_errmsg(db_) + ")");
}

Error SqliteLog::damage(std::string_view what) const {
    return make_error("the replica document " + quoted(file_) + " is damaged: " + std::string(what));
}

Result<std::unique_ptr<SqliteLog>> SqliteLog::open(const std::filesystem::path& file) {
    std::error_code ec;
    // Only a directory this call creates is restricted to its owner; an existing one keeps its
    // permissions.
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return make_error("couldn\u2019t open the replica document " + quoted(file) + ": " + ec.message());
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
    }
    // Made here rather than by SQLite so that mail state is never readable by others; SQLite
    // gives its WAL file the same mode.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return make_error("couldn\u2019t open the replica document " + quoted(file) + ": " + std::strerror(errno));
    // One writer at a time: a second one with the same replica id would break the stamps. The
    // lock is on the open file, so it holds against a second open in this process as well, and
    // leaves SQLite's own locks free for the compaction's connection.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK)
            return make_error("the replica document " + quoted(file) + " is in use by another process");
        return make_error("couldn\u2019t open the replica document " + quoted(file) + ": " + std::strerror(why));
    }
    struct stat info {};
    // Sized on the descriptor before SQLite writes anything, so a zero-length file is known to be
    // new.
    bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        ::close(fd);
        return make_error("couldn\u2019t open the replica document " + quoted(file) + ": " + why);
    }
    // From here the log owns db and fd, so every early return below closes both through the
    // destructor.
    std::unique_ptr<SqliteLog> log(new SqliteLog(db, file));
    log->lock_fd_ = fd;
    // Extended codes are what sqlite3_extended_errcode and is_busy's masking expect.
    sqlite3_extended_result_codes(db, 1);

    auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    auto busy = [&] { return make_error("the replica document " + quoted(file) + " is in use by another process"); };
    // Returns the SQLite code rather than a Status so the caller can tell busy from damage; out is
    // left untouched unless a row comes back.
    auto int_pragma = [&](const char* sql, int& out) -> int {
        Statement s;
        int code = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
        if (code != SQLITE_OK) return code;
        code = sqlite3_step(s.stmt);
        if (code != SQLITE_ROW) return code;
        out = sqlite3_column_int(s.stmt, 0);
        return SQLITE_OK;
    };

    int application_id = 0;
    // The first statement to read the file, so a lock held by another connection shows here as
    // busy instead of being reported as damage.
    rc = int_pragma("PRAGMA application_id", application_id);
    if (is_busy(rc)) return busy();
    if (rc != SQLITE_OK) return log->damage(sqlite3_errmsg(db));
    int format = 0;
    if (int_pragma("PRAGMA user_version", format) != SQLITE_OK) return log->damage(sqlite3_errmsg(db));
    int tables = 0;
    if (int_pragma("SELECT count(*) FROM sqlite_master", tables) != SQLITE_OK)
        return log->damage(sqlite3_errmsg(db));

    // An empty file, or one left by a crash before its first commit, is new.
    bool fresh = empty || (application_id == 0 && tables == 0);
    // A file with tables but application_id 0 was not made by this code and is refused here, not
    // overwritten.
    if (!fresh && application_id != kApplicationId)
        return make_error("the file " + quoted(file) + " is not a replica document");
    if (!fresh && format > kFormat)
        return make_error("the replica document " + quoted(file) + " was written by a newer version (format " +
                          std::to_string(format) + ")");
    // A new file is written as format 2 until a large change first needs a batch row.
    log->format_ = fresh ? kSnapshotFormat : format;

    // Freed pages go back to the file system after a compaction; settable only while empty.
    if (fresh && exec("PRAGMA auto_vacuum=INCREMENTAL") != SQLITE_OK) return log->damage(sqlite3_errmsg(db));
    {
        // journal_mode returns the mode actually in force, which can differ from the one asked
        // for, so the answer itself is checked.
        Statement mode;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &mode.stmt, nullptr) != SQLITE_OK ||
            sqlite3_step(mode.stmt) != SQLITE_ROW)
            return is_busy(sqlite3_extended_errcode(db)) ? busy() : log->damage(sqlite3_errmsg(db));
        if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(mode.stmt, 0))) != "wal")
            return make_error("couldn\u2019t open the replica document " + quoted(file) + ": WAL mode refused");
    }
    // FULL syncs the WAL at every commit: an acknowledged change survives power loss too, at
    // one fsync per user action (seeding batches many writes into one commit).
    if (exec("PRAGMA synchronous=FULL") != SQLITE_OK) return log->damage(sqlite3_errmsg(db));
    // The write-ahead log is cut back to this once emptied into the file, so that a burst of
    // large changes does not leave it large.
    if (exec("PRAGMA journal_size_limit=4194304") != SQLITE_OK) return log->damage(sqlite3_errmsg(db));
    rc = exec("BEGIN EXCLUSIVE");
    if (is_busy(rc)) return busy();
    if (rc != SQLITE_OK) return log->damage(sqlite3_errmsg(db));

    if (fresh) {
        // A new file gets a random id for its own replica, stored as row 1 and named by meta's
        // local_replica.
        log->local_ = Uuid::random_v4();
        const char* schema =
            "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value NOT NULL);"
            "CREATE TABLE replicas(row INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE);"
            "CREATE TABLE changes(seq INTEGER PRIMARY KEY, op INTEGER NOT NULL, counter INTEGER NOT NULL,"
            " replica INTEGER NOT NULL, target_counter INTEGER NOT NULL, target_replica INTEGER NOT NULL,"
            " key TEXT, type INTEGER NOT NULL, value, ref_counter INTEGER, ref_replica INTEGER);";
        if (exec(schema) != SQLITE_OK || exec(kSnapshotTable) != SQLITE_OK) {
            Error error = log->failure("creating the tables");
            exec("ROLLBACK");
            return error;
        }
        Statement s;
        sqlite3_prepare_v2(db, "INSERT INTO replicas(row, id) VALUES (1, ?)", -1, &s.stmt, nullptr);
        // SQLITE_STATIC holds because local_ lives in the log, which outlives the step that reads
        // the bytes.
        sqlite3_bind_blob(s.stmt, 1, log->local_.bytes.data(), 16, SQLITE_STATIC);
        bool ok = sqlite3_step(s.stmt) == SQLITE_DONE &&
                  exec("INSERT INTO meta(key, value) VALUES ('local_replica', 1)") == SQLITE_OK &&
                  exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str()) == SQLITE_OK &&
                  exec(("PRAGMA user_version=" + std::to_string(kSnapshotFormat)).c_str()) == SQLITE_OK;
        if (!ok) {
            Error error = log->failure("creating the tables");
            exec("ROLLBACK");
            return error;
        }
    } else {
        Statement s;
        // Reads the local id through meta rather than assuming it is row 1.
        if (sqlite3_prepare_v2(db,
                               "SELECT r.id FROM meta m JOIN replicas r ON r.row = m.value"
                               " WHERE m.key = 'local_replica'",
                               -1, &s.stmt, nullptr) != SQLITE_OK) {
            Error error = log->damage(sqlite3_errmsg(db));
            exec("ROLLBACK");
            return error;
        }
        rc = sqlite3_step(s.stmt);
        if (rc != SQLITE_ROW || sqlite3_column_type(s.stmt, 0) != SQLITE_BLOB ||
            sqlite3_column_bytes(s.stmt, 0) != 16) {
            Error error = log->damage(rc == SQLITE_ROW || rc == SQLITE_DONE ? "its replica id is missing"
                                                                            : sqlite3_errmsg(db));
            exec("ROLLBACK");
            return error;
        }
        std::memcpy(log->local_.bytes.data(), sqlite3_column_blob(s.stmt, 0), 16);
        sqlite3_reset(s.stmt);
    }
    if (exec("COMMIT") != SQLITE_OK) {
        Error error = log->failure("opening");
        exec("ROLLBACK");
        return error;
    }
    MAIL_TRY(log->prepare());
    // From here on only this process's compaction can hold the file for a moment.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    return log;
}

// SQLite calls the handler about every thousand virtual machine steps and aborts the running
// statement once flag reads true; flag's address is kept, so it must outlive the connection or a
// later call here.
void SqliteLog::interrupt_when(const std::atomic<bool>& flag) {
    auto stopped = [](void* set) -> int {
        return static_cast<const std::atomic<bool>*>(set)->load(std::memory_order_relaxed) ? 1 : 0;
    };
    sqlite3_progress_handler(db_, 1000, stopped, const_cast<std::atomic<bool>*>(&flag));
}

// A second connection to a file open has already set up: no flock, no schema checks and no journal
// mode change, and it waits up to kBusyWaitMs on the writer's locks instead of failing at once.
Result<std::unique_ptr<SqliteLog>> SqliteLog::open_companion(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return make_error("couldn\u2019t open the replica document " + quoted(file) + ": " + why);
    }
    std::unique_ptr<SqliteLog> log(new SqliteLog(db, file));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyWaitMs);
    MAIL_TRY(log->exec("PRAGMA synchronous=FULL", "opening"));
    MAIL_TRY(log->exec("PRAGMA journal_size_limit=4194304", "opening"));
    // What compaction deletes is replaced writes, such as a draft's earlier text: it is
    // overwritten rather than left readable in free pages.
    MAIL_TRY(log->exec("PRAGMA secure_delete=FAST", "opening"));
    Statement s;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(s.stmt) != SQLITE_ROW)
        return log->failure("opening");
    log->format_ = sqlite3_column_int(s.stmt, 0);
    // Format 1 files have no snapshot table and are refused until upgrade_if_needed has added it.
    if (log->format_ < kSnapshotFormat || log->format_ > kFormat)
        return log->failure("opening a file of format " + std::to_string(log->format_));
    return log;
}

// The table and the new user_version are committed together, so a crash leaves a file with both or
// neither.
Status SqliteLog::upgrade_if_needed() {
    if (format_ >= kSnapshotFormat) return {};
    MAIL_TRY(begin());
    Status st = exec(kSnapshotTable, "upgrading the file");
    if (st) st = exec(("PRAGMA user_version=" + std::to_string(kSnapshotFormat)).c_str(), "upgrading the file");
    if (!st) {
        roll_back();
        return st;
    }
    MAIL_TRY(commit());
    format_ = kSnapshotFormat;
    return {};
}

// Prepared once and reused for every change and every new replica; the destructor finalizes both.
Status SqliteLog::prepare() {
    const char* change =
        "INSERT INTO changes(op, counter, replica, target_counter, target_replica, key, type, value,"
        " ref_counter, ref_replica, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    if (sqlite3_prepare_v2(db_, change, -1, &insert_change_, nullptr) != SQLITE_OK)
        return damage(sqlite3_errmsg(db_));
    if (sqlite3_prepare_v2(db_, "INSERT INTO replicas(id) VALUES (?)", -1, &insert_replica_, nullptr) != SQLITE_OK)
        return damage(sqlite3_errmsg(db_));
    return {};
}

// Calls on_replica for each replica row, then on_snapshot with the snapshot in force and the
// targets of later changes, then on_record for each later change in seq order, batch rows expanded
// into their writes; a callback's failure is reported as damage. Records given to on_record view
// column memory and are valid only during that call.
Status SqliteLog::read(const std::function<Status(std::int64_t row, const Uuid& id)>& on_replica,
                       const std::function<Status(std::string_view snapshot, const Targets& targets)>& on_snapshot,
                       const std::function<Status(const StoredRecord&)>& on_record, ReadSummary& summary) {
    summary = {};
    // One read transaction, so that a compaction of this process switching snapshots between
    // two of these statements cannot show a mix.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return damage(sqlite3_errmsg(db_));
    // Ends the read transaction on every return, error ones included.
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end_read{db_};
    {
        Statement s;
        if (sqlite3_prepare_v2(db_, "SELECT row, id FROM replicas ORDER BY row", -1, &s.stmt, nullptr) != SQLITE_OK)
            return damage(sqlite3_errmsg(db_));
        int rc;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            if (sqlite3_column_type(s.stmt, 1) != SQLITE_BLOB || sqlite3_column_bytes(s.stmt, 1) != 16)
                return damage("a replica id is not 16 bytes");
            Uuid id;
            std::memcpy(id.bytes.data(), sqlite3_column_blob(s.stmt, 1), 16);
            if (Status st = on_replica(sqlite3_column_int64(s.stmt, 0), id); !st) return damage(st.error_text());
        }
        if (rc != SQLITE_DONE) return damage(sqlite3_errmsg(db_));
    }
    std::int64_t folded = 0;  // changes up to this one are in the snapshot
    // A format 1 file has no snapshot keys, so folded stays 0 and every change is read.
    if (format_ >= 2) {
        auto meta_int = [&](const char* key, std::int64_t& out) -> Status {
            Statement s;
            if (sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?", -1, &s.stmt, nullptr) != SQLITE_OK)
                return damage(sqlite3_errmsg(db_));
            sqlite3_bind_text(s.stmt, 1, key, -1, SQLITE_STATIC);
            int rc = sqlite3_step(s.stmt);
            // A missing key leaves out as it was: 0, meaning no snapshot and nothing folded.
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return damage(sqlite3_errmsg(db_));
            if (sqlite3_column_type(s.stmt, 0) != SQLITE_INTEGER || sqlite3_column_int64(s.stmt, 0) < 0)
                return damage(std::string("its ") + key + " is not a number");
            out = sqlite3_column_int64(s.stmt, 0);
            return {};
        };
        MAIL_TRY(meta_int("snapshot", summary.snapshot));
        MAIL_TRY(meta_int("snapshot_seq", folded));
        if (summary.snapshot > 0) {
            // The parts' sizes come first, so that the parts are read straight into one buffer.
            Statement s;
            if (sqlite3_prepare_v2(db_,
                                   "SELECT part, rowid, length(data), typeof(data) = 'blob' FROM snapshot"
                                   " WHERE generation = ? ORDER BY part",
                                   -1, &s.stmt, nullptr) != SQLITE_OK)
                return damage(sqlite3_errmsg(db_));
            sqlite3_bind_int64(s.stmt, 1, summary.snapshot);
            std::vector<std::pair<std::int64_t, std::size_t>> parts;  // rowid, size
            std::size_t total = 0;
            int rc;
            while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
                // Parts must number 0, 1, 2 and so on without a gap: with parts 0 and 2, the
                // second row's part 2 differs from the count 1 and the snapshot is refused.
                if (sqlite3_column_int64(s.stmt, 0) != static_cast<std::int64_t>(parts.size()) ||
                    sqlite3_column_int(s.stmt, 3) != 1)
                    return damage("a part of its snapshot is missing");
                parts.emplace_back(sqlite3_column_int64(s.stmt, 1),
                                   static_cast<std::size_t>(sqlite3_column_int64(s.stmt, 2)));
                total += parts.back().second;
            }
            if (rc != SQLITE_DONE) return damage(sqlite3_errmsg(db_));
            if (parts.empty()) return damage("its snapshot is missing");
            ScratchBytes buffer(total);
            if (!buffer.ok()) return damage("its snapshot is too large to read");
            std::size_t at = 0;
            for (const auto& [rowid, size] : parts) {
                sqlite3_blob* blob = nullptr;
                rc = sqlite3_blob_open(db_, "main", "snapshot", "data", rowid, 0, &blob);
                // A zero-length part is not read; sqlite3_blob_read copies exactly size bytes into
                // the buffer at that part's offset.
                if (rc == SQLITE_OK && size > 0) rc = sqlite3_blob_read(blob, buffer.data() + at, static_cast<int>(size), 0);
                sqlite3_blob_close(blob);
                if (rc != SQLITE_OK) return damage(sqlite3_errmsg(db_));
                at += size;
            }
            const std::string_view bytes(buffer.data(), total);
            summary.snapshot_bytes = bytes.size();
            // Collected before the snapshot is handed over, so the caller knows every container a
            // later change names while it decodes.
            Targets targets;
            Statement t;
            if (sqlite3_prepare_v2(db_, "SELECT DISTINCT target_counter, target_replica FROM changes WHERE seq > ?", -1,
                                   &t.stmt, nullptr) != SQLITE_OK)
                return damage(sqlite3_errmsg(db_));
            sqlite3_bind_int64(t.stmt, 1, folded);
            while ((rc = sqlite3_step(t.stmt)) == SQLITE_ROW)
                targets.emplace_back(sqlite3_column_int64(t.stmt, 0), sqlite3_column_int64(t.stmt, 1));
            if (rc != SQLITE_DONE) return damage(sqlite3_errmsg(db_));
            // A batch row's own target is the root; its writes name theirs inside.
            Statement b;
            if (sqlite3_prepare_v2(db_, "SELECT value FROM changes WHERE seq > ? AND op = ?", -1, &b.stmt, nullptr) !=
                SQLITE_OK)
                return damage(sqlite3_errmsg(db_));
            sqlite3_bind_int64(b.stmt, 1, folded);
            sqlite3_bind_int(b.stmt, 2, kBatchOp);
            // Each write's target numbers are copied into targets before the next row replaces the
            // blob the record views.
            StoredRecord written;
            while ((rc = sqlite3_step(b.stmt)) == SQLITE_ROW) {
                if (sqlite3_column_type(b.stmt, 0) != SQLITE_BLOB) return damage("a batch of changes is malformed");
                BatchReader batch(std::string_view(static_cast<const char*>(sqlite3_column_blob(b.stmt, 0)),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(b.stmt, 0))));
                while (!batch.done()) {
                    if (!batch.next(written)) return damage("a batch of changes is malformed");
                    targets.emplace_back(written.target_counter, written.target_replica);
                }
            }
            if (rc != SQLITE_DONE) return damage(sqlite3_errmsg(db_));
            if (Status st = on_snapshot(bytes, targets); !st) return damage(st.error_text());
        }
    }
    // With no change after the snapshot, last_seq stays at the folded seq, so new changes are
    // numbered past it.
    summary.last_seq = folded;
    Statement s;
    if (sqlite3_prepare_v2(db_,
                           "SELECT op, counter, replica, target_counter, target_replica, key, type, value,"
                           " ref_counter, ref_replica, seq FROM changes WHERE seq > ? ORDER BY seq",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        return damage(sqlite3_errmsg(db_));
    sqlite3_bind_int64(s.stmt, 1, folded);
    int rc;
    StoredRecord record;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        record.op = sqlite3_column_int(s.stmt, 0);
        record.counter = sqlite3_column_int64(s.stmt, 1);
        record.replica = sqlite3_column_int64(s.stmt, 2);
        record.target_counter = sqlite3_column_int64(s.stmt, 3);
        record.target_replica = sqlite3_column_int64(s.stmt, 4);
        // record is reused across rows, so a key-less op must not keep the previous row's key.
        record.key.reset();
        if (sqlite3_column_type(s.stmt, 5) == SQLITE_TEXT) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 5));
            record.key = std::string_view(text, sqlite3_column_bytes(s.stmt, 5));
        } else if (sqlite3_column_type(s.stmt, 5) != SQLITE_NULL) {
            return damage("a key is not text");
        }
        record.type = sqlite3_column_int(s.stmt, 6);
        int value_type = sqlite3_column_type(s.stmt, 7);
        record.value_is_integer = value_type == SQLITE_INTEGER;
        record.value_is_text = value_type == SQLITE_TEXT;
        record.integer = record.value_is_integer ? sqlite3_column_int64(s.stmt, 7) : 0;
        record.text = {};
        if (record.value_is_text) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 7));
            record.text = std::string_view(text, sqlite3_column_bytes(s.stmt, 7));
        }
        // A NULL ref column, as every op but Remove has, reads as 0.
        record.ref_counter = sqlite3_column_int64(s.stmt, 8);
        record.ref_replica = sqlite3_column_int64(s.stmt, 9);
        summary.last_seq = sqlite3_column_int64(s.stmt, 10);
        // Whatever format the file had when this connection opened: a compaction's connection
        // may have opened before the writer's first batch row.
        if (record.op == kBatchOp) {
            if (value_type != SQLITE_BLOB) return damage("a batch of changes is malformed");
            BatchReader batch(std::string_view(static_cast<const char*>(sqlite3_column_blob(s.stmt, 7)),
                                               static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 7))));
            while (!batch.done()) {
                // next overwrites record, replacing the batch row's own fields with each write's.
                if (!batch.next(record)) return damage("a batch of changes is malformed");
                ++summary.tail_records;
                summary.tail_bytes += 48 + (record.key ? record.key->size() : 0) + record.text.size();
                if (Status st = on_record(record); !st) return damage(st.error_text());
            }
            continue;
        }
        ++summary.tail_records;
        summary.tail_bytes += 48 + (record.key ? record.key->size() : 0) + record.text.size();
        if (Status st = on_record(record); !st) return damage(st.error_text());
    }
    if (rc != SQLITE_DONE) return damage(sqlite3_errmsg(db_));
    // insert_row numbers rows itself from this, so new changes come after every change already
    // stored, folded or not.
    next_seq_ = summary.last_seq + 1;
    return {};
}

// Does nothing inside an open transaction, so append and put_in_force can both call it. IMMEDIATE
// takes the write lock at once, so a conflict shows here rather than at the first insert.
Status SqliteLog::begin() {
    if (open_transaction_) return {};
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("begin");
    open_transaction_ = true;
    return {};
}

// A null replica is row 0; a replica without a row is inserted now and remembered in rows_given_,
// so that roll_back can set its row back to 0 if the transaction does not commit.
Status SqliteLog::replica_row(const Replica* replica, std::int64_t& row) {
    if (!replica) {
        row = 0;
        return {};
    }
    if (replica->row == 0) {
        sqlite3_reset(insert_replica_);
        sqlite3_bind_blob(insert_replica_, 1, replica->id.bytes.data(), 16, SQLITE_STATIC);
        if (sqlite3_step(insert_replica_) != SQLITE_DONE) {
            sqlite3_reset(insert_replica_);
            return failure("adding a replica");
        }
        sqlite3_reset(insert_replica_);
        replica->row = sqlite3_last_insert_rowid(db_);
        rows_given_.push_back(replica);
    }
    row = replica->row;
    return {};
}

// Only encodes the write into pending_; nothing reaches the changes table until commit. Replica
// rows are assigned first because the encoding stores row numbers, not ids.
Status SqliteLog::append(const LogRecord& record) {
    MAIL_TRY(begin());
    std::int64_t replica = 0, target = 0, ref = 0;
    MAIL_TRY(replica_row(record.stamp.replica, replica));
    MAIL_TRY(replica_row(record.target.replica, target));
    MAIL_TRY(replica_row(record.ref.replica, ref));
    // Copied now: the value may be overwritten by a later write of the same change.
    std::string& out = pending_;
    out.push_back(static_cast<char>(record.op));
    put_varint(out, record.stamp.counter);
    put_varint(out, static_cast<std::uint64_t>(replica));
    put_varint(out, record.target.counter);
    put_varint(out, static_cast<std::uint64_t>(target));
    const int op = static_cast<int>(record.op);
    if (has_key(op)) put_bytes(out, record.key);
    if (has_value(op)) {
        // record.value must be set for Put and Insert; it is dereferenced without a check.
        const Value& value = *record.value;
        out.push_back(static_cast<char>(value.kind));
        switch (value.kind) {
        case Kind::Bool: out.push_back(value.boolean ? 1 : 0); break;
        case Kind::Int: {
            const auto u = static_cast<std::uint64_t>(value.integer);
            put_varint(out, (u << 1) ^ (value.integer < 0 ? ~std::uint64_t{0} : 0));
            break;
        }
        case Kind::Text: put_bytes(out, value.text); break;
        default: break;
        }
    }
    if (record.op == Op::Remove) {
        put_varint(out, record.ref.counter);
        put_varint(out, static_cast<std::uint64_t>(ref));
    }
    ++pending_records_;
    return {};
}

// Parameters left unbound are NULL after clear_bindings, so key, value and ref columns stay NULL
// where a record has none; SQLITE_STATIC holds because the record's views outlive the step.
Status SqliteLog::insert_row(const StoredRecord& record) {
    sqlite3_stmt* s = insert_change_;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_bind_int(s, 1, record.op);
    sqlite3_bind_int64(s, 2, record.counter);
    sqlite3_bind_int64(s, 3, record.replica);
    sqlite3_bind_int64(s, 4, record.target_counter);
    sqlite3_bind_int64(s, 5, record.target_replica);
    if (record.key) sqlite3_bind_text(s, 6, record.key->data(), static_cast<int>(record.key->size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 7, record.type);
    if (record.value_is_integer) sqlite3_bind_int64(s, 8, record.integer);
    if (record.value_is_text)
        sqlite3_bind_text(s, 8, record.text.data(), static_cast<int>(record.text.size()), SQLITE_STATIC);
    if (record.op == int(Op::Remove)) {
        sqlite3_bind_int64(s, 9, record.ref_counter);
        sqlite3_bind_int64(s, 10, record.ref_replica);
    }
    // Numbered here rather than by SQLite, which would start again at 1 once a compaction has
    // emptied the table, and the new changes would then read as folded into the snapshot.
    sqlite3_bind_int64(s, 11, next_seq_);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return failure("writing a change");
    ++next_seq_;
    return {};
}

// A few writes go in as rows of their own, which a file of format 2 keeps; a large change is
// one row, so its cost does not grow with a statement per write.
Status SqliteLog::write_pending() {
    if (pending_records_ == 0) return {};
    // A change of 32 writes becomes 32 rows; one of 33 becomes a single batch row and, in a format
    // 2 file, first raises user_version to 3.
    if (pending_records_ <= kRowsUpTo) {
        BatchReader batch(pending_);
        StoredRecord record;
        while (!batch.done()) {
            if (!batch.next(record)) return failure("encoding a change");
            MAIL_TRY(insert_row(record));
        }
        return {};
    }
    // Raised inside the same transaction as the batch row, so no file holds a batch row while
    // still marked format 2.
    if (format_ < kBatchFormat)
        MAIL_TRY(exec(("PRAGMA user_version=" + std::to_string(kBatchFormat)).c_str(), "writing a change"));
    sqlite3_stmt* s = insert_change_;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_bind_int(s, 1, kBatchOp);
    for (int column = 2; column <= 5; ++column) sqlite3_bind_int64(s, column, 0);
    sqlite3_bind_int(s, 7, 0);
    // pending_ is bound without a copy and must stay unchanged until the step below.
    sqlite3_bind_blob64(s, 8, pending_.data(), pending_.size(), SQLITE_STATIC);
    sqlite3_bind_int64(s, 11, next_seq_);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) return failure("writing a change");
    ++next_seq_;
    return {};
}

// On any failure next_seq_ returns to its value before the rows, and roll_back drops pending_ and
// resets replica rows handed out, so memory matches the file again.
Status SqliteLog::commit() {
    if (!open_transaction_) return {};
    const std::int64_t seq_before = next_seq_;
    Status written = write_pending();
    if (!written || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Error error = written ? failure("commit") : written.error();
        next_seq_ = seq_before;
        roll_back();
        return error;
    }
    open_transaction_ = false;
    // Replica rows handed out are now stored for good.
    rows_given_.clear();
    // format_ follows the user_version write_pending raised only once the commit has made it real.
    if (pending_records_ > kRowsUpTo) format_ = std::max(format_, kBatchFormat);
    pending_.clear();
    pending_records_ = 0;
    return {};
}

// Deletes every generation but in_force: staged ones that never went into force and ones replaced
// by it.
Status SqliteLog::drop_unused_parts(std::int64_t in_force) {
    Statement s;
    if (sqlite3_prepare_v2(db_, "DELETE FROM snapshot WHERE generation <> ?", -1, &s.stmt, nullptr) != SQLITE_OK)
        return failure("compacting");
    sqlite3_bind_int64(s.stmt, 1, in_force);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return failure("compacting");
    return {};
}

Status SqliteLog::stage_part(std::int64_t generation, std::int64_t part, std::string_view bytes) {
    Statement s;
    if (sqlite3_prepare_v2(db_, "INSERT INTO snapshot(generation, part, data) VALUES (?, ?, ?)", -1, &s.stmt,
                           nullptr) != SQLITE_OK)
        return failure("compacting");
    sqlite3_bind_int64(s.stmt, 1, generation);
    sqlite3_bind_int64(s.stmt, 2, part);
    sqlite3_bind_blob64(s.stmt, 3, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return failure("compacting");
    return {};
}

// Compare-and-set on meta's snapshot: returns false, writing nothing, when the generation in force
// is no longer was, and otherwise records generation and the last seq it folds in one commit.
Result<bool> SqliteLog::put_in_force(std::int64_t was, std::int64_t generation, std::int64_t last_seq) {
    MAIL_TRY(begin());
    auto fail = [&](std::string_view what) -> Error {
        Error error = failure(what);
        roll_back();
        return error;
    };
    std::int64_t current = 0;
    {
        Statement s;
        if (sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = 'snapshot'", -1, &s.stmt, nullptr) != SQLITE_OK)
            return fail("compacting");
        int rc = sqlite3_step(s.stmt);
        if (rc == SQLITE_ROW) current = sqlite3_column_int64(s.stmt, 0);
        else if (rc != SQLITE_DONE) return fail("compacting");
    }
    // A compaction started from generation 3 while another already put 4 in force gets false here.
    if (current != was) {
        roll_back();
        return false;
    }
    Statement s;
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES ('snapshot', ?), ('snapshot_seq', ?)",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        return fail("compacting");
    sqlite3_bind_int64(s.stmt, 1, generation);
    sqlite3_bind_int64(s.stmt, 2, last_seq);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return fail("compacting");
    MAIL_TRY(commit());
    return true;
}

// Deletes at most limit changes from the oldest, never past last_seq, and returns whether more
// remain. With first 1, limit 100 and last_seq 250, seqs up to 100 go and it returns true; from
// first 201 it deletes up to 250 and returns false.
Result<bool> SqliteLog::drop_folded(std::int64_t last_seq, int limit) {
    std::int64_t first = 0;
    {
        Statement s;
        if (sqlite3_prepare_v2(db_, "SELECT min(seq) FROM changes", -1, &s.stmt, nullptr) != SQLITE_OK ||
            sqlite3_step(s.stmt) != SQLITE_ROW)
            return failure("compacting");
        // An empty table has nothing to drop.
        if (sqlite3_column_type(s.stmt, 0) == SQLITE_NULL) return false;
        first = sqlite3_column_int64(s.stmt, 0);
    }
    if (first > last_seq) return false;
    Statement s;
    if (sqlite3_prepare_v2(db_, "DELETE FROM changes WHERE seq <= ?", -1, &s.stmt, nullptr) != SQLITE_OK)
        return failure("compacting");
    sqlite3_bind_int64(s.stmt, 1, std::min(last_seq, first + limit - 1));
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return failure("compacting");
    return first + limit - 1 < last_seq;
}

void SqliteLog::release_space() {
    auto value = [&](const char* sql) -> std::int64_t {
        Statement s;
        if (sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr) != SQLITE_OK || sqlite3_step(s.stmt) != SQLITE_ROW)
            return -1;
        return sqlite3_column_int64(s.stmt, 0);
    };
    std::int64_t mode = value("PRAGMA auto_vacuum");
    std::int64_t free_pages = value("PRAGMA freelist_count");
    std::int64_t pages = value("PRAGMA page_count");
    // Mode 2 is INCREMENTAL and 0 is NONE, where freed pages stay in the file until a VACUUM.
    if (mode == 2) {
        sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    } else if (mode == 0 && free_pages > 256 && free_pages * 2 > pages) {
        // A file from before compaction existed holds the whole history as free pages: it is
        // rewritten once, and from then on gives pages back as it goes.
        sqlite3_exec(db_, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr);
        // 1000 pages with 600 free qualify, as 600 > 256 and 1200 > 1000; 300 free of 1000 do not.
        sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    }
}

// autocommit is checked because SQLite may already have rolled back on its own after some errors;
// the in-memory state is reset either way.
void SqliteLog::roll_back() {
    if (open_transaction_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    open_transaction_ = false;
    pending_.clear();
    pending_records_ = 0;
    for (const Replica* replica : rows_given_) replica->row = 0;
    rows_given_.clear();
}

}  // namespace mail::persist::detail
