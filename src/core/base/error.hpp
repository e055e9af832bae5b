#pragma once

#include <boost/assert.hpp>
#include <boost/system/result.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane {

// What `describe(Kind)` returns for each kind of a module's error enumeration.
struct ErrorInfo {
    std::string_view name;  // the kind's name, as the variant is named
    std::string_view text;  // the fixed message
    bool wraps = false;     // true when the kind carries a lower error
};

// The lower error held by a wrapping kind: an OS error, a library's text, or another module's
// error. It keeps the whole chain, so a process-level report can list every cause.
class Cause {
public:
    // An operating-system error; its text is the system's, with the number behind it.
    static Cause os(std::error_code code) {
        Cause c;
        c.message_ = fmt::format("{} (os error {})", code.message(), code.value());
        c.os_ = code;
        return c;
    }
    static Cause os_errno(int error_number) {
        return os(std::error_code(error_number, std::system_category()));
    }
    // A plain text, for example a library's error message.
    static Cause text(std::string message) {
        Cause c;
        c.message_ = std::move(message);
        return c;
    }
    // Another module's error, kept with its own chain of causes.
    template <class E>
    static Cause of(const E& error) {
        Cause c;
        c.message_ = error.message();
        c.name_ = std::string(error.name());
        if (const Cause* lower = error.lower()) {
            c.lower_ = std::make_shared<const Cause>(*lower);
        }
        return c;
    }

    // The full text of this cause and everything below it, as the wrapping error prints it.
    const std::string& message() const noexcept { return message_; }
    // The kind name of the wrapped module error; empty for OS errors and plain texts.
    const std::string& name() const noexcept { return name_; }
    const Cause* lower() const noexcept { return lower_.get(); }
    // The first OS error found down the chain, if any.
    std::optional<std::error_code> os_error() const {
        for (const Cause* c = this; c != nullptr; c = c->lower()) {
            if (c->os_) return c->os_;
        }
        return std::nullopt;
    }

private:
    std::string message_;
    std::string name_;
    std::optional<std::error_code> os_;
    std::shared_ptr<const Cause> lower_;
};

// A module's error: one kind of its enumeration, plus the lower error when the kind wraps one.
// Each Kind has a `constexpr ErrorInfo describe(Kind)` found by argument-dependent lookup.
template <class Kind>
class Error {
public:
    using kind_type = Kind;

    Error() = default;  // result<T, E>::error() default-constructs E
    Error(Kind k) noexcept : kind_(k) { BOOST_ASSERT(!describe(k).wraps); }
    Error(Kind k, Cause c) : kind_(k), lower_(std::move(c)) { BOOST_ASSERT(describe(k).wraps); }

    Kind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return describe(kind_).name; }
    std::string_view text() const noexcept { return describe(kind_).text; }

    // The kind's text, then the lower error's after ": "; a kind without a text of its own
    // reports the lower error's message alone.
    std::string message() const {
        auto base = describe(kind_).text;
        if (!lower_) return std::string(base);
        if (base.empty()) return lower_->message();
        return fmt::format("{}: {}", base, lower_->message());
    }
    const Cause* lower() const noexcept { return lower_ ? &*lower_ : nullptr; }

    // The messages of the wrapped errors, outermost first (this error's own message excluded).
    std::vector<std::string> causes() const {
        std::vector<std::string> out;
        for (const Cause* c = lower(); c != nullptr; c = c->lower()) out.push_back(c->message());
        return out;
    }
    std::optional<std::error_code> os_error() const {
        return lower_ ? lower_->os_error() : std::nullopt;
    }

    friend bool operator==(const Error& a, Kind k) noexcept { return a.kind_ == k; }

private:
    Kind kind_{};
    std::optional<Cause> lower_;
};

// The error of the last OS call, wrapped in the given kind.
template <class Kind>
Error<Kind> os_error(Kind kind, int error_number = errno) {
    return Error<Kind>{kind, Cause::os_errno(error_number)};
}

template <class T, class E>
using Result = boost::system::result<T, E>;

}  // namespace quorvane

// Lets boost::system::result<T, Error<K>>::value() throw something sensible. Code checks results
// before using them; this only matters for a programming error.
namespace quorvane {
template <class Kind>
[[noreturn]] void throw_exception_from_error(const Error<Kind>& e, const boost::source_location&) {
    throw std::runtime_error(e.message());
}
}  // namespace quorvane
