#pragma once
// The change log of a replica document in one SQLite file: a compacted snapshot of the state
// plus the changes written since it. Included only by this folder's .cpp files; SQLite itself
// stays in sqlite_log.cpp.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/uuid.h"
#include "platform/replica/model.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mail::persist::detail {

// A logged write as read back, with replicas as rows of the replica table (0: none).
struct StoredRecord {
    int op = 0;
    std::int64_t counter = 0;
    std::int64_t replica = 0;
    std::int64_t target_counter = 0;
    std::int64_t target_replica = 0;
    std::optional<std::string_view> key;
    int type = 0;  // the Kind of the value
    bool value_is_integer = false;
    bool value_is_text = false;
    std::int64_t integer = 0;
    std::string_view text;
    std::int64_t ref_counter = 0;
    std::int64_t ref_replica = 0;
};

// What one reading of the file found.
struct ReadSummary {
    std::int64_t snapshot = 0;       // generation of the snapshot in force; 0: none yet
    std::int64_t last_seq = 0;       // newest change read (or folded into the snapshot)
    std::size_t snapshot_bytes = 0;
    std::size_t tail_records = 0;    // changes read after the snapshot
    std::size_t tail_bytes = 0;
};

class SqliteLog {
public:
    // Opens or creates the file and takes the lock on it. A new file gets a new replica id.
    static Result<std::unique_ptr<SqliteLog>> open(const std::filesystem::path& file);
    // A second connection to a file the calling process holds open, for compaction beside the
    // writer; it takes no lock and never makes or upgrades the file.
    static Result<std::unique_ptr<SqliteLog>> open_companion(const std::filesystem::path& file);
    ~SqliteLog();
    SqliteLog(const SqliteLog&) = delete;
    SqliteLog& operator=(const SqliteLog&) = delete;

    const Uuid& local_replica() const { return local_; }
    // A statement running on this connection gives up once the flag is set, so closing the
    // document never waits for a long one (a whole-file vacuum) to finish.
    void interrupt_when(const std::atomic<bool>& flag);

    // Reads the file as one consistent view: every replica, then the snapshot in force (if
    // any) with the instances the changes after it write into (counter and replica row pairs),
    // then those changes in order. A callback's error comes back as the file's damage.
    using Targets = std::vector<std::pair<std::int64_t, std::int64_t>>;
    Status read(const std::function<Status(std::int64_t row, const Uuid& id)>& on_replica,
                const std::function<Status(std::string_view snapshot, const Targets& targets)>& on_snapshot,
                const std::function<Status(const StoredRecord&)>& on_record, ReadSummary& summary);

    // Once a file of the first format has been read whole: gives it the snapshot table.
    Status upgrade_if_needed();

    // Records of one change: the first append opens the transaction, commit writes them and
    // closes it.
    Status append(const LogRecord& record);
    Status commit();
    void roll_back();

    // Compaction, each step its own transaction so that the writer waits for one step at most
    // and a crash between steps leaves a readable file. First the parts of the new snapshot;
    // then the switch, which puts it in force for every change up to last_seq; then the
    // clean-up of what it replaced. Parts of a snapshot never put in force are dropped by the
    // next compaction.
    Status drop_unused_parts(std::int64_t in_force);
    Status stage_part(std::int64_t generation, std::int64_t part, std::string_view bytes);
    // Refused (false) when another snapshot came in force since `was`.
    Result<bool> put_in_force(std::int64_t was, std::int64_t generation, std::int64_t last_seq);
    // Drops up to `limit` changes folded into the snapshot; answers whether any are left.
    Result<bool> drop_folded(std::int64_t last_seq, int limit);
    // Gives freed pages back to the file system.
    void release_space();

private:
    SqliteLog(sqlite3* db, std::filesystem::path file);
    Status prepare();
    Status begin();
    Status replica_row(const Replica* replica, std::int64_t& row);
    Status insert_row(const StoredRecord& record);
    Status write_pending();
    Status exec(const char* sql, std::string_view what);
    Error failure(std::string_view what) const;
    Error damage(std::string_view what) const;

    sqlite3* db_;
    std::filesystem::path file_;
    int lock_fd_ = -1;
    int format_ = 0;
    Uuid local_;
    std::int64_t next_seq_ = 1;
    sqlite3_stmt* insert_change_ = nullptr;
    sqlite3_stmt* insert_replica_ = nullptr;
    bool open_transaction_ = false;
    std::vector<const Replica*> rows_given_;  // replica rows assigned in the open transaction
    std::string pending_;                     // the open change's writes, encoded as in a batch row
    std::size_t pending_records_ = 0;
};

}  // namespace mail::persist::detail
