// One signed request reads credentials.json once: the further capability rules that follow the
// authentication (kUserContext for an execution user, the kTerminalRoot re-check of the root
// forms, the desktop and container rules) judge the record the authentication read. Counted
// through the store handle, on the routes themselves, against a stand-in helper.

#include "core/api/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_helper_peer.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

TEST(CredentialReads, OneSignedRequestReadsTheStoreOnce) {
    // The cases come in pairs that send the same request: the first signer of a pair holds the
    // further capability, the second holds only the route's own and must be refused.
    const struct {
        const char* name;
        std::vector<std::string> capabilities;
        std::string path;
        std::string kind;
        std::string payload;
        int status;  // 0: allowed, so the helper was asked
    } cases[] = {
        {"an execution user, kUserContext granted",
         {"files.read", "user.context"},
         "/v1/files/list",
         "files.list",
         R"({"path":"/tmp","execution_user":"alice"})",
         0},
        {"an execution user without kUserContext",
         {"files.read"},
         "/v1/files/list",
         "files.list",
         R"({"path":"/tmp","execution_user":"alice"})",
         403},
        {"the root form's re-check passed",
         {"files.read", "terminal.root"},
         "/v1/root-files/list",
         "files.list",
         R"({"path":"/tmp"})",
         0},
        {"the root form without kTerminalRoot",
         {"files.read"},
         "/v1/root-files/list",
         "files.list",
         R"({"path":"/tmp"})",
         403},
        {"a login user's shell",
         {"terminal.pty", "user.context"},
         "/v1/terminal/open",
         "terminal.open",
         R"({"columns":80,"rows":24,"execution_user":"alice"})",
         0},
        {"a login user's shell without kUserContext",
         {"terminal.pty"},
         "/v1/terminal/open",
         "terminal.open",
         R"({"columns":80,"rows":24,"execution_user":"alice"})",
         403},
        {"the desktop rule by its two capabilities",
         {"terminal.pty", "user.context"},
         "/v1/desktop/status",
         "desktop.status.query",
         R"({"execution_user":"alice"})",
         0},
        {"the desktop rule refused",
         {"terminal.pty"},
         "/v1/desktop/status",
         "desktop.status.query",
         R"({"execution_user":"alice"})",
         403},
        {"a login user's containers",
         {"terminal.pty", "user.context"},
         "/v1/containers/list",
         "containers.list",
         R"({"execution_user":"alice"})",
         0},
        {"containers without kUserContext",
         {"terminal.pty"},
         "/v1/containers/list",
         "containers.list",
         R"({"execution_user":"alice"})",
         403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper answers with a failure, which is enough: the test asks only whether it was
        // reached. Declared before the harness, it is destroyed after the router that connects to
        // it.
        test_support::FakeHelperPeer helper(R"({"result":"failure","code":"not_found"})");
        RouterHarness harness;
        harness.state.tools.root_helper_socket_path = helper.path();
        // The router is built again once the socket path is set, so whatever it takes from the
        // state while being built already names the fake helper.
        harness.router.emplace(harness.state, harness.pool, route_table());
        const auto signer = harness.add_client(c.capabilities);
        // A reference, since the count must be read on the very store the routes use.
        const auto& store = harness.state.stores.credential_store;
        // Taken after add_client, so that any reading done to add the credential stays out of the
        // difference.
        const auto before = store.reads();

        const auto answer =
            harness.call_signed(signer, "POST", c.path, RouterHarness::envelope(c.kind, c.payload));
        // Checked for allowed and refused requests alike. A further rule that went back to the
        // file would make this 2.
        EXPECT_EQ(store.reads() - before, 1U);
        if (c.status == 0) {
            // An allowed request is judged by its arrival at the helper and not by its status,
            // since the helper reports a failure.
            EXPECT_EQ(helper.requests().size(), 1U) << answer.response.body;
        } else {
            EXPECT_EQ(answer.status(), c.status);
            EXPECT_EQ(answer.code(), "capability_not_granted");
            // The refusal must come before any contact with the helper; a 403 sent after asking it
            // would still fail here.
            EXPECT_TRUE(helper.requests().empty());
        }
    }
}

}  // namespace
}  // namespace quorvane::api
