#include "core/processes/ps_parser.hpp"

#include "core/base/unicode.hpp"
#include "core/validation/character_classes.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quorvane::processes {
namespace {

// The length of the white-space character at `pos`, or 0 when none stands there.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    std::size_t end = pos;
    const auto scalar = validation::next_scalar(text, end);
    if (!scalar || !validation::is_unicode_white_space(*scalar)) return 0;
    return end - pos;
}

// Decimal digits with an optional leading "+", within the range of T.
template <class T>
std::optional<T> parse_unsigned(std::string_view field) noexcept {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    T value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

template <class T>
Result<T> parse_field(FieldCursor& fields) {
    const auto field = fields.next();
    if (!field) return ProcessErrorKind::InvalidOutput;
    const auto value = parse_unsigned<T>(*field);
    if (!value) return ProcessErrorKind::InvalidOutput;
    return *value;
}

Result<std::string> text_field(FieldCursor& fields) {
    const auto field = fields.next();
    if (!field) return ProcessErrorKind::InvalidOutput;
    return std::string(*field);
}

// The first `max_chars` characters of a UTF-8 text.
void cut_to_chars(std::string& text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; pos < text.size() && chars < max_chars; ++chars) {
        if (!validation::next_scalar(text, pos)) return;  // not UTF-8: left to the listing rule
    }
    text.resize(pos);
}

Result<payloads::ProcessRecordPayload> parse_line(std::string_view line) {
    FieldCursor fields(line);
    payloads::ProcessRecordPayload record;
    auto pid = parse_u32_field(fields);
    if (!pid) return pid.error();
    record.pid = *pid;
    auto ppid = parse_u32_field(fields);
    if (!ppid) return ppid.error();
    if (*ppid != 0) record.parent_pid = *ppid;
    auto user = text_field(fields);
    if (!user) return user.error();
    record.user = std::move(*user);
    auto state = text_field(fields);
    if (!state) return state.error();
    record.state = std::move(*state);
    const auto pcpu = fields.next();
    if (!pcpu) return ProcessErrorKind::InvalidOutput;
    const auto tenths = cpu_percent_tenths(*pcpu);
    if (!tenths) return ProcessErrorKind::InvalidOutput;
    record.cpu_percent_tenths = *tenths;
    auto rss = parse_u64_field(fields);
    if (!rss) return rss.error();
    constexpr std::uint64_t kMaxKibibytes = std::numeric_limits<std::uint64_t>::max() / 1024;
    record.resident_memory_bytes =
        *rss > kMaxKibibytes ? std::numeric_limits<std::uint64_t>::max() : *rss * 1024;
    auto elapsed = parse_u64_field(fields);
    if (!elapsed) return elapsed.error();
    record.elapsed_seconds = *elapsed;
    auto threads = parse_u32_field(fields);
    if (!threads) return threads.error();
    record.thread_count = *threads;
    record.command_line = fields.rest();
    // A class path or a long argument list would otherwise fail the whole listing.
    if (record.command_line) cut_to_chars(*record.command_line, kMaxCommandLineChars);
    return record;
}

}  // namespace

std::optional<std::string_view> FieldCursor::next() noexcept {
    while (pos_ < line_.size()) {
        const std::size_t space = white_space_at(line_, pos_);
        if (space == 0) break;
        pos_ += space;
    }
    if (pos_ >= line_.size()) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && white_space_at(line_, pos_) == 0) {
        std::size_t end = pos_;
        // A byte that is not UTF-8 belongs to the field, which the listing rule then refuses.
        pos_ = validation::next_scalar(line_, end) ? end : pos_ + 1;
    }
    return line_.substr(start, pos_ - start);
}

std::optional<std::string> FieldCursor::rest() {
    std::optional<std::string> joined;
    while (const auto field = next()) {
        if (joined) {
            joined->push_back(' ');
            joined->append(*field);
        } else {
            joined.emplace(*field);
        }
    }
    return joined;
}

Result<std::uint32_t> parse_u32_field(FieldCursor& fields) {
    return parse_field<std::uint32_t>(fields);
}

Result<std::uint64_t> parse_u64_field(FieldCursor& fields) {
    return parse_field<std::uint64_t>(fields);
}

std::optional<std::uint32_t> cpu_percent_tenths(std::string_view field) noexcept {
    if (field.find('-') != std::string_view::npos) return std::nullopt;
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty() || field.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    if (!std::isfinite(value) || value > 429'496'729.5) return std::nullopt;
    // std::round rounds halves away from zero; the bound keeps the result within 32 bits.
    return static_cast<std::uint32_t>(std::round(value * 10));
}

Result<std::vector<payloads::ProcessRecordPayload>> parse_ps_output(std::string_view output) {
    std::vector<payloads::ProcessRecordPayload> records;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim_unicode_whitespace(line).empty()) continue;
        auto record = parse_line(line);
        if (!record) return record.error();
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace quorvane::processes
