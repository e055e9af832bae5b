#include "core/relay/relayed_request.hpp"

#include "core/base/base64.hpp"
#include "core/relay/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <string>

#include "support/request_signer.hpp"

namespace quorvane::relay {
namespace {

using namespace std::string_literals;

std::optional<std::string> header_of(const std::vector<protocol::Header>& headers,
                                     std::string_view name) {
    for (const auto& h : headers) {
        if (h.name == name) return h.value;
    }
    return std::nullopt;
}

const base::Uuid kRequestId = *base::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

protocol::ManagedRequest request_of(std::string method, std::string path, std::string body = "") {
    return {1, kRequestId, std::move(method), std::move(path), base::encode_base64(body)};
}

TEST(CheckManagedRequest, AppliesTheFormRules) {
    const struct {
        const char* name;
        protocol::ManagedRequest request;
        bool good;
    } cases[] = {
        {"POST", request_of("POST", "/v1/heartbeat", "{}"), true},
        {"GET with a body", request_of("GET", "/v1/identity", "x"), true},
        {"path of 512 bytes", request_of("POST", "/v1/" + std::string(508, 'a')), true},
        {"body of 65,536 bytes", request_of("POST", "/v1/x", std::string(65536, 'b')), true},
        {"body of 65,537 bytes", request_of("POST", "/v1/x", std::string(65537, 'b')), false},
        {"path of 513 bytes", request_of("POST", "/v1/" + std::string(509, 'a')), false},
        {"path of 3 bytes", request_of("GET", "/v1"), false},
        {"path with upper-case V", request_of("GET", "/V1/identity"), false},
        {"path with a .. segment", request_of("GET", "/v1/../etc"), false},
        {"path with .. inside a segment", request_of("GET", "/v1/a..b"), false},
        {"lower-case method", request_of("post", "/v1/heartbeat"), false},
        {"other method", request_of("PUT", "/v1/heartbeat"), false},
        {"version 2", {2, kRequestId, "GET", "/v1/identity", ""}, false},
        {"body not canonical base64", {1, kRequestId, "GET", "/v1/identity", "e30"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_managed_request(c.request);
        EXPECT_EQ(static_cast<bool>(checked), c.good);
        if (!checked) {
            EXPECT_EQ(checked.error(), RelayErrorKind::InvalidRequest);
        }
    }
}

TEST(InsertHeader, RefusesControlCharactersButTab) {
    const struct {
        std::string value;
        bool good;
    } cases[] = {
        {"plain", true},   {"with\ttab", true}, {"", true},      {"new\nline", false},
        {"nul\0"s, false}, {"del\x7f", false},  {"cr\r", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<protocol::Header> headers;
        EXPECT_EQ(static_cast<bool>(insert_header(headers, "x-a", c.value)), c.good);
        EXPECT_EQ(headers.size(), c.good ? 1u : 0u);
    }
}

TEST(FormatSentAt, HasExactlyThreeFractionDigits) {
    EXPECT_EQ(format_sent_at(base::DateTime::from_unix(1'760'000'000, 0)),
              "2025-10-09T08:53:20.000Z");
    EXPECT_EQ(format_sent_at(base::DateTime::from_unix(1'760'000'000, 123'999'999)),
              "2025-10-09T08:53:20.123Z");
    EXPECT_EQ(format_sent_at(base::DateTime::now()).size(), 24u);
}

credentials::StoredCredential credential_of(const test_support::RequestSigner& signer) {
    credentials::StoredCredential c;
    c.credential_id = signer.credential_id();
    c.secret = signer.secret_base64();
    return c;
}

TEST(BuildSignedRequest, SignsLikeALocalClient) {
    const auto signer = test_support::RequestSigner::random();
    const auto message_id = base::Uuid::new_v4();
    const auto sent_at = base::DateTime::from_unix(1'760'000'000, 5'000'000);
    for (const auto& request :
         {request_of("POST", "/v1/heartbeat", R"({"a":1})"), request_of("GET", "/v1/id", "x")}) {
        SCOPED_TRACE(request.method);
        auto http = build_signed_request(request, credential_of(signer), message_id, sent_at);
        ASSERT_TRUE(http) << http.error().message();
        EXPECT_EQ(http->method, request.method);
        EXPECT_EQ(http->target, request.path);
        EXPECT_EQ(http->body, *base::decode_base64(request.body) == std::vector<std::uint8_t>{'x'}
                                  ? "x"
                                  : R"({"a":1})");
        const std::string body = http->body;
        const std::vector<protocol::Header> want = {
            {"x-quorvane-credential-id", signer.credential_id().to_string()},
            {"x-quorvane-message-id", message_id.to_string()},
            {"x-quorvane-sent-at", "2025-10-09T08:53:20.005Z"},
            {"x-quorvane-signature",
             signer.signature(request.method, request.path, message_id.to_string(),
                              "2025-10-09T08:53:20.005Z", body)},
            {"content-type", "application/json"},
        };
        EXPECT_EQ(http->headers, want);
    }
}

TEST(BuildSignedRequest, RefusesWhatCannotBeSent) {
    const auto signer = test_support::RequestSigner::random();
    const auto id = base::Uuid::new_v4();
    const auto now = base::DateTime::now();
    auto spaced =
        build_signed_request(request_of("GET", "/v1/a b"), credential_of(signer), id, now);
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error().message(), "managed-system request is invalid");

    auto bad_secret = credential_of(signer);
    bad_secret.secret = base::encode_base64(std::string(31, 's'));
    auto stored = build_signed_request(request_of("GET", "/v1/a"), bad_secret, id, now);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "credential secret must contain 32 bytes");
}

std::string decoded(const std::string& base64) {
    auto bytes = *base::decode_base64(base64);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ResponsePayloads, CutsBodiesAtThePieceSize) {
    const struct {
        std::size_t size;
        std::size_t pieces;
    } cases[] = {{0, 1}, {1, 1}, {524'288, 1}, {524'289, 2}, {1'048'576, 2}, {4'194'304, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string body(c.size, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
        auto answers = response_payloads(kRequestId, DispatchResult{403, body});
        ASSERT_EQ(answers.size(), c.pieces);
        std::string joined;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto& a = answers[i];
            EXPECT_EQ(a.version, 1);
            EXPECT_EQ(a.request_id, kRequestId);
            EXPECT_EQ(a.chunk_index, i);
            EXPECT_FALSE(a.message);
            EXPECT_EQ(a.status_code, i == 0 ? std::optional<std::uint16_t>(403) : std::nullopt);
            if (c.pieces == 1) {
                EXPECT_EQ(a.kind, "response");
            } else {
                EXPECT_EQ(a.kind, i + 1 < c.pieces ? "response_chunk" : "response_end");
                if (i + 1 < c.pieces) {
                    EXPECT_EQ(decoded(a.body).size(), 524'288u);
                }
            }
            joined += decoded(a.body);
        }
        EXPECT_EQ(joined, body);
    }
}

TEST(ResponsePayloads, OverTheLimitIsOneFailure) {
    auto collected = collect_response({200, {}, std::string(4'194'305, 'r')});
    ASSERT_FALSE(collected);
    auto answers = response_payloads(kRequestId, collected);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(json::write(answers[0]),
              R"({"version":1,"requestID":"7c9e6679-7425-40de-944b-e07fc1f90ae7","kind":"failure",)"
              R"("statusCode":null,"chunkIndex":0,"body":"",)"
              R"("message":"managed-system response is too large"})");
    EXPECT_TRUE(collect_response({200, {}, std::string(4'194'304, 'r')}));
}

TEST(ResponsePayloads, FailureMessageKeepsItsFirst512Characters) {
    // Two-byte characters: the cut counts characters, not bytes, and never splits one.
    std::string text;
    for (int i = 0; i < 600; ++i) text += "\xc3\xa9";
    auto answers = response_payloads(kRequestId, RelayError::websocket(text));
    ASSERT_EQ(answers.size(), 1u);
    const std::string& message = *answers[0].message;
    EXPECT_EQ(message.rfind("relay websocket failed: ", 0), 0u);
    EXPECT_EQ(message.size(), 24u + (512u - 24u) * 2u);
}

TEST(ResponsePayloads, AnEmptyBodyIsOneResponse) {
    auto answers = response_payloads(kRequestId, DispatchResult{204, ""});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(json::write(answers[0]),
              R"({"version":1,"requestID":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
              R"("kind":"response","statusCode":204,"chunkIndex":0,"body":"","message":null})");
}

// Answers like the router: records the request and gives a fixed response.
struct FakeRouter {
    mutable std::vector<http::HttpRequest> seen;
    http::HttpResponse answer;
    boost::asio::awaitable<http::HttpResponse> handle(http::HttpRequest r) const {
        seen.push_back(std::move(r));
        co_return answer;
    }
};

Result<DispatchResult> run_dispatch(const FakeRouter& router,
                                    const protocol::ManagedRequest& request,
                                    const credentials::StoredCredential& credential) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, dispatch_managed_request(router, request, credential),
                                        boost::asio::use_future);
    io.run();
    return future.get();
}

TEST(DispatchManagedRequest, SignsFreshlyAndKeepsStatusAndBody) {
    const auto signer = test_support::RequestSigner::random();
    FakeRouter router;
    router.answer = {403, {{"content-type", "application/json"}}, R"({"kind":"failure"})"};
    const auto request = request_of("POST", "/v1/heartbeat", "{}");
    auto first = run_dispatch(router, request, credential_of(signer));
    auto second = run_dispatch(router, request, credential_of(signer));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 403);
    EXPECT_EQ(first->body, R"({"kind":"failure"})");
    ASSERT_EQ(router.seen.size(), 2u);
    const auto& sent = router.seen[0];
    const auto message_id = header_of(sent.headers, "x-quorvane-message-id");
    const auto sent_at = header_of(sent.headers, "x-quorvane-sent-at");
    ASSERT_TRUE(message_id && sent_at);
    EXPECT_EQ(sent_at->size(), 24u);
    EXPECT_EQ(*header_of(sent.headers, "x-quorvane-signature"),
              signer.signature("POST", "/v1/heartbeat", *message_id, *sent_at, "{}"));
    // Each relayed request gets its own message id.
    EXPECT_NE(*header_of(router.seen[1].headers, "x-quorvane-message-id"), *message_id);
}

TEST(DispatchManagedRequest, AFailureReachesNoRouter) {
    FakeRouter router;
    auto result = run_dispatch(router, request_of("GET", "/v1/a b"),
                               credential_of(test_support::RequestSigner::random()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RelayErrorKind::InvalidRequest);
    EXPECT_TRUE(router.seen.empty());
}

}  // namespace
}  // namespace quorvane::relay
