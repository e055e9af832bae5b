// The executor rows in a real helper server (in this process, so its schedule system can be a
// test root), and the two routes talking to it through the real client.

#include "core/api/router.hpp"
#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/server.hpp"
#include "core/schedules/cron_entry.hpp"
#include "core/schedules/files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "schedule_support.hpp"
#include "support/router_harness.hpp"

namespace quorvane::schedules {
namespace {

namespace asio = boost::asio;
namespace rh = root_helper;
using api::RouterHarness;
using test_support::ScheduleRoot;

// Returns a listening, non-blocking descriptor that the caller owns, or -1 when a step fails. The
// address starts zeroed and the copy leaves out the last byte, so the path in it ends with a null
// character.
int listen_at(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// The helper's accept loop and executor on a socket of a temporary directory, serving this
// process's own uid, with the schedule system of `root`.
class InProcessHelper {
public:
    // The order matters: the state gets its schedule system and the listener its descriptor before
    // the accept loop is queued, and the thread starts last, when everything it uses is in place.
    explicit InProcessHelper(const ScheduleRoot& root) : listener_(io_) {
        state_->schedules = root.system;
        const int fd = listen_at(socket_path());
        EXPECT_GE(fd, 0);
        listener_.assign(asio::local::stream_protocol(), fd);
        root_helper_server::ServerSettings settings;
        // An hour is far longer than a test takes, so the idle period does not run out while one
        // is still sending requests.
        settings.idle_period = std::chrono::hours(1);
        asio::co_spawn(io_,
                       root_helper_server::accept_connections(listener_, ::getuid(), state_, limit_,
                                                              work_.get_executor(), settings),
                       asio::detached);
        // Started after co_spawn, because io_context::run returns at once when it finds no work
        // queued.
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context makes run return, so the thread can be joined; destroying a joinable
    // std::thread would end the process. Joining the pool then waits for work still executing,
    // before the members it uses are destroyed.
    ~InProcessHelper() {
        io_.stop();
        thread_.join();
        work_.join();
    }
    std::filesystem::path socket_path() const { return dir_ / "helper.sock"; }

private:
    // Members are destroyed in reverse order, so the listener goes before the context it was built
    // on, and the directory holding the socket goes last.
    test_support::TempDir dir_;
    asio::io_context io_;
    root_helper_server::Listener listener_;
    asio::thread_pool work_{2};
    root_helper_server::ConnectionLimit limit_{32};
    std::shared_ptr<root_helper_server::RootHelperState> state_ =
        std::make_shared<root_helper_server::RootHelperState>();
    std::thread thread_;
};

// Runs a request through the executor without socket or client and returns the encoded response.
// The helper state is new at each call, but the schedule system is the root's, so files and
// recorded calls carry over from one call to the next.
std::string answer_of(rh::RootHelperRequest request, ScheduleRoot& root) {
    root_helper_server::RootHelperState state;
    state.schedules = root.system;
    return rh::encode_response(root_helper_server::execute_request(std::move(request), state));
}

TEST(ScheduleRows, AnswerListingsAndFailureCodes) {
    ScheduleRoot root;
    root.runner->answer_listings();
    root.write("/etc/cron.d/jobs", "0 1 * * * root job\n");
    const auto listing = answer_of(rh::request::SchedulesList{}, root);
    // The brace after the bracket proves that at least one task is listed; the end of the text is
    // checked separately, so the tasks themselves are not compared here.
    EXPECT_TRUE(listing.starts_with(R"({"result":"schedules_listing","payload":{"tasks":[{)"));
    EXPECT_TRUE(listing.ends_with(R"(],"truncated":false}})"));

    // Fills in only the action and the id and leaves the other members at their defaults, which is
    // why the Create below is refused as invalid.
    const auto control = [&](payloads::ScheduleAction action, std::string id) {
        payloads::ScheduleControlPayload request;
        request.action = action;
        request.id = std::move(id);
        return answer_of(rh::request::ScheduleControl{request}, root);
    };
    using enum payloads::ScheduleAction;
    EXPECT_EQ(control(Enable, "cron:none"), R"({"result":"failure","code":"not_found"})");
    // A crontab too large to read holds no entry an id could name.
    root.write("/etc/cron.d/big", "0 3 * * * root big\n" + std::string(kMaxCrontabBytes, '#'));
    // The one valid line plus kMaxCrontabBytes of filler puts the file over the limit, yet the
    // answer stays not_found instead of turning into a read failure.
    EXPECT_EQ(control(Enable, "cron:none"), R"({"result":"failure","code":"not_found"})");
    // This id lacks the form of the agent's own timers, and only those may be deleted; Disable on
    // the same timer succeeds further down.
    EXPECT_EQ(control(Delete, "apt-daily.timer"), R"({"result":"failure","code":"forbidden"})");
    EXPECT_EQ(control(Create, "x"), R"({"result":"failure","code":"invalid"})");
    // Running a timer now starts the service it triggers, so the failure has to name
    // apt-daily.service and not the timer. It matches only this exact call, so the Disable after
    // it is unaffected.
    root.runner->fail({"start", "--", "apt-daily.service"},
                      command::CommandError{command::CommandErrorKind::Failed, Cause::text("x")});
    EXPECT_EQ(control(RunNow, "apt-daily.timer"), R"({"result":"failure","code":"failed"})");
    // A successful control answers with a listing, so this call also needs the listing answers
    // registered at the start of the test.
    const auto done = control(Disable, "apt-daily.timer");
    EXPECT_TRUE(done.starts_with(
        R"({"result":"schedule_controlled","payload":{"action":"disable","listing":{"tasks":[)"));
}

TEST(ScheduleRows, ListingOverTheFrameIsTrimmedToFit) {
    ScheduleRoot root;
    // No timers are installed here, so every task in the answer comes from the crontabs below.
    root.runner->systemctl.on(command::Tool::Systemctl,
                              {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"},
                              std::string{});
    // 600 entries of 7,000-byte commands: about 8 MB of answer, in three crontabs under 2 MiB.
    for (int file = 0; file < 3; ++file) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            // The number in front makes each command different: file 0 gives 0 to 199, file 1
            // gives 1000 to 1199 and file 2 gives 2000 to 2199.
            text += "0 1 * * * root " + std::to_string(file * 1000 + i) + std::string(7'000, 'x') +
                    "\n";
        }
        root.write("/etc/cron.d/big" + std::to_string(file), text);
    }
    const auto body = answer_of(rh::request::SchedulesList{}, root);
    // An assertion that stops the test, since the counts below mean nothing if the body does not
    // fit the frame.
    ASSERT_LE(body.size(), rh::kMaxFrameBody);
    const auto json = boost::json::parse(body);
    const auto& payload = json.at("payload");
    EXPECT_TRUE(payload.at("truncated").as_bool());
    const auto kept = payload.at("tasks").as_array().size();
    // The bounds check both sides of the trimming: fewer than 600 shows that tasks were dropped,
    // more than 400 that most of the 600 were still sent.
    EXPECT_GT(kept, 400U);
    EXPECT_LT(kept, 600U);
}

// Sends signed requests through the routes to a helper running in this process. Each test gets its
// own root, helper and router, so files written by one test are not seen by another.
class ScheduleRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper's thread is already running at this point, but no request reaches it before
        // the test body, so the answers are in place in time.
        root.runner->answer_listings();
        harness.state.tools.root_helper_socket_path = helper.socket_path();
        harness.router.emplace(harness.state, harness.pool, api::route_table());
    }
    // Wraps the payload in an envelope of the given kind and signs it as the given client, so a
    // test can vary path, kind and capabilities independently.
    api::Answer post(const test_support::RequestSigner& signer, std::string_view path,
                     std::string_view kind, std::string_view payload) {
        return harness.call_signed(signer, "POST", path, RouterHarness::envelope(kind, payload));
    }
    api::Answer control(std::string_view payload) {
        return post(all, "/v1/root-schedules/control", "schedules.control", payload);
    }

    ScheduleRoot root;
    // Declared after root because it takes the schedule system from it. It is also destroyed
    // first, so its threads have ended before the runner and the accounts go away.
    InProcessHelper helper{root};
    RouterHarness harness;
    // Must follow harness, whose add_client registers it. Holding all capabilities, it never fails
    // for a missing one, so tests using it see later checks.
    test_support::RequestSigner all = harness.add_client(api::all_capabilities());
};

TEST_F(ScheduleRoutes, ListAcceptsEmptyPayloadFormsOnly) {
    // An object passes whatever it contains, an array only when it is empty; null and a filled
    // array are refused.
    const struct {
        const char* payload;
        int status;
    } cases[] = {
        {"{}", 200}, {R"({"any":[1,{"x":null}]})", 200}, {"[]", 200}, {"null", 400}, {"[1]", 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto answer = post(all, "/v1/schedules/list", "schedules.list", c.payload);
        ASSERT_EQ(answer.status(), c.status) << answer.response.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.kind(), "schedules.listing");
            // The fixture's nine timers; this root has no crontabs that could add to them.
            EXPECT_EQ(answer.payload().at("tasks").as_array().size(), 9U);
        } else {
            EXPECT_EQ(answer.code(), "invalid_request");
            EXPECT_NE(answer.message().find("request.body"), std::string::npos) << answer.message();
        }
    }
}

TEST_F(ScheduleRoutes, ControlNeedsBothCapabilitiesBeforeTheBodyIsRead) {
    const auto manage_only = harness.add_client({"schedules.manage"});
    const auto read_only = harness.add_client({"schedules.read"});
    for (const auto* signer : {&manage_only, &read_only}) {
        // The body is not even JSON, so a 403 instead of a 400 shows that the capabilities are
        // checked before anything is parsed. Each client holds one of the two, which shows that
        // neither is enough alone.
        auto answer =
            harness.call_signed(*signer, "POST", "/v1/root-schedules/control", "not json");
        EXPECT_EQ(answer.status(), 403);
        EXPECT_EQ(answer.code(), "capability_not_granted");
    }
    // Managing does not include reading: this client may not list either.
    auto listing = post(manage_only, "/v1/schedules/list", "schedules.list", "{}");
    EXPECT_EQ(listing.status(), 403);
}

TEST_F(ScheduleRoutes, ControlAnswersByTheHelpersCode) {
    // The invalid_request cases break the rule for requests, such as minute 61 when 59 is the
    // highest. The others are well formed and get their status from the helper's failure code. In
    // the last one the schedule is valid and only the user is unknown to the root's accounts.
    const struct {
        const char* name;
        std::string payload;
        int status;
        const char* code;
    } cases[] = {
        {"missing enabled", R"({"action":"enable","id":"cron:x"})", 400, "invalid_request"},
        {"members of another action", R"({"action":"create","id":"x","enabled":true})", 400,
         "invalid_request"},
        {"no such entry", R"({"action":"enable","id":"cron:none","enabled":true})", 404,
         "root_terminal_not_found"},
        {"foreign timer deleted", R"({"action":"delete","id":"apt-daily.timer","enabled":true})",
         403, "root_terminal_forbidden"},
        {"cron schedule refused by the request rule",
         R"({"action":"create","kind":"cron","name":"n","schedule":"61 * * * *","command":"c",)"
         R"("user":"root","enabled":true})",
         400, "invalid_request"},
        {"cron user naming no account",
         R"({"action":"create","kind":"cron","name":"n","schedule":"1 2 3 4 5","command":"c",)"
         R"("user":"qsched-nobody-here","enabled":true})",
         400, "invalid_file_operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = control(c.payload);
        EXPECT_EQ(answer.status(), c.status) << answer.response.body;
        EXPECT_EQ(answer.code(), c.code);
    }
    // Neither of the refused cron creations may leave a managed file behind, not even an empty
    // one.
    EXPECT_FALSE(root.exists(kManagedCronFile));
}

TEST_F(ScheduleRoutes, ControlOfTheWrongKindIsRefused) {
    // The payload is a valid control request, so the kind is the only thing wrong; the message
    // must name the kind that was expected.
    auto answer = post(all, "/v1/root-schedules/control", "schedules.list",
                       R"({"action":"enable","id":"cron:x","enabled":true})");
    EXPECT_EQ(answer.status(), 400);
    EXPECT_NE(answer.message().find("schedules.control"), std::string::npos) << answer.message();
}

TEST_F(ScheduleRoutes, CreateAnswersTheNewListing) {
    // The null id is accepted here, though create takes no id: a null member counts as absent.
    auto answer =
        control(R"({"action":"create","kind":"cron","name":"Nightly","schedule":"@daily",)"
                R"("command":"/usr/bin/true","user":"root","enabled":true,"id":null})");
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "schedules.controlled");
    EXPECT_EQ(answer.payload().at("action"), "create");
    const auto& tasks = answer.payload().at("listing").at("tasks").as_array();
    // Nine timers from the fixture plus the new entry. Cron tasks come after timers, so the new
    // one is the last.
    ASSERT_EQ(tasks.size(), 10U);
    EXPECT_EQ(tasks.back().at("name"), "Nightly");
    EXPECT_EQ(tasks.back().at("managed"), true);
    // The schedule is stored as given, with @daily not expanded into five fields, followed by user
    // and command on one line ending in a newline.
    EXPECT_TRUE(root.read(kManagedCronFile).ends_with("\n@daily root /usr/bin/true\n"));
}

// A link in /etc/cron.d, to a crontab or in the place of the managed file, is left out of the
// listing and never followed, read or replaced: the other files' tasks are listed and the listing
// says it lacks some. A control naming the link's entry finds nothing.
TEST_F(ScheduleRoutes, ALinkInCronDIsLeftOutAndNeverWritten) {
    // An ordinary crontab beside the two links, to show that a link costs only its own entries and
    // not the rest of the listing.
    root.write("/etc/cron.d/jobs", "0 1 * * * root job\n");
    const std::string linked = "0 2 * * * root linked\n";
    const std::string managed = "# QUORVANE-NAME k Kept\n0 3 * * * root kept\n";
    root.write("/etc/elsewhere", linked);
    root.write("/etc/managed-elsewhere", managed);
    std::filesystem::create_symlink(root.at("/etc/elsewhere"), root.at("/etc/cron.d/linked"));
    std::filesystem::create_symlink(root.at("/etc/managed-elsewhere"), root.at(kManagedCronFile));

    const auto listing = post(all, "/v1/schedules/list", "schedules.list", "{}");
    ASSERT_EQ(listing.status(), 200) << listing.response.body;
    EXPECT_EQ(listing.payload().at("truncated"), true);
    std::vector<std::string> cron;
    for (const auto& task : listing.payload().at("tasks").as_array()) {
        if (task.at("kind") == "cron") cron.emplace_back(task.at("command").as_string());
    }
    // Comparing the commands, not just their number, shows that neither "linked" nor "kept" was
    // read through its link.
    EXPECT_EQ(cron, std::vector<std::string>{"job"});
    // Nine timers and the single cron task.
    EXPECT_EQ(listing.payload().at("tasks").as_array().size(), 10U);

    // The id the link's entry would have, were the link read as a crontab.
    std::vector<CronEntry> entries;
    // The id comes from the parser itself, under the link's fixed path. With an invented id the
    // 404 below would prove nothing, as such an entry would be missing anyway.
    ASSERT_FALSE(parse_crontab(
        {.path = "/etc/cron.d/linked", .user_column = true, .file_user = std::nullopt}, linked,
        entries));
    ASSERT_EQ(entries.size(), 1U);
    const std::string id = entries[0].task.id;
    const struct {
        const char* name;
        std::string payload;
        int status;
        const char* code;
    } cases[] = {
        {"disable the link's entry", R"({"action":"disable","id":")" + id + R"(","enabled":false})",
         404, "root_terminal_not_found"},
        {"delete the link's entry", R"({"action":"delete","id":")" + id + R"(","enabled":true})",
         404, "root_terminal_not_found"},
        {"delete the entry behind the managed link",
         R"({"action":"delete","id":"cron:k","enabled":true})", 404, "root_terminal_not_found"},
        {"create into the managed file, which is a link",
         R"({"action":"create","kind":"cron","name":"n","schedule":"@daily","command":"c",)"
         R"("user":"root","enabled":true})",
         400, "invalid_file_operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = control(c.payload);
        EXPECT_EQ(answer.status(), c.status) << answer.response.body;
        EXPECT_EQ(answer.code(), c.code);
    }
    using Link = std::tuple<std::string_view, std::string_view, std::string>;
    // Checks both ways of writing to a link: replacing it would leave a regular file or another
    // target, and writing through it would change the text. The text is read at the target's own
    // path.
    for (const auto& [link, target, text] :
         {Link{"/etc/cron.d/linked", "/etc/elsewhere", linked},
          Link{kManagedCronFile, "/etc/managed-elsewhere", managed}}) {
        SCOPED_TRACE(std::string(link));
        EXPECT_TRUE(std::filesystem::is_symlink(root.at(link)));
        EXPECT_EQ(std::filesystem::read_symlink(root.at(link)), root.at(target));
        EXPECT_EQ(root.read(target), text);
    }
}

TEST(ScheduleRoutesWithoutHelper, AreUnavailable) {
    RouterHarness harness;
    harness.state.tools.root_helper_socket_path = harness.dir / "absent.sock";
    harness.router.emplace(harness.state, harness.pool, api::route_table());
    // With all capabilities granted, the missing socket is what decides the answer: 503, not 403.
    const auto signer = harness.add_client(api::all_capabilities());
    auto answer = harness.call_signed(signer, "POST", "/v1/schedules/list",
                                      RouterHarness::envelope("schedules.list", "{}"));
    EXPECT_EQ(answer.status(), 503);
    EXPECT_EQ(answer.code(), "root_helper_unavailable");
}

}  // namespace
}  // namespace quorvane::schedules
