#pragma once
// Whole-file reads and atomic replacement. Every file the program replaces goes through
// write_file_atomic, so a crash or a full disk leaves either the old file or the new one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace mail::services {

// Writes a temporary file beside `path`, fsyncs it, renames it over `path` and fsyncs the
// directory. Parent directories are created. The file gets exactly `mode` before its first byte
// is written, so a secret is never readable by others, not even briefly. On failure the old
// file is left as it was and the temporary file is removed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// The start of the names of write_file_atomic's temporary files for `path` (".name.tmp-").
std::string temporary_prefix(const std::filesystem::path& path);

// Removes the temporary files write_file_atomic left beside `path` when it was stopped before
// its rename (a kill, a crash, a power cut); they may hold the file's secrets. A temporary file
// that a running writer still has open is left alone. Answers the files removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path);

// Creates the directory (and its missing parents) readable by its owner only, and takes the
// group's and others' rights from an existing one of ours.
Status ensure_private_directory(const std::filesystem::path& dir);

// The whole file; nothing when it does not exist; an error naming the file for anything else
// (no permission, a directory, a read failure).
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace mail::services
