/*
 * Checks the small rules that the payload rules can share: paths, bounded text, user names, base64
 * values, capability lists and integers. Most tests are a table of inputs around the edges of one
 * rule, each row with the error it wants or kPass. Some checks take the field path from the caller
 * and report it unchanged, while the path, user name and execution user checks report a fixed one.
 */
#include "core/validation/shared_rules.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using test_support::duplicate;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

// Encodes n equal bytes. Three of them become "Wlpa", so the text repeats in groups of four and
// only its end depends on n.
std::string base64_of_size(std::size_t n) {
    return base::encode_base64(std::string(n, '\x5a'));
}

// A path is refused when a whole piece between slashes is "..", not when a piece merely contains
// dots, so "..hidden", "a..b" and "..." pass. The limit of 4096 bytes includes the leading slash.
// The row with the NUL passes its length to the string, since without it the text would end at
// "/a" and be valid.
TEST(CheckAbsolutePath, TheTableOfPaths) {
    const auto bad = invalid("files.path");
    const struct {
        const char* name;
        std::string path;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"root", "/", kPass},
        {"dot, empty and trailing pieces", "/a/./b//c/", kPass},
        {"piece beginning with dots", "/..hidden/a..b/...", kPass},
        {"exactly 4096 bytes", "/" + std::string(4095, 'a'), kPass},
        {"4097 bytes", "/" + std::string(4096, 'a'), bad},
        {"empty", "", bad},
        {"relative", "etc/passwd", bad},
        {"dot-dot alone", "/..", bad},
        {"dot-dot inside", "/a/../b", bad},
        {"dot-dot at the end", "/a/..", bad},
        {"dot-dot before a trailing slash", "/a/../", bad},
        {"embedded NUL", std::string("/a\0b", 4), bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_absolute_path(c.path), c.want);
    }
}

// Two kinds of character are treated differently. A control character fails wherever it stands,
// including DEL and the two-byte C1 range. White space fails only when the text holds nothing
// else, and this covers the Unicode spaces as well as the plain one. Malformed UTF-8 is refused
// too.
TEST(CheckBoundedText, TheTableOfTexts) {
    const auto bad = invalid("service.description");
    const std::string four_byte_char = "\xf0\x9f\x98\x80";  // U+1F600
    std::string max_multibyte;
    // Eight characters of four bytes are 32 bytes, and they pass under a maximum of 8, so the
    // maximum counts code points. One more of them makes nine and fails.
    for (int i = 0; i < 8; ++i) max_multibyte += four_byte_char;
    const struct {
        const char* name;
        std::string text;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"plain", "hello", kPass},
        {"single space", " ", bad},
        {"empty", "", bad},
        {"leading space within the maximum", " abcdefg", kPass},
        {"leading space counts toward the maximum", " abcdefgh", bad},
        {"exactly the maximum", "abcdefgh", kPass},
        {"one over the maximum", "abcdefghi", bad},
        {"maximum of four-byte characters", max_multibyte, kPass},
        {"one four-byte character over", max_multibyte + four_byte_char, bad},
        {"tab inside", "a\tb", bad},
        {"line feed at the end", "ab\n", bad},
        {"carriage return", "a\rb", bad},
        {"DEL", "a\x7f", bad},
        {"C1 control U+0085", "a\xc2\x85", bad},
        {"C1 control U+009F", "a\xc2\x9f", bad},
        {"U+00A0 alone is white space", "\xc2\xa0", bad},
        {"U+00A0 around text passes", "\xc2\xa0x\xc2\xa0", kPass},
        {"U+1680 alone", "\xe1\x9a\x80", bad},
        {"U+2000 alone", "\xe2\x80\x80", bad},
        {"U+200A alone", "\xe2\x80\x8a", bad},
        {"U+2028 and U+2029", "\xe2\x80\xa8\xe2\x80\xa9", bad},
        {"U+202F alone", "\xe2\x80\xaf", bad},
        {"U+205F alone", "\xe2\x81\x9f", bad},
        {"U+3000 alone", "\xe3\x80\x80", bad},
        {"U+200B alone is not white space", "\xe2\x80\x8b", kPass},
        {"U+00A1 is text", "\xc2\xa1", kPass},
        {"invalid UTF-8", "a\xff", bad},
        {"overlong encoding", "\xc0\xaf", bad},
        {"surrogate", "\xed\xa0\x80", bad},
        {"cut sequence", "a\xe2\x80", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_bounded_text(c.text, "service.description", 8), c.want);
    }
}

// A name is 1 to 32 bytes. It starts with a lower-case letter or an underscore, and digits and
// hyphens are allowed after that. Code that relies on this rule can count on a name that never
// starts with a hyphen.
TEST(CheckUsername, TheTableOfNames) {
    const auto bad = invalid("user.username");
    const struct {
        const char* name;
        std::string text;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"plain", "alice", kPass},
        {"leading underscore", "_svc", kPass},
        {"trailing hyphen", "samba-", kPass},
        {"digits after the first", "u2-x_y", kPass},
        {"32 bytes", std::string(32, 'a'), kPass},
        {"33 bytes", std::string(33, 'a'), bad},
        {"empty", "", bad},
        {"upper case", "Alice", bad},
        {"leading digit", "1alice", bad},
        {"leading hyphen", "-alice", bad},
        {"dot", "a.b", bad},
        {"space", "a b", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_username(c.text), c.want);
    }
}

TEST(CheckExecutionUser, AbsentPassesPresentMustBeAName) {
    test_support::expect_rule(check_execution_user(std::nullopt), kPass);
    test_support::expect_rule(check_execution_user(std::string("alice")), kPass);
    test_support::expect_rule(check_execution_user(std::string("Alice")), invalid("user.username"));
    // A string that is present but empty is not the same as no user. It goes through the name
    // check and fails there.
    test_support::expect_rule(check_execution_user(std::string()), invalid("user.username"));
}

// The check wants the one canonical spelling of 32 bytes, not just any text that a lenient decoder
// would accept. Encodings of 31, 32 and 33 bytes are all 44 characters long, so the length of the
// text cannot settle it.
TEST(CheckBase64Key32, TheTableOfKeys) {
    const auto bad = invalid("pairing.public_key");
    const std::string key = base64_of_size(32);  // "WlpaWlpa...Wlo="
    std::string url_minus = key;
    // The URL-safe alphabet uses "-" and "_" where the standard one has "+" and "/". Both are
    // refused, even though the length and padding are right.
    url_minus[0] = '-';
    std::string url_underscore = key;
    url_underscore[0] = '_';
    // The last symbol before "=" carries two unused bits; "p" sets one of them where "o" does not.
    std::string trailing_bits = key;
    // Makes sure that the next line changes the symbol it means to. The last two bytes end in the
    // bits 1010, which two zero bits fill up to 101000, the symbol "o". With "p" the bits are
    // 101001, and a decoder that drops the last two would read the same key from both.
    ASSERT_EQ(trailing_bits[42], 'o');
    trailing_bits[42] = 'p';
    const struct {
        const char* name;
        std::string text;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"canonical 32 bytes", key, kPass},
        {"without its padding", key.substr(0, 43), bad},
        {"url-safe minus", url_minus, bad},
        {"url-safe underscore", url_underscore, bad},
        {"non-zero unused bits", trailing_bits, bad},
        {"31 bytes", base64_of_size(31), bad},
        {"33 bytes", base64_of_size(33), bad},
        {"empty", "", bad},
        {"with a line break", key.substr(0, 20) + "\n" + key.substr(20), bad},
        {"with a trailing space", key + " ", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_base64_key32(c.text, "pairing.public_key"), c.want);
    }
    // Confirms the length that the rows above depend on, where the first 43 characters are the key
    // without its single "=".
    EXPECT_EQ(key.size(), 44u);
}

// The limit is on the decoded bytes. 16384, 16385 and 16386 bytes all encode to 21848 characters
// and differ only in their padding, so a limit on the text alone would let the last two through.
// The malformed rows set allow_empty to show that the flag excuses an empty text and nothing else.
TEST(CheckBase64Data, TheTableOfData) {
    const auto bad = invalid("terminal.input.data");
    const struct {
        const char* name;
        std::string text;
        bool allow_empty;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"16384 bytes", base64_of_size(16384), false, kPass},
        {"16385 bytes", base64_of_size(16385), false, bad},
        {"16386 bytes", base64_of_size(16386), false, bad},
        {"far too long", base64_of_size(100000), false, bad},
        {"one byte", base64_of_size(1), false, kPass},
        {"empty refused", "", false, bad},
        {"empty allowed", "", true, kPass},
        {"missing padding", "Zg", true, bad},
        {"non-zero unused bits", "Zh==", true, bad},
        {"misplaced padding", "Zg==Zg==", true, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(
            check_base64_data(c.text, "terminal.input.data", 16384, c.allow_empty), c.want);
    }
}

// The count is checked before any entry. After that the entries are taken in order, and each is
// checked for its form and for a repeat before the next one. That is why two equal ids ahead of
// "Bad" give a duplicate error, while a bad id ahead of two equal ones gives an invalid field.
TEST(CheckCapabilityList, LimitsAndOrderOfChecks) {
    const auto bad = invalid("capabilities");
    const auto twice = duplicate("capabilities");
    const auto past_limit = too_many("capabilities");
    std::vector<std::string> sixty_four;
    for (int i = 0; i < 64; ++i) sixty_four.push_back("cap." + std::to_string(i));
    std::vector<std::string> sixty_five_with_bad = sixty_four;
    // The 65th entry is both one too many and badly formed, and the count is what must be
    // reported.
    sixty_five_with_bad.push_back("Bad");
    const struct {
        const char* name;
        std::vector<std::string> list;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"empty", {}, kPass},
        {"valid ids", {"files.read", "terminal.pty", "a-b_c.0"}, kPass},
        {"64 entries", sixty_four, kPass},
        {"65 entries, one bad", sixty_five_with_bad, past_limit},
        {"upper-case letter", {"files.read", "Files.write"}, bad},
        {"empty id", {""}, bad},
        {"80 bytes", {std::string(80, 'a')}, kPass},
        {"81 bytes", {std::string(81, 'a')}, bad},
        {"slash", {"files/read"}, bad},
        {"same id twice", {"files.read", "logs.read", "files.read"}, twice},
        {"first failure wins", {"Files.read", "logs.read", "logs.read"}, bad},
        {"duplicate before a bad entry", {"logs.read", "logs.read", "Bad"}, twice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_capability_list(c.list, "capabilities"), c.want);
    }
}

// The largest value accepted is 9007199254740991, which is 2^53 - 1. Up to there a double holds
// every integer exactly, so a number survives a JSON reader that stores numbers as doubles. From
// 2^53 on, neighbouring integers can fall together.
TEST(CheckSafeInteger, BelowTwoToTheFiftyThree) {
    const auto bad = invalid("files.read.offset");
    test_support::expect_rule(check_safe_integer(0, "files.read.offset"), kPass);
    test_support::expect_rule(check_safe_integer(9007199254740991u, "files.read.offset"), kPass);
    test_support::expect_rule(check_safe_integer(9007199254740992u, "files.read.offset"), bad);
    test_support::expect_rule(check_safe_integer(UINT64_MAX, "files.read.offset"), bad);
}

}  // namespace
}  // namespace quorvane::validation
