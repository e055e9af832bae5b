#include "core/api_error/api_error.hpp"

#include <fmt/format.h>

namespace quorvane::api_error {
namespace {

using enum ErrorCategory;

constexpr ErrorMapping kInternal{500, "internal_error", Internal, true};
constexpr ErrorMapping kInvalidRequest{400, "invalid_request", Validation, false};
constexpr ErrorMapping kInvalidFileOperation{400, "invalid_file_operation", Validation, false};
constexpr ErrorMapping kInvalidServiceOperation{400, "invalid_service_operation", Validation,
                                                false};

// Each wrapped error has one switch over all its kinds and no default, so a kind added without
// its row does not build.

constexpr ErrorMapping map_pairing(pairing::PairingErrorKind kind) noexcept {
    using enum pairing::PairingErrorKind;
    switch (kind) {
    case WindowClosed: return {503, "pairing_window_closed", Unavailable, true};
    case OperatorRejected: return {403, "pairing_rejected", Authorization, false};
    case Expired:
    case UnknownPairing:
    case CapabilityMismatch:
    case TranscriptMismatch:
    case InvalidProof:
    case InvalidWindowDuration:
    case StatePoisoned:
    case InvalidBase64:
    case InvalidLength:
    case InvalidKey:
    case KeyDerivation:
    case InvalidContract:
    case Canonicalize:
    case EncodeControl:
    case DecodeControl:
    case ControlFileMissing:
    case Store:
    case ClientGone: return kInvalidRequest;  // never sent: its client has gone
    }
    return kInvalidRequest;
}

ErrorMapping map_files(const files::FileError& error) noexcept {
    using enum files::FileErrorKind;
    switch (error.kind()) {
    case NotFound: return {404, "file_not_found", Unavailable, false};
    case OtherCredential: return {403, "file_forbidden", Authorization, false};
    case Capacity: return {429, "file_capacity_reached", Unavailable, true};
    case InvalidPath:
    case Protected:
    case NotDirectory:
    case NotRegularFile:
    case InvalidOffset:
    case InvalidChunk:
    case Incomplete: return kInvalidFileOperation;
    case AlreadyExists: return {409, "file_already_exists", Conflict, false};
    case InvalidFileName: return kInternal;
    case Io:
        switch (files::io_kind(error)) {
        case base::IoKind::NotFound: return {404, "file_not_found", Unavailable, false};
        case base::IoKind::PermissionDenied:
            return {403, "file_permission_denied", Authorization, false};
        case base::IoKind::AlreadyExists:
        case base::IoKind::Other: return kInternal;
        }
        return kInternal;
    case InternalState: return kInternal;
    }
    return kInternal;
}

constexpr ErrorMapping map_terminal(terminal::TerminalErrorKind kind) noexcept {
    using enum terminal::TerminalErrorKind;
    switch (kind) {
    case NotFound: return {404, "terminal_not_found", Unavailable, false};
    case OtherCredential: return {403, "terminal_forbidden", Authorization, false};
    case Capacity: return {429, "terminal_capacity_reached", Unavailable, true};
    case InvalidExecutionUser:
    case Pty:
    case Io:
    case ReaderStart:
    case InternalState: return kInternal;
    }
    return kInternal;
}

constexpr ErrorMapping map_services(services::ServiceErrorKind kind) noexcept {
    using enum services::ServiceErrorKind;
    switch (kind) {
    case InvalidName: return kInvalidServiceOperation;
    case NotFound: return {404, "service_not_found", Unavailable, false};
    case NotPermitted: return {403, "service_forbidden", Authorization, false};
    case OperationFailed: return kInternal;
    case InvalidData: return kInvalidServiceOperation;
    case TooMuchData:
    case Io: return kInternal;
    }
    return kInternal;
}

// `packages` selects the answers of the packages query route, which differ in kinds 5 to 9.
constexpr ErrorMapping map_root_helper(root_helper::RootHelperErrorKind kind,
                                       bool packages) noexcept {
    using enum root_helper::RootHelperErrorKind;
    switch (kind) {
    case Unavailable: return {503, "root_helper_unavailable", ErrorCategory::Unavailable, true};
    case Io:
    case Encode:
    case Decode:
    case FrameTooLarge: return kInternal;
    case NotFound:
        return packages ? ErrorMapping{404, "package_manager_not_supported",
                                       ErrorCategory::Unavailable, false}
                        : ErrorMapping{404, "root_terminal_not_found", ErrorCategory::Unavailable,
                                       false};
    case Forbidden:
        return packages ? ErrorMapping{403, "package_access_forbidden", Authorization, false}
                        : ErrorMapping{403, "root_terminal_forbidden", Authorization, false};
    case Capacity:
        return packages ? kInternal
                        : ErrorMapping{429, "root_terminal_capacity_reached",
                                       ErrorCategory::Unavailable, true};
    case AlreadyExists:
        return packages ? kInternal : ErrorMapping{409, "file_already_exists", Conflict, false};
    case InvalidOperation:
        return packages ? ErrorMapping{400, "invalid_package_data", Validation, false}
                        : kInvalidFileOperation;
    case Failed:
    case UnsupportedPlatform:
    case RequiresRoot:
    case MissingActivatedSocket:
    case IdentityLookup: return kInternal;
    }
    return kInternal;
}

constexpr ErrorMapping map_package_action(package_jobs::PackageActionErrorKind kind) noexcept {
    using enum package_jobs::PackageActionErrorKind;
    switch (kind) {
    case InvalidAction: return {400, "invalid_package_action", Validation, false};
    case Busy: return {409, "package_job_busy", Conflict, true};
    case JobNotFound: return {404, "package_job_not_found", Unavailable, false};
    case ConfirmationExpired: return {410, "package_confirmation_expired", Conflict, false};
    case StateUnavailable: return kInternal;
    }
    return kInternal;
}

// The held error of a wrapping kind; the factories guarantee it is there.
template <class E>
const E& held(const ApiError& error) noexcept {
    return *std::get_if<E>(&error.inner());
}

}  // namespace

std::string ApiError::message() const {
    const std::string_view text = describe(kind_).text;
    return std::visit(
        [&](const auto& inner) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(inner)>, std::monostate>) {
                return std::string(text);
            } else {
                return fmt::format("{}: {}", text, inner.message());
            }
        },
        inner_);
}

ErrorMapping map_error(const ApiError& error) {
    using enum ApiErrorKind;
    switch (error.kind()) {
    case AuthenticationFailed: return {401, "authentication_failed", Authentication, false};
    case CapabilityNotGranted: return {403, "capability_not_granted", Authorization, false};
    case MessageReplayed: return {409, "message_replayed", Conflict, false};
    case InternalState: return kInternal;
    case Pairing: return map_pairing(held<pairing::PairingError>(error).kind());
    case Credentials: return kInternal;
    case Validation: return kInvalidRequest;
    case InvalidFileData: return kInvalidRequest;
    case Files: return map_files(held<files::FileError>(error));
    case Health: return kInternal;
    case Telemetry: return kInternal;
    case Terminal: return map_terminal(held<terminal::TerminalError>(error).kind());
    case Services: return map_services(held<services::ServiceError>(error).kind());
    case RootHelper:
        return map_root_helper(held<root_helper::RootHelperError>(error).kind(), false);
    case Packages: return map_root_helper(held<root_helper::RootHelperError>(error).kind(), true);
    case PackageAction:
        return map_package_action(held<package_jobs::PackageActionError>(error).kind());
    }
    return kInternal;
}

}  // namespace quorvane::api_error
