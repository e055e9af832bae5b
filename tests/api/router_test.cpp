/*
 * Checks what the router decides around the handlers: matching of path and method, the limit on
 * POST bodies, HEAD and query strings, and the contents of the route table. Requests go through a
 * harness, signed by a client with all capabilities when they should reach a real handler, and
 * unsigned when the answer should come before authentication. Tests that need other routes bind a
 * small table to answer_ok, which checks no signature.
 */
#include "core/api/router.hpp"

#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

// Sets no headers, so the request is unsigned, and leaves body_status at its default for the tests
// that overwrite it.
HttpRequest plain(std::string method, std::string target, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    return request;
}

// Answers with the body's length, which shows that the body arrived. It does no authentication, so
// unsigned requests succeed on tables bound to it.
boost::asio::awaitable<HttpResponse> answer_ok(RouteRequest request) {
    HttpResponse response;
    response.body = "ok " + std::to_string(request.body.size());
    co_return response;
}

class RouterTest : public ::testing::Test {
protected:
    RouterHarness harness;
    // Holding every capability, this client cannot be refused for a missing grant, so a refusal
    // has another cause.
    RequestSigner client = harness.add_client(all_capabilities());
};

TEST_F(RouterTest, UnknownPathsAre404WithAnEmptyBody) {
    for (const char* target :
         {"/v1/identity/", "/V1/identity", "/v1/Identity", "/v1", "/", "/v1/identity/extra", ""}) {
        SCOPED_TRACE(target);
        // Signed, so that a 404 cannot be mistaken for a failed authentication. The targets differ
        // from a real path by a trailing slash, by case, by a missing or an extra segment, or are
        // empty: matching is exact.
        const auto answer = harness.call(harness.signed_request(client, "GET", target));
        EXPECT_EQ(answer.status(), 404);
        EXPECT_TRUE(answer.response.body.empty());
        EXPECT_TRUE(answer.response.headers.empty());
    }
}

TEST_F(RouterTest, RoutesWithoutAHandlerYetAnswerLikeUnknownPaths) {
    // A reserved line of a table that no area has bound gets 404 for every method, while the
    // bound line beside it is served.
    const std::array routes{Route{Method::Post, "/v1/reserved", nullptr},
                            Route{Method::Post, "/v1/bound", &answer_ok}};
    // A second router over the harness's state and pool, with a table of its own. The array is
    // declared before it and so outlives it.
    const Router router(harness.state, harness.pool, routes);
    const std::string path(routes[0].path);
    EXPECT_EQ(RouterHarness::call_on(router, plain("POST", path, "{}")).status(), 404);
    EXPECT_EQ(RouterHarness::call_on(router, plain("GET", path)).status(), 404);
    EXPECT_EQ(RouterHarness::call_on(router, plain("POST", "/v1/bound", "{}")).status(), 200);
}

TEST_F(RouterTest, AWrongMethodIs405NamingTheRoutesMethods) {
    // The last case shows that methods are compared with case: "post" is refused on a POST route.
    // A GET route also lists HEAD, which it serves.
    const struct {
        const char* method;
        const char* path;
        const char* allow;
    } cases[] = {
        {"POST", "/v1/identity", "GET,HEAD"},    {"PUT", "/v1/heartbeat", "GET,HEAD"},
        {"GET", "/v1/telemetry/query", "POST"},  {"HEAD", "/v1/pairing/revoke", "POST"},
        {"post", "/v1/telemetry/query", "POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // These requests are unsigned, so a 405 instead of a 401 shows that the method is checked
        // before authentication.
        const auto answer = harness.call(plain(c.method, c.path));
        EXPECT_EQ(answer.status(), 405);
        EXPECT_EQ(answer.response.header("allow"), c.allow);
        EXPECT_TRUE(answer.response.body.empty());
    }
}

TEST_F(RouterTest, AQueryStringIsNeitherMatchedNorSigned) {
    auto request = harness.signed_request(client, "GET", "/v1/identity");
    // Added after signing, so the signature covers the bare path. The query names another route's
    // path, and the identity reply shows that it had no part in the match.
    request.target += "?verbose=1&x=/v1/heartbeat";
    const auto answer = harness.call(std::move(request));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "identity");
}

TEST_F(RouterTest, HeadRunsTheGetHandlerAndSendsNoBody) {
    const auto answer = harness.call(harness.signed_request(client, "HEAD", "/v1/identity"));
    EXPECT_EQ(answer.status(), 200);
    // The headers are those of the GET answer; only the body is dropped.
    EXPECT_EQ(answer.response.header("content-type"), "application/json");
    EXPECT_TRUE(answer.response.body.empty());
    // Signed as GET; a HEAD signature is refused.
    auto head_signed = harness.signed_request(client, "HEAD", "/v1/identity");
    // Replaces the headers with ones signed over "HEAD" by the same client at the harness's own
    // time, so the method is what makes the signature fail.
    head_signed.headers = client.sign("HEAD", "/v1/identity", "", harness.clock->utc);
    EXPECT_EQ(harness.call(std::move(head_signed)).status(), 401);
}

TEST_F(RouterTest, PostBodiesAreLimitedBeforeAuthentication) {
    // One byte over, the smallest body that must be refused. Both the signed and the unsigned
    // request get 413, so the length is judged before the signature.
    const std::string too_long(kBodyLimit + 1, 'x');
    for (bool signed_request : {false, true}) {
        SCOPED_TRACE(signed_request ? "signed" : "unsigned");
        auto request = signed_request
                           ? harness.signed_request(client, "POST", "/v1/telemetry/query", too_long)
                           : plain("POST", "/v1/telemetry/query", too_long);
        const auto answer = harness.call(std::move(request));
        EXPECT_EQ(answer.status(), 413);
        EXPECT_EQ(answer.response.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(answer.response.body, "Failed to buffer the request body: length limit exceeded");
    }
    // Exactly the limit reaches the handler: unsigned it is refused by authentication.
    EXPECT_EQ(
        harness.call(plain("POST", "/v1/telemetry/query", std::string(kBodyLimit, 'x'))).status(),
        401);
    // A signed body of exactly the limit is authenticated, then refused as no Envelope.
    const auto at_limit = harness.call(harness.signed_request(client, "POST", "/v1/telemetry/query",
                                                              std::string(kBodyLimit, ' ')));
    EXPECT_EQ(at_limit.status(), 400);
    EXPECT_EQ(at_limit.message(), "contract validation failed: invalid field request.body");
}

TEST_F(RouterTest, TheTransportsBodyVerdictIsAnsweredByTheRouter) {
    auto too_large = plain("POST", "/v1/pairing/revoke");
    // The body itself is empty, so the 413 can only come from the status set here and not from a
    // measured length.
    too_large.body_status = BodyStatus::TooLarge;
    EXPECT_EQ(harness.call(std::move(too_large)).status(), 413);

    auto unreadable = plain("POST", "/v1/pairing/revoke");
    unreadable.body_status = BodyStatus::Unreadable;
    // This text is appended to the router's fixed prefix, as the expected body below shows.
    unreadable.body_error = "connection reset";
    const auto answer = harness.call(std::move(unreadable));
    EXPECT_EQ(answer.status(), 400);
    EXPECT_EQ(answer.response.body, "Failed to buffer the request body: connection reset");

    // GET routes never read the body, so its size does not matter to them.
    auto get = harness.signed_request(client, "GET", "/v1/identity", std::string(100000, 'x'));
    get.body_status = BodyStatus::TooLarge;
    EXPECT_EQ(harness.call(std::move(get)).status(), 200);
}

TEST_F(RouterTest, EveryBoundRouteButPairingStartAndConfirmNeedsASignature) {
    for (const auto& route : route_table()) {
        // A route without a handler answers 404 whether signed or not, so it says nothing about
        // signatures.
        if (route.handler == nullptr) continue;
        SCOPED_TRACE(route.path);
        const bool unsigned_route =
            route.path == "/v1/pairing/start" || route.path == "/v1/pairing/confirm";
        const auto answer = harness.call(
            plain(route.method == Method::Get ? "GET" : "POST", std::string(route.path)));
        if (unsigned_route) {
            // The empty body may be refused for any other reason; all that counts is that no
            // signature is asked for.
            EXPECT_NE(answer.status(), 401);
        } else {
            EXPECT_EQ(answer.status(), 401);
            EXPECT_EQ(answer.kind(), "failure");
        }
    }
}

TEST_F(RouterTest, TheTableHoldsEveryRouteOnceWithFourGetRoutes) {
    const auto table = route_table();
    // Each file's routes, whole and in the order the local API registers the files.
    std::size_t at = 0;
    // The table must be the parts joined in order, with at running on across them: parts of 2 and
    // 3 routes would cover indices 0 to 1 and 2 to 4 and leave at on 5.
    for (const auto part : route_files()) {
        EXPECT_FALSE(part.empty());
        for (const auto& route : part) {
            // Asserted, because table[at] below would read past the end if the parts held more
            // routes than the table.
            ASSERT_LT(at, table.size()) << route.path;
            EXPECT_EQ(table[at].path, route.path);
            EXPECT_EQ(table[at].handler, route.handler) << route.path;
            ++at;
        }
    }
    // Catches the opposite case, a table with routes left over that no part contains.
    EXPECT_EQ(at, table.size());
    EXPECT_EQ(std::ranges::count(table, Method::Get, &Route::method), 4);
    for (const auto& route : table) {
        SCOPED_TRACE(route.path);
        EXPECT_TRUE(route.path.starts_with("/v1/"));
        // The count includes the route itself, so 1 means that no other line has the same path.
        EXPECT_EQ(std::ranges::count(table, route.path, &Route::path), 1);
    }
}

TEST(RouterOwnTable, BindsOnlyWhatItIsGiven) {
    const std::array routes{Route{Method::Post, "/v1/containers/list", &answer_ok}};
    // Makes its own harness, since the fixture's is built on the default table. The 404 for
    // /v1/identity at the end shows that the given table replaces the default one and is not added
    // to it.
    RouterHarness harness(routes);
    const auto wrong = harness.call(plain("GET", "/v1/containers/list"));
    EXPECT_EQ(wrong.status(), 405);
    EXPECT_EQ(wrong.response.header("allow"), "POST");
    const auto right = harness.call(plain("POST", "/v1/containers/list", "abc"));
    EXPECT_EQ(right.status(), 200);
    // The 3 is the length of "abc", so the body reached the handler whole.
    EXPECT_EQ(right.response.body, "ok 3");
    EXPECT_EQ(harness.call(plain("GET", "/v1/identity")).status(), 404);
}

}  // namespace
}  // namespace quorvane::api
