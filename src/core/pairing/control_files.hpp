#pragma once

// The four pairing control files in the state directory, through which the console side of
// pairing and the daemon's two pairing routes meet: the window (console), the prompt (start),
// the decision (console) and the result (confirmation). Each is one compact JSON object written
// by an atomic private write and read only when it is a regular file of at most 16,384 bytes.

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/pairing/pairing_clock.hpp"
#include "core/pairing/pairing_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pairing {

inline constexpr std::string_view kWindowFileName = "pairing-window.json";
inline constexpr std::string_view kPromptFileName = "pairing-prompt.json";
inline constexpr std::string_view kDecisionFileName = "pairing-decision.json";
inline constexpr std::string_view kResultFileName = "pairing-result.json";

inline constexpr std::uintmax_t kMaxControlFileBytes = 16384;
inline constexpr std::chrono::milliseconds kPollInterval{250};
inline constexpr std::int64_t kWindowSeconds = 300;

inline constexpr std::string_view kPairedMessage = "Kopplung abgeschlossen";
inline constexpr std::string_view kRejectedMessage = "Kopplung abgelehnt";
inline constexpr std::string_view kClientGoneMessage =
    "Kopplung abgebrochen: der Client hat die Verbindung getrennt";

struct PairingWindow {
    base::DateTime expires_at;  // starts are admitted while the wall clock is before it
};

struct PairingPrompt {
    base::Uuid pairing_id;
    std::string client_name;  // exactly as the start carried it
    std::string comparison_code;
    std::vector<std::string> accepted_capabilities;
    base::DateTime expires_at;
};

struct PairingDecision {
    base::Uuid pairing_id;
    bool approved = false;
};

struct PairingResult {
    base::Uuid pairing_id;
    bool paired = false;
    std::string message;
};

// Reads a control file as T: ControlFileMissing when absent, Store for a file that cannot be
// inspected or read or is no regular file or too large, DecodeControl for content that does not
// parse as the record (a repeated key included).
template <class T>
Result<T> read_control_file(const std::filesystem::path& state_directory,
                            std::string_view file_name);

// Clears all four files, then writes a window that expires 300 s from now.
Result<void> open_window(const std::filesystem::path& state_directory, const PairingClock& clock);

Result<void> write_prompt(const std::filesystem::path& state_directory,
                          const PairingPrompt& prompt);
Result<void> write_decision(const std::filesystem::path& state_directory,
                            const base::Uuid& pairing_id, bool approved);
Result<void> write_result(const std::filesystem::path& state_directory,
                          const base::Uuid& pairing_id, bool paired, std::string_view message);

// Removes one control file. An absent file is passed over; another failure is logged at WARN.
void remove_control_file(const std::filesystem::path& state_directory, std::string_view file_name);

// Removes the window, prompt and decision files, and the result file last when asked. Absent
// files are passed over; other failures are logged at WARN and the next file is tried.
void clear_control_files(const std::filesystem::path& state_directory, bool include_result);

// The first prompt found within the timeout (Expired after it); other read errors at once.
boost::asio::awaitable<Result<PairingPrompt>> wait_for_prompt(
    std::filesystem::path state_directory, std::chrono::milliseconds timeout,
    std::shared_ptr<const PairingClock> clock);

// The result for `pairing_id` within the timeout; a result for another pairing is waited past.
boost::asio::awaitable<Result<PairingResult>> wait_for_result(
    std::filesystem::path state_directory, base::Uuid pairing_id, std::chrono::milliseconds timeout,
    std::shared_ptr<const PairingClock> clock);

// The operator's decision for `pairing_id` within the timeout (Expired after it). A wait whose
// request was cancelled (its client has gone) ends with ClientGone after the pause it was in.
boost::asio::awaitable<Result<bool>> wait_for_decision(std::filesystem::path state_directory,
                                                       base::Uuid pairing_id,
                                                       std::chrono::milliseconds timeout,
                                                       std::shared_ptr<const PairingClock> clock);

}  // namespace quorvane::pairing

namespace quorvane::json {

template <>
struct Record<pairing::PairingWindow> {
    using T = pairing::PairingWindow;
    static constexpr std::string_view name = "PairingWindow";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields = std::make_tuple(field("expires_at", &T::expires_at));
};

template <>
struct Record<pairing::PairingPrompt> {
    using T = pairing::PairingPrompt;
    static constexpr std::string_view name = "PairingPrompt";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields =
        std::make_tuple(field("pairing_id", &T::pairing_id), field("client_name", &T::client_name),
                        field("comparison_code", &T::comparison_code),
                        field("accepted_capabilities", &T::accepted_capabilities),
                        field("expires_at", &T::expires_at));
};

template <>
struct Record<pairing::PairingDecision> {
    using T = pairing::PairingDecision;
    static constexpr std::string_view name = "PairingDecision";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields =
        std::make_tuple(field("pairing_id", &T::pairing_id), field("approved", &T::approved));
};

template <>
struct Record<pairing::PairingResult> {
    using T = pairing::PairingResult;
    static constexpr std::string_view name = "PairingResult";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields =
        std::make_tuple(field("pairing_id", &T::pairing_id), field("paired", &T::paired),
                        field("message", &T::message));
};

}  // namespace quorvane::json
