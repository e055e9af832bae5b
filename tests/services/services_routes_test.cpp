// The service and journal routes through the router, with the root helper's server running for
// real in a child (stub systemctl, the real journalctl on the test journal).

#include "core/base/json/codec.hpp"
#include "core/command/process_runner.hpp"
#include "core/logs/query.hpp"
#include "core/payloads/logs_records.hpp"
#include "core/services/systemctl.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"
#include "support/test_support.hpp"
#include "support/tool_stubs.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

// The text goes into a shell script between single quotes, so it must not contain one itself.
const std::string kUnitBlock =
    "Id=demo.service\nDescription=Demo\nLoadState=loaded\nActiveState=active\nSubState=running\n"
    "UnitFileState=enabled\nMainPID=0\nStatusText=\nActiveEnterTimestamp=\n";

// A helper whose systemctl prints what `systemctl_script` prints, and whose journalctl is the
// real one reading the test journal.
test_support::HelperOptions helper_options(test_support::StubTools& tools,
                                           const std::string& systemctl_script) {
    // The stub lives in the directory of `tools`, and the helper gets only its path. `tools`
    // therefore has to outlive the helper started from these options.
    tools.add("systemctl", systemctl_script);
    test_support::HelperOptions options;
    // The router runs inside this test process, so the user to serve is the one the tests run as.
    options.served_uid = ::getuid();
    options.own_uid = 0;
    options.tools = {{"systemctl", tools / "systemctl"}, {"journalctl", "/usr/bin/journalctl"}};
    // The text before the first "=" names the tool, and the rest is an argument placed ahead of
    // its others. With --file journalctl reads the test journal and not that of the machine.
    options.leading_args = {std::string("journalctl=--file=") + QUORVANE_TEST_JOURNAL};
    return options;
}

// Holds a router harness, a client with all capabilities and, when a test asks for it, a running
// helper. Requests go signed through the router, and the root routes then cross the helper's
// socket. Listing runs use harness.runner instead and need no helper.
class ServiceRoutes : public ::testing::Test {
protected:
    // The helper has to be started first, since its socket path goes into the state, and the
    // router is built from that state last.
    void use_helper(const std::string& systemctl_script) {
        helper.emplace(helper_options(tools, systemctl_script));
        harness.state.tools.root_helper_socket_path = helper->socket_path();
        rebuild();
    }
    // Replaces the router with one built from the present state. Each change of the helper's
    // socket path here is followed by this call.
    void rebuild() { harness.router.emplace(harness.state, harness.pool); }
    // Wraps the payload in an envelope of the given kind and signs the request as `who`, so a test
    // can vary the client and the payload separately.
    Answer post(const RequestSigner& who, std::string_view path, std::string_view kind,
                std::string_view payload) {
        return harness.call_signed(who, "POST", path, RouterHarness::envelope(kind, payload));
    }
    Answer control(std::string_view payload) {
        return post(client, "/v1/root-services/control", "services.control", payload);
    }
    Answer query(std::string_view payload) {
        return post(client, "/v1/logs/query", "logs.query", payload);
    }

    // The order of these members matters: `client` is registered with `harness`, so it comes after
    // it, and `tools` comes before `helper`, so that the helper is destroyed before the directory
    // with its stub.
    RouterHarness harness;
    RequestSigner client = harness.add_client(all_capabilities());
    test_support::StubTools tools;
    // Empty until use_helper runs, so tests of the listing or of refusals start no child process.
    std::optional<test_support::Helper> helper;
};

// The service listing's systemctl runs, as the daemon's own runner receives them.
const std::vector<std::string> kListUnits{
    "--no-ask-password", "list-units",  "--type=service", "--all",
    "--plain",           "--no-legend", "--full"};
const std::vector<std::string> kListUnitFiles{"--no-ask-password", "list-unit-files",
                                              "--type=service", "--no-legend"};

TEST_F(ServiceRoutes, ListingAnswersTheUnitsOrTheServiceError) {
    namespace cmd = quorvane::command;
    using Script = std::function<void(test_support::FakeRunner&)>;
    const struct {
        const char* name;
        Script script;  // the daemon's systemctl runs
        int status;
        // Left empty for the 200 case, where the payload is checked and there is no error to
        // compare.
        std::string code;
        std::string message;
    } cases[] = {
        {"no units",
         [](auto& runner) {
             runner.on(cmd::Tool::Systemctl, kListUnits, "");
             runner.on(cmd::Tool::Systemctl, kListUnitFiles, "");
         },
         200, "", ""},
        {"a hung manager",
         [](auto& runner) {
             runner.on(cmd::Tool::Systemctl, kListUnits,
                       cmd::CommandError{cmd::CommandErrorKind::TimedOut});
         },
         500, "internal_error", "service operation failed: systemd operation failed"},
        {"a listing that breaks its rule",
         [](auto& runner) {
             runner.on(cmd::Tool::Systemctl, kListUnits, "a.socket loaded active running A\n");
         },
         400, "invalid_service_operation",
         "service operation failed: systemd returned invalid data"},
        {"too much output",
         [](auto& runner) {
             cmd::Output output;
             // One byte over the limit, with the truncated flag set as well, so the output looks
             // like that of a run that was cut off.
             output.out = std::string(services::kMaxSystemctlOutput + 1, 'x');
             output.truncated = true;
             runner.on(cmd::Tool::Systemctl, kListUnits, output);
         },
         500, "internal_error", "service operation failed: systemd returned too much data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own harness, so the scripted runs of one case cannot answer those of
        // the next.
        RouterHarness own;
        c.script(own.runner);
        // The payload carries a member that the route does not know. The answers below still
        // follow the script, so a list request is not refused for it.
        const auto answer =
            own.call_signed(own.add_client(all_capabilities()), "POST", "/v1/services/list",
                            RouterHarness::envelope("services.list", R"({"x":1})"));
        EXPECT_EQ(answer.status(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.kind(), "services.listing");
            EXPECT_EQ(boost::json::serialize(answer.payload()),
                      R"({"services":[],"truncated":false})");
        } else {
            EXPECT_EQ(answer.code(), c.code);
            EXPECT_EQ(answer.message(), c.message);
            // Only the 500 answers invite a retry; data that breaks the rule is answered with 400
            // and is marked as not retryable.
            EXPECT_EQ(answer.payload().at("retryable").as_bool(), c.status == 500);
        }
    }
}

TEST_F(ServiceRoutes, ListingWritesAbsentMembersAsNull) {
    namespace cmd = quorvane::command;
    harness.runner.on(cmd::Tool::Systemctl, kListUnits,
                      "a.service loaded inactive dead A\nb.service loaded active running B\n");
    harness.runner.on(cmd::Tool::Systemctl, kListUnitFiles, "");
    // a.service shows no unit file, process, status or start; b.service shows no states, so
    // the unit rule leaves it out and the listing says it is not whole.
    std::vector<std::string> show{
        "--no-ask-password", "show",     "--no-pager", services::property_argument(), "--",
        "a.service",         "b.service"};
    // One show answers both names, with a blank line between the blocks. The states in the answer
    // come from here and not from the list-units lines: b.service is listed as active, yet it is
    // left out because its block has no states.
    harness.runner.on(cmd::Tool::Systemctl, show,
                      "Id=a.service\nDescription=A\nLoadState=loaded\nActiveState=inactive\n"
                      "SubState=dead\nUnitFileState=\nMainPID=0\nStatusText=\n"
                      "ActiveEnterTimestamp=\n\nId=b.service\nDescription=B\n");
    const auto answer = post(client, "/v1/services/list", "services.list", "{}");
    ASSERT_EQ(answer.status(), 200);
    // Comparing the serialized text pins the order of the members too. Empty properties and
    // MainPID=0 turn into null, and the members stay present. `truncated` is true although only
    // one unit is listed, because b.service was left out.
    EXPECT_EQ(boost::json::serialize(answer.payload()),
              R"({"services":[{"name":"a.service","description":"A","load_state":"loaded",)"
              R"("active_state":"inactive","sub_state":"dead","unit_file_state":null,)"
              R"("main_pid":null,"status_text":null,"active_since":null}],"truncated":true})");
    // Reading the listing needs "services.read".
    const auto reader = harness.add_client({"logs.read"});
    EXPECT_EQ(post(reader, "/v1/services/list", "services.list", "{}").status(), 403);
}

TEST_F(ServiceRoutes, ControlAnswersTheUnitTheHelperReadBack) {
    // The first argument is --no-ask-password, so the verb is "$2". For restart the condition is
    // false and the script ends with status 0 and no output, which counts as success; only the
    // show prints the block.
    use_helper("if [ \"$2\" = show ]; then printf '%s' '" + kUnitBlock + "'; fi");
    const auto answer = control(R"({"name":"demo.service","action":"restart"})");
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "services.controlled");
    // The answer pairs the unit from the read-back with the requested action. MainPID=0 in the
    // block arrives as null.
    EXPECT_EQ(boost::json::serialize(answer.payload()),
              R"({"service":{"name":"demo.service","description":"Demo","load_state":"loaded",)"
              R"("active_state":"active","sub_state":"running","unit_file_state":"enabled",)"
              R"("main_pid":null,"status_text":null,"active_since":null},"action":"restart"})");
}

TEST_F(ServiceRoutes, ControlFailuresReachTheClientByTheHelperCodes) {
    // A service error crosses the socket as one of the helper's general codes, and the client sees
    // the wording of that code. So an alias, which control_service reports as NotFound, arrives as
    // a terminal session that was not found, and a bad block arrives as an invalid file operation.
    const struct {
        const char* name;
        // Shell text. In the scripts below the doubled backslash leaves \n for the shell's printf
        // to expand, as the block is its format string here; a percent sign in it would be read as
        // a directive.
        std::string script;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"the action fails", "exit 1", 500, "internal_error",
         "root helper failed: root helper operation failed"},
        {"the name was an alias",
         "if [ \"$2\" = show ]; then printf 'Id=real.service\\nLoadState=loaded\\n"
         "ActiveState=active\\nSubState=running\\n'; fi",
         404, "root_terminal_not_found", "root helper failed: root terminal session was not found"},
        {"the read-back is not a unit",
         "if [ \"$2\" = show ]; then printf 'Id=demo.service\\nMainPID=-1\\n'; fi", 400,
         "invalid_file_operation", "root helper failed: file operation is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::StubTools own;
        // Declared after `own`, so the helper is stopped before its stub directory goes away.
        // Every round has a new socket, which is why the path is set and the router rebuilt each
        // time.
        test_support::Helper running(helper_options(own, c.script));
        harness.state.tools.root_helper_socket_path = running.socket_path();
        rebuild();
        const auto answer = control(R"({"name":"demo.service","action":"start"})");
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
    }
}

TEST_F(ServiceRoutes, ControlRefusesBeforeReachingTheHelper) {
    // No helper listens: a request that got as far as the helper would answer 503.
    harness.state.tools.root_helper_socket_path = harness.dir / "nothing.sock";
    rebuild();
    // The name is a well-formed string that breaks the unit name rule, so the error names that
    // field. The action below is not one of the known words, so the body cannot be decoded and the
    // error names the body as a whole.
    const auto bad_name = control(R"({"name":"demo.socket","action":"start"})");
    EXPECT_EQ(bad_name.status(), 400);
    EXPECT_EQ(bad_name.message(), "contract validation failed: invalid field services.unit.name");
    const auto bad_action = control(R"({"name":"demo.service","action":"Start"})");
    EXPECT_EQ(bad_action.status(), 400);
    EXPECT_EQ(bad_action.message(), "contract validation failed: invalid field request.body");
    // Without "terminal.root" the body is never read.
    const auto no_root = harness.add_client({"services.control"});
    const auto refused =
        harness.call_signed(no_root, "POST", "/v1/root-services/control", "not json");
    EXPECT_EQ(refused.status(), 403);
    // A correct request does get as far as the missing socket. This shows that the refusals above
    // happened earlier and were not caused by the absent helper.
    const auto unreachable = control(R"({"name":"demo.service","action":"start"})");
    EXPECT_EQ(unreachable.status(), 503);
    EXPECT_EQ(unreachable.code(), "root_helper_unavailable");
}

TEST_F(ServiceRoutes, LogsQueryAnswersWhatTheHelperReadFromTheJournal) {
    // The log query has no use for systemctl, so its stub simply fails.
    use_helper("exit 1");
    const auto answer =
        query(R"({"since_minutes":5,"limit":3,"maximum_priority":null,"service":"demo.service"})");
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "logs.listing");
    // The same query straight through journalctl, encoded the same way.
    command::ProcessRunner direct(command::ProcessRunner::TestSetup{
        .tool_directory = {},
        .leading_args = {
            {command::Tool::Journalctl, {std::string("--file=") + QUORVANE_TEST_JOURNAL}}}});
    // The values stand for since_minutes, limit, maximum_priority and service, the same as in the
    // request above; a null priority there is std::nullopt here.
    auto want = logs::query_journal(direct, {5, 3, std::nullopt, "demo.service"});
    ASSERT_TRUE(want);
    EXPECT_EQ(boost::json::serialize(answer.payload()), json::write(*want));
    // Checks one known record as well, because two empty listings would also be equal.
    EXPECT_NE(answer.response.body.find(R"("message":"demo message 209","service":"demo.service",)"
                                        R"("identifier":"demo","process_id":1209,)"),
              std::string::npos);
    // The limit of 3 is smaller than the number of matching records, so the listing has to say
    // that it is cut.
    EXPECT_TRUE(answer.payload().at("truncated").as_bool());

    // A failure while the helper reads the journal comes back as 500 with the general operation
    // error, not as a shortened listing. The request also leaves out maximum_priority, which may
    // be absent as well as null.
    const auto big = query(R"({"since_minutes":60,"limit":200,"service":"big.service"})");
    EXPECT_EQ(big.status(), 500);
    EXPECT_EQ(big.message(), "root helper failed: root helper operation failed");
}

TEST_F(ServiceRoutes, LogsQueryChecksTheQueryFieldByField) {
    // Nothing listens at this path, so a query that slipped through the checks could not be
    // answered with the expected 400.
    harness.state.tools.root_helper_socket_path = harness.dir / "nothing.sock";
    rebuild();
    // Several payloads break more than one rule, and the answer names the first broken field in
    // the order since_minutes, limit, maximum_priority, service. A value that decodes but is out
    // of range, such as 4 minutes, is reported by its field. A value that does not decode, such as
    // -5, or a missing since_minutes is reported as request.body.
    const struct {
        const char* payload;
        const char* field;
    } cases[] = {
        {R"({"since_minutes":4,"limit":0,"maximum_priority":8,"service":"x"})",
         "logs.query.since_minutes"},
        {R"({"since_minutes":10081,"limit":1})", "logs.query.since_minutes"},
        {R"({"since_minutes":5,"limit":201,"maximum_priority":8})", "logs.query.limit"},
        {R"({"since_minutes":5,"limit":1,"maximum_priority":8,"service":"x"})",
         "logs.query.maximum_priority"},
        {R"({"since_minutes":5,"limit":1,"service":"demo"})", "services.unit.name"},
        {R"({"since_minutes":-5,"limit":1})", "request.body"},
        {R"({"limit":1})", "request.body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto answer = query(c.payload);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(),
                  std::string("contract validation failed: invalid field ") + c.field);
    }
}

}  // namespace
}  // namespace quorvane::api
