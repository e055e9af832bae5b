/*
 * Tries the steps that POST handlers share, from authentication through decoding and the payload
 * rule to the reply, on two small probe routes bound to a harness router. Each probe passes its
 * RouteSpec and check_probe to accept_post, applies one rule about the execution user and echoes
 * the name back. The tests send requests that are wrong in a chosen place, often in two, and read
 * from the status and message which step refused them. In this way they fix the order of the steps
 * as well as their results.
 */
#include "core/api/route_frame.hpp"

#include "core/base/json/codec.hpp"
#include "core/validation/shared_rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "support/router_harness.hpp"

// Two routes bound only here: no route of this area re-checks "terminal.root" or names an
// execution user, so the frame's further rules are tried on these.
namespace quorvane::api {
namespace {

// Payload of both probe routes. A body without a name does not decode, while execution_user may be
// absent or null, and both mean that no user is named.
struct ProbePayload {
    std::string name;
    std::optional<std::string> execution_user;
};

}  // namespace
}  // namespace quorvane::api

// A specialisation must stand in a namespace that encloses the template, so quorvane::api is
// closed before it and reopened after it. Each field pairs the JSON member's name with the struct
// member it fills.
template <>
struct quorvane::json::Record<quorvane::api::ProbePayload> {
    using T = quorvane::api::ProbePayload;
    static constexpr std::string_view name = "ProbePayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("execution_user", &T::execution_user));
};

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

// The request kind is compared with the kind in the incoming envelope, and the response kind is
// written into the reply.
constexpr protocol::MessageKinds kProbeKinds{"probe.run", "probe.done"};
constexpr RouteSpec kProbe{Method::Post, "/v1/probe", "files.read", false, kProbeKinds};
// The true is what makes this route ask for "terminal.root" on top of "files.read"; apart from the
// path, the two specs are otherwise equal.
constexpr RouteSpec kRootProbe{Method::Post, "/v1/root-probe", "files.read", true, kProbeKinds};

// Runs on a decoded payload and stops at the first failure. With an empty name and the user "Root"
// the error names probe.name, and the user is not looked at.
validation::Result<> check_probe(const ProbePayload& payload) {
    if (payload.name.empty()) return validation::ValidationError::invalid_field("probe.name");
    return validation::check_execution_user(payload.execution_user);
}

// Echoes the name, so a test can see that the decoded payload reached the handler.
struct ProbeDone {
    std::string name;
};

}  // namespace
}  // namespace quorvane::api

template <>
struct quorvane::json::Record<quorvane::api::ProbeDone> {
    using T = quorvane::api::ProbeDone;
    static constexpr std::string_view name = "ProbeDone";
    static constexpr auto fields = std::make_tuple(field("name", &T::name));
};

namespace quorvane::api {
namespace {

// Form B: "user.context" only when an execution user is named.
ApiResult<HttpResponse> probe(const RouteRequest& request) {
    auto accepted = accept_post<ProbePayload>(request, kProbe, check_probe);
    if (!accepted) return accepted.error();
    // Comes after check_probe, so a malformed user is a 400 even for a caller without
    // "user.context"; only a well-formed one such as "alice" gets as far as the 403.
    if (auto r = require_user_context(*accepted, accepted->payload.execution_user); !r) {
        return r.error();
    }
    return protocol::reply(kProbeKinds.response, ProbeDone{accepted->payload.name});
}

// Forms C and D: "terminal.root" re-checked after authentication, no execution user.
ApiResult<HttpResponse> root_probe(const RouteRequest& request) {
    auto accepted = accept_post<ProbePayload>(request, kRootProbe, check_probe);
    if (!accepted) return accepted.error();
    // Refuses even a user that check_probe has accepted, and blames terminal.execution_user where
    // a malformed name is reported as user.username.
    if (auto r = refuse_execution_user(accepted->payload.execution_user); !r) return r.error();
    return protocol::reply(kProbeKinds.response, ProbeDone{accepted->payload.name});
}

// The request is taken by value, so the coroutine frame owns it for as long as the handler runs.
// The probe itself is synchronous, and respond turns its reply or its error into the HTTP answer.
boost::asio::awaitable<HttpResponse> handle_probe(RouteRequest request) {
    co_return respond(probe(request));
}
boost::asio::awaitable<HttpResponse> handle_root_probe(RouteRequest request) {
    co_return respond(root_probe(request));
}

constexpr std::array kProbeRoutes{Route{Method::Post, "/v1/probe", &handle_probe},
                                  Route{Method::Post, "/v1/root-probe", &handle_root_probe}};

class Frame : public ::testing::Test {
protected:
    // Built on the probe table instead of the API's own, and declared first because the signers
    // below are added to it during initialisation.
    RouterHarness harness{kProbeRoutes};
    // All three signers hold "files.read" and differ only in one further grant, so a 403 can be
    // put down to the grant that is missing.
    RequestSigner reader = harness.add_client({"files.read"});
    RequestSigner root = harness.add_client({"files.read", "terminal.root"});
    RequestSigner user = harness.add_client({"files.read", "user.context"});

    Answer post(const RequestSigner& signer, std::string_view path, std::string body) {
        return harness.call_signed(signer, "POST", path, std::move(body));
    }
    static std::string probe_body(std::string_view payload) {
        return RouterHarness::envelope("probe.run", payload);
    }
};

TEST_F(Frame, AValidRequestIsAnsweredWithAFreshEnvelope) {
    const auto answer = post(reader, "/v1/probe", probe_body(R"({"name":"a"})"));
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.response.header("content-type"), "application/json");
    const auto& envelope = answer.json.as_object();
    // Asserted, because the loop below advances the iterator five times without checking for the
    // end.
    ASSERT_EQ(envelope.size(), 5u);
    auto member = envelope.begin();
    for (const char* name : {"protocol_version", "message_id", "sent_at", "kind", "payload"}) {
        EXPECT_EQ(member->key(), name);
        ++member;
    }
    EXPECT_EQ(envelope.at("protocol_version").as_int64(), 1);
    EXPECT_EQ(answer.kind(), "probe.done");
    EXPECT_EQ(answer.payload().at("name").as_string(), "a");
    const auto id = base::Uuid::parse(envelope.at("message_id").as_string());
    ASSERT_TRUE(id);
    // Parsing and printing the id again must give the same text, so the reply has to use the very
    // form that to_string writes.
    EXPECT_EQ(id->to_string(), envelope.at("message_id").as_string());
}

TEST_F(Frame, AuthenticationComesBeforeTheBodyIsRead) {
    auto request = harness.signed_request(reader, "POST", "/v1/probe", "not json");
    // Puts in the headers of a signer that was never added. The body is invalid as well, so a 400
    // would mean it had been read before the caller was authenticated.
    request.headers =
        RequestSigner::random().sign("POST", "/v1/probe", "not json", harness.clock->utc);
    EXPECT_EQ(harness.call(std::move(request)).status(), 401);
}

TEST_F(Frame, TheRootRecheckComesBeforeTheBodyIsRead) {
    // The reader holds "files.read" but not "terminal.root". The same unreadable body gives 403
    // here and 400 for root, which places the check ahead of decoding.
    const auto refused = post(reader, "/v1/root-probe", "not json");
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.code(), "capability_not_granted");
    EXPECT_EQ(post(root, "/v1/root-probe", "not json").status(), 400);
    EXPECT_EQ(post(root, "/v1/root-probe", probe_body(R"({"name":"a"})")).status(), 200);
}

TEST_F(Frame, BodyFailuresInTheirOrder) {
    // The version 4294967296 is 2^32, one more than 32 unsigned bits can hold, so decoding fails
    // and the body is blamed; 2 fits and is refused by the version check under its own message.
    // The whole body is decoded before the kind is compared, so a payload that does not fit wins
    // over a wrong kind.
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"empty body", "", "contract validation failed: invalid field request.body"},
        {"empty object", "{}", "contract validation failed: invalid field request.body"},
        {"trailing text", probe_body(R"({"name":"a"})") + " x",
         "contract validation failed: invalid field request.body"},
        {"version beyond 32 bits",
         RouterHarness::envelope("probe.run", R"({"name":"a"})", 4294967296),
         "contract validation failed: invalid field request.body"},
        {"version 2", RouterHarness::envelope("probe.run", R"({"name":"a"})", 2),
         "contract validation failed: unsupported protocol version 2"},
        {"another route's kind", RouterHarness::envelope("telemetry.query", R"({"name":"a"})"),
         "contract validation failed: unexpected message kind: expected probe.run, got "
         "telemetry.query"},
        {"a payload that does not fit, with a wrong kind",
         RouterHarness::envelope("telemetry.query", R"({"limit":3})"),
         "contract validation failed: invalid field request.body"},
        {"payload rule", probe_body(R"({"name":""})"),
         "contract validation failed: invalid field probe.name"},
        {"execution user rule", probe_body(R"({"name":"a","execution_user":"Root"})"),
         "contract validation failed: invalid field user.username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = post(reader, "/v1/probe", c.body);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.code(), "invalid_request");
        EXPECT_EQ(answer.message(), c.message);
        // The member must be present and null: at() fails on a missing one. The offending field is
        // named in the message alone.
        EXPECT_TRUE(answer.payload().at("field").is_null());
        EXPECT_TRUE(answer.payload().at("request_message_id").is_null());
    }
}

TEST_F(Frame, UnknownMembersAndTheBodysOwnIdAreIgnored) {
    const std::string body =
        R"({"extra":[1,{"deep":null}],"protocol_version":1,"message_id":"00000000-0000-4000-8000-000000000000","sent_at":"1999-01-01T00:00:00+05:00","kind":"probe.run","payload":{"name":"a","more":true}})";
    // The 1999 timestamp with its +05:00 offset passes too, so the age of sent_at is no ground for
    // refusal.
    EXPECT_EQ(post(reader, "/v1/probe", body).status(), 200);
}

TEST_F(Frame, UserContextIsNeededOnlyForAnExecutionUser) {
    EXPECT_EQ(post(reader, "/v1/probe", probe_body(R"({"name":"a"})")).status(), 200);
    EXPECT_EQ(
        post(reader, "/v1/probe", probe_body(R"({"name":"a","execution_user":null})")).status(),
        200);
    // The same body is sent by both signers, so "user.context" is all that separates this 403 from
    // the 200 below.
    EXPECT_EQ(
        post(reader, "/v1/probe", probe_body(R"({"name":"a","execution_user":"alice"})")).status(),
        403);
    EXPECT_EQ(
        post(user, "/v1/probe", probe_body(R"({"name":"a","execution_user":"alice"})")).status(),
        200);
}

TEST_F(Frame, RootRoutesRefuseAnExecutionUserAfterThePayloadRule) {
    EXPECT_EQ(post(root, "/v1/root-probe", probe_body(R"({"name":"","execution_user":"alice"})"))
                  .message(),
              "contract validation failed: invalid field probe.name");
    EXPECT_EQ(post(root, "/v1/root-probe", probe_body(R"({"name":"a","execution_user":"alice"})"))
                  .message(),
              "contract validation failed: invalid field terminal.execution_user");
}

TEST_F(Frame, AFailureAfterAuthenticationKeepsTheMessageIdRecorded) {
    auto request = harness.signed_request(reader, "POST", "/v1/probe", "{}");
    // Copied before the move, so the second call carries the same signed headers. The first passes
    // authentication and fails on the body "{}"; its id stays recorded, and the repeat is a 409
    // instead of another 400.
    auto again = request;
    EXPECT_EQ(harness.call(std::move(request)).status(), 400);
    EXPECT_EQ(harness.call(std::move(again)).status(), 409);
}

}  // namespace
}  // namespace quorvane::api
