/*
 * Sends signed heartbeat requests through a router harness and checks which are served, and with
 * what status, code and message the others are refused. The fixture adds one client granted the
 * heartbeat capability; signed_headers signs for it at the harness clock, and send puts the
 * headers on a GET request. Many tests spoil one part of headers that would otherwise pass.
 * Together they pin the order of the checks: credential, capability, signature, then replay. The
 * clock, the store and the replay cache last through a test, so each step affects the later ones.
 */
#include "core/api/authenticate.hpp"

#include "core/base/base64.hpp"
#include "core/credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/router_harness.hpp"
#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;
using Headers = std::vector<protocol::Header>;

constexpr std::string_view kHeartbeat = "/v1/heartbeat";

HttpRequest get(std::string_view path, Headers headers) {
    HttpRequest request;
    request.method = "GET";
    request.target = std::string(path);
    request.headers = std::move(headers);
    return request;
}

// Names are compared with case here, unlike in the router, and a name that is absent changes
// nothing. The value is moved into the match, so the list should hold the name once.
void set_header(Headers& headers, std::string_view name, std::string value) {
    for (auto& h : headers) {
        if (h.name == name) h.value = std::move(value);
    }
}

void drop_header(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const protocol::Header& h) { return h.name == name; });
}

// Each test gets a fixture of its own, so message ids and clock steps of one test do not reach
// another. The harness must stay declared before the client, whose initializer adds a credential
// to it.
class Authentication : public ::testing::Test {
protected:
    RouterHarness harness;
    RequestSigner client = harness.add_client({"system.heartbeat"});

    // Heartbeat headers signed now, or with the sent-at and message id texts given.
    Headers signed_headers(std::optional<std::string> sent_at = std::nullopt,
                           base::Uuid message_id = base::Uuid::new_v4(),
                           std::optional<std::string> message_id_text = std::nullopt) const {
        // The signature covers message_id, while message_id_text, when given, is what the header
        // carries. Two that disagree make a request whose signature covers another id.
        RequestSigner::Input input;
        input.method = "GET";
        input.path = std::string(kHeartbeat);
        input.message_id = message_id;
        input.message_id_text = std::move(message_id_text);
        input.sent_at = sent_at ? *sent_at : base::format_rfc3339(harness.clock->utc);
        return client.sign(input);
    }
    Answer send(Headers headers) { return harness.call(get(kHeartbeat, std::move(headers))); }
};

TEST_F(Authentication, AValidSignatureReachesTheHandler) {
    // The headers that other tests spoil must pass as they are, or the refusals would prove
    // nothing.
    const auto answer = send(signed_headers());
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "heartbeat");
}

TEST_F(Authentication, RefusesMalformedSigningHeaders) {
    const std::string long_value(513, 'A');
    // The 32-character message id ends in g, which is no hex digit. In the last signature 43
    // base64 characters carry 258 bits for 32 bytes, and the final B sets the lower of the two
    // bits left over, so the length is right and only the encoding is not canonical.
    const struct {
        const char* name;
        std::string_view header;
        std::optional<std::string> value;  // nothing: the header is left out
    } cases[] = {
        {"credential id missing", kCredentialIdHeader, std::nullopt},
        {"message id missing", kMessageIdHeader, std::nullopt},
        {"sent-at missing", kSentAtHeader, std::nullopt},
        {"signature missing", kSignatureHeader, std::nullopt},
        {"credential id empty", kCredentialIdHeader, ""},
        {"credential id not a UUID", kCredentialIdHeader, "not-a-uuid"},
        {"message id not a UUID", kMessageIdHeader, "0123456789abcdef0123456789abcdeg"},
        {"message id of 513 bytes", kMessageIdHeader, long_value},
        {"signature of 513 bytes", kSignatureHeader, long_value},
        {"signature with DEL", kSignatureHeader, std::string("AAAA\x7f")},
        {"sent-at with a non-ASCII byte", kSentAtHeader, "2026-05-01T10:00:00\xc3\xa9Z"},
        {"sent-at not a date", kSentAtHeader, "yesterday"},
        {"sent-at on a day that does not exist", kSentAtHeader, "2026-02-29T00:00:00Z"},
        {"sent-at with offset +24:00", kSentAtHeader, "2026-05-01T10:00:00+24:00"},
        {"signature not base64", kSignatureHeader, "not base64!"},
        {"signature of 31 bytes", kSignatureHeader, base::encode_base64(std::string(31, 'x'))},
        {"signature with non-zero trailing bits", kSignatureHeader, std::string(42, 'A') + "B="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signed anew for each case, with a new message id, so that nothing but the changed header
        // can cause the refusal.
        auto headers = signed_headers();
        if (c.value) {
            set_header(headers, c.header, *c.value);
        } else {
            drop_header(headers, c.header);
        }
        const auto answer = send(headers);
        EXPECT_EQ(answer.status(), 401);
        EXPECT_EQ(answer.code(), "authentication_failed");
        EXPECT_EQ(answer.message(), "authentication failed");
    }
}

TEST_F(Authentication, TheSentAtWindowIsSixtyWholeSecondsEitherWay) {
    const auto now = harness.clock->utc;
    // The fraction counts forward from the whole second, also before now: at(-61, 100'000'000) is
    // 61 s back plus 0.1 s, which is 60.9 s before now.
    const auto at = [&](std::int64_t seconds, std::uint32_t nanos = 0) {
        // Whole seconds plus a fraction, before (negative) or after now.
        return base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() + seconds, nanos));
    };
    // The fraction of the distance is dropped before it is compared with 60, so 60.9 s passes on
    // either side and 61 s does not.
    const struct {
        const char* name;
        std::string sent_at;
        std::uint16_t want;
    } cases[] = {
        {"60 s before", at(-60), 200},
        {"60.9 s before", at(-61, 100'000'000), 200},
        {"61 s before", at(-61), 401},
        {"60 s after", at(60), 200},
        {"60.9 s after", at(60, 900'000'000), 200},
        {"61 s after", at(61), 401},
        {"an hour after", at(3600), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(signed_headers(c.sent_at)).status(), c.want);
    }
}

TEST_F(Authentication, SentAtIsSignedAsReceivedAndMayUseOtherForms) {
    // The harness clock, and the same instant in other forms.
    ASSERT_EQ(base::format_rfc3339(harness.clock->utc), "2026-05-28T20:26:40Z");
    // Both offset forms name 20:26:40 UTC: 22:26:40 less two hours, and 18:26:40 plus two. The
    // signature covers the text as written, so a server that reformatted the time before checking
    // would refuse the other forms.
    for (const char* text :
         {"2026-05-28T20:26:40Z", "2026-05-28t20:26:40z", "2026-05-28 22:26:40+02:00",
          "2026-05-28T18:26:40-02:00", "2026-05-28T20:26:40.123456789123Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(send(signed_headers(std::string(text))).status(), 200);
    }
    // The date rule reads U+2212 as a minus sign, but a header holds visible ASCII only.
    EXPECT_EQ(send(signed_headers("2026-05-28T18:26:40\xe2\x88\x92"
                                  "02:00"))
                  .status(),
              401);
}

TEST_F(Authentication, ALeapSecondCountsAsTheSecondAfterFiftyNine) {
    // 23:59:60 is the instant of the next midnight.
    harness.clock->utc = base::parse_rfc3339("2026-12-01T00:00:00Z").value();
    EXPECT_EQ(send(signed_headers("2026-11-30T23:59:60Z")).status(), 200);
    // The leap second counts as 00:00:00, and the clock is now 61 s past that, one second outside
    // the window.
    harness.clock->utc = base::parse_rfc3339("2026-12-01T00:01:01Z").value();
    EXPECT_EQ(send(signed_headers("2026-11-30T23:59:60Z")).status(), 401);
}

TEST_F(Authentication, MessageIdsInOtherFormsAreSignedInTheirCanonicalForm) {
    const auto id = base::Uuid::new_v4();
    std::string upper = id.to_string();
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    // Each text names id, but the signature covers a random one, so the server must check the id
    // it read from the text.
    for (const std::string& text :
         {upper, "{" + id.to_string() + "}", "urn:uuid:" + id.to_string()}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(send(signed_headers(std::nullopt, base::Uuid::new_v4(), text)).status(), 401)
            << "the signature covers another id";
    }
    EXPECT_EQ(send(signed_headers(std::nullopt, id, upper)).status(), 200);
    // A signature over the text as sent, not the canonical form, is refused.
    auto headers = signed_headers();
    const auto other = base::Uuid::new_v4();
    std::string other_upper = other.to_string();
    std::ranges::transform(other_upper, other_upper.begin(),
                           [](char c) { return std::toupper(c); });
    set_header(headers, kMessageIdHeader, other_upper);
    set_header(headers, kSignatureHeader,
               client.signature("GET", kHeartbeat, other_upper,
                                base::format_rfc3339(harness.clock->utc), ""));
    EXPECT_EQ(send(headers).status(), 401);
}

TEST_F(Authentication, HeaderNamesIgnoreCaseAndOnlyTheFirstValueCounts) {
    auto headers = signed_headers();
    for (auto& h : headers) {
        std::ranges::transform(h.name, h.name.begin(), [](char c) { return std::toupper(c); });
    }
    // Appended after the real signature, so it is ignored. Put in front, below, the same garbage
    // is the first value and the request fails.
    headers.push_back({"x-quorvane-signature", "garbage"});
    EXPECT_EQ(send(headers).status(), 200);

    auto second_first = signed_headers();
    second_first.insert(second_first.begin(), {"X-Quorvane-Signature", "garbage"});
    EXPECT_EQ(send(second_first).status(), 401);
}

TEST_F(Authentication, CredentialAndCapabilityChecksComeInTheirOrder) {
    // An unknown credential is refused before its capability is looked at.
    auto stranger = RequestSigner::random();
    // This signer was never added to the store. Had the capability been judged first, the answer
    // would be 403.
    auto unknown = stranger.sign("GET", "/v1/heartbeat", "", harness.clock->utc);
    EXPECT_EQ(send(unknown).status(), 401);

    // A credential without the capability gets 403, even with a wrong signature.
    const auto viewer = harness.add_client({"system.inventory"});
    auto lacking = viewer.sign("GET", "/v1/heartbeat", "", harness.clock->utc);
    EXPECT_EQ(send(lacking).code(), "capability_not_granted");
    // 32 bytes in valid base64 have the right form, so this signature is wrong only in its value.
    // The 403 shows that the capability is judged before the signature is compared.
    set_header(lacking, kSignatureHeader, base::encode_base64(std::string(32, 'x')));
    const auto answer = send(lacking);
    EXPECT_EQ(answer.status(), 403);
    EXPECT_EQ(answer.message(), "capability is not granted");

    // Capabilities compare byte for byte.
    const auto near_miss = harness.add_client({"System.heartbeat", "system.heartbeat.", "system"});
    // The three grants differ from system.heartbeat by a capital, a trailing dot and a missing
    // part; neither case folding nor prefix matching may let one through.
    EXPECT_EQ(send(near_miss.sign("GET", "/v1/heartbeat", "", harness.clock->utc)).status(), 403);
}

TEST_F(Authentication, AWrongSignatureIsRefused) {
    // Every case is sent as GET /v1/heartbeat without a body; only what was signed differs, which
    // shows that method, path and body each count in the signature.
    const struct {
        const char* name;
        std::string method, path, body;
    } cases[] = {
        {"another method", "POST", "/v1/heartbeat", ""},
        {"another path", "GET", "/v1/inventory", ""},
        {"a body on a GET route", "GET", "/v1/heartbeat", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto headers = client.sign(c.method, c.path, c.body, harness.clock->utc);
        EXPECT_EQ(send(headers).status(), 401);
    }
    // The id is known and holds the capability, so only the signature, made with another secret,
    // is left to refuse.
    const auto other_secret = RequestSigner(client.credential_id(), RequestSigner::Secret{});
    EXPECT_EQ(send(other_secret.sign("GET", "/v1/heartbeat", "", harness.clock->utc)).status(),
              401);
}

TEST_F(Authentication, AMessageIdIsRefusedForThreeHundredSecondsFromItsLatestUse) {
    const auto id = base::Uuid::new_v4();
    // Signs again at the current harness time, so a refusal below comes from the message id and
    // not from an old sent-at.
    const auto at_now = [&] { return signed_headers(std::nullopt, id); };
    EXPECT_EQ(send(at_now()).status(), 200);
    harness.clock->advance(std::chrono::seconds(1));
    const auto replay = send(at_now());
    EXPECT_EQ(replay.status(), 409);
    EXPECT_EQ(replay.code(), "message_replayed");
    EXPECT_EQ(replay.message(), "request was already processed");
    // Each attempt restarts the period: 200 s after the replay, 300 s after the first use.
    harness.clock->advance(std::chrono::seconds(299));
    EXPECT_EQ(send(at_now()).status(), 409);
    harness.clock->advance(std::chrono::seconds(299));
    EXPECT_EQ(send(at_now()).status(), 409);
    // In seconds from the first send, the attempts fall at 0, 1, 300, 599 and 899. Those at 300
    // and 599 come 299 s after the attempt before them and are refused; the last comes exactly 300
    // s after and is served.
    harness.clock->advance(std::chrono::seconds(300));
    EXPECT_EQ(send(at_now()).status(), 200);
}

TEST_F(Authentication, OnlyVerifiedRequestsAreRemembered) {
    const auto id = base::Uuid::new_v4();
    auto bad = signed_headers(std::nullopt, id);
    set_header(bad, kSignatureHeader, base::encode_base64(std::string(32, 'x')));
    EXPECT_EQ(send(bad).status(), 401);
    // Had the failed attempt stored the id, this correctly signed request under the same id would
    // get 409.
    EXPECT_EQ(send(signed_headers(std::nullopt, id)).status(), 200);
}

TEST_F(Authentication, TheRelayRouterSharesTheReplayCache) {
    Router relay_router = build_router(harness.state, harness.pool);
    const auto headers = signed_headers();
    EXPECT_EQ(send(headers).status(), 200);
    EXPECT_EQ(RouterHarness::call_on(relay_router, get(kHeartbeat, headers)).status(), 409);
    // And the other way round.
    const auto relayed = signed_headers();
    EXPECT_EQ(RouterHarness::call_on(relay_router, get(kHeartbeat, relayed)).status(), 200);
    EXPECT_EQ(send(relayed).status(), 409);
}

TEST_F(Authentication, TheStoreIsReadOnEveryRequest) {
    EXPECT_EQ(send(signed_headers()).status(), 200);
    // An empty list takes the client's credential away behind the running router, and the very
    // next request is refused without a rebuild.
    test_support::write_file(harness.state.stores.credential_store.file(), "[]");
    EXPECT_EQ(send(signed_headers()).status(), 401);
}

TEST_F(Authentication, AnUnreadableStoreIsAnInternalError) {
    test_support::write_file(harness.state.stores.credential_store.file(), "{not json");
    const auto answer = send(signed_headers());
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.code(), "internal_error");
    EXPECT_TRUE(answer.payload().at("retryable").as_bool());
    EXPECT_TRUE(answer.message().starts_with("security store failed: failed to decode credentials"))
        << answer.message();
}

TEST_F(Authentication, EveryFailureHasNullRequestIdAndField) {
    const auto answer = send({});
    ASSERT_EQ(answer.status(), 401);
    EXPECT_TRUE(answer.payload().at("request_message_id").is_null());
    EXPECT_TRUE(answer.payload().at("field").is_null());
    EXPECT_EQ(answer.payload().at("category").as_string(), "authentication");
    EXPECT_FALSE(answer.payload().at("retryable").as_bool());
}

// A second capability is judged on the record the authentication read, byte for byte.
TEST(RequireCapability, JudgesTheRecordTheAuthenticationRead) {
    const Caller caller{base::Uuid{}, {"files.read", "user.context"}};
    EXPECT_TRUE(require_capability(caller, "files.read"));
    EXPECT_TRUE(require_capability(caller, "user.context"));
    // Another action, a bare prefix, a trailing space and a capital: each is close to a granted
    // name and none equals one.
    for (const std::string_view refused : {"files.write", "files", "files.read ", "Files.read"}) {
        EXPECT_EQ(require_capability(caller, refused).error().kind(),
                  api_error::ApiErrorKind::CapabilityNotGranted)
            << refused;
    }
}

}  // namespace
}  // namespace quorvane::api
