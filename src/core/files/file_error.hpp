#pragma once

#include "core/base/error.hpp"
#include "core/base/io_kind.hpp"

namespace quorvane::files {

// The error of every file and upload operation. `Io` holds the operating-system error, whose
// kind chooses the answer on the API and on the root helper's socket.
enum class FileErrorKind {
    NotFound,
    OtherCredential,
    Capacity,
    InvalidPath,
    Protected,
    NotDirectory,
    NotRegularFile,
    AlreadyExists,
    InvalidOffset,
    InvalidChunk,
    Incomplete,
    InvalidFileName,
    Io,
    InternalState,
};

constexpr ErrorInfo describe(FileErrorKind kind) noexcept {
    using enum FileErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case NotFound: return {"NotFound", "file entry was not found"};
    case OtherCredential:
        return {"OtherCredential", "file operation belongs to another credential"};
    case Capacity: return {"Capacity", "file upload capacity reached"};
    case InvalidPath: return {"InvalidPath", "path is invalid"};
    case Protected: return {"Protected", "path is protected"};
    case NotDirectory: return {"NotDirectory", "entry is not a directory"};
    case NotRegularFile: return {"NotRegularFile", "entry is not a regular file"};
    case AlreadyExists: return {"AlreadyExists", "entry already exists"};
    case InvalidOffset: return {"InvalidOffset", "file offset is invalid"};
    case InvalidChunk: return {"InvalidChunk", "file chunk is invalid"};
    case Incomplete: return {"Incomplete", "file upload is incomplete"};
    case InvalidFileName: return {"InvalidFileName", "filename is not valid UTF-8"};
    case Io: return {"Io", "file I/O failed", true};
    case InternalState: return {"InternalState", "internal file state failed"};
    }
    return {"Unknown", "unknown file error"};
}

using FileError = Error<FileErrorKind>;
template <class T>
using Result = boost::system::result<T, FileError>;

// The kind of the operating-system error an `Io` error holds; Other for every other kind.
inline base::IoKind io_kind(const FileError& error) noexcept {
    if (error.kind() != FileErrorKind::Io) return base::IoKind::Other;
    return base::io_kind_of(error.os_error());
}

// How a file error is answered where only a code crosses: the root helper's socket and the
// per-user worker's answers each have a failure code of the same name (the worker, which keeps
// no uploads, has no `Capacity`). An `Io` error answers by the kind of its system error.
enum class FileFailure { NotFound, Forbidden, Capacity, AlreadyExists, Invalid, Failed };

inline FileFailure failure_of(const FileError& error) noexcept {
    using enum FileErrorKind;
    switch (error.kind()) {  // no default: an error without an answer does not build
    case NotFound: return FileFailure::NotFound;
    case OtherCredential: return FileFailure::Forbidden;
    case Capacity: return FileFailure::Capacity;
    case InvalidPath:
    case Protected:
    case NotDirectory:
    case NotRegularFile: return FileFailure::Invalid;
    case AlreadyExists: return FileFailure::AlreadyExists;
    case InvalidOffset:
    case InvalidChunk:
    case Incomplete: return FileFailure::Invalid;
    case InvalidFileName: return FileFailure::Failed;
    case Io:
        switch (io_kind(error)) {
        case base::IoKind::NotFound: return FileFailure::NotFound;
        case base::IoKind::PermissionDenied: return FileFailure::Forbidden;
        case base::IoKind::AlreadyExists: return FileFailure::AlreadyExists;
        case base::IoKind::Other: return FileFailure::Failed;
        }
        return FileFailure::Failed;
    case InternalState: return FileFailure::Failed;
    }
    return FileFailure::Failed;
}

// An `Io` error of the system's error number.
inline FileError os_failure(int error_number) {
    return FileError{FileErrorKind::Io, Cause::os_errno(error_number)};
}

}  // namespace quorvane::files
