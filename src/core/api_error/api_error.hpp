#pragma once

#include "core/api_error/error_category.hpp"
#include "core/base/error.hpp"
#include "core/files/file_error.hpp"
#include "core/health/health_error.hpp"
#include "core/identity/credential_store_error.hpp"
#include "core/package_jobs/package_action_error.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/root_helper/root_helper_error.hpp"
#include "core/services/service_error.hpp"
#include "core/telemetry_store/telemetry_store_error.hpp"
#include "core/terminal/terminal_error.hpp"
#include "core/validation/validation_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::api_error {

enum class ApiErrorKind {
    AuthenticationFailed,
    CapabilityNotGranted,
    MessageReplayed,
    InternalState,
    Pairing,
    Credentials,
    Validation,
    InvalidFileData,
    Files,
    Health,
    Telemetry,
    Terminal,
    Services,
    RootHelper,
    Packages,
    PackageAction,
};

// The message of each kind; a wrapping kind's text is followed by ": " and the held error's.
constexpr ErrorInfo describe(ApiErrorKind kind) noexcept {
    using enum ApiErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case AuthenticationFailed: return {"AuthenticationFailed", "authentication failed"};
    case CapabilityNotGranted: return {"CapabilityNotGranted", "capability is not granted"};
    case MessageReplayed: return {"MessageReplayed", "request was already processed"};
    case InternalState: return {"InternalState", "internal state error"};
    case Pairing: return {"Pairing", "pairing failed", true};
    case Credentials: return {"Credentials", "security store failed", true};
    case Validation: return {"Validation", "contract validation failed", true};
    case InvalidFileData: return {"InvalidFileData", "file data is invalid"};
    case Files: return {"Files", "file operation failed", true};
    case Health: return {"Health", "health inspection failed", true};
    case Telemetry: return {"Telemetry", "telemetry failed", true};
    case Terminal: return {"Terminal", "terminal failed", true};
    case Services: return {"Services", "service operation failed", true};
    case RootHelper: return {"RootHelper", "root helper failed", true};
    case Packages: return {"Packages", "package access failed", true};
    case PackageAction: return {"PackageAction", "package job failed", true};
    }
    return {"Unknown", "unknown API error"};
}

// The one error of every request handler. It keeps the module error it wraps, whose variant
// chooses the answer.
class ApiError {
public:
    using Inner =
        std::variant<std::monostate, pairing::PairingError, identity::CredentialStoreError,
                     validation::ValidationError, files::FileError, health::HealthError,
                     telemetry_store::TelemetryStoreError, terminal::TerminalError,
                     services::ServiceError, root_helper::RootHelperError,
                     package_jobs::PackageActionError>;

    ApiError() = default;  // result<T, E>::error() default-constructs E

    static ApiError authentication_failed() { return ApiError{ApiErrorKind::AuthenticationFailed}; }
    static ApiError capability_not_granted() {
        return ApiError{ApiErrorKind::CapabilityNotGranted};
    }
    static ApiError message_replayed() { return ApiError{ApiErrorKind::MessageReplayed}; }
    static ApiError internal_state() { return ApiError{ApiErrorKind::InternalState}; }
    static ApiError invalid_file_data() { return ApiError{ApiErrorKind::InvalidFileData}; }
    static ApiError pairing(pairing::PairingError e) {
        return {ApiErrorKind::Pairing, std::move(e)};
    }
    static ApiError credentials(identity::CredentialStoreError e) {
        return {ApiErrorKind::Credentials, std::move(e)};
    }
    static ApiError validation(validation::ValidationError e) {
        return {ApiErrorKind::Validation, std::move(e)};
    }
    static ApiError files(files::FileError e) { return {ApiErrorKind::Files, std::move(e)}; }
    static ApiError health(health::HealthError e) { return {ApiErrorKind::Health, std::move(e)}; }
    static ApiError telemetry(telemetry_store::TelemetryStoreError e) {
        return {ApiErrorKind::Telemetry, std::move(e)};
    }
    static ApiError terminal(terminal::TerminalError e) {
        return {ApiErrorKind::Terminal, std::move(e)};
    }
    static ApiError services(services::ServiceError e) {
        return {ApiErrorKind::Services, std::move(e)};
    }
    // A root-helper error of any route but the packages query.
    static ApiError root_helper(root_helper::RootHelperError e) {
        return {ApiErrorKind::RootHelper, std::move(e)};
    }
    // A root-helper error of the packages query route, which answers some codes differently.
    static ApiError packages(root_helper::RootHelperError e) {
        return {ApiErrorKind::Packages, std::move(e)};
    }
    static ApiError package_action(package_jobs::PackageActionError e) {
        return {ApiErrorKind::PackageAction, std::move(e)};
    }

    ApiErrorKind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return describe(kind_).name; }
    const Inner& inner() const noexcept { return inner_; }

    // The `message` of the failure payload.
    std::string message() const;

private:
    explicit ApiError(ApiErrorKind kind) noexcept : kind_(kind) {}
    ApiError(ApiErrorKind kind, Inner inner) : kind_(kind), inner_(std::move(inner)) {}

    ApiErrorKind kind_ = ApiErrorKind::InternalState;
    Inner inner_;
};

// What a failure answers: status, code, category and retry flag always go together.
struct ErrorMapping {
    std::uint16_t status = 500;
    std::string_view code = "internal_error";
    ErrorCategory category = ErrorCategory::Internal;
    bool retryable = true;
    friend constexpr bool operator==(const ErrorMapping&, const ErrorMapping&) = default;
};

ErrorMapping map_error(const ApiError& error);

}  // namespace quorvane::api_error
