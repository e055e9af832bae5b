// Feeds arbitrary bytes to the readers of the file, terminal, desktop, user, pairing and
// telemetry payloads that arrive from outside, in both reading modes, and runs each record's
// rule. A record that reads must write back to text that reads to the same bytes again, and its
// rule must judge the re-read record exactly as it judged the first.
#include "core/base/json/codec.hpp"
#include "core/payloads/desktop_records.hpp"
#include "core/payloads/files_records.hpp"
#include "core/payloads/pairing_records.hpp"
#include "core/payloads/telemetry_records.hpp"
#include "core/payloads/terminal_records.hpp"
#include "core/payloads/users_records.hpp"
#include "core/validation/desktop_rules.hpp"
#include "core/validation/files_rules.hpp"
#include "core/validation/pairing_rules.hpp"
#include "core/validation/telemetry_rules.hpp"
#include "core/validation/terminal_rules.hpp"
#include "core/validation/users_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace json = quorvane::json;
namespace p = quorvane::payloads;
namespace v = quorvane::validation;

namespace {

std::optional<v::ValidationError> verdict(const v::Result<>& r) {
    if (r) return std::nullopt;
    return r.error();
}

template <class T, class Rule>
void check(std::string_view text, const json::ReadOptions& options, Rule rule) {
    auto record = json::read<T>(text, options);
    if (!record) {
        (void)record.error().message();
        return;
    }
    const std::string written = json::write(*record);
    auto again = json::read<T>(written, options);
    if (!again || json::write(*again) != written) std::abort();
    if (verdict(rule(*record)) != verdict(rule(*again))) std::abort();
}

template <class T>
void read_only(std::string_view text, const json::ReadOptions& options) {
    check<T>(text, options, [](const T&) { return v::Result<>{}; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const json::ReadOptions direct{};
    const json::ReadOptions tree{.mode = json::Mode::Tree, .enum_object_form = true};
    for (const auto& o : {direct, tree}) {
        check<p::FilesListPayload>(text, o, [](auto& x) { return v::validate_files_list(x); });
        check<p::FilesReadPayload>(text, o, [](auto& x) { return v::validate_files_read(x); });
        check<p::FilesWriteStartPayload>(text, o,
                                         [](auto& x) { return v::validate_files_write_start(x); });
        check<p::FilesWriteChunkPayload>(text, o,
                                         [](auto& x) { return v::validate_files_write_chunk(x); });
        check<p::FilesWriteFinishPayload>(text, o,
                                          [](auto& x) { return v::check_optional_username(x); });
        check<p::FilesCreateDirectoryPayload>(text, o,
                                              [](auto& x) { return v::validate_path_payload(x); });
        check<p::FilesDeletePayload>(text, o, [](auto& x) { return v::validate_path_payload(x); });
        check<p::FilesMovePayload>(text, o, [](auto& x) { return v::validate_files_move(x); });

        check<p::TerminalOpenPayload>(text, o,
                                      [](auto& x) { return v::validate_terminal_open(x); });
        check<p::TerminalInputPayload>(text, o,
                                       [](auto& x) { return v::validate_terminal_input(x); });
        check<p::TerminalReadPayload>(text, o,
                                      [](auto& x) { return v::validate_terminal_read(x); });
        check<p::TerminalResizePayload>(text, o,
                                        [](auto& x) { return v::validate_terminal_resize(x); });
        check<p::TerminalClosePayload>(text, o,
                                       [](auto& x) { return v::check_optional_username(x); });

        read_only<p::DesktopStatusQueryPayload>(text, o);
        check<p::DesktopStartPayload>(text, o,
                                      [](auto& x) { return v::validate_desktop_start(x); });
        read_only<p::DesktopStopPayload>(text, o);
        check<p::DesktopStatusPayload>(text, o,
                                       [](auto& x) { return v::validate_desktop_status(x); });
        check<p::DesktopSessionResponse>(text, o, [](auto& x) {
            return x.started ? v::validate_desktop_started(*x.started) : v::Result<>{};
        });

        read_only<p::UserResolvePayload>(text, o);
        check<p::UserResolvedPayload>(text, o,
                                      [](auto& x) { return v::validate_resolved_user(x); });

        check<p::PairingStartPayload>(text, o,
                                      [](auto& x) { return v::validate_pairing_start(x); });
        check<p::PairingConfirmPayload>(text, o,
                                        [](auto& x) { return v::validate_pairing_confirm(x); });

        check<p::TelemetryQueryPayload>(text, o,
                                        [](auto& x) { return v::validate_telemetry_query(x); });
    }
    return 0;
}
