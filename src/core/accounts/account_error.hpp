#pragma once

#include "core/base/error.hpp"

#include <boost/system/result.hpp>

namespace quorvane::accounts {

// The error of every account operation. The root helper answers each kind with one failure
// code; what a kind carries (a tool's standard error, a rule's refusal, an OS error) stays in
// the helper.
enum class AccountErrorKind {
    Invalid,        // a needed member is absent, or a file or directory is not of the expected
                    // kind (not regular, a link where none is allowed, not a directory, too
                    // large, owned by someone else)
    NotFound,       // the named user has no entry in the passwd file
    Forbidden,      // the user's home directory belongs to another account
    CommandFailed,  // a tool ended without success; carries its standard error
    Validation,     // a built record or the request broke a payload rule; carries the refusal
    Io,             // a file or directory operation failed, or a tool could not be run
};

constexpr ErrorInfo describe(AccountErrorKind kind) noexcept {
    using enum AccountErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Invalid: return {"Invalid", "invalid account request or file"};
    case NotFound: return {"NotFound", "no such user"};
    case Forbidden: return {"Forbidden", "home directory belongs to another account"};
    case CommandFailed: return {"CommandFailed", "account tool failed", true};
    case Validation: return {"Validation", "account record refused", true};
    case Io: return {"Io", "account I/O failed", true};
    }
    return {"Unknown", "unknown account error"};
}

using AccountError = Error<AccountErrorKind>;

template <class T = void>
using Result = boost::system::result<T, AccountError>;

}  // namespace quorvane::accounts
