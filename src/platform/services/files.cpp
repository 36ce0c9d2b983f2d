#include "platform/services/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/uuid.h"

namespace mail::services {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int error) {
    return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    // close() reports deferred write errors (NFS, quotas), so it is checked where it matters.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    if (path.filename().empty()) return make_error("could not write " + path.string() + ": not a file name");
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("could not create directory " + dir.string() + ": " + ec.message());

    std::filesystem::path temp = dir / (temporary_prefix(path) + Uuid::random_v4().to_string().substr(0, 8));
    // Read-write: file systems that emulate flock with record locks lock only writable files.
    Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777));
    if (fd.get() < 0) return os_error("could not write", path, errno);
    // The lock marks the temporary file as in use until it has its final name, so the clean-up
    // at start (remove_stale_temporaries) never takes it from a writer that is still running.
    // It is taken on the creating descriptor at once and kept by a duplicate, because the
    // written descriptor is closed before the rename.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    Fd in_use(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    auto fail = [&](int error) -> Status {
        ::unlink(temp.c_str());
        return os_error("could not write", path, error);
    };
    // open() applied the umask; set the exact mode before any content exists.
    if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

    // Makes the rename itself durable.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
    return {};
}

std::string temporary_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> removed;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = temporary_prefix(path);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return removed;
    for (const auto& entry : it) {
        const std::filesystem::path candidate = entry.path();
        if (!candidate.filename().string().starts_with(prefix)) continue;
        Fd fd(::open(candidate.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // A writer still holds its lock: the file is being written, not left behind.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Remove only the file that was locked, not one that took its name meanwhile.
        struct stat named {};
        if (::lstat(candidate.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
        if (::unlink(candidate.c_str()) == 0) removed.push_back(candidate);
    }
    return removed;
}

Status ensure_private_directory(const std::filesystem::path& dir) {
    std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(parent, ec)) MAIL_TRY(ensure_private_directory(parent));
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return os_error("could not create directory", dir, errno);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return os_error("could not create directory", dir, errno);
    if (!S_ISDIR(info.st_mode)) return os_error("could not create directory", dir, ENOTDIR);
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid() && ::chmod(dir.c_str(), info.st_mode & 07700) != 0)
        return os_error("could not make private the directory", dir, errno);
    return {};
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return os_error("could not read", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error("could not read", path, errno);
    if (S_ISDIR(info.st_mode)) return os_error("could not read", path, EISDIR);
    std::string content;
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error("could not read", path, errno);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return std::optional<std::string>(std::move(content));
}

}  // namespace mail::services
