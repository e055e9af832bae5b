#include "client/credential_file.hpp"

#include "core/identity/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::client {
namespace {

constexpr std::size_t kMaxCredentialFileBytes = 65536;

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and reports the result (a late write error shows up here).
    int close() noexcept {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

Result<void> write_new_credential_file(const std::filesystem::path& path,
                                       const ClientCredential& credential) {
    const std::string bytes = json::write_pretty(credential) + "\n";
    // Created once, at mode 0600 from the start, beside the name and linked to it: never over an
    // existing file, never through a link planted in its place, never half written.
    auto created = identity::create_file_once(path, bytes, 0600);
    if (!created) {
        if (created.error().target_exists()) return ClientErrorKind::CredentialFileExists;
        const int error = created.error().error.value();
        return os_error(created.error().step == identity::CreateOnceFailure::Step::CreateTemporary
                            ? ClientErrorKind::CreateCredentialFile
                            : ClientErrorKind::WriteCredentialFile,
                        error);
    }
    return {};
}

Result<ClientCredential> read_credential_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ELOOP) {
            return client_error(ClientErrorKind::UnsafeCredentialFile, "it is a symbolic link");
        }
        return os_error(ClientErrorKind::ReadCredentialFile);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(ClientErrorKind::ReadCredentialFile);
    if (!S_ISREG(st.st_mode)) {
        return client_error(ClientErrorKind::UnsafeCredentialFile, "not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        return client_error(ClientErrorKind::UnsafeCredentialFile, "owned by another account");
    }
    if ((st.st_mode & 077) != 0) {
        return client_error(ClientErrorKind::UnsafeCredentialFile,
                            "other accounts may access it (chmod 600 it, or pair again)");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxCredentialFileBytes) {
        return client_error(ClientErrorKind::UnsafeCredentialFile, "larger than 64 KiB");
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(ClientErrorKind::ReadCredentialFile);
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxCredentialFileBytes) {
            return client_error(ClientErrorKind::UnsafeCredentialFile, "larger than 64 KiB");
        }
    }
    auto credential = json::read<ClientCredential>(bytes);
    if (!credential) {
        return client_error(ClientErrorKind::DecodeCredentialFile, credential.error().message());
    }
    return std::move(*credential);
}

}  // namespace quorvane::client
