#include "core/base/log.hpp"

#include "core/base/ascii.hpp"
#include "core/base/unicode.hpp"

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace quorvane::log {
namespace {

// --- filter text ---

std::optional<LevelFilter> parse_level(std::string_view text) noexcept {
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
        {"0", LevelFilter::Off},     {"1", LevelFilter::Error},     {"2", LevelFilter::Warn},
        {"3", LevelFilter::Info},    {"4", LevelFilter::Debug},     {"5", LevelFilter::Trace},
    };
    for (const auto& [name, level] : kNames) {
        if (base::equals_ignoring_ascii_case(text, name)) return level;
    }
    return std::nullopt;
}

// Word characters of a target: letters, digits, '_', and the "::" and '-' of module paths.
// Bytes of multi-byte UTF-8 characters count as letters.
bool is_target_char(char ch) noexcept {
    const auto b = static_cast<unsigned char>(ch);
    return std::isalnum(b) != 0 || ch == '_' || ch == ':' || ch == '-' || b >= 0x80;
}

bool is_word_char(char ch) noexcept {
    const auto b = static_cast<unsigned char>(ch);
    return std::isalnum(b) != 0 || ch == '_' || b >= 0x80;
}

// A field condition inside braces: NAME or NAME=VALUE, NAME a word possibly with dots.
bool is_valid_field(std::string_view field) noexcept {
    const auto eq = field.find('=');
    const std::string_view name = field.substr(0, eq);
    if (name.empty() || !is_word_char(name.front())) return false;
    for (char ch : name) {
        if (!is_word_char(ch) && ch != '.') return false;
    }
    return eq == std::string_view::npos || eq + 1 < field.size();
}

// The inside of a span part: an optional span name, then optionally fields in braces.
Result<void, LogError> check_span_part(std::string_view inside) {
    const auto brace = inside.find('{');
    if (brace == std::string_view::npos) {
        if (inside.find('}') != std::string_view::npos) return LogErrorKind::InvalidDirective;
        return {};
    }
    if (inside.back() != '}') return LogErrorKind::InvalidDirective;
    std::string_view fields = inside.substr(brace + 1, inside.size() - brace - 2);
    while (!fields.empty()) {
        const auto comma = fields.find(',');
        const std::string_view one = fields.substr(0, comma);
        if (!is_valid_field(one)) {
            return LogError{LogErrorKind::InvalidFieldFilter, Cause::text(std::string(one))};
        }
        if (comma == std::string_view::npos) break;
        fields.remove_prefix(comma + 1);
    }
    return {};
}

Result<Directive, LogError> parse_directive(std::string_view text) {
    if (auto level = parse_level(text)) return Directive{std::nullopt, false, *level};

    Directive directive;
    std::size_t at = 0;
    while (at < text.size() && is_target_char(text[at])) ++at;
    if (at > 0) directive.target = std::string(text.substr(0, at));
    if (at < text.size() && text[at] == '[') {
        const auto close = text.find(']', at);
        if (close == std::string_view::npos) {
            return LogError{LogErrorKind::InvalidDirectiveDetail,
                            Cause::text("unclosed span part")};
        }
        if (auto checked = check_span_part(text.substr(at + 1, close - at - 1)); !checked) {
            return checked.error();
        }
        directive.has_span = true;
        at = close + 1;
    }
    if (!directive.target && !directive.has_span) return LogErrorKind::InvalidDirective;
    if (at == text.size()) return directive;  // a bare target enables every level
    if (text[at] != '=' || at + 1 == text.size()) return LogErrorKind::InvalidDirective;

    auto level = parse_level(text.substr(at + 1));
    if (!level) return LogErrorKind::InvalidLevel;
    directive.level = *level;
    // A "target" that is itself a level word makes the directive a bare level.
    if (directive.target && !directive.has_span && parse_level(*directive.target)) {
        directive.target.reset();
    }
    return directive;
}

// --- line layout ---

constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_text(Level level) noexcept {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "?????";
}

std::string_view level_colour(Level level) noexcept {
    switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    }
    return "";
}

void append_name_value(std::string& out, std::string_view name, std::string_view value,
                       bool colours) {
    out.push_back(' ');
    if (colours) {
        fmt::format_to(std::back_inserter(out), "\x1b[3m{}{}\x1b[2m={}{}", name, kReset, kReset,
                       value);
    } else {
        fmt::format_to(std::back_inserter(out), "{}={}", name, value);
    }
}

// --- the installed logger ---

spdlog::level::level_enum to_spdlog(Level level) noexcept {
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) noexcept {
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::debug: return Level::Debug;
    default: return Level::Trace;
    }
}

spdlog::level::level_enum to_spdlog(LevelFilter level) noexcept {
    if (level == LevelFilter::Off) return spdlog::level::off;
    return to_spdlog(static_cast<Level>(level));
}

// Our events arrive fully laid out; events of code that logs through spdlog directly (the
// plain facade) get the same layout here.
class LineFormatter final : public spdlog::formatter {
public:
    LineFormatter(bool colours, bool preformatted)
        : colours_(colours), preformatted_(preformatted) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        if (preformatted_) {
            dest.append(payload.data(), payload.data() + payload.size());
            return;
        }
        const std::string line = format_line(from_spdlog(msg.level), payload, {}, colours_);
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(colours_, preformatted_);
    }

private:
    bool colours_;
    bool preformatted_;
};

struct Installed {
    Filter filter;
    bool colours = false;
    std::shared_ptr<spdlog::logger> logger;
};

std::mutex g_install_mutex;
// Set once by install() and never cleared: the logger lives until the process exits.
std::atomic<const Installed*> g_installed{nullptr};

}  // namespace

std::string core_target(std::string_view module) {
    return fmt::format("{}::{}", kCoreTargetPrefix, module);
}

Result<Filter, LogError> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            if (text[i] == '[') ++depth;
            if (text[i] == ']' && depth > 0) --depth;
            if (text[i] != ',' || depth > 0) continue;
        }
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        auto directive = parse_directive(piece);
        if (!directive) return directive.error();
        filter.directives_.push_back(std::move(*directive));
    }
    return filter;
}

LevelFilter Filter::level_for(std::string_view target) const noexcept {
    std::optional<LevelFilter> decided;
    std::size_t decided_length = 0;
    for (const auto& d : directives_) {
        if (d.has_span) continue;
        std::size_t length = 0;
        if (d.target) {
            if (!target.starts_with(*d.target)) continue;
            length = d.target->size();
        }
        if (!decided || length >= decided_length) {
            decided = d.level;
            decided_length = length;
        }
    }
    return decided.value_or(LevelFilter::Off);
}

LevelFilter Filter::max_level() const noexcept {
    auto most = LevelFilter::Off;
    for (const auto& d : directives_) {
        if (!d.has_span && d.level > most) most = d.level;
    }
    return most;
}

std::string format_line(Level level, std::string_view message, std::span<const FieldText> fields,
                        bool colours) {
    std::string out;
    out.reserve(64 + message.size());
    if (colours) {
        fmt::format_to(std::back_inserter(out), "{}{}{} ", level_colour(level), level_text(level),
                       kReset);
    } else {
        fmt::format_to(std::back_inserter(out), "{} ", level_text(level));
    }
    out.append(message);
    for (const auto& f : fields) {
        // "log." fields carry the metadata of facade events; "r#" marks a raw identifier.
        if (f.name.starts_with("log.")) continue;
        std::string_view name = f.name;
        if (name.starts_with("r#")) name.remove_prefix(2);
        append_name_value(out, name, f.value, colours);
        if (!f.sources.empty()) {
            const std::string sources_name = fmt::format("{}.sources", name);
            append_name_value(out, sources_name, fmt::format("[{}]", fmt::join(f.sources, ", ")),
                              colours);
        }
    }
    out.push_back('\n');
    return out;
}

bool colours_wanted(const char* no_color) noexcept {
    // A value that is not valid UTF-8 counts as unset.
    return no_color == nullptr || no_color[0] == '\0' || !base::is_valid_utf8(no_color);
}

Result<void, LogError> install(Filter filter, bool colours) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load(std::memory_order_acquire) != nullptr) {
        return LogErrorKind::AlreadyInstalled;
    }
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(std::make_unique<LineFormatter>(colours, true));
    sink->set_level(spdlog::level::trace);

    auto* installed = new Installed{std::move(filter), colours, nullptr};
    installed->logger = std::make_shared<spdlog::logger>(std::string(kAgentTarget), sink);
    installed->logger->set_level(spdlog::level::trace);  // our own events are filtered before

    // Code that logs through spdlog's default logger lands in the same stream, under the filter's
    // bare level (that logger's events carry no target of ours).
    auto facade_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    facade_sink->set_formatter(std::make_unique<LineFormatter>(colours, false));
    auto facade = std::make_shared<spdlog::logger>("", facade_sink);
    facade->set_level(to_spdlog(installed->filter.level_for("")));
    spdlog::set_default_logger(std::move(facade));

    g_installed.store(installed, std::memory_order_release);
    return {};
}

const Target& agent() {
    static const Target target{std::string(kAgentTarget)};
    return target;
}

namespace detail {

bool enabled(std::string_view target, Level level) noexcept {
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr && installed->filter.enabled(target, level);
}

void emit(std::string_view target, Level level, std::string_view message,
          std::span<const FieldText> fields) {
    const Installed* installed = g_installed.load(std::memory_order_acquire);
    if (installed == nullptr || !installed->filter.enabled(target, level)) return;
    const std::string line = format_line(level, message, fields, installed->colours);
    installed->logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace detail
}  // namespace quorvane::log
