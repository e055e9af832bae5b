/*
 * Runs the start, challenge and confirm rules for pairing payloads through one table of cases. A
 * row takes a payload that passes, changes a copy of it, calls the matching rule and hands the
 * result to expect_rule with the wanted failure, if there is one. Rows that break two members at
 * once fix the order of the checks, because a result reports one kind and one field path. The
 * other failing rows break a single member, so the expected path can only come from that change.
 */
#include "core/validation/pairing_rules.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::PairingChallengePayload;
using payloads::PairingConfirmPayload;
using payloads::PairingStartPayload;
using test_support::duplicate;
using test_support::invalid;
using test_support::RuleFailure;
using test_support::too_many;

// 32 bytes and 31 bytes both encode to 44 characters, ending in "=" and "==" here. A rule that
// looked only at the length of the text could not tell kKey from kKey31.
const std::string kKey = base::encode_base64(std::string(32, '\x07'));
const std::string kKey31 = base::encode_base64(std::string(31, '\x07'));

// Gives "cap.0", "cap.1" and so on up to n - 1. The ids are distinct, so a long list can fail on
// its count but not on a repeated entry.
std::vector<std::string> many_capabilities(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("cap." + std::to_string(i));
    return out;
}

// "other.thing" is not in the list that valid_challenge offers, yet this payload has to pass: a
// start request may ask for ids outside that list.
PairingStartPayload valid_start() {
    return {{}, {}, "iPad of Alice", kKey, kKey, {"terminal.pty", "other.thing", "files.read"}};
}

// The values are positional, so they must follow the member order of the payload. The 23 ids are
// distinct, which leaves room to append one more without reaching the 64 entries that a list may
// hold.
PairingChallengePayload valid_challenge() {
    return {
        {}, {}, kKey, kKey, "1.0.0", {"accounts.manage",  "accounts.read",    "desktop.control",
                                      "desktop.view",     "files.read",       "files.write",
                                      "logs.read",        "network.manage",   "network.read",
                                      "packages.manage",  "packages.read",    "processes.control",
                                      "processes.read",   "schedules.manage", "schedules.read",
                                      "services.control", "services.read",    "storage.read",
                                      "system.heartbeat", "system.inventory", "terminal.pty",
                                      "terminal.root",    "user.context"}};
}

// The capabilities stand between the hash and the proof here, but the checks run in another order:
// hash, proof, then capabilities.
PairingConfirmPayload valid_confirm() {
    return {{}, kKey, {"files.read", "terminal.pty"}, kKey};
}

// Takes the payload by value, so a change made through the reference stays in this copy and no row
// can affect another.
template <class Payload, class Change>
Payload with(Payload p, Change change) {
    change(p);
    return p;
}

TEST(PairingRules, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto start = [](auto change) {
        return validate_pairing_start(with(valid_start(), change));
    };
    const auto challenge = [](auto change) {
        return validate_pairing_challenge(with(valid_challenge(), change));
    };
    const auto confirm = [](auto change) {
        return validate_pairing_confirm(with(valid_confirm(), change));
    };
    std::string name80;
    // The result has 80 characters but 160 bytes, so the row that expects a pass fails if the
    // limit is ever counted in bytes. Adding one "x" makes 81 characters.
    for (int i = 0; i < 80; ++i) name80 += "\xc3\xbc";  // u with diaeresis, two bytes
    // The rows call rules on three different payload types. Wrapping each call in a std::function
    // without arguments lets them share one table, and the call runs only when the loop reaches
    // the row.
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"start", [&] { return start([](auto&) {}); }, pass},
        {"start with no capabilities",
         [&] { return start([](auto& p) { p.requested_capabilities.clear(); }); }, pass},
        {"name of 80 non-ASCII characters",
         [&] { return start([&](auto& p) { p.client_name = name80; }); }, pass},
        {"name of 81 characters",
         [&] { return start([&](auto& p) { p.client_name = name80 + "x"; }); },
         invalid("client_name")},
        {"name of white space only", [&] { return start([](auto& p) { p.client_name = "  "; }); },
         invalid("client_name")},
        {"name holding a tab", [&] { return start([](auto& p) { p.client_name = "a\tb"; }); },
         invalid("client_name")},
        {"unpadded key",
         [&] { return start([](auto& p) { p.client_ephemeral_public_key.pop_back(); }); },
         invalid("client_ephemeral_public_key")},
        {"key of 31 bytes",
         [&] { return start([](auto& p) { p.client_ephemeral_public_key = kKey31; }); },
         invalid("client_ephemeral_public_key")},
        {"start: the key before the nonce",
         [&] {
             // Either empty text would be refused by itself, so the expected path shows which one
             // is looked at first.
             return start([](auto& p) {
                 p.client_ephemeral_public_key = "";
                 p.client_nonce = "";
             });
         },
         invalid("client_ephemeral_public_key")},
        {"bad nonce", [&] { return start([](auto& p) { p.client_nonce = kKey31; }); },
         invalid("client_nonce")},
        {"a capability twice",
         [&] {
             // Both entries are well-formed ids, which leaves the repetition as the only reason to
             // refuse the list.
             return start([](auto& p) { p.requested_capabilities = {"files.read", "files.read"}; });
         },
         duplicate("requested_capabilities")},

        {"challenge of the fixed list", [&] { return challenge([](auto&) {}); }, pass},
        {"challenge: the key before the nonce",
         [&] {
             return challenge([](auto& p) {
                 p.agent_ephemeral_public_key = kKey31;
                 p.agent_nonce = kKey31;
             });
         },
         invalid("agent_ephemeral_public_key")},
        {"challenge with a bad nonce",
         [&] { return challenge([](auto& p) { p.agent_nonce = "="; }); }, invalid("agent_nonce")},
        {"version of 40 characters",
         [&] { return challenge([](auto& p) { p.agent_version = std::string(40, '1'); }); }, pass},
        {"version of 41 characters",
         [&] { return challenge([](auto& p) { p.agent_version = std::string(41, '1'); }); },
         invalid("agent_version")},
        {"challenge with an upper-case capability",
         [&] { return challenge([](auto& p) { p.available_capabilities.push_back("Files"); }); },
         invalid("available_capabilities")},

        {"confirm", [&] { return confirm([](auto&) {}); }, pass},
        {"confirm: the hash before the proof",
         [&] {
             return confirm([](auto& p) {
                 p.transcript_hash = kKey31;
                 p.client_proof = kKey31;
             });
         },
         invalid("transcript_hash")},
        {"confirm: the proof before the capabilities",
         [&] {
             // 65 entries alone give a TooManyValues error, as the last row shows. Here the empty
             // proof has to win with an InvalidField error.
             return confirm([](auto& p) {
                 p.client_proof = "";
                 p.accepted_capabilities = many_capabilities(65);
             });
         },
         invalid("client_proof")},
        {"64 accepted capabilities",
         [&] { return confirm([](auto& p) { p.accepted_capabilities = many_capabilities(64); }); },
         pass},
        {"65 accepted capabilities",
         [&] { return confirm([](auto& p) { p.accepted_capabilities = many_capabilities(65); }); },
         too_many("accepted_capabilities")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fatal assertion inside expect_rule returns from that function only, so the loop still
        // runs the remaining rows, each named by its trace.
        test_support::expect_rule(c.rule(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
