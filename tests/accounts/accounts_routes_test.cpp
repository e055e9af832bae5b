// The three account routes over the router, forwarding to the real root helper started like
// systemd does; the helper reads this machine's account files (root) and, for the requests
// below, changes nothing.

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"
#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

class AccountRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper reads /etc/shadow: needs root";
        helper.emplace(test_support::HelperOptions{.served_uid = ::getuid(), .own_uid = 0});
        harness.state.tools.root_helper_socket_path = helper->socket_path();
        harness.router.emplace(harness.state, harness.pool);
    }

    Answer post(const RequestSigner& client, std::string_view path, std::string body) {
        return harness.call_signed(client, "POST", path, std::move(body));
    }
    static std::string envelope(std::string_view kind, std::string_view payload) {
        return RouterHarness::envelope(kind, payload);
    }

    RouterHarness harness;
    std::optional<test_support::Helper> helper;
    RequestSigner reader = harness.add_client({"accounts.read"});
    RequestSigner manager = harness.add_client({"accounts.manage"});
    RequestSigner root = harness.add_client({"accounts.manage", "terminal.root"});
};

TEST_F(AccountRoutes, ListAcceptsAnyObjectOrAnEmptyArray) {
    for (const char* payload : {"{}", R"({"anything":[1,2],"more":null})", "[]"}) {
        SCOPED_TRACE(payload);
        const auto answer = post(reader, "/v1/accounts/list", envelope("accounts.list", payload));
        ASSERT_EQ(answer.status(), 200) << boost::json::serialize(answer.json);
        EXPECT_EQ(answer.kind(), "accounts.listing");
        bool has_root = false;
        for (const auto& user : answer.payload().at("users").as_array()) {
            if (user.at("username") == "root") has_root = user.at("uid") == 0;
        }
        EXPECT_TRUE(has_root);
        EXPECT_FALSE(answer.payload().at("groups").as_array().empty());
    }
    for (const char* payload : {"null", "[1]", "\"x\""}) {
        SCOPED_TRACE(payload);
        const auto answer = post(reader, "/v1/accounts/list", envelope("accounts.list", payload));
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(), "contract validation failed: invalid field request.body");
    }
}

TEST_F(AccountRoutes, KeyQueryChecksTheNameBeforeTheHelper) {
    const struct {
        const char* name;
        std::string payload;
        int status;
        std::string message;
    } cases[] = {
        {"upper-case letter", R"({"username":"Root"})", 400,
         "contract validation failed: invalid field user.username"},
        {"empty name", R"({"username":""})", 400,
         "contract validation failed: invalid field user.username"},
        {"leading digit", R"({"username":"1root"})", 400,
         "contract validation failed: invalid field user.username"},
        {"33 bytes", R"({"username":")" + std::string(33, 'a') + R"("})", 400,
         "contract validation failed: invalid field user.username"},
        {"no name", "{}", 400, "contract validation failed: invalid field request.body"},
        // 32 bytes that pass the rule; the helper finds no such user.
        {"unknown user", R"({"username":"_abcdefghijklmnopqrstuvwxy0-9_-q"})", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = post(reader, "/v1/accounts/authorized-keys",
                                 envelope("accounts.authorized_keys.query", c.payload));
        EXPECT_EQ(answer.status(), c.status) << boost::json::serialize(answer.json);
        if (c.status == 404) {
            EXPECT_EQ(answer.code(), "root_terminal_not_found");
        } else {
            EXPECT_EQ(answer.message(), c.message);
        }
    }
    const auto root_keys =
        post(reader, "/v1/accounts/authorized-keys",
             envelope("accounts.authorized_keys.query", R"({"username":"root"})"));
    // root's keys on this machine: whatever they are, the answer names root or is refused whole.
    if (root_keys.status() == 200) {
        EXPECT_EQ(root_keys.kind(), "accounts.authorized_keys");
        EXPECT_EQ(root_keys.payload().at("username"), "root");
    } else {
        EXPECT_EQ(root_keys.status(), 400);
    }
}

TEST_F(AccountRoutes, ControlNeedsBothCapabilitiesBeforeTheBodyIsRead) {
    for (const auto* client : {&reader, &manager}) {
        const auto refused = post(*client, "/v1/root-accounts/control", "not json");
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(refused.code(), "capability_not_granted");
    }
    EXPECT_EQ(post(root, "/v1/root-accounts/control", "not json").status(), 400);
}

TEST_F(AccountRoutes, ControlRequestsRefusedBeforeTheHelper) {
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"another route's kind",
         envelope("accounts.list",
                  R"({"action":"user_lock","username":"root","supplementary_groups":[],)"
                  R"("authorized_keys":[],"remove_home":false,"create_home":false})"),
         "contract validation failed: unexpected message kind: expected accounts.control, got "
         "accounts.list"},
        {"no action",
         envelope("accounts.control",
                  R"({"supplementary_groups":[],"authorized_keys":[],"remove_home":false,)"
                  R"("create_home":false})"),
         "contract validation failed: invalid field request.body"},
        {"group name that reads as an option",
         envelope("accounts.control",
                  R"({"action":"group_create","group_name":"-r","supplementary_groups":[],)"
                  R"("authorized_keys":[],"remove_home":false,"create_home":false})"),
         "contract validation failed: invalid field accounts.group.name"},
        {"short password",
         envelope("accounts.control",
                  R"({"action":"password_set","username":"root","password":"short",)"
                  R"("supplementary_groups":[],"authorized_keys":[],"remove_home":false,)"
                  R"("create_home":false})"),
         "contract validation failed: invalid field accounts.control.password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = post(root, "/v1/root-accounts/control", c.body);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(), c.message);
    }
}

TEST_F(AccountRoutes, AToolFailureInTheHelperIsAnInternalError) {
    // usermod refuses a user that does not exist; nothing is changed.
    const auto answer =
        post(root, "/v1/root-accounts/control",
             envelope("accounts.control",
                      R"({"action":"user_lock","username":"qvt_no_such_user_here",)"
                      R"("supplementary_groups":[],"authorized_keys":[],"remove_home":false,)"
                      R"("create_home":false})"));
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.code(), "internal_error");
    const auto keys =
        post(root, "/v1/root-accounts/control",
             envelope("accounts.control",
                      R"({"action":"authorized_keys_replace","username":"qvt_no_such_user_here",)"
                      R"("supplementary_groups":[],"authorized_keys":[],"remove_home":false,)"
                      R"("create_home":false})"));
    EXPECT_EQ(keys.status(), 404);
    EXPECT_EQ(keys.code(), "root_terminal_not_found");
}

}  // namespace
}  // namespace quorvane::api
