// The storage route in process, against the real root helper running the real findmnt and
// lsblk.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/helper_exchange.hpp"
#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

// Members are built in the order they are declared, so the helper is running before the harness
// exists, and the client is added before the constructor body runs. Each test gets a helper
// process, a harness and a signed client of its own.
class HelperRoutes : public ::testing::Test {
protected:
    // The router is built here and not earlier because the state must already hold the socket path
    // of this test's helper.
    HelperRoutes() {
        harness.state.tools.root_helper_socket_path = helper.socket_path();
        harness.router.emplace(harness.state, harness.pool);
    }

    Answer post(const RequestSigner& signer, std::string_view path, std::string_view kind,
                std::string_view payload) {
        return harness.call_signed(signer, "POST", path, RouterHarness::envelope(kind, payload));
    }

    test_support::Helper helper{test_support::with_tools({"findmnt", "lsblk"})};
    RouterHarness harness;
    RequestSigner client = harness.add_client(all_capabilities());
};

// The payload's content does not matter as long as it is an object or an array: an empty array and
// an unknown key "a" list just as {} does. A null payload is refused with 400.
TEST_F(HelperRoutes, StorageListing) {
    for (const auto* payload : {"{}", "[]", R"({"a":1})"}) {
        const auto answer = post(client, "/v1/storage/list", "storage.list", payload);
        ASSERT_EQ(answer.status(), 200) << payload << answer.response.body;
        EXPECT_EQ(answer.kind(), "storage.listing");
        EXPECT_TRUE(answer.payload().at("devices").is_array());
        EXPECT_TRUE(answer.payload().at("mounts").is_array());
    }
    EXPECT_EQ(post(client, "/v1/storage/list", "storage.list", "null").status(), 400);
    // The envelope's kind must fit the route. The refusal names the kind the route wanted, not the
    // one that was sent.
    const auto wrong_kind = post(client, "/v1/storage/list", "network.list", "{}");
    EXPECT_EQ(wrong_kind.status(), 400);
    EXPECT_NE(wrong_kind.message().find("storage.list"), std::string::npos);
}

// Both requests carry the same body, which is not JSON, so the status tells which check spoke
// first. A 403 means the capability was judged before the body was parsed; a 400 means the signer
// got past that check.
TEST_F(HelperRoutes, CapabilitiesComeBeforeTheBody) {
    const auto reader = harness.add_client({"processes.read", "processes.control"});
    const auto storage = harness.add_client({"storage.read"});
    struct Case {
        const RequestSigner* signer;
        std::string_view path;
        int status;
    };
    const Case cases[] = {
        {&reader, "/v1/storage/list", 403},   // no storage.read
        {&storage, "/v1/storage/list", 400},  // allowed: the body is judged
    };
    for (const auto& c : cases) {
        const auto answer = harness.call_signed(*c.signer, "POST", c.path, "not json");
        EXPECT_EQ(answer.status(), c.status) << c.path;
    }
}

}  // namespace
}  // namespace quorvane::api
