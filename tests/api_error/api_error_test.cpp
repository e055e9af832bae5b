/*
 * Checks how the API turns internal errors into an HTTP status, a code, a category, a retry flag
 * and a message. One function builds a table that pairs error values with the expected results,
 * and two tests walk it: the first compares each row with what the mapping returns, the second
 * holds the mapping to general rules per status. The table is written by hand, so a new error kind
 * is covered only once it has a row here. A last test checks the categories' names on the wire in
 * both directions.
 */
#include "core/api_error/api_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane::api_error {
namespace {

using enum ErrorCategory;
namespace cs = identity;  // the credential store's errors
namespace fs = files;
namespace pj = package_jobs;
namespace pr = pairing;
namespace rh = root_helper;
namespace sv = services;
namespace tm = terminal;

// One expected result. Rows are filled by position, so a new member in the middle would shift the
// values in the tables below.
struct Row {
    // Used only to label failures, through SCOPED_TRACE.
    std::string name;
    ApiError error;
    // This and the next three members stand in the same order as those of ErrorMapping, which
    // map_error() returns.
    std::uint16_t status;
    std::string_view code;
    ErrorCategory category;
    bool retryable;
    // The full text of the error, with the prefix of its area and the texts of its causes.
    std::string message;
};

// Makes a cause from an errno value. Its text ends in the number, as in "(os error 2)" for ENOENT,
// so the expected messages hold Linux's wording and numbering.
Cause os(int number) {
    return Cause::os_errno(number);
}

// Builds the table from scratch on each call and returns it by value, so the tests share no state.
// Errors that belong to no larger group come first, then each group is appended in its own
// section.
std::vector<Row> every_row() {
    const auto validation = validation::ValidationError::invalid_field("request.body");
    // Messages are chains: the area's prefix, the error's own text, then its cause, joined by
    // colons. "Credentials wrapping" shows all three: "security store failed", "failed to inspect
    // state path", "No such file or directory (os error 2)". The cause changes the message but not
    // the status, which is 500 with and without it.
    std::vector<Row> rows = {
        {"AuthenticationFailed", ApiError::authentication_failed(), 401, "authentication_failed",
         Authentication, false, "authentication failed"},
        {"CapabilityNotGranted", ApiError::capability_not_granted(), 403, "capability_not_granted",
         Authorization, false, "capability is not granted"},
        {"MessageReplayed", ApiError::message_replayed(), 409, "message_replayed", Conflict, false,
         "request was already processed"},
        {"InternalState", ApiError::internal_state(), 500, "internal_error", Internal, true,
         "internal state error"},
        {"Credentials",
         ApiError::credentials(
             cs::CredentialStoreError{cs::CredentialStoreErrorKind::CredentialLock}),
         500, "internal_error", Internal, true,
         "security store failed: credential store lock is unavailable"},
        {"Credentials wrapping",
         ApiError::credentials(
             cs::CredentialStoreError{cs::CredentialStoreErrorKind::ReadMetadata, os(ENOENT)}),
         500, "internal_error", Internal, true,
         "security store failed: failed to inspect state path: No such file or directory (os "
         "error 2)"},
        {"Validation", ApiError::validation(validation), 400, "invalid_request", Validation, false,
         "contract validation failed: invalid field request.body"},
        {"Validation version",
         ApiError::validation(validation::ValidationError::unsupported_protocol_version(2)), 400,
         "invalid_request", Validation, false,
         "contract validation failed: unsupported protocol version 2"},
        {"Validation kind",
         ApiError::validation(
             validation::ValidationError::unexpected_message_kind("pairing.confirm", "x.y")),
         400, "invalid_request", Validation, false,
         "contract validation failed: unexpected message kind: expected pairing.confirm, got x.y"},
        {"InvalidFileData", ApiError::invalid_file_data(), 400, "invalid_request", Validation,
         false, "file data is invalid"},
        {"Health", ApiError::health(health::HealthError{health::HealthErrorKind::Invalid}), 500,
         "internal_error", Internal, true, "health inspection failed: health data is invalid"},
        {"Telemetry",
         ApiError::telemetry(telemetry_store::TelemetryStoreError{
             telemetry_store::TelemetryStoreErrorKind::Database, Cause::text("disk I/O error")}),
         500, "internal_error", Internal, true,
         "telemetry failed: telemetry database failed: disk I/O error"},
    };

    // Pairing: the first and the fourth variant have their own rows, every other one is 400.
    const struct {
        pr::PairingErrorKind kind;
        // The error's own text, without the "pairing failed: " prefix. For kinds that wrap a cause
        // it ends in a colon and a space, because the cause's text follows directly.
        const char* text;
        // Whether the kind is built with a cause; the loop below then supplies the text "inner".
        bool wraps;
    } pairing_kinds[] = {
        {pr::PairingErrorKind::WindowClosed, "pairing window is closed", false},
        {pr::PairingErrorKind::Expired, "pairing session expired", false},
        {pr::PairingErrorKind::UnknownPairing, "unknown pairing session", false},
        {pr::PairingErrorKind::OperatorRejected, "Linux operator rejected pairing", false},
        {pr::PairingErrorKind::CapabilityMismatch,
         "accepted capabilities do not match the negotiated set", false},
        {pr::PairingErrorKind::TranscriptMismatch, "pairing transcript does not match", false},
        {pr::PairingErrorKind::InvalidProof, "invalid pairing proof", false},
        {pr::PairingErrorKind::InvalidWindowDuration, "invalid pairing window duration", false},
        {pr::PairingErrorKind::StatePoisoned, "pairing state lock is poisoned", false},
        {pr::PairingErrorKind::InvalidBase64, "invalid base64: ", true},
        {pr::PairingErrorKind::InvalidLength, "expected exactly 32 bytes", false},
        {pr::PairingErrorKind::InvalidKey, "invalid HMAC key", false},
        {pr::PairingErrorKind::KeyDerivation, "key derivation failed", false},
        {pr::PairingErrorKind::InvalidContract, "contract validation failed: ", true},
        {pr::PairingErrorKind::Canonicalize, "failed to canonicalize pairing transcript: ", true},
        {pr::PairingErrorKind::EncodeControl, "failed to encode pairing control state: ", true},
        {pr::PairingErrorKind::DecodeControl, "failed to decode pairing control state: ", true},
        {pr::PairingErrorKind::ControlFileMissing, "pairing control file is not present", false},
        {pr::PairingErrorKind::Store, "pairing state storage failed: ", true},
    };
    for (const auto& p : pairing_kinds) {
        // InvalidBase64, for example, is built with a cause and expects "pairing failed: invalid
        // base64: inner", while Expired has none and expects "pairing failed: pairing session
        // expired".
        const pr::PairingError e =
            p.wraps ? pr::PairingError{p.kind, Cause::text("inner")} : pr::PairingError{p.kind};
        const std::string message =
            std::string("pairing failed: ") + p.text + (p.wraps ? "inner" : "");
        // The label comes from the error's own name(), so a failing row shows the kind as the code
        // spells it.
        const std::string name = std::string("Pairing ") + std::string(e.name());
        // The one pairing error marked as retryable: the same request can succeed once a window is
        // open.
        if (p.kind == pr::PairingErrorKind::WindowClosed) {
            rows.push_back({name, ApiError::pairing(e), 503, "pairing_window_closed", Unavailable,
                            true, message});
        } else if (p.kind == pr::PairingErrorKind::OperatorRejected) {
            // The operator's refusal counts as a matter of authorization and not of a malformed
            // request, so it is 403 and a retry is not suggested.
            rows.push_back({name, ApiError::pairing(e), 403, "pairing_rejected", Authorization,
                            false, message});
        } else {
            rows.push_back(
                {name, ApiError::pairing(e), 400, "invalid_request", Validation, false, message});
        }
    }
    // A real nested error in place of the "inner" text: the store error is wrapped whole, and its
    // own cause EACCES still shows at the end of the message. The status stays 400, so the errno
    // deep in the chain has no say here, unlike in the file rows below.
    rows.push_back({"Pairing Store of a credential store error",
                    ApiError::pairing(pr::PairingError{
                        pr::PairingErrorKind::Store,
                        Cause::of(cs::CredentialStoreError{
                            cs::CredentialStoreErrorKind::ReadMetadata, os(EACCES)})}),
                    400, "invalid_request", Validation, false,
                    "pairing failed: pairing state storage failed: failed to inspect state path: "
                    "Permission denied (os error 13)"});

    // Files.
    using FK = fs::FileErrorKind;
    // Takes the error by value so that a row can pass either a bare kind or a braced pair of kind
    // and cause.
    const auto file = [](fs::FileError e) { return ApiError::files(std::move(e)); };
    // For Io the errno decides: ENOENT gives 404, while EACCES, EPERM and EROFS give 403. The
    // other causes listed, one without an errno among them, give 500. EEXIST is one of those, so
    // an existing file is 409 only as the AlreadyExists kind. The row "made not-found" builds its
    // cause from a standard error condition and not from a raw errno, and has to give the same
    // status and text as ENOENT.
    const std::vector<Row> file_rows = {
        {"Files NotFound", file(FK::NotFound), 404, "file_not_found", Unavailable, false,
         "file operation failed: file entry was not found"},
        {"Files OtherCredential", file(FK::OtherCredential), 403, "file_forbidden", Authorization,
         false, "file operation failed: file operation belongs to another credential"},
        {"Files Capacity", file(FK::Capacity), 429, "file_capacity_reached", Unavailable, true,
         "file operation failed: file upload capacity reached"},
        {"Files InvalidPath", file(FK::InvalidPath), 400, "invalid_file_operation", Validation,
         false, "file operation failed: path is invalid"},
        {"Files Protected", file(FK::Protected), 400, "invalid_file_operation", Validation, false,
         "file operation failed: path is protected"},
        {"Files NotDirectory", file(FK::NotDirectory), 400, "invalid_file_operation", Validation,
         false, "file operation failed: entry is not a directory"},
        {"Files NotRegularFile", file(FK::NotRegularFile), 400, "invalid_file_operation",
         Validation, false, "file operation failed: entry is not a regular file"},
        {"Files AlreadyExists", file(FK::AlreadyExists), 409, "file_already_exists", Conflict,
         false, "file operation failed: entry already exists"},
        {"Files InvalidOffset", file(FK::InvalidOffset), 400, "invalid_file_operation", Validation,
         false, "file operation failed: file offset is invalid"},
        {"Files InvalidChunk", file(FK::InvalidChunk), 400, "invalid_file_operation", Validation,
         false, "file operation failed: file chunk is invalid"},
        {"Files Incomplete", file(FK::Incomplete), 400, "invalid_file_operation", Validation, false,
         "file operation failed: file upload is incomplete"},
        {"Files InvalidFileName", file(FK::InvalidFileName), 500, "internal_error", Internal, true,
         "file operation failed: filename is not valid UTF-8"},
        {"Files Io ENOENT", file({FK::Io, os(ENOENT)}), 404, "file_not_found", Unavailable, false,
         "file operation failed: file I/O failed: No such file or directory (os error 2)"},
        {"Files Io EACCES", file({FK::Io, os(EACCES)}), 403, "file_permission_denied",
         Authorization, false,
         "file operation failed: file I/O failed: Permission denied (os error 13)"},
        {"Files Io EPERM", file({FK::Io, os(EPERM)}), 403, "file_permission_denied", Authorization,
         false, "file operation failed: file I/O failed: Operation not permitted (os error 1)"},
        {"Files Io EROFS", file({FK::Io, os(EROFS)}), 403, "file_permission_denied", Authorization,
         false, "file operation failed: file I/O failed: Read-only file system (os error 30)"},
        {"Files Io made not-found",
         file({FK::Io, Cause::os(std::make_error_code(std::errc::no_such_file_or_directory))}), 404,
         "file_not_found", Unavailable, false,
         "file operation failed: file I/O failed: No such file or directory (os error 2)"},
        {"Files Io EIO", file({FK::Io, os(EIO)}), 500, "internal_error", Internal, true,
         "file operation failed: file I/O failed: Input/output error (os error 5)"},
        {"Files Io EEXIST", file({FK::Io, os(EEXIST)}), 500, "internal_error", Internal, true,
         "file operation failed: file I/O failed: File exists (os error 17)"},
        {"Files Io without an OS error", file({FK::Io, Cause::text("early eof")}), 500,
         "internal_error", Internal, true, "file operation failed: file I/O failed: early eof"},
        {"Files InternalState", file(FK::InternalState), 500, "internal_error", Internal, true,
         "file operation failed: internal file state failed"},
    };
    // Appends copies, since the section's vector is const. Order has no effect on the tests, which
    // look at each row by itself.
    rows.insert(rows.end(), file_rows.begin(), file_rows.end());

    // Terminal.
    using TK = tm::TerminalErrorKind;
    // Same shape as the file helper above: a bare kind, or a kind with its cause.
    const auto term = [](tm::TerminalError e) { return ApiError::terminal(std::move(e)); };
    // NotFound, OtherCredential and Capacity have statuses of their own; the other kinds are 500
    // and retryable. The causes of Pty, Io and ReaderStart appear in the message only.
    const std::vector<Row> terminal_rows = {
        {"Terminal NotFound", term(TK::NotFound), 404, "terminal_not_found", Unavailable, false,
         "terminal failed: terminal session was not found"},
        {"Terminal OtherCredential", term(TK::OtherCredential), 403, "terminal_forbidden",
         Authorization, false, "terminal failed: terminal session belongs to another credential"},
        {"Terminal Capacity", term(TK::Capacity), 429, "terminal_capacity_reached", Unavailable,
         true, "terminal failed: terminal session limit reached"},
        {"Terminal InvalidExecutionUser", term(TK::InvalidExecutionUser), 500, "internal_error",
         Internal, true, "terminal failed: terminal execution user is invalid"},
        {"Terminal Pty", term({TK::Pty, Cause::text("failed to openpty: out of ptys")}), 500,
         "internal_error", Internal, true,
         "terminal failed: pseudo-terminal failed: failed to openpty: out of ptys"},
        {"Terminal Io", term({TK::Io, os(EIO)}), 500, "internal_error", Internal, true,
         "terminal failed: terminal I/O failed: Input/output error (os error 5)"},
        {"Terminal ReaderStart", term({TK::ReaderStart, os(EAGAIN)}), 500, "internal_error",
         Internal, true,
         "terminal failed: terminal reader could not start: Resource temporarily unavailable (os "
         "error 11)"},
        {"Terminal InternalState", term(TK::InternalState), 500, "internal_error", Internal, true,
         "terminal failed: internal terminal state failed"},
    };
    rows.insert(rows.end(), terminal_rows.begin(), terminal_rows.end());

    // Services.
    using SK = sv::ServiceErrorKind;
    // Bare kinds and braced pairs both convert here too; Io is the one service kind that is given
    // a cause.
    const auto svc = [](sv::ServiceError e) { return ApiError::services(std::move(e)); };
    // Io with ENOENT stays 500 here, although the same errno gives 404 for files: a missing
    // service is reported by the NotFound kind alone. InvalidData is 400 while TooMuchData is 500,
    // so the status cannot be guessed from the similar texts.
    const std::vector<Row> service_rows = {
        {"Services InvalidName", svc(SK::InvalidName), 400, "invalid_service_operation", Validation,
         false, "service operation failed: service name is invalid"},
        {"Services NotFound", svc(SK::NotFound), 404, "service_not_found", Unavailable, false,
         "service operation failed: service was not found"},
        {"Services NotPermitted", svc(SK::NotPermitted), 403, "service_forbidden", Authorization,
         false, "service operation failed: systemd operation is not permitted"},
        {"Services OperationFailed", svc(SK::OperationFailed), 500, "internal_error", Internal,
         true, "service operation failed: systemd operation failed"},
        {"Services InvalidData", svc(SK::InvalidData), 400, "invalid_service_operation", Validation,
         false, "service operation failed: systemd returned invalid data"},
        {"Services TooMuchData", svc(SK::TooMuchData), 500, "internal_error", Internal, true,
         "service operation failed: systemd returned too much data"},
        {"Services Io", svc({SK::Io, os(ENOENT)}), 500, "internal_error", Internal, true,
         "service operation failed: systemd I/O failed: No such file or directory (os error 2)"},
    };
    rows.insert(rows.end(), service_rows.begin(), service_rows.end());

    // Root helper, under RootHelper and under Packages.
    using RK = rh::RootHelperErrorKind;
    // Holds one root helper error with two expected mappings, because the same error reaches
    // clients both from the root helper's own routes and from package access, with different
    // codes.
    struct HelperRow {
        rh::RootHelperError error;
        // The text without its prefix, which differs between the two uses and is added in the loop
        // below.
        const char* text;
        ErrorMapping under_root_helper;
        // Expected when the error is wrapped by ApiError::packages() and not by
        // ApiError::root_helper().
        ErrorMapping under_packages;
    };
    // Shared by the kinds that clients see only as a general failure, so that those rows cannot
    // drift apart.
    const ErrorMapping internal{500, "internal_error", Internal, true};
    // The two columns differ for five kinds. NotFound, Forbidden and InvalidOperation keep their
    // status but change their code, for example from "root_terminal_not_found" to
    // "package_manager_not_supported". Capacity and AlreadyExists have their own status under the
    // root helper, 429 and 409, but fall to the general 500 under packages. Unavailable is 503
    // with the same code in both, and the remaining kinds are 500 in both.
    const HelperRow helper_rows[] = {
        {{RK::Unavailable, os(ECONNREFUSED)},
         "root helper is unavailable: Connection refused (os error 111)",
         {503, "root_helper_unavailable", Unavailable, true},
         {503, "root_helper_unavailable", Unavailable, true}},
        {{RK::Io, Cause::text("early eof")},
         "root helper I/O failed: early eof",
         internal,
         internal},
        {{RK::Encode, Cause::text("x")},
         "root helper request could not be encoded: x",
         internal,
         internal},
        {{RK::Decode, Cause::text("missing field `result`")},
         "root helper response could not be decoded: missing field `result`",
         internal,
         internal},
        {RK::FrameTooLarge, "root helper frame is invalid", internal, internal},
        {RK::NotFound,
         "root terminal session was not found",
         {404, "root_terminal_not_found", Unavailable, false},
         {404, "package_manager_not_supported", Unavailable, false}},
        {RK::Forbidden,
         "root terminal session belongs to another credential",
         {403, "root_terminal_forbidden", Authorization, false},
         {403, "package_access_forbidden", Authorization, false}},
        {RK::Capacity,
         "root terminal session limit reached",
         {429, "root_terminal_capacity_reached", Unavailable, true},
         internal},
        {RK::AlreadyExists,
         "file entry already exists",
         {409, "file_already_exists", Conflict, false},
         internal},
        {RK::InvalidOperation,
         "file operation is invalid",
         {400, "invalid_file_operation", Validation, false},
         {400, "invalid_package_data", Validation, false}},
        {RK::Failed, "root helper operation failed", internal, internal},
        {RK::UnsupportedPlatform, "root helper requires Linux", internal, internal},
        {RK::RequiresRoot, "root helper must run as root", internal, internal},
        {RK::MissingActivatedSocket, "root helper requires its systemd-activated local socket",
         internal, internal},
        {RK::IdentityLookup, "quorvane-agent account could not be resolved", internal, internal},
    };
    // Turns each helper error into two rows, so the 15 entries above give 30. Both use the same
    // error value, which shows that the wrapper chosen, and not the error, makes the difference.
    for (const auto& h : helper_rows) {
        const std::string name(h.error.name());
        const auto& a = h.under_root_helper;
        const auto& b = h.under_packages;
        // The prefix names the area: FrameTooLarge reads "root helper failed: root helper frame is
        // invalid" here and "package access failed: root helper frame is invalid" in the row after
        // it.
        rows.push_back({"RootHelper " + name, ApiError::root_helper(h.error), a.status, a.code,
                        a.category, a.retryable, std::string("root helper failed: ") + h.text});
        rows.push_back({"Packages " + name, ApiError::packages(h.error), b.status, b.code,
                        b.category, b.retryable, std::string("package access failed: ") + h.text});
    }

    // Package actions.
    using PK = pj::PackageActionErrorKind;
    // Takes the kind alone, as none of these rows carries a cause.
    const auto pkg = [](PK k) { return ApiError::package_action(pj::PackageActionError{k}); };
    // Busy is a 409 that may be retried, because the running action will end, whereas the other
    // 409 rows are final. ConfirmationExpired is the only 410 in the table: the client has to ask
    // for a new confirmation, so repeating the same request is not suggested.
    const std::vector<Row> package_rows = {
        {"PackageAction InvalidAction", pkg(PK::InvalidAction), 400, "invalid_package_action",
         Validation, false, "package job failed: package action is invalid"},
        {"PackageAction Busy", pkg(PK::Busy), 409, "package_job_busy", Conflict, true,
         "package job failed: another package action is already running"},
        {"PackageAction JobNotFound", pkg(PK::JobNotFound), 404, "package_job_not_found",
         Unavailable, false, "package job failed: package job was not found"},
        {"PackageAction ConfirmationExpired", pkg(PK::ConfirmationExpired), 410,
         "package_confirmation_expired", Conflict, false,
         "package job failed: package action confirmation is missing or expired"},
        {"PackageAction StateUnavailable", pkg(PK::StateUnavailable), 500, "internal_error",
         Internal, true, "package job failed: package job state is unavailable"},
    };
    rows.insert(rows.end(), package_rows.begin(), package_rows.end());
    return rows;
}

// Compares the mapping and the message with the table. These checks are not fatal, so one run
// reports all rows that differ and not just the first.
TEST(ApiError, EveryRowOfTheMapping) {
    for (const Row& row : every_row()) {
        // Adds the row's name to a failure, which would otherwise show only values and this loop's
        // position.
        SCOPED_TRACE(row.name);
        const ErrorMapping m = map_error(row.error);
        EXPECT_EQ(m.status, row.status);
        EXPECT_EQ(m.code, row.code);
        EXPECT_EQ(m.category, row.category);
        EXPECT_EQ(m.retryable, row.retryable);
        // The message comes from the error itself and is not part of ErrorMapping, so it is
        // checked separately.
        EXPECT_EQ(row.error.message(), row.message);
    }
}

// The regularities a reviewer checks, over the whole table: they catch a row that was typed
// consistently wrong in both the code and the table above.
TEST(ApiError, RowsFollowTheStatusRegularities) {
    // Collects the statuses that occur, for the comparison after the loop.
    std::set<std::uint16_t> statuses;
    for (const Row& row : every_row()) {
        SCOPED_TRACE(row.name);
        // The rules are applied to what map_error() returns, not to the row's expected values.
        const ErrorMapping m = map_error(row.error);
        statuses.insert(m.status);
        // For most statuses the status alone fixes the category and the retry flag, so a client
        // can rely on them together. The code is fixed only for 500 and 410.
        switch (m.status) {
        case 500:
            // Internal failures share one code, so a client cannot tell them apart by it; the
            // difference is in the message.
            EXPECT_EQ(m.code, "internal_error");
            EXPECT_EQ(m.category, Internal);
            EXPECT_TRUE(m.retryable);
            break;
        // A request refused as invalid would fail the same way again, so no 400 is retryable.
        case 400:
            EXPECT_EQ(m.category, Validation);
            EXPECT_FALSE(m.retryable);
            break;
        case 403:
            EXPECT_EQ(m.category, Authorization);
            EXPECT_FALSE(m.retryable);
            break;
        case 404:
            // Not found shares its category with 429 and 503 below. The retry flag is what
            // separates them: a missing entry is final, a full or absent service is not.
            EXPECT_EQ(m.category, Unavailable);
            EXPECT_FALSE(m.retryable);
            break;
        // Both mean that the service cannot take the request at present, so these two carry the
        // retry flag.
        case 429:
        case 503:
            EXPECT_EQ(m.category, Unavailable);
            EXPECT_TRUE(m.retryable);
            break;
        case 410: EXPECT_EQ(m.code, "package_confirmation_expired"); break;
        // 401 and 409 end up here. 401 has a single row, and the 409 rows disagree on the retry
        // flag (true for Busy, false for MessageReplayed), so there is no common rule to check.
        default: break;
        }
    }
    // An exact match in both directions: a status new to the mapping would pass through the
    // default case unchecked but fails here, and so does a status that no row produces any longer.
    EXPECT_EQ(statuses, (std::set<std::uint16_t>{400, 401, 403, 404, 409, 410, 429, 500, 503}));
}

// Clients see these names, so changing one changes the protocol even if the enum stays the same.
TEST(ApiError, CategoryWireNames) {
    const std::pair<ErrorCategory, std::string_view> names[] = {
        {Authentication, "authentication"},
        {Authorization, "authorization"},
        {Validation, "validation"},
        {Unavailable, "unavailable"},
        {Conflict, "conflict"},
        {Internal, "internal"},
    };
    // Goes both ways, so that a name read from the wire gives back the category it was written
    // from. A typing error in one direction cannot hide behind the other.
    for (const auto& [category, wire] : names) {
        EXPECT_EQ(json::enum_name(category), wire);
        EXPECT_EQ(json::enum_from_name<ErrorCategory>(wire), category);
    }
}

}  // namespace
}  // namespace quorvane::api_error
