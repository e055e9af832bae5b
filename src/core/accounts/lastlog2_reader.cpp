/*
 * Builds a table of last logins, keyed by user name, from an SQLite database. read_lastlog2 steps
 * through the rows and hands each named one to lastlog2_text, which turns the time into a local
 * date and sets it after the cleaned, shortened line and host. A row that yields no text is left
 * out of the table.
 */
#include "core/accounts/lastlog2_reader.hpp"

#include "core/base/text_cleaning.hpp"

#include <fmt/format.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <ctime>
#include <exception>
#include <system_error>

namespace quorvane::accounts {
namespace {

// With the date (about 31 characters) the text stays well within the 256 characters a listed
// last login may have.
constexpr std::size_t kMaxTtyBytes = 32;
constexpr std::size_t kMaxHostBytes = 128;

std::string shown(std::string_view field, std::size_t max_bytes) {
    return base::sanitize_and_truncate(base::shown_field(field), max_bytes);
}

}  // namespace

std::optional<std::string> lastlog2_text(const Lastlog2Record& record) {
    if (record.time <= 0) return std::nullopt;
    const auto seconds = static_cast<std::time_t>(record.time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    std::array<char, 64> date{};
    const auto length = std::strftime(date.data(), date.size(), "%a %b %e %H:%M:%S %z %Y", &local);
    // strftime returns 0 when the result does not fit the buffer, whose contents are then
    // unspecified.
    if (length == 0) return std::nullopt;
    // lastlog's own columns, so that both sources give the same text.
    auto text = fmt::format("{:<8} {:<41} {}", shown(record.tty, kMaxTtyBytes),
                            shown(record.remote_host, kMaxHostBytes),
                            std::string_view(date.data(), length));
    return text;
}

LastLoginTable read_lastlog2(const std::filesystem::path& database) {
    // Checked first: SQLite would block opening a FIFO put in the file's place.
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error)) return {};
    LastLoginTable table;
    try {
        // With a busy timeout of 0, a locked database throws at once instead of holding up the
        // caller.
        SQLite::Database db(database, SQLite::OPEN_READONLY, /*busyTimeoutMs=*/0);
        SQLite::Statement rows(db, "SELECT Name, Time, TTY, RemoteHost FROM Lastlog2");
        while (rows.executeStep()) {
            const auto name = rows.getColumn(0);
            if (name.isNull() || name.size() == 0) continue;
            const auto tty = rows.getColumn(2);
            const auto host = rows.getColumn(3);
            // The views point into SQLite's own column buffers, which the next step invalidates,
            // so the text is built within this iteration.
            auto text = lastlog2_text({
                .tty = std::string_view(tty.getText(), static_cast<std::size_t>(tty.size())),
                .remote_host =
                    std::string_view(host.getText(), static_cast<std::size_t>(host.size())),
                .time = rows.getColumn(1).getInt64(),
            });
            if (!text) continue;
            table.insert_or_assign(
                std::string(name.getText(), static_cast<std::size_t>(name.size())),
                std::move(*text));
        }
    } catch (const std::exception&) {
        // An error midway also drops the rows already read, so no partial table is returned.
        return {};
    }
    return table;
}

}  // namespace quorvane::accounts
