#pragma once

// Structured log events: a level, a target and named fields, written one line per event on
// standard error once the daemon has installed the process-wide logger. Until then every event
// is dropped.
//
// In a module of the library:
//   const log::Target& target() { static const log::Target t{log::core_target("relay")}; return t;
//   } target().info("relay connected", log::field("relay_url", url), log::field("attempt", n));

#include "core/base/debug_quoted.hpp"
#include "core/base/error.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A directive's level: the most verbose level it lets through, or nothing at all.
enum class LevelFilter : std::uint8_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5
};

// The executable's own target.
inline constexpr std::string_view kAgentTarget = "quorvane_linux_agent";
// The prefix of every library module's target.
inline constexpr std::string_view kCoreTargetPrefix = "quorvane_linux_agent_core";

// "quorvane_linux_agent_core::<module>".
std::string core_target(std::string_view module);

enum class LogErrorKind {
    InvalidDirective,
    InvalidDirectiveDetail,
    InvalidFieldFilter,
    InvalidLevel,
    AlreadyInstalled,
};

constexpr ErrorInfo describe(LogErrorKind kind) noexcept {
    using enum LogErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InvalidDirective: return {"InvalidDirective", "invalid filter directive"};
    case InvalidDirectiveDetail:
        return {"InvalidDirectiveDetail", "invalid filter directive", true};
    case InvalidFieldFilter: return {"InvalidFieldFilter", "invalid field filter", true};
    case InvalidLevel:
        return {"InvalidLevel",
                "error parsing level filter: expected one of \"off\", \"error\", \"warn\", "
                "\"info\", \"debug\", \"trace\", or a number 0-5"};
    case AlreadyInstalled:
        return {"AlreadyInstalled", "a process-wide log subscriber is already installed"};
    }
    return {"Unknown", "unknown logging error"};
}

using LogError = Error<LogErrorKind>;

// One directive of a filter text: "LEVEL", "TARGET", "TARGET=LEVEL", optionally with a span part
// in square brackets after the target. The program has no spans, so a directive with a span
// part never matches an event.
struct Directive {
    std::optional<std::string> target;
    bool has_span = false;
    LevelFilter level = LevelFilter::Trace;

    friend bool operator==(const Directive&, const Directive&) = default;
};

class Filter {
public:
    // Parses a comma-separated list of directives (commas inside square brackets do not split).
    static Result<Filter, LogError> parse(std::string_view text);

    // The level of the directive that decides for the target: the one with the longest target
    // prefix, a later one winning a tie, a bare level as the fallback. Off when none matches.
    LevelFilter level_for(std::string_view target) const noexcept;
    bool enabled(std::string_view target, Level level) const noexcept {
        return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(level_for(target));
    }
    // The most verbose level that any directive can let through.
    LevelFilter max_level() const noexcept;

    const std::vector<Directive>& directives() const noexcept { return directives_; }

private:
    std::vector<Directive> directives_;
};

// A field ready for writing. `sources` holds the underlying causes of an error value.
struct FieldText {
    std::string_view name;
    std::string value;
    std::vector<std::string> sources;
};

// The text of one line, line feed included: the level in five columns, the message, then each
// field as name=value. With colours the standard ANSI sequences style level, names and "=".
std::string format_line(Level level, std::string_view message, std::span<const FieldText> fields,
                        bool colours);

// Colours are on unless NO_COLOR holds a non-empty UTF-8 value (`no_color`: its value or null).
bool colours_wanted(const char* no_color) noexcept;

// Installs the process-wide logger writing to standard error. Fails when one is installed.
Result<void, LogError> install(Filter filter, bool colours);

namespace detail {
template <class T>
struct DisplayField {
    std::string_view name;
    const T& value;
};
struct DebugField {
    std::string_view name;
    std::string_view text;
};
template <class E>
struct ErrorField {
    std::string_view name;
    const E& error;
};

bool enabled(std::string_view target, Level level) noexcept;
void emit(std::string_view target, Level level, std::string_view message,
          std::span<const FieldText> fields);

template <class T>
FieldText render(const DisplayField<T>& f) {
    return {f.name, fmt::format("{}", f.value), {}};
}
inline FieldText render(const DebugField& f) {
    return {f.name, base::debug_quoted(f.text, base::NulEscape::Short), {}};
}
template <class E>
FieldText render(const ErrorField<E>& f) {
    return {f.name, f.error.message(), f.error.causes()};
}
}  // namespace detail

// A field written in display form: the value as it prints.
template <class T>
detail::DisplayField<T> field(std::string_view name, const T& value) {
    return {name, value};
}
// A text field written in debug form: in double quotes, with escapes.
inline detail::DebugField debug_field(std::string_view name, std::string_view text) {
    return {name, text};
}
// An error value: its message, followed by `<name>.sources=[...]` when it has causes.
template <class E>
detail::ErrorField<E> error_field(std::string_view name, const E& error) {
    return {name, error};
}

// The handle through which code emits events with its target. Fields are formatted only when
// the filter lets the event through.
class Target {
public:
    explicit Target(std::string name) : name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }
    bool enabled(Level level) const noexcept { return detail::enabled(name_, level); }

    template <class... F>
    void event(Level level, std::string_view message, const F&... fields) const {
        if (!enabled(level)) return;
        const FieldText rendered[] = {detail::render(fields)..., FieldText{}};
        detail::emit(name_, level, message, std::span(rendered, sizeof...(F)));
    }
    template <class... F>
    void error(std::string_view message, const F&... fields) const {
        event(Level::Error, message, fields...);
    }
    template <class... F>
    void warn(std::string_view message, const F&... fields) const {
        event(Level::Warn, message, fields...);
    }
    template <class... F>
    void info(std::string_view message, const F&... fields) const {
        event(Level::Info, message, fields...);
    }
    template <class... F>
    void debug(std::string_view message, const F&... fields) const {
        event(Level::Debug, message, fields...);
    }
    template <class... F>
    void trace(std::string_view message, const F&... fields) const {
        event(Level::Trace, message, fields...);
    }

private:
    std::string name_;
};

// The executable's target, `quorvane_linux_agent`.
const Target& agent();

}  // namespace quorvane::log
