#include "core/base/debug_quoted.hpp"
#include "core/base/unicode.hpp"
#include "core/config/load.hpp"
#include "core/config/toml_report.hpp"

#include <fmt/format.h>

// The TOML reader checks its own state with TOML_ASSERT, in builds without NDEBUG, and some
// documents reach a failing check (a table header opened by a byte that starts no key): such a
// check ends this parse as a decode error instead of the process. Defined before the reader's
// header, which then takes it in place of assert().
// (Within the reader's few functions that may not throw, a failed check still ends the process.)
namespace quorvane::config::detail {
struct TomlCheckFailed {};
[[noreturn]] void toml_check_failed();
}  // namespace quorvane::config::detail
#define TOML_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::quorvane::config::detail::toml_check_failed())

#include <toml++/toml.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace quorvane::config {

void detail::toml_check_failed() {
    throw TomlCheckFailed{};
}

namespace {

using detail::SourceSpan;

constexpr std::array<std::string_view, 6> kFieldNames = {
    "state_directory", "bind_address", "port", "transport_mode", "relay_url", "log_filter"};

SourceSpan span_of(const toml::source_region& region) {
    return {region.begin.line, region.begin.column, region.end.line, region.end.column};
}

ConfigError decode_error(std::string_view document, const std::optional<SourceSpan>& span,
                         std::string_view message) {
    return ConfigError{ConfigErrorKind::Decode,
                       Cause::text(detail::decode_report(document, span, message))};
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

template <class T>
std::string streamed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// What was found, for "invalid type" messages: the kind of value, with the value where it has one.
std::string unexpected(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "string " + base::debug_quoted(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::date: return fmt::format("date `{}`", streamed(*node.as_date()));
    case toml::node_type::time: return fmt::format("time `{}`", streamed(*node.as_time()));
    case toml::node_type::date_time:
        return fmt::format("datetime `{}`", streamed(*node.as_date_time()));
    case toml::node_type::none: return "unit";
    }
    return "unit";
}

std::optional<boost::asio::ip::address> parse_ip_address(const std::string& text) {
    // No zone index, brackets or port: an address in its plain textual form only.
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        boost::asio::ip::address_v4::bytes_type v4{};
        std::copy_n(bytes.begin(), v4.size(), v4.begin());
        return boost::asio::ip::address_v4(v4);
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        boost::asio::ip::address_v6::bytes_type v6{};
        std::copy_n(bytes.begin(), v6.size(), v6.begin());
        return boost::asio::ip::address_v6(v6);
    }
    return std::nullopt;
}

class Decoder {
public:
    explicit Decoder(std::string_view document) : document_(document) {}

    Result<AgentConfig, ConfigError> decode(const toml::table& table) {
        struct Entry {
            std::string_view name;
            const toml::key* key;
            const toml::node* value;
        };
        std::vector<Entry> entries;
        for (const auto& [key, value] : table) entries.push_back({key.str(), &key, &value});
        // Keys are visited in ascending byte order, not in file order: the first failing key in
        // that order decides the error.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::lexicographical_compare(
                a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [](char x, char y) {
                    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                });
        });

        AgentConfig config;
        std::array<bool, kFieldNames.size()> seen{};
        for (const auto& entry : entries) {
            const auto known = std::find(kFieldNames.begin(), kFieldNames.end(), entry.name);
            if (known == kFieldNames.end()) {
                return fail(entry.key->source(),
                            fmt::format("unknown field `{}`, expected one of `state_directory`, "
                                        "`bind_address`, `port`, `transport_mode`, `relay_url`, "
                                        "`log_filter`",
                                        entry.name));
            }
            const auto index = static_cast<std::size_t>(known - kFieldNames.begin());
            if (seen[index]) {
                return fail(entry.key->source(), fmt::format("duplicate field `{}`", entry.name));
            }
            seen[index] = true;
            if (auto field = decode_field(index, *entry.value, config); !field) {
                return field.error();
            }
        }
        if (!seen[0])
            return decode_error(document_, std::nullopt, "missing field `state_directory`");
        return config;
    }

private:
    ConfigError fail(const toml::source_region& where, std::string_view message) const {
        return decode_error(document_, span_of(where), message);
    }
    ConfigError invalid_type(const toml::node& value, std::string_view expected) const {
        return fail(value.source(),
                    fmt::format("invalid type: {}, expected {}", unexpected(value), expected));
    }

    Result<void, ConfigError> decode_field(std::size_t index, const toml::node& value,
                                           AgentConfig& config) const {
        switch (index) {
        case 0:
            if (!value.is_string()) return invalid_type(value, "path string");
            config.state_directory = value.as_string()->get();
            return {};
        case 1: {
            if (!value.is_string()) return invalid_type(value, "IP address");
            auto address = parse_ip_address(value.as_string()->get());
            if (!address) return fail(value.source(), "invalid IP address syntax");
            config.bind_address = *address;
            return {};
        }
        case 2: {
            if (!value.is_integer()) return invalid_type(value, "u16");
            const std::int64_t port = value.as_integer()->get();
            if (port < 0 || port > 65535) {
                return fail(value.source(),
                            fmt::format("invalid value: integer `{}`, expected u16", port));
            }
            config.port = static_cast<std::uint16_t>(port);
            return {};
        }
        case 3: return decode_transport_mode(value, config);
        case 4:
            if (!value.is_string()) return invalid_type(value, "a string");
            config.relay_url = value.as_string()->get();
            return {};
        default:
            if (!value.is_string()) return invalid_type(value, "a string");
            config.log_filter = value.as_string()->get();
            return {};
        }
    }

    Result<void, ConfigError> decode_transport_mode(const toml::node& value,
                                                    AgentConfig& config) const {
        if (value.is_table()) {
            // The documented form is the string; the table form naming a variant is not taken.
            return invalid_type(value, "a transport mode string");
        }
        if (!value.is_string()) return fail(value.source(), "wanted string or table");
        const std::string& text = value.as_string()->get();
        for (auto mode : {TransportMode::Disabled, TransportMode::Auto, TransportMode::LocalOnly}) {
            if (text == file_form(mode)) {
                config.transport_mode = mode;
                return {};
            }
        }
        return fail(value.source(),
                    fmt::format("unknown variant `{}`, expected one of `disabled`, `auto`, "
                                "`local_only`",
                                text));
    }

    std::string_view document_;
};

// The offset of the first ASCII control character other than tab, line feed and carriage
// return (DEL included), if any.
std::optional<std::size_t> first_control_byte(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
            return i;
        }
    }
    return std::nullopt;
}

// The document with every byte past ASCII made "~". TOML allows such characters only inside
// strings and comments, where "~" is as good, and nowhere else, where "~" is as wrong; but the
// reader's check of white space outside strings is undefined for some of them (U+00E9 after a
// value reaches an unreachable branch). So a document with any is read in this form first, and
// as written only once that form reads.
std::string ascii_stand_in(std::string_view bytes) {
    std::string copy(bytes);
    for (char& c : copy) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '~';
    }
    return copy;
}

}  // namespace

Result<AgentConfig, ConfigError> parse(std::string_view bytes) {
    if (!base::is_valid_utf8(bytes)) {
        return ConfigError{ConfigErrorKind::Read,
                           Cause::text("stream did not contain valid UTF-8")};
    }
    // TOML allows no ASCII control character but tab and the line ends anywhere in a document;
    // refused here, before the TOML reader, whose own checks of some (a NUL in a table header)
    // are assertions that end the process instead of errors.
    if (const auto at = first_control_byte(bytes)) {
        return ConfigError{ConfigErrorKind::Read,
                           Cause::text(fmt::format("control character U+{:04X} at byte {}",
                                                   static_cast<unsigned>(bytes[*at]), *at))};
    }
    toml::table table;
    try {
        if (std::ranges::any_of(bytes,
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            (void)toml::parse(ascii_stand_in(bytes), std::string_view{});
        }
        table = toml::parse(bytes, std::string_view{});
    } catch (const toml::parse_error& error) {
        return decode_error(bytes, span_of(error.source()), error.description());
    } catch (const detail::TomlCheckFailed&) {
        return decode_error(bytes, std::nullopt, "the TOML reader cannot read this document");
    }
    auto config = Decoder(bytes).decode(table);
    if (!config) return config.error();
    if (auto valid = config->validate(); !valid) return valid.error();
    return config;
}

}  // namespace quorvane::config
