// The process routes in process, against the real root helper running the real ps and kill.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "child_support.hpp"
#include "support/helper_exchange.hpp"
#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;
using test_support::system_tool;

// A sleeping child; killed and reaped at the end unless the test reaped it.
processes::Child sleeping_child() {
    return processes::Child({system_tool("sleep").string(), "1000"});
}

class HelperRoutes : public ::testing::Test {
protected:
    HelperRoutes() {
        harness.state.tools.root_helper_socket_path = helper.socket_path();
        harness.router.emplace(harness.state, harness.pool);
    }

    Answer post(const RequestSigner& signer, std::string_view path, std::string_view kind,
                std::string_view payload) {
        return harness.call_signed(signer, "POST", path, RouterHarness::envelope(kind, payload));
    }
    Answer list_processes(std::string_view payload = "{}") {
        return post(client, "/v1/processes/list", "processes.list", payload);
    }
    Answer control(std::string_view payload) {
        return post(client, "/v1/root-processes/control", "processes.control", payload);
    }
    static std::string identity(std::uint64_t pid, std::uint64_t start, std::string_view action) {
        return fmt::format(R"({{"pid":{},"start_time_ticks":{},"action":"{}"}})", pid, start,
                           action);
    }
    // The start time the listing gives the child.
    std::uint64_t listed_start(std::uint32_t pid) {
        const auto answer = list_processes();
        EXPECT_EQ(answer.status(), 200) << answer.response.body;
        if (answer.status() != 200) return 0;
        for (const auto& record : answer.payload().at("processes").as_array()) {
            if (record.at("pid") == pid) {
                return record.at("start_time_ticks").to_number<std::uint64_t>();
            }
        }
        return 0;
    }

    test_support::Helper helper{test_support::with_tools({"ps", "kill"})};
    RouterHarness harness;
    RequestSigner client = harness.add_client(all_capabilities());
};

TEST_F(HelperRoutes, ProcessListingForms) {
    auto child = sleeping_child();
    // Payloads without fields: any object or an empty array.
    for (const auto* payload : {"{}", "[]", R"({"extra":[1,2]})"}) {
        const auto answer = list_processes(payload);
        ASSERT_EQ(answer.status(), 200) << payload << answer.response.body;
        EXPECT_EQ(answer.kind(), "processes.listing");
        EXPECT_EQ(answer.payload().at("truncated"), false);
        const auto& processes = answer.payload().at("processes").as_array();
        EXPECT_TRUE(std::ranges::any_of(
            processes, [&](const auto& record) { return record.at("pid") == child.pid(); }));
        // Absent members are written as null, never left out.
        EXPECT_TRUE(processes.at(0).as_object().contains("parent_pid"));
    }
    for (const auto* payload : {"null", "[1]", "7"}) {
        const auto answer = list_processes(payload);
        EXPECT_EQ(answer.status(), 400) << payload;
        EXPECT_EQ(answer.code(), "invalid_request") << payload;
    }
}

TEST_F(HelperRoutes, CapabilitiesComeBeforeTheBody) {
    const auto reader = harness.add_client({"processes.read", "processes.control"});
    const auto root = harness.add_client({"terminal.root", "processes.control"});
    struct Case {
        const RequestSigner* signer;
        std::string_view path;
        int status;
    };
    const Case cases[] = {
        {&root, "/v1/processes/list", 403},            // no processes.read
        {&reader, "/v1/root-processes/control", 403},  // no terminal.root
        {&root, "/v1/root-processes/control", 400},    // allowed: the body is judged
    };
    for (const auto& c : cases) {
        const auto answer = harness.call_signed(*c.signer, "POST", c.path, "not json");
        EXPECT_EQ(answer.status(), c.status) << c.path;
    }
}

TEST_F(HelperRoutes, ControlSignalsExactlyTheProcessNamed) {
    for (const auto& [action, signal] :
         {std::pair{"terminate", SIGTERM}, std::pair{"kill", SIGKILL}}) {
        auto child = sleeping_child();
        const auto pid = static_cast<std::uint32_t>(child.pid());
        const auto start = listed_start(pid);
        ASSERT_NE(start, 0u);

        // A start time one tick off names another process: refused, nothing is signalled.
        auto stale = control(identity(pid, start + 1, action));
        EXPECT_EQ(stale.status(), 400);
        EXPECT_EQ(stale.code(), "invalid_file_operation");
        EXPECT_EQ(stale.message(), "root helper failed: file operation is invalid");

        // The array form and extra members read like the object.
        const auto body = action == std::string_view("kill")
                              ? fmt::format(R"([{},{},"kill"])", pid, start)
                              : fmt::format(R"({{"pid":{},"start_time_ticks":{},)"
                                            R"("action":"terminate","note":"x"}})",
                                            pid, start);
        const auto done = control(body);
        ASSERT_EQ(done.status(), 200) << done.response.body;
        EXPECT_EQ(done.kind(), "processes.controlled");
        EXPECT_EQ(done.payload().at("pid"), pid);
        EXPECT_EQ(done.payload().at("start_time_ticks"), start);
        EXPECT_EQ(done.payload().at("action"), action);
        EXPECT_EQ(child.wait_signal(), signal);

        const auto gone = control(identity(pid, start, action));
        EXPECT_EQ(gone.status(), 404);
        EXPECT_EQ(gone.code(), "root_terminal_not_found");
    }
}

TEST_F(HelperRoutes, ControlRefusesBadRequestsBeforeTheHelper) {
    struct Case {
        std::string payload;
        std::string message;
    };
    const Case cases[] = {
        {identity(0, 5, "kill"), "processes.control.identity"},
        {identity(5, 0, "terminate"), "processes.control.identity"},
        {identity(5, 5, "stop"), "request.body"},
        {identity(4294967296, 5, "kill"), "request.body"},
        {identity(5, 5, "kill").replace(0, 1, "{\"start_time_ticks\":-1,"), "request.body"},
        {R"({"kill":null})", "request.body"},
        {"null", "request.body"},
    };
    for (const auto& c : cases) {
        const auto answer = control(c.payload);
        EXPECT_EQ(answer.status(), 400) << c.payload;
        EXPECT_NE(answer.message().find(c.message), std::string::npos)
            << c.payload << " " << answer.message();
    }
}

TEST_F(HelperRoutes, AnAbsentHelperIsUnavailable) {
    harness.state.tools.root_helper_socket_path = harness.dir / "no-helper.sock";
    harness.router.emplace(harness.state, harness.pool);
    const auto answer = list_processes();
    EXPECT_EQ(answer.status(), 503);
    EXPECT_EQ(answer.code(), "root_helper_unavailable");
}

}  // namespace
}  // namespace quorvane::api
