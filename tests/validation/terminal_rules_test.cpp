#include "core/validation/terminal_rules.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::TerminalClosePayload;
using payloads::TerminalInputPayload;
using payloads::TerminalOpenPayload;
using payloads::TerminalReadPayload;
using payloads::TerminalResizePayload;
using test_support::invalid;
using test_support::RuleFailure;

std::string base64_of_size(std::size_t n) {
    return base::encode_base64(std::string(n, 'k'));
}

TEST(TerminalRules, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto size = invalid("terminal.size");
    const auto user = invalid("user.username");
    const auto cursor = invalid("terminal.read.cursor");
    const auto data = invalid("terminal.input.data");
    const std::optional<std::string> none;
    const auto open = [](std::uint16_t columns, std::uint16_t rows,
                         std::optional<std::string> as = std::nullopt) {
        return validate_terminal_open(TerminalOpenPayload{columns, rows, std::move(as)});
    };
    const auto resize = [](std::uint16_t columns, std::uint16_t rows) {
        return validate_terminal_resize(TerminalResizePayload{{}, columns, rows, std::nullopt});
    };
    const auto input = [](std::string text, std::optional<std::string> as = std::nullopt) {
        return validate_terminal_input(TerminalInputPayload{{}, std::move(text), std::move(as)});
    };
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"open of 20 by 5", [&] { return open(20, 5); }, pass},
        {"open of 400 by 200", [&] { return open(400, 200); }, pass},
        {"open of 80 by 24 as a user", [&] { return open(80, 24, "alice"); }, pass},
        {"open of 19 columns", [&] { return open(19, 24); }, size},
        {"open of 401 columns", [&] { return open(401, 24); }, size},
        {"open of 4 rows", [&] { return open(80, 4); }, size},
        {"open of 201 rows", [&] { return open(80, 201); }, size},
        {"open: the size before the user", [&] { return open(0, 0, "Bad"); }, size},
        {"open with an upper-case user", [&] { return open(80, 24, "Alice"); }, user},
        {"resize of 20 by 5", [&] { return resize(20, 5); }, pass},
        {"resize of 65535 columns", [&] { return resize(65535, 24); }, size},
        {"resize of 201 rows", [&] { return resize(80, 201); }, size},

        {"read at 2^53 - 1",
         [&] {
             return validate_terminal_read({{}, (std::uint64_t{1} << 53) - 1, none});
         },
         pass},
        {"read at 2^53",
         [&] {
             return validate_terminal_read({{}, std::uint64_t{1} << 53, none});
         },
         cursor},
        {"read: the cursor before the user",
         [&] {
             return validate_terminal_read({{}, UINT64_MAX, ""});
         },
         cursor},
        {"read with a user beginning with a digit",
         [&] {
             return validate_terminal_read({{}, 0, "1abc"});
         },
         user},

        {"input of 16384 bytes", [&] { return input(base64_of_size(16384)); }, pass},
        {"input of 16385 bytes", [&] { return input(base64_of_size(16385)); }, data},
        {"empty input", [&] { return input(""); }, data},
        {"unpadded input", [&] { return input("a2s"); }, data},
        {"input with non-zero unused bits", [&] { return input("a2t="); }, data},
        {"input: the data before the user", [&] { return input("", "-a"); }, data},
        {"input with a bad user", [&] { return input("a2s=", "-a"); }, user},

        {"close",
         [&] {
             return check_optional_username(TerminalClosePayload{{}, none});
         },
         pass},
        {"close with a user ending in '-'",
         [&] {
             return check_optional_username(TerminalClosePayload{{}, "a-"});
         },
         pass},
        {"close with a user holding a dot",
         [&] {
             return check_optional_username(TerminalClosePayload{{}, "a.b"});
         },
         user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(c.rule(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
