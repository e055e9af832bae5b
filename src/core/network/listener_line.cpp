/*
 * Cuts the output of ss into records and reads each into a listener. parse_listeners drives both
 * steps: listener_records decides where a record ends, then parse_listener_line picks its columns
 * or rejects it. Both split on white space and treat the seventh field as the start of the process
 * column. Records are views into the output, which must outlive them.
 */
#include "core/network/listener_line.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"
#include "core/validation/network_address.hpp"

#include <string>

namespace quorvane::network {
namespace {

constexpr std::string_view kOwnerList = "users:(";
constexpr std::string_view kOwnerListEnd = "))";

// Needs at least seven fields, and they must be views into `record` itself.
std::string process_column(std::string_view record, const std::vector<std::string_view>& fields) {
    const std::string_view first = fields[6];
    if (first.starts_with(kOwnerList)) {
        // The distance between the two pointers is the list's offset in the record. Taking the raw
        // text from there keeps the spaces and line feeds inside names, which splitting has
        // dropped.
        const auto start = static_cast<std::size_t>(first.data() - record.data());
        // The list starts at a field, so only the padding after it is trimmed.
        return base::shown_field(base::trim_unicode_whitespace(record.substr(start)));
    }
    std::string process(first);
    for (std::size_t i = 7; i < fields.size(); ++i) {
        process += ' ';
        process += fields[i];
    }
    return base::shown_field(process);
}

}  // namespace

std::optional<payloads::NetworkListenerPayload> parse_listener_line(std::string_view record) {
    const auto fields = base::split_unicode_whitespace(record);
    if (fields.size() < 5) return std::nullopt;
    const std::string_view local = fields[4];
    // The last colon, as an IPv6 address holds colons too: "[::]:22" splits into "[::]" and "22",
    // and the loops below reduce the address to "::".
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Digits after at most one "+"; the number saturates, so a long one stays out of range.
    const auto port = validation::parse_decimal_number(local.substr(colon + 1));
    // This bound also keeps the narrowing to 16 bits below from losing digits.
    if (!port || *port > 65535) return std::nullopt;

    std::string_view address = local.substr(0, colon);
    while (!address.empty() && (address.front() == '[' || address.front() == ']')) {
        address.remove_prefix(1);
    }
    while (!address.empty() && (address.back() == '[' || address.back() == ']')) {
        address.remove_suffix(1);
    }
    payloads::NetworkListenerPayload out;
    out.protocol = std::string(fields[0]);
    out.local_address = std::string(address);
    out.port = static_cast<std::uint16_t>(*port);
    // With six fields or fewer there is no process column, and `process` stays unset.
    if (fields.size() > 6) out.process = process_column(record, fields);
    return out;
}

std::vector<std::string_view> listener_records(std::string_view output) {
    std::vector<std::string_view> records;
    // The first "))" after the latest owner list; npos once none is left, so each byte of the
    // output is searched about once however many lists stay open.
    std::size_t list_end = output.find(kOwnerListEnd);
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const auto fields = base::split_unicode_whitespace(output.substr(start, end - start));
        if (fields.size() > 6 && fields[6].starts_with(kOwnerList)) {
            const auto list = static_cast<std::size_t>(fields[6].data() - output.data());
            // Lists are met in rising order, so an end at or after this list is still the first
            // one for it; a new search is needed only when the known end lies before it.
            if (list_end != std::string_view::npos && list_end < list) {
                list_end = output.find(kOwnerListEnd, list);
            }
            // The list closes beyond this line, so the record grows to the end of the line that
            // holds the "))". A name "a\nb" thus keeps its two lines in one record.
            if (list_end != std::string_view::npos && list_end >= end) {
                end = output.find('\n', list_end);
                if (end == std::string_view::npos) end = output.size();
            }
        }
        std::string_view record = output.substr(start, end - start);
        if (record.ends_with('\r')) record.remove_suffix(1);
        // Blank lines become records as well; parse_listener_line rejects them for having too few
        // fields.
        records.push_back(record);
        start = end + 1;
    }
    return records;
}

std::vector<payloads::NetworkListenerPayload> parse_listeners(std::string_view output) {
    std::vector<payloads::NetworkListenerPayload> listeners;
    for (const auto record : listener_records(output)) {
        if (auto listener = parse_listener_line(record)) listeners.push_back(std::move(*listener));
    }
    return listeners;
}

}  // namespace quorvane::network
