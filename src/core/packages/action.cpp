#include "core/packages/action.hpp"

#include "core/base/fd.hpp"
#include "core/base/text_cleaning.hpp"
#include "core/base/uuid.hpp"
#include "core/packages/query.hpp"
#include "core/validation/packages_rules.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::packages {
namespace {

std::string_view dnf_verb(payloads::PackageActionKind action) noexcept {
    using enum payloads::PackageActionKind;
    switch (action) {  // no default: a new action must name its verb
    case Install: return "install";
    case Update: return "upgrade";
    case Remove: return "remove";
    case UpdateAll: return "upgrade";
    }
    return "upgrade";
}

// The log file from its creation to its removal: closed and unlinked on every path.
class LogFile {
public:
    static Result<LogFile> create(const std::filesystem::path& directory) {
        auto path = directory / ("quorvane-dnf-" + base::Uuid::new_v4().to_string() + ".log");
        // Create-new: an existing file (or a planted link) of that name is refused, never reused.
        base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return os_error(PackageErrorKind::Io);
        return LogFile(std::move(path), std::move(fd));
    }
    LogFile(LogFile&&) noexcept = default;
    LogFile& operator=(LogFile&&) = delete;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { remove(); }

    int fd() const noexcept { return fd_.get(); }

    // The last `bytes` bytes written, or fewer when the file is shorter.
    Result<std::string> tail(std::size_t bytes) const {
        const off_t size = ::lseek(fd_.get(), 0, SEEK_END);
        if (size < 0) return os_error(PackageErrorKind::Io);
        const auto length = static_cast<std::size_t>(size);
        const std::size_t start = length > bytes ? length - bytes : 0;
        std::string out(length - start, '\0');
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                      static_cast<off_t>(start + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error(PackageErrorKind::Io);
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        return out;
    }

    // Failures to remove are ignored: there is nothing left to do about them.
    void remove() noexcept {
        if (!fd_) return;
        ::unlink(path_.c_str());
        fd_.reset();
    }

private:
    LogFile(std::filesystem::path path, base::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    base::Fd fd_;
};

}  // namespace

std::filesystem::path log_directory() {
    const char* tmpdir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read only
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

Result<payloads::PackageExecutionPayload> run_package_action(
    command::Runner& runner, const payloads::PackageActionPayload& request,
    const ActionBounds& bounds) {
    if (!validation::validate_package_action(request)) return PackageErrorKind::InvalidRequest;
    if (!package_tools_present(runner)) return PackageErrorKind::NotSupported;
    std::vector<std::string> args{"-y", "--setopt=install_weak_deps=False",
                                  std::string(dnf_verb(request.action))};
    if (request.package) args.push_back(*request.package);

    auto log = LogFile::create(log_directory());
    if (!log) return log.error();
    auto ran = runner.run({.tool = command::Tool::Dnf,
                           .args = std::move(args),
                           .timeout = bounds.run_time,
                           .output_file = log->fd(),
                           .term_grace = bounds.term_grace});
    auto tail = log->tail(kOutputTailBytes);
    log->remove();

    bool succeeded = false;
    if (ran) {
        succeeded = true;
    } else {
        using enum command::CommandErrorKind;
        switch (ran.error().kind()) {  // no default: a new runner error must choose here
        case Failed:                   // a status other than 0, or ended by a signal
        case TimedOut:                 // stopped at its bound
            break;
        case InvalidArgument:
        case NotFound:
        case Spawn:
        case Io:
        case OutputLimit: return PackageError{PackageErrorKind::Io, Cause::of(ran.error())};
        }
    }
    if (!tail) return tail.error();
    // Cleaned first, then the end kept: a carriage return becomes three bytes, so cutting
    // before cleaning would push the last lines, where dnf reports its error, out of the text.
    std::string output = base::sanitize_keeping_end(*tail, kOutputTailBytes);
    if (!validation::check_package_output(output)) return PackageErrorKind::InvalidOutput;
    return payloads::PackageExecutionPayload{.succeeded = succeeded, .output = std::move(output)};
}

}  // namespace quorvane::packages
