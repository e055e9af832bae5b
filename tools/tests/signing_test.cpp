#include "client/signing.hpp"

#include <gtest/gtest.h>

#include "support/request_signer.hpp"

namespace quorvane::client {
namespace {

// The client's signer against the tests' own, written apart: the same four headers for the
// same inputs, and a GET signs the empty body whatever it is given.
TEST(ClientSigning, MatchesTheTestSigner) {
    const auto reference = test_support::RequestSigner::random();
    const RequestSigner signer(reference.credential_id(), reference.secret());
    const auto id = base::Uuid::new_v4();
    const std::string sent_at = "2026-12-16T00:30:00Z";

    struct Case {
        std::string method, path, body, signed_body;
    };
    for (const auto& c :
         {Case{"GET", "/v1/heartbeat", "", ""}, Case{"GET", "/v1/heartbeat", "ignored", ""},
          Case{"POST", "/v1/telemetry/query", R"({"a":1})", R"({"a":1})"}}) {
        SCOPED_TRACE(c.method + " " + c.body);
        test_support::RequestSigner::Input input;
        input.method = c.method;
        input.path = c.path;
        input.body = c.signed_body;
        input.message_id = id;
        input.sent_at = sent_at;
        std::vector<Header> expected;
        for (const auto& h : reference.sign(input)) expected.emplace_back(h.name, h.value);
        EXPECT_EQ(signer.sign(c.method, c.path, c.body, id, sent_at), expected);
    }
    const auto fresh = signer.sign("GET", "/v1/heartbeat", "");
    EXPECT_NE(fresh[1].second, signer.sign("GET", "/v1/heartbeat", "")[1].second);
}

}  // namespace
}  // namespace quorvane::client
