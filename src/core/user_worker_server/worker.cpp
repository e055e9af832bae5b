#include "core/user_worker_server/worker.hpp"

#include "core/base/base64.hpp"
#include "core/base/fd.hpp"
#include "core/base/unicode.hpp"
#include "core/files/listing_fit.hpp"
#include "core/files/operations.hpp"
#include "core/files/path_rule.hpp"
#include "core/files/protection.hpp"
#include "core/files/uploads.hpp"
#include "core/user_worker_server/containers.hpp"
#include "core/user_worker_server/served.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace quorvane::user_worker_server {
namespace request = user_worker::request;
namespace response = user_worker::response;
using user_worker::decode_request;
using user_worker::encode_response;
using user_worker::kMaxMessageBytes;
using user_worker::Result;
using user_worker::UserWorkerError;
using user_worker::UserWorkerErrorKind;
using user_worker::UserWorkerFailureCode;
using user_worker::UserWorkerRequest;
using user_worker::UserWorkerResponse;
using user_worker::write_response;

namespace {

using files::FileError;
using files::FileErrorKind;

// The worker runs as a login user, who cannot reach the agent's state: nothing more is guarded
// than the rules of the file operations themselves.
const files::Protection kAsUser = files::Protection::none();

FileError os_failure(int error_number) {
    return files::os_failure(error_number);
}

// The worker's own uid as `id -u` prints it: white space around it, an optional "+", decimal
// digits of a 32-bit value.
std::optional<std::uint32_t> parse_uid(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<std::uint32_t> own_uid(command::Runner& runner) {
    command::Invocation invocation{.tool = command::Tool::Id, .args = {"-u"}};
    invocation.environment = command::Environment::Inherit;
    auto ran = runner.run(invocation);
    if (!ran) {
        using K = command::CommandErrorKind;
        if (ran.error().kind() == K::Failed) return UserWorkerErrorKind::InvalidAccount;
        return UserWorkerError{UserWorkerErrorKind::Io, Cause::of(ran.error())};
    }
    if (!base::is_valid_utf8(ran->out)) return UserWorkerErrorKind::InvalidAccount;
    auto uid = parse_uid(ran->out);
    if (!uid) return UserWorkerErrorKind::InvalidAccount;
    return *uid;
}

// Standard input to its end, never more than kMaxInputRead bytes. A closed descriptor reads as
// empty. The buffer grows with what arrives: most requests are a few hundred bytes, and filling
// the whole bound up front would cost a start of the worker more than the request itself.
Result<std::string> read_input(int fd) {
    constexpr std::size_t kFirstRead = 64 * 1024;
    std::string text;
    std::size_t got = 0;
    while (got < kMaxInputRead) {
        if (got == text.size()) {
            text.resize(std::min(kMaxInputRead, std::max(kFirstRead, 2 * text.size())));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EBADF) break;
        return UserWorkerError{UserWorkerErrorKind::Io, Cause::os_errno(errno)};
    }
    text.resize(got);
    return text;
}

response::Failure refusal(const FileError& error) {
    return response::Failure{failure_code(error)};
}

// The listing cut to the longest sorted prefix whose answer fits the answer limit.
response::FileListing fit_listing(payloads::FilesListingPayload listing) {
    return files::fit_listing<UserWorkerResponse, response::FileListing>(
        std::move(listing), kMaxMessageBytes,
        [](const UserWorkerResponse& probe) { return encode_response(probe).size(); });
}

// The parent's components of a path as a path, or none for the root.
std::optional<std::string> parent_of(std::string_view path) {
    return files::listing_parent(path);
}

// The last component, trailing slashes and "." components ignored.
std::string_view last_component(std::string_view path) {
    while (!path.empty()) {
        while (path.ends_with('/')) path.remove_suffix(1);
        const auto slash = path.rfind('/');
        const auto part = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (part != ".") return part;
        path.remove_suffix(part.size());
    }
    return {};
}

// The name the helper gives an upload's temporary file.
bool is_temporary_name(std::string_view name) {
    return base::is_valid_utf8(name) && name.starts_with(files::kTemporaryPrefix);
}

// What stands at `path`, links not followed; nothing when its status cannot be read.
std::optional<struct stat> entry_status(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// The target test of start and finish: an existing target must be allowed to go and be a
// regular file. Its status, when it exists.
files::Result<std::optional<struct stat>> check_target(const std::string& target, bool overwrite) {
    auto status = entry_status(target);
    if (!status) return std::optional<struct stat>{};
    if (!overwrite) return FileErrorKind::AlreadyExists;
    if (!S_ISREG(status->st_mode)) return FileErrorKind::NotRegularFile;
    return status;
}

// The temporary file of a chunk or finish step, opened without following a link and without
// waiting on a FIFO, and checked on the descriptor: a regular file of `size` bytes, else
// `refused`. Something other than a regular file at the name is `refused` too.
files::Result<base::Fd> open_temporary(const std::string& path, int access, std::uint64_t size,
                                       FileErrorKind refused) {
    base::Fd file(::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        const int error = errno;
        if (auto status = entry_status(path); status && !S_ISREG(status->st_mode)) return refused;
        return os_failure(error);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return os_failure(errno);
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != size) {
        return refused;
    }
    return file;
}

Served<request::WriteStart> write_start(const request::WriteStart& step) {
    auto paths = check_upload_paths(step.target_path, step.temporary_path);
    if (!paths) return refusal(paths.error());
    const auto parent = parent_of(paths->target_path);
    if (!parent) return refusal(FileError{FileErrorKind::InvalidPath});
    // The parent is looked at and written in through one descriptor, so that the directory the
    // answer names is the one the file was made in.
    base::Fd directory(::open(parent->c_str(), O_PATH | O_CLOEXEC));
    if (!directory) return refusal(os_failure(errno));
    struct stat parent_status {};
    if (::fstat(directory.get(), &parent_status) != 0) return refusal(os_failure(errno));
    if (!S_ISDIR(parent_status.st_mode)) return refusal(FileError{FileErrorKind::NotDirectory});
    if (auto target = check_target(paths->target_path, step.overwrite); !target) {
        return refusal(target.error());
    }
    // Private until the finish gives it the target's bits; never through a link, never onto an
    // existing entry.
    const std::string name(last_component(paths->temporary_path));
    base::Fd file(::openat(directory.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return refusal(os_failure(errno));
    return response::WriteReady{static_cast<std::uint64_t>(parent_status.st_dev),
                                static_cast<std::uint64_t>(parent_status.st_ino)};
}

Served<request::WriteChunk> write_chunk(const request::WriteChunk& step) {
    if (auto r = files::check_path(step.temporary_path); !r) return refusal(r.error());
    auto data = base::decode_base64(step.data);
    if (!data || data->empty() || data->size() > files::kMaxChunkBytes) {
        return refusal(FileError{FileErrorKind::InvalidChunk});
    }
    auto file =
        open_temporary(step.temporary_path, O_WRONLY, step.offset, FileErrorKind::InvalidOffset);
    if (!file) return refusal(file.error());
    std::span<const std::uint8_t> left(*data);
    std::uint64_t at = step.offset;
    while (!left.empty()) {
        const ssize_t n = ::pwrite(file->get(), left.data(), left.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refusal(os_failure(errno));
        if (n == 0) {
            return refusal(
                FileError{FileErrorKind::Io, Cause::text("failed to write whole buffer")});
        }
        left = left.subspan(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    const auto next = step.offset > std::numeric_limits<std::uint64_t>::max() - data->size()
                          ? std::numeric_limits<std::uint64_t>::max()
                          : step.offset + data->size();
    return response::WriteAccepted{next};
}

Served<request::WriteFinish> write_finish(const request::WriteFinish& step, mode_t umask) {
    auto paths = check_upload_paths(step.target_path, step.temporary_path);
    if (!paths) return refusal(paths.error());
    auto file = open_temporary(paths->temporary_path, O_RDONLY, step.expected_size,
                               FileErrorKind::Incomplete);
    if (!file) return refusal(file.error());
    auto target = check_target(paths->target_path, step.overwrite);
    if (!target) return refusal(target.error());
    // A replaced file keeps its bits; a new one gets 0666 less the umask.
    const mode_t bits = *target ? ((*target)->st_mode & 07777) : (0666 & ~umask);
    if (::fchmod(file->get(), bits) != 0 && !files::unsupported_by_file_system(errno)) {
        return refusal(os_failure(errno));
    }
    while (::fsync(file->get()) != 0) {
        if (errno != EINTR) return refusal(os_failure(errno));
    }
    // The name must still hold the file that was checked.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file->get(), &opened) != 0) return refusal(os_failure(errno));
    if (::lstat(paths->temporary_path.c_str(), &named) != 0) return refusal(os_failure(errno));
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return refusal(FileError{FileErrorKind::Incomplete});
    }
    const char* from = paths->temporary_path.c_str();
    const char* to = paths->target_path.c_str();
    if (step.overwrite) {
        if (::rename(from, to) != 0) return refusal(os_failure(errno));
        return response::WriteFinished{};
    }
    // Without overwrite never onto an entry that appeared after the test.
    if (auto placed = files::rename_without_replace(AT_FDCWD, from, AT_FDCWD, to); !placed) {
        return refusal(placed.error());
    }
    return response::WriteFinished{};
}

// The temporary file of an upload the helper drops: a regular file at the name goes, only in
// the directory the start's answer named. Anything else at the name, and a name in another
// directory than that one (the path now leading elsewhere, or an answer that named another),
// stays; nothing at the name is done already.
Served<request::WriteDiscard> write_discard(const request::WriteDiscard& step) {
    const FileError invalid{FileErrorKind::InvalidPath};
    if (!files::check_path(step.temporary_path)) return refusal(invalid);
    const auto parent = parent_of(step.temporary_path);
    const std::string name(last_component(step.temporary_path));
    if (!parent || !is_temporary_name(name)) return refusal(invalid);
    base::Fd directory(::open(parent->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return refusal(os_failure(errno));
    struct stat status {};
    if (::fstat(directory.get(), &status) != 0) return refusal(os_failure(errno));
    if (static_cast<std::uint64_t>(status.st_dev) != step.directory_device ||
        static_cast<std::uint64_t>(status.st_ino) != step.directory_inode) {
        return refusal(invalid);
    }
    struct stat named {};
    if (::fstatat(directory.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return response::WriteDiscarded{};
        return refusal(os_failure(errno));
    }
    if (!S_ISREG(named.st_mode)) return refusal(FileError{FileErrorKind::NotRegularFile});
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return refusal(os_failure(errno));
    }
    return response::WriteDiscarded{};
}

// A file operation's outcome as the answer of `Request` that carries it, or its refusal.
template <class Request, class T>
Served<Request> carried(files::Result<T> result) {
    if (!result) return refusal(result.error());
    return user_worker::AnswerOf<Request>{std::move(*result)};
}

// One branch for each request: a request without one, or a branch that gives another request's
// answer, does not build.
struct Branches {
    mode_t umask;
    command::Runner& runner;

    Served<request::List> operator()(const request::List& r) const {
        auto listing = files::list_directory(r.path, kAsUser);
        if (!listing) return refusal(listing.error());
        return fit_listing(std::move(*listing));
    }
    Served<request::Read> operator()(const request::Read& r) const {
        return carried<request::Read>(files::read_chunk(r.path, r.offset, kAsUser));
    }
    Served<request::WriteStart> operator()(const request::WriteStart& r) const {
        return write_start(r);
    }
    Served<request::WriteChunk> operator()(const request::WriteChunk& r) const {
        return write_chunk(r);
    }
    Served<request::WriteFinish> operator()(const request::WriteFinish& r) const {
        return write_finish(r, umask);
    }
    Served<request::WriteDiscard> operator()(const request::WriteDiscard& r) const {
        return write_discard(r);
    }
    Served<request::CreateDirectory> operator()(const request::CreateDirectory& r) const {
        return carried<request::CreateDirectory>(
            files::create_directory(r.path, r.create_parents, kAsUser));
    }
    Served<request::Move> operator()(const request::Move& r) const {
        return carried<request::Move>(
            files::move_entry(r.source_path, r.destination_path, kAsUser));
    }
    Served<request::Delete> operator()(const request::Delete& r) const {
        return carried<request::Delete>(files::delete_entry(r.path, r.recursive, kAsUser));
    }
    Served<request::ContainersList> operator()(const request::ContainersList&) const {
        return list_containers_as_user(runner);
    }
};

}  // namespace

UserWorkerFailureCode failure_code(const FileError& error) noexcept {
    using enum files::FileFailure;
    using Code = UserWorkerFailureCode;
    switch (files::failure_of(error)) {  // no default: an answer without a code does not build
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case Capacity: return Code::Failed;
    case AlreadyExists: return Code::AlreadyExists;
    case Invalid: return Code::Invalid;
    case Failed: return Code::Failed;
    }
    return Code::Failed;
}

files::Result<UploadPaths> check_upload_paths(std::string_view target_path,
                                              std::string_view temporary_path) {
    if (!files::check_path(target_path) || !files::check_path(temporary_path) ||
        files::is_protected_path(target_path)) {
        return FileErrorKind::InvalidPath;
    }
    const auto target_parent = parent_of(target_path);
    const auto temporary_parent = parent_of(temporary_path);
    if (target_parent.has_value() != temporary_parent.has_value() ||
        (target_parent && !files::compare_paths(*target_parent, *temporary_parent))) {
        return FileErrorKind::InvalidPath;
    }
    if (!is_temporary_name(last_component(temporary_path))) return FileErrorKind::InvalidPath;
    return UploadPaths{std::string(target_path), std::string(temporary_path)};
}

UserWorkerResponse serve(const UserWorkerRequest& request, mode_t umask, command::Runner& runner) {
    const Branches branches{umask, runner};
    return std::visit(
        [&]<class R>(const R& r) -> UserWorkerResponse {
            Served<R> served = branches(r);
            if (!served) return served.error();
            return std::move(*served);
        },
        request);
}

Result<void> run(command::Runner& runner, WorkerStreams streams) {
    auto uid = own_uid(runner);
    if (!uid) return uid.error();
    if (*uid == 0) return UserWorkerErrorKind::WorkerMustBeUnprivileged;
    auto input = read_input(streams.input);
    if (!input) return input.error();
    if (input->empty() || input->size() > kMaxMessageBytes) {
        return UserWorkerErrorKind::MessageTooLarge;
    }
    auto request = decode_request(*input);
    if (!request) {
        return UserWorkerError{UserWorkerErrorKind::Json, Cause::text(request.error().message())};
    }
    input->clear();
    input->shrink_to_fit();
    const auto umask = files::UploadTable::process_umask();
    return write_response(serve(*request, umask, runner), streams.output);
}

}  // namespace quorvane::user_worker_server
