#include "platform/services/secret_vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/json/strict_json.h"
#include "platform/log/log.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"
#include "platform/services/versioned_json.h"

namespace mail::services {
namespace {
constexpr int kVersion = 1;
}

std::filesystem::path SecretVault::file_in(const std::filesystem::path& root) { return root / "vault.json"; }

Result<SecretVault> SecretVault::open() {
    auto root = config_root();
    if (!root) return SecretVault();
    return open_in(*root);
}

namespace {

using Secrets = std::map<std::string, Secret>;

struct VaultFile {
    Secrets secrets;
    json::Json doc = json::Json::object();  // the file as read, for the keys this version does not know
};

Result<VaultFile> read_vault(const std::filesystem::path& file) {
    auto read = read_versioned_json(file, "secret vault", kVersion);
    if (!read) return read.error();
    VaultFile vault;
    if (!read->has_value()) return vault;
    auto damaged = [&](const std::string& detail) { return damaged_file("secret vault", file, detail); };
    vault.doc = std::move(**read);
    const json::Json& doc = vault.doc;
    auto entries = doc.find("secrets");
    if (entries == doc.end() || !entries->is_object()) return damaged("\"secrets\" must be an object");
    for (const auto& [id, entry] : entries->items()) {
        if (!entry.is_object()) return damaged("secret \"" + id + "\" is not an object");
        auto password = entry.find("password");
        if (password == entry.end() || !password->is_string()) {
            return damaged("secret \"" + id + "\" has no password text");
        }
        Secret secret{password->get<std::string>(), std::nullopt};
        if (auto token = entry.find("token"); token != entry.end()) {
            if (!token->is_string()) return damaged("token of \"" + id + "\" must be a string");
            secret.token = token->get<std::string>();
        }
        vault.secrets.emplace(id, std::move(secret));
    }
    return vault;
}

// A vault others can read gives its passwords away: it is made private and the log says so.
void make_private(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return;
    char was[8];
    std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (::chmod(file.c_str(), 0600) != 0) {
        int error = errno;
        log::event("platform::services", log::Level::Warn,
                   "secret vault is readable by others and could not be made private",
                   {{"file", file.string()}, {"mode", std::string_view(was)}, {"error", std::strerror(error)}});
        return;
    }
    log::event("platform::services", log::Level::Warn, "secret vault was readable by others; made it private (0600)",
               {{"file", file.string()}, {"mode", std::string_view(was)}});
}

// Serialises read-modify-write cycles of the vault between threads and processes. The lock is
// on a file of its own because the vault file itself is replaced by each save.
class VaultLock {
public:
    explicit VaultLock(const std::filesystem::path& vault) : file_(vault) {
        file_ += ".lock";
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        int rc = 0;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) error_ = errno;
    }
    ~VaultLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;

    // Saving without the lock could undo another holder's change, so a lock not taken fails the save.
    Status status() const {
        if (error_ == 0) return {};
        return make_error("could not lock " + file_.string() + ": " + std::strerror(error_));
    }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

Result<SecretVault> SecretVault::open_in(const std::filesystem::path& root) {
    SecretVault vault;
    vault.file_ = file_in(root);
    // Before reading: a damaged vault still holds its passwords in clear.
    make_private(vault.file_);
    auto read = read_vault(vault.file_);
    if (!read) return read.error();
    vault.secrets_ = std::move(read->secrets);
    return vault;
}

std::optional<Secret> SecretVault::get(const std::string& id) const {
    auto found = secrets_.find(id);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

void SecretVault::put(const std::string& id, Secret secret) {
    changes_[id] = secret;
    secrets_[id] = std::move(secret);
}

void SecretVault::remove(const std::string& id) {
    changes_[id] = std::nullopt;
    secrets_.erase(id);
}

Status SecretVault::try_save() const {
    if (file_.empty()) return make_error("no configuration directory for the secret vault");
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return make_error("could not write " + file_.string() + ": " + ec.message());
    VaultLock lock(file_);
    MAIL_TRY(lock.status());
    auto current = read_vault(file_);
    if (!current) return current.error();
    // Changes go into the file as it is now: entries and keys this version does not know stay.
    json::Json doc = std::move(current->doc);
    doc["version"] = kVersion;
    json::Json& secrets = doc["secrets"];
    if (!secrets.is_object()) secrets = json::Json::object();
    for (const auto& [id, change] : changes_) {
        if (!change) {
            secrets.erase(id);
            continue;
        }
        json::Json& entry = secrets[id];
        if (!entry.is_object()) entry = json::Json::object();
        entry["password"] = change->password;
        if (change->token) entry["token"] = *change->token;
        else entry.erase("token");
    }
    // A text that is not UTF-8 fails the save: replacing bytes would silently change a secret.
    std::string text;
    try {
        text = doc.dump(2) + "\n";
    } catch (const json::Json::exception&) {
        return make_error("could not write " + file_.string() + ": a text is not valid UTF-8");
    }
    return write_file_atomic(file_, text, 0600);
}

}  // namespace mail::services
