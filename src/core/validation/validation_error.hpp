#pragma once

#include "core/base/debug_quoted.hpp"
#include "core/base/error.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::validation {

// A dotted field path such as "files.path". Paths are fixed texts of the rules: the constructor
// only accepts a string literal at compile time, so no rule can build a path at run time or put a
// value or an element index into one.
class FieldPath {
public:
    template <std::size_t N>
    consteval FieldPath(const char (&text)[N]) noexcept : text_(text, N - 1) {}  // NOLINT

    constexpr std::string_view text() const noexcept { return text_; }
    friend constexpr bool operator==(FieldPath a, FieldPath b) noexcept {
        return a.text_ == b.text_;
    }

private:
    std::string_view text_;
};

enum class ValidationErrorKind {
    UnsupportedProtocolVersion,
    UnexpectedMessageKind,
    InvalidField,
    DuplicateValue,
    TooManyValues,
};

constexpr std::string_view kind_name(ValidationErrorKind kind) noexcept {
    using enum ValidationErrorKind;
    switch (kind) {  // no default: a kind without a name does not build
    case UnsupportedProtocolVersion: return "UnsupportedProtocolVersion";
    case UnexpectedMessageKind: return "UnexpectedMessageKind";
    case InvalidField: return "InvalidField";
    case DuplicateValue: return "DuplicateValue";
    case TooManyValues: return "TooManyValues";
    }
    return "Unknown";
}

// The one error of every payload rule and of the envelope head check. It names the failing member
// by its field path and never carries the offending value (the received message kind excepted,
// which the client needs to see what it sent).
class ValidationError {
public:
    using kind_type = ValidationErrorKind;

    ValidationError() = default;  // result<T, E>::error() default-constructs E

    static ValidationError unsupported_protocol_version(std::uint32_t received) {
        ValidationError e{ValidationErrorKind::UnsupportedProtocolVersion, ""};
        e.version_ = received;
        return e;
    }
    // `expected` is the route's request kind; `actual` the kind received.
    static ValidationError unexpected_message_kind(std::string_view expected, std::string actual) {
        ValidationError e{ValidationErrorKind::UnexpectedMessageKind, ""};
        e.expected_ = std::string(expected);
        e.actual_ = std::move(actual);
        return e;
    }
    static ValidationError invalid_field(FieldPath path) {
        return {ValidationErrorKind::InvalidField, path.text()};
    }
    static ValidationError duplicate_value(FieldPath path) {
        return {ValidationErrorKind::DuplicateValue, path.text()};
    }
    static ValidationError too_many_values(FieldPath path) {
        return {ValidationErrorKind::TooManyValues, path.text()};
    }

    ValidationErrorKind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return kind_name(kind_); }
    // The field path of InvalidField, DuplicateValue and TooManyValues; empty otherwise.
    std::string_view field() const noexcept { return field_; }
    // The received version of UnsupportedProtocolVersion.
    std::uint32_t version() const noexcept { return version_; }
    // The two kinds of UnexpectedMessageKind.
    const std::string& expected() const noexcept { return expected_; }
    const std::string& actual() const noexcept { return actual_; }

    // The display text.
    std::string message() const {
        using enum ValidationErrorKind;
        switch (kind_) {
        case UnsupportedProtocolVersion:
            return fmt::format("unsupported protocol version {}", version_);
        case UnexpectedMessageKind:
            return fmt::format("unexpected message kind: expected {}, got {}", expected_, actual_);
        case InvalidField: return fmt::format("invalid field {}", field_);
        case DuplicateValue: return fmt::format("duplicate value in {}", field_);
        case TooManyValues: return fmt::format("too many values in {}", field_);
        }
        return "unknown validation error";
    }

    // The debug rendering used in logs: the variant name with its data, texts quoted.
    std::string debug() const {
        using enum ValidationErrorKind;
        switch (kind_) {
        case UnsupportedProtocolVersion:
            return fmt::format("UnsupportedProtocolVersion({})", version_);
        case UnexpectedMessageKind:
            return fmt::format("UnexpectedMessageKind {{ expected: {}, actual: {} }}",
                               base::debug_quoted(expected_), base::debug_quoted(actual_));
        case InvalidField:
        case DuplicateValue:
        case TooManyValues:
            return fmt::format("{}({})", kind_name(kind_), base::debug_quoted(field_));
        }
        return "Unknown";
    }

    // A validation error wraps nothing; this lets `Cause::of` take it like any module error.
    const Cause* lower() const noexcept { return nullptr; }

    friend bool operator==(const ValidationError&, const ValidationError&) = default;
    friend bool operator==(const ValidationError& e, ValidationErrorKind k) noexcept {
        return e.kind_ == k;
    }

private:
    ValidationError(ValidationErrorKind kind, std::string_view field) noexcept
        : kind_(kind), field_(field) {}

    ValidationErrorKind kind_ = ValidationErrorKind::InvalidField;
    std::string_view field_;
    std::uint32_t version_ = 0;
    std::string expected_;
    std::string actual_;
};

// What every rule returns: success or its first failure.
template <class T = void>
using Result = boost::system::result<T, ValidationError>;

}  // namespace quorvane::validation
