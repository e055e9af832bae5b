#include "core/accounts/authorized_keys.hpp"

#include "core/accounts/system_file.hpp"
#include "core/base/fd.hpp"
#include "core/base/unicode.hpp"
#include "core/base/uuid.hpp"
#include "core/command/selinux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace quorvane::accounts {
namespace {

constexpr const char* kSshDirectory = ".ssh";
constexpr const char* kKeyFile = "authorized_keys";

bool owned_by_user_or_root(const struct stat& st, std::uint32_t uid) {
    return st.st_uid == uid || st.st_uid == 0;
}

// What stands at a name inside a directory, as far as opening it as a directory tells.
enum class Standing { Opened, Missing, DanglingLink, Link, NotDirectory };

struct DirectoryAt {
    Standing standing = Standing::Missing;
    base::Fd fd;
};

// A name that open refused with ELOOP or ENOTDIR: a link (to something or to nothing) or
// another kind of file.
Standing classify_refused(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Standing::Missing;
    if (!S_ISLNK(st.st_mode)) return Standing::NotDirectory;
    struct stat target {};
    return ::fstatat(dir, name, &target, 0) == 0 ? Standing::Link : Standing::DanglingLink;
}

bool is_link_or_not_directory(int error_number) {
    return error_number == ELOOP || error_number == ENOTDIR;
}

// Opens the directory `name` inside `dir` without following a link; an opened directory must
// belong to the user or root.
Result<DirectoryAt> open_directory_at(int dir, const char* name, std::uint32_t uid) {
    base::Fd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error_number = errno;
        if (error_number == ENOENT) return DirectoryAt{Standing::Missing, {}};
        if (is_link_or_not_directory(error_number)) {
            return DirectoryAt{classify_refused(dir, name), {}};
        }
        return io_error(error_number);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_error(errno);
    if (!owned_by_user_or_root(st, uid)) return AccountErrorKind::Invalid;
    return DirectoryAt{Standing::Opened, std::move(fd)};
}

// The home directory as the account record names it, links followed (administrators link homes
// elsewhere on purpose). Wherever it leads, the directory opened must be the user's own: a
// root-owned one only for root, so a path the user can bend towards /root gets nothing of
// root's. Nothing when it cannot be opened as a directory.
Result<std::optional<base::Fd>> open_home(const std::string& home, std::uint32_t uid) {
    base::Fd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::optional<base::Fd>{};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_error(errno);
    if (st.st_uid != uid) return AccountErrorKind::Forbidden;
    return std::optional<base::Fd>{std::move(fd)};
}

// Reads the key file open at `fd`; `owner`, when given, is the user who may own it besides root.
Result<std::vector<std::string>> read_open_key_file(int fd, std::optional<std::uint32_t> owner) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_error(errno);
    if (!S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxAuthorizedKeysFileBytes) {
        return AccountErrorKind::Invalid;
    }
    if (owner && !owned_by_user_or_root(st, *owner)) return AccountErrorKind::Invalid;
    auto text = read_text_at_most(fd, kMaxAuthorizedKeysFileBytes);
    if (!text) return text.error();
    return parse_authorized_keys(*text);
}

constexpr int kKeyFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Removes the temporary key file unless the replacement went through.
class TemporaryName {
public:
    TemporaryName(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
    }
    const char* c_str() const noexcept { return name_.c_str(); }
    void keep() noexcept { kept_ = true; }

private:
    int dir_;
    std::string name_;
    bool kept_ = false;
};

// The user's `.ssh` directory for a replacement: made when missing (and given its SELinux label
// at `path`), refused when it is a link or not a directory.
Result<base::Fd> ssh_directory_for_replace(int home, const std::string& path, std::uint32_t uid,
                                           std::uint32_t gid, command::Runner& runner) {
    auto ssh = open_directory_at(home, kSshDirectory, uid);
    if (!ssh) return ssh.error();
    switch (ssh->standing) {
    case Standing::Opened: return std::move(ssh->fd);
    case Standing::Missing: break;
    case Standing::DanglingLink:
    case Standing::Link:
    case Standing::NotDirectory: return AccountErrorKind::Invalid;
    }
    if (::mkdirat(home, kSshDirectory, 0700) != 0) return io_error(errno);
    // Opened again without following: whatever the user put there meanwhile is checked the same.
    auto made = open_directory_at(home, kSshDirectory, uid);
    if (!made) return made.error();
    if (made->standing != Standing::Opened) return AccountErrorKind::Invalid;
    if (::fchmod(made->fd.get(), 0700) != 0) return io_error(errno);
    if (::fchown(made->fd.get(), uid, gid) != 0) return io_error(errno);
    command::restore_selinux_context(runner, path);
    return std::move(made->fd);
}

}  // namespace

std::vector<std::string> parse_authorized_keys(std::string_view text) {
    std::vector<std::string> keys;
    for (auto line : split_lines(text)) {
        const auto trimmed = base::trim_unicode_whitespace(line);
        if (trimmed.empty() || trimmed.starts_with('#')) continue;
        keys.emplace_back(trimmed);
    }
    return keys;
}

Result<std::vector<std::string>> read_authorized_keys_file(const std::filesystem::path& path) {
    base::Fd fd(::open(path.c_str(), kKeyFileOpenFlags));
    if (!fd) {
        if (errno == ELOOP) return AccountErrorKind::Invalid;
        return io_error(errno);
    }
    return read_open_key_file(fd.get(), std::nullopt);
}

Result<std::vector<std::string>> read_user_authorized_keys(const std::string& home,
                                                           std::uint32_t uid) {
    auto home_fd = open_home(home, uid);
    if (!home_fd) return home_fd.error();
    if (!*home_fd) return std::vector<std::string>{};
    auto ssh = open_directory_at((*home_fd)->get(), kSshDirectory, uid);
    if (!ssh) return ssh.error();
    switch (ssh->standing) {
    case Standing::Opened: break;
    case Standing::Missing:
    case Standing::DanglingLink:
    case Standing::NotDirectory: return std::vector<std::string>{};
    case Standing::Link: return AccountErrorKind::Invalid;
    }
    base::Fd fd(::openat(ssh->fd.get(), kKeyFile, kKeyFileOpenFlags));
    if (!fd) {
        const int error_number = errno;
        if (error_number == ENOENT) return std::vector<std::string>{};
        if (error_number == ELOOP) {
            if (classify_refused(ssh->fd.get(), kKeyFile) == Standing::Link) {
                return AccountErrorKind::Invalid;
            }
            return std::vector<std::string>{};
        }
        return io_error(error_number);
    }
    return read_open_key_file(fd.get(), uid);
}

std::uint16_t count_user_authorized_keys(const std::string& home, std::uint32_t uid) {
    auto keys = read_user_authorized_keys(home, uid);
    if (!keys) return 0;
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(keys->size(), std::numeric_limits<std::uint16_t>::max()));
}

Result<> replace_user_authorized_keys(const std::string& home, std::uint32_t uid, std::uint32_t gid,
                                      const std::vector<std::string>& keys,
                                      command::Runner& runner) {
    auto home_fd = open_home(home, uid);
    if (!home_fd) return home_fd.error();
    if (!*home_fd) return io_error(ENOENT);
    // The labels go by path: sshd reads the files at these names.
    const auto ssh_path = std::filesystem::path(home) / kSshDirectory;
    auto ssh = ssh_directory_for_replace((*home_fd)->get(), ssh_path.string(), uid, gid, runner);
    if (!ssh) return ssh.error();
    const int dir = ssh->get();

    // An existing key file that is a link to something is refused; the rename below replaces
    // the directory entry itself, so a dangling one is simply overwritten.
    struct stat st {};
    if (::fstatat(dir, kKeyFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        classify_refused(dir, kKeyFile) == Standing::Link) {
        return AccountErrorKind::Invalid;
    }

    TemporaryName temporary(dir, ".authorized_keys." + base::Uuid::new_v4().to_string() + ".tmp");
    base::Fd fd(::openat(dir, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        temporary.keep();  // not ours: whatever stands there stays
        return io_error(errno);
    }
    std::string contents;
    for (const auto& key : keys) {
        contents += key;
        contents += '\n';
    }
    if (!write_all(fd.get(), contents)) return io_error(errno);
    if (::fchown(fd.get(), uid, gid) != 0) return io_error(errno);
    if (::fchmod(fd.get(), 0600) != 0) return io_error(errno);
    if (::fsync(fd.get()) != 0) return io_error(errno);
    if (::renameat(dir, temporary.c_str(), dir, kKeyFile) != 0) return io_error(errno);
    temporary.keep();
    // The new file came with the label of its temporary name's creation, not the key file's.
    command::restore_selinux_context(runner, (ssh_path / kKeyFile).string());
    return {};
}

}  // namespace quorvane::accounts
