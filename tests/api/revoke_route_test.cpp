/*
 * Sends signed requests to POST /v1/pairing/revoke through a router harness and checks both the
 * answer and the credential store left behind. The fixture registers two signers, so the record of
 * the one that revokes can be compared with the other's, which must stay. Where a test needs a
 * store with repeated or broken content, it writes the store file directly and then calls the
 * route.
 */
#include "core/credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/router_harness.hpp"
#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

class Revocation : public ::testing::Test {
protected:
    Answer revoke(const RequestSigner& signer, std::string_view payload = "{}") {
        return harness.call_signed(signer, "POST", "/v1/pairing/revoke",
                                   RouterHarness::envelope("pairing.revoke", payload));
    }
    // Ids come back in the order of the store and with repeats kept, so comparing them with a
    // one-element vector also catches a record left over twice.
    std::vector<base::Uuid> stored_ids() {
        std::vector<base::Uuid> ids;
        auto records = credentials::load_locked(harness.state.stores.credential_store);
        EXPECT_TRUE(records);
        for (const auto& r : *records) ids.push_back(r.credential_id);
        return ids;
    }

    // The harness has to be declared before the signers: members are initialised in declaration
    // order, and both initialisers call add_client on it.
    RouterHarness harness;
    RequestSigner client = harness.add_client({});
    RequestSigner other = harness.add_client({"system.heartbeat"});
};

TEST_F(Revocation, RemovesOnlyTheCallersCredentialAndRefusesItsNextRequest) {
    // A payload naming another credential is ignored: only the signer is removed.
    const auto payload = R"({"credential_id":")" + other.credential_id().to_string() + R"("})";
    // The client was added with an empty capability list, so the 200 also shows that a valid
    // signature is enough to revoke oneself.
    const auto answer = revoke(client, payload);
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "pairing.revoked");
    EXPECT_EQ(answer.payload().at("credential_id").as_string(), client.credential_id().to_string());
    EXPECT_EQ(stored_ids(), std::vector{other.credential_id()});

    const auto after = harness.call_signed(client, "GET", "/v1/identity");
    EXPECT_EQ(after.status(), 401);
    EXPECT_EQ(harness.call_signed(other, "GET", "/v1/heartbeat").status(), 200);
}

TEST_F(Revocation, PayloadForms) {
    const struct {
        const char* name;
        const char* payload;
        std::uint16_t status;
    } cases[] = {
        {"null", "null", 400},
        {"a string", R"("x")", 400},
        {"an array with an element", "[1]", 400},
        {"an empty array", "[]", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own signer, because an accepted case removes the one it used and a
        // later request from it would get 401 instead of the status under test.
        const auto signer = harness.add_client({});
        const auto answer = revoke(signer, c.payload);
        EXPECT_EQ(answer.status(), c.status);
        if (c.status == 400) {
            EXPECT_EQ(answer.message(), "contract validation failed: invalid field request.body");
        }
    }
    // The payload member itself is required.
    const std::string no_payload =
        R"({"protocol_version":1,"message_id":"00000000-0000-4000-8000-000000000000","sent_at":"2026-05-01T10:00:00Z","kind":"pairing.revoke"})";
    // The loop never used the fixture's client, so its credential is still stored and the 400
    // comes from the body.
    EXPECT_EQ(harness.call_signed(client, "POST", "/v1/pairing/revoke", no_payload).status(), 400);
}

TEST_F(Revocation, TheLastCredentialLeavesAnEmptyList) {
    ASSERT_EQ(revoke(client).status(), 200);
    ASSERT_EQ(revoke(other).status(), 200);
    EXPECT_EQ(test_support::read_file(harness.state.stores.credential_store.file()), "[]");
}

TEST_F(Revocation, ARepeatedIdLosesEveryRecord) {
    auto records = credentials::load_locked(harness.state.stores.credential_store);
    ASSERT_TRUE(records);
    // The first copy turns client, other into client, other, client; the second copies the new
    // last record, so the client stands three times and the other once.
    records->push_back(records->front());
    records->push_back(records->back());
    auto bytes = credentials::encode_store(*records);
    ASSERT_TRUE(bytes);
    test_support::write_file(harness.state.stores.credential_store.file(), *bytes);

    ASSERT_EQ(revoke(client).status(), 200);
    EXPECT_EQ(stored_ids(), std::vector{other.credential_id()});
}

TEST_F(Revocation, ASecondRevocationOfTheSameCredentialFails) {
    ASSERT_EQ(revoke(client).status(), 200);
    const auto again = revoke(client);
    // The first call took away the record the signature is checked against, so the repeat fails at
    // authentication and never reaches the removal.
    EXPECT_EQ(again.status(), 401);
    EXPECT_EQ(again.code(), "authentication_failed");
}

TEST_F(Revocation, AnUnreadableStoreIsAStoreFailureAndNothingIsWritten) {
    auto request = harness.signed_request(client, "POST", "/v1/pairing/revoke",
                                          RouterHarness::envelope("pairing.revoke", "{}"));
    test_support::write_file(harness.state.stores.credential_store.file(), "[");
    const auto answer = harness.call(std::move(request));
    // A broken store must show as a server failure; a 401 here would wrongly tell a paired client
    // that its credential is gone.
    EXPECT_EQ(answer.status(), 500);
    EXPECT_TRUE(answer.message().starts_with("security store failed: ")) << answer.message();
    EXPECT_EQ(test_support::read_file(harness.state.stores.credential_store.file()), "[");
}

}  // namespace
}  // namespace quorvane::api
