/*
 * Sends signed requests through the router for identity, heartbeat, inventory, system health and
 * telemetry queries, and checks the status, kind, message and payload that come back. The fixtures
 * lay out a small system root below the harness directory, so host facts come from files a test
 * can rewrite. The router works on its own copy of the harness state: a changed fact needs a
 * rebuild before the next request. Files below the root, the clock and the telemetry database are
 * looked at again on later requests, so tests change those without a rebuild.
 */
#include "core/base/json/writer.hpp"
#include "core/health/collect_sample.hpp"
#include "core/system_facts/payload_json.hpp"
#include "core/telemetry_store/store.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/router_harness.hpp"
#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using test_support::RequestSigner;

// GoogleTest makes a new fixture object for each test, so the clock, the heartbeat count and the
// files below harness.dir start afresh and no test depends on another.
class SystemRoutes : public ::testing::Test {
protected:
    // The order matters: the directory has to exist before meminfo is written into it, and
    // system_root has to be set before rebuild() copies the state into the router.
    SystemRoutes() {
        std::filesystem::create_directories(harness.dir / "root/proc");
        set_meminfo("MemTotal:       16318844 kB\nMemFree:         1000 kB\n");
        harness.state.tools.system_root = system_facts::SystemRoot(harness.dir / "root");
        rebuild();
    }

    // Replaces the whole file. The next inventory request sees the new text without a rebuild,
    // because the router's copy holds the root's path and not the file's contents.
    void set_meminfo(const std::string& text) {
        test_support::write_file(harness.dir / "root/proc/meminfo", text);
    }
    // The router holds its own copy of the state; changes to plain values need a new one.
    void rebuild() { harness.router.emplace(harness.state, harness.pool); }
    // Signs afresh on each call, at the harness clock's current time, so repeated calls are
    // separate requests and not replays.
    Answer get(std::string_view path) { return harness.call_signed(client, "GET", path); }

    RouterHarness harness;
    // Must stay declared below harness: members are initialised in order of declaration, and this
    // initialiser already calls into harness.
    RequestSigner client = harness.add_client(all_capabilities());
};

TEST_F(SystemRoutes, IdentitySendsTheFactsAsTheyStandToAnyCredential) {
    // This credential holds no capability at all, yet the route has to answer it with 200.
    const auto bare = harness.add_client({});
    // The space and the exclamation mark make this a name the inventory rule refuses, so a 200
    // shows that identity sends the facts unchecked.
    harness.state.facts.hostname = "bad host!";
    rebuild();
    const auto answer = harness.call_signed(bare, "GET", "/v1/identity");
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "identity");
    // The expected payload is written by the same serializer from the same facts and compared as
    // text, so the order of the members counts as well as their values.
    std::string want;
    json::Writer out(want);
    system_facts::write_json(out, harness.state.facts);
    EXPECT_EQ(boost::json::serialize(answer.payload()), want);
    // The inventory checks the same host name and refuses it.
    EXPECT_EQ(get("/v1/inventory").message(), "contract validation failed: invalid field hostname");
}

TEST_F(SystemRoutes, HeartbeatCountsFromOneAndDigestsTheCapabilities) {
    const auto first = get("/v1/heartbeat");
    ASSERT_EQ(first.status(), 200);
    const auto& p = first.payload().as_object();
    // Walks the members in the order they were sent, which a lookup by key could not show. The
    // assertion before the dereference stops the test if the payload ends early.
    auto member = p.begin();
    for (const char* name : {"device_id", "boot_id", "sequence", "uptime_seconds", "state",
                             "agent_version", "capabilities_digest"}) {
        ASSERT_NE(member, p.end());
        EXPECT_EQ(member->key(), name);
        ++member;
    }
    EXPECT_EQ(p.at("device_id").as_string(), harness.state.facts.device_id.to_string());
    EXPECT_EQ(p.at("boot_id").as_string(), harness.state.facts.boot_id.to_string());
    EXPECT_EQ(p.at("sequence").as_int64(), 1);
    // The harness clock has not moved since the agent's start, so the uptime is exactly zero.
    EXPECT_EQ(p.at("uptime_seconds").as_int64(), 0);
    EXPECT_EQ(p.at("state").as_string(), "ready");
    EXPECT_EQ(p.at("agent_version").as_string(), "1.0.0");
    // SHA-256 of the 21 ids sorted by bytes and joined by line feeds:
    //   printf '%s' "$(sort ids)" | openssl dgst -sha256 -binary | base64
    EXPECT_EQ(p.at("capabilities_digest").as_string(),
              "Wk7NIwJmf3OFgoweF19+xE1O0pQWabRv4KVW/jQhm8M=");

    // Same router, seven seconds later: the sequence goes from 1 to 2 and the uptime from 0 to 7,
    // while the digest stays, since the capabilities are the same.
    harness.clock->advance(std::chrono::seconds(7));
    const auto second = get("/v1/heartbeat");
    EXPECT_EQ(second.payload().at("sequence").as_int64(), 2);
    EXPECT_EQ(second.payload().at("uptime_seconds").as_int64(), 7);
    EXPECT_EQ(second.payload().at("capabilities_digest"), p.at("capabilities_digest"));
}

// Sequence numbers are handed out after authentication but before the payload is checked. The
// counter also has to outlive the router, because this test rebuilds it twice between the first
// number and the last.
TEST_F(SystemRoutes, OnlyAuthenticatedHeartbeatsDrawANumberAndFailedChecksKeepTheirs) {
    EXPECT_EQ(get("/v1/heartbeat").payload().at("sequence").as_int64(), 1);
    auto unsigned_request = harness.signed_request(client, "GET", "/v1/heartbeat");
    // Dropping one header is enough to fail authentication, so this request gets 401 and draws no
    // number.
    unsigned_request.headers.pop_back();
    EXPECT_EQ(harness.call(std::move(unsigned_request)).status(), 401);

    // A version of 41 characters breaks the payload's rule. The request itself is authentic, so it
    // uses up number 2 although the reply is an error.
    harness.state.facts.agent_version = std::string(41, '1');
    rebuild();
    EXPECT_EQ(get("/v1/heartbeat").message(),
              "contract validation failed: invalid field agent_version");
    harness.state.facts.agent_version = "1.0.0";
    rebuild();
    // 1 went to the first heartbeat, none to the 401 and 2 to the refused payload, which leaves 3.
    EXPECT_EQ(get("/v1/heartbeat").payload().at("sequence").as_int64(), 3);
}

TEST_F(SystemRoutes, HeartbeatNeedsItsCapability) {
    // A valid credential with some other capability: authentication passes, so the answer is 403
    // and not 401.
    const auto viewer = harness.add_client({"system.inventory"});
    EXPECT_EQ(harness.call_signed(viewer, "GET", "/v1/heartbeat").status(), 403);
}

TEST_F(SystemRoutes, InventoryDescribesTheHostAndTheAgentsStart) {
    const auto answer = get("/v1/inventory");
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "inventory");
    const auto& p = answer.payload().as_object();
    // The two times have different sources: the observation follows the harness clock, while
    // booted_at is the agent's start time from the state.
    EXPECT_EQ(p.at("observed_at").as_string(), base::format_rfc3339(harness.clock->utc));
    EXPECT_EQ(p.at("booted_at").as_string(), base::format_rfc3339(harness.state.start_time));
    EXPECT_EQ(p.at("hostname").as_string(), "build-host");
    // The kB of meminfo are units of 1024 bytes, so 16318844 kB become 16710496256 bytes. The LL
    // suffix keeps the product in 64 bits.
    EXPECT_EQ(p.at("total_memory_bytes").as_int64(), 16318844LL * 1024);
    // The fixture sets no processor count, so the test asks for at least one and pins no number.
    EXPECT_GE(p.at("logical_processor_count").as_int64(), 1);
    EXPECT_TRUE(p.at("filesystems").as_array().empty());
    EXPECT_EQ(p.at("operating_system").at("id").as_string(), "fedora");
}

// A total that is missing or cannot be read falls back to 1 byte and the inventory is still
// answered. A total that reads as zero is not replaced, and the inventory rule then refuses it.
TEST_F(SystemRoutes, InventoryMemoryRule) {
    const struct {
        const char* name;
        std::string meminfo;
        std::uint16_t status;
        std::int64_t memory;  // when the status is 200
    } cases[] = {
        {"no MemTotal line", "MemFree: 1 kB\n", 200, 1},
        {"MemTotal without a number", "MemTotal:\n", 200, 1},
        {"MemTotal not a number", "MemTotal: lots kB\n", 200, 1},
        {"carriage returns", "MemTotal: 2 kB\r\n", 200, 2048},
        {"MemTotal zero", "MemTotal: 0 kB\n", 400, 0},
    };
    // No rebuild is needed between cases, since each request reads meminfo again. With carriage
    // returns, 2 kB still gives 2 * 1024 = 2048.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_meminfo(c.meminfo);
        const auto answer = get("/v1/inventory");
        ASSERT_EQ(answer.status(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.payload().at("total_memory_bytes").as_int64(), c.memory);
        } else {
            EXPECT_EQ(answer.message(),
                      "contract validation failed: invalid field inventory.time_or_memory");
        }
    }
    // A missing file counts like a missing line: the total is 1 byte and the request does not
    // fail.
    std::filesystem::remove(harness.dir / "root/proc/meminfo");
    EXPECT_EQ(get("/v1/inventory").payload().at("total_memory_bytes").as_int64(), 1);
}

TEST_F(SystemRoutes, InventoryRefusesAStartAfterTheObservation) {
    // The wall clock set back before the daemon's start.
    harness.clock->utc = base::DateTime::from_unix(harness.state.start_time.unix_seconds(), 0);
    // An observation in the same second as the start is still accepted.
    EXPECT_EQ(get("/v1/inventory").status(), 200);
    // One nanosecond before the start's second is refused. The field name is the one a zero memory
    // total gives, because a single rule covers both.
    harness.clock->utc =
        base::DateTime::from_unix(harness.state.start_time.unix_seconds() - 1, 999'999'999);
    // Signed at the earlier time too, so only the inventory rule fails.
    EXPECT_EQ(get("/v1/inventory").message(),
              "contract validation failed: invalid field inventory.time_or_memory");
}

TEST_F(SystemRoutes, InventoryRulesOnTheFacts) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(system_facts::SystemFacts&);
        const char* field;
    } cases[] = {
        {"host name too long", [](auto& f) { f.hostname = std::string(254, 'a'); }, "hostname"},
        {"architecture upper case", [](auto& f) { f.architecture = "X86_64"; }, "architecture"},
        {"os id upper case", [](auto& f) { f.operating_system.id = "Fedora"; },
         "operating_system.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the good facts so that they can be put back after the case. Otherwise the next
        // case would start with two broken fields and could report the wrong one.
        auto facts = harness.state.facts;
        c.change(harness.state.facts);
        // Has to follow the change, or the router would still answer from its earlier copy of the
        // facts.
        rebuild();
        EXPECT_EQ(get("/v1/inventory").message(),
                  std::string("contract validation failed: invalid field ") + c.field);
        harness.state.facts = facts;
    }
}

// A sample that passes the sample rule, for tests to alter one field at a time. Available memory
// stays below the total (400 of 1000) and free swap equals its total (10 of 10). The time is
// 2026-05-28T20:26:40Z, the start of most ranges queried below.
payloads::HealthSamplePayload good_sample(const base::Uuid& device) {
    payloads::HealthSamplePayload s;
    s.device_id = device;
    s.observed_at = base::DateTime::from_unix(1'780'000'000, 0);
    s.uptime_seconds = 100;
    s.cpu_usage_percent = 12.5;
    s.load_average_1 = 0.5;
    s.memory_total_bytes = 1000;
    s.memory_available_bytes = 400;
    s.swap_total_bytes = 10;
    s.swap_free_bytes = 10;
    s.mandatory_access_control = "selinux";
    return s;
}

// A router whose health sample reads a copy of the captured /proc below the context's system
// root; its systemctl run answers from the context's runner, as each test scripts it.
struct HealthSampling {
    // Works on a copy so that put() can overwrite files without changing the shared fixtures.
    HealthSampling() {
        std::filesystem::copy(std::filesystem::path(QUORVANE_FIXTURES_DIR) / "health/captured-root",
                              harness.dir / "root", std::filesystem::copy_options::recursive);
        harness.state.tools.system_root = system_facts::SystemRoot(harness.dir / "root");
    }
    // The leading slash has to go before joining: appending an absolute path with operator/ drops
    // the left side, so "/proc/uptime" would name the real file of the machine running the test.
    void put(const std::string& absolute, const std::string& text) {
        const auto path = harness.dir / "root" / std::filesystem::path(absolute).relative_path();
        std::filesystem::create_directories(path.parent_path());
        test_support::write_file(path, text);
    }
    // The answer is tied to this tool and these arguments, so the sampler has to call systemctl in
    // just this form to get the listing.
    void systemctl_prints_the_captured_failures() {
        harness.runner.on(command::Tool::Systemctl, health::kFailedUnitsArgs,
                          test_support::read_fixture("health/systemctl-failed.txt"));
    }
    Answer get() { return harness.call_signed(client, "GET", "/v1/system/health"); }

    RouterHarness harness;
    RequestSigner client = harness.add_client(all_capabilities());
};

TEST(SystemHealth, AnswersOneSampleTakenWithTheDeviceId) {
    HealthSampling sampling;
    sampling.systemctl_prints_the_captured_failures();
    // The "1" in this file is what becomes "SELinux enforcing" in the payload.
    sampling.put("/sys/fs/selinux/enforce", "1\n");
    const auto answer = sampling.get();
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "system.health");
    EXPECT_EQ(answer.payload().at("device_id").as_string(),
              sampling.harness.state.facts.device_id.to_string());
    // The context's runner runs systemctl: the captured listing's two failed units.
    const auto calls = sampling.harness.runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, health::kFailedUnitsArgs);
    EXPECT_EQ(answer.payload().at("failed_service_count").as_int64(), 2);
    // The rest comes from the captured /proc below the system root.
    EXPECT_EQ(answer.payload().at("uptime_seconds").as_int64(), 591);
    EXPECT_EQ(answer.payload().as_object().begin()->key(), "device_id");
    EXPECT_EQ(answer.payload().at("mandatory_access_control").as_string(), "SELinux enforcing");
}

TEST(SystemHealth, Failures) {
    // The cases fail at different stages: a sample that parses but breaks the rule gives 400, a
    // file that does not parse gives 500 with the health message, and an exception gives the
    // general 500, without its text "boom".
    const struct {
        const char* name;
        const char* file;  // a file of the captured system, written anew
        const char* text;
        std::exception_ptr thrown;  // by the systemctl run, instead of its listing
        std::uint16_t status;
        const char* message;
    } cases[] = {
        // Samples the parsers take but the sample rule refuses.
        {"no memory", "/proc/meminfo", "MemTotal: 0 kB\nMemFree: 0 kB\n", nullptr, 400,
         "contract validation failed: invalid field system.health"},
        {"more swap free than swap", "/proc/meminfo",
         "MemTotal: 1000 kB\nMemAvailable: 400 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n", nullptr,
         400, "contract validation failed: invalid field system.health"},
        {"sampling failed", "/proc/uptime", "not a number\n", nullptr, 500,
         "health inspection failed: health data is invalid"},
        {"the job died", nullptr, nullptr, std::make_exception_ptr(std::runtime_error("boom")), 500,
         "internal state error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so neither a rewritten file nor a scripted failure carries
        // over.
        HealthSampling sampling;
        // The last case changes no file and has null here, so only its systemctl run fails.
        if (c.file) sampling.put(c.file, c.text);
        if (c.thrown) {
            sampling.harness.runner.on(command::Tool::Systemctl, health::kFailedUnitsArgs,
                                       c.thrown);
        } else {
            sampling.systemctl_prints_the_captured_failures();
        }
        const auto answer = sampling.get();
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.message(), c.message);
    }
}

// Adds the telemetry database to the fixture. Tests store samples directly and read them back
// through the route.
class TelemetryQuery : public SystemRoutes {
protected:
    // Samples one second apart from `first` on.
    void store_samples(int count, std::int64_t first = 1'780'000'000) {
        for (int i = 0; i < count; ++i) {
            auto s = good_sample(harness.state.facts.device_id);
            s.observed_at = base::DateTime::from_unix(first + i, 0);
            // The uptime doubles as a label: sample i carries 100 + i, so uptimes() shows which
            // samples came back and in what order.
            s.uptime_seconds = static_cast<std::uint64_t>(100 + i);
            auto stored =
                telemetry_store::insert_sample(harness.state.stores.telemetry_database_path, s);
            // A fatal assertion needs a function returning void, and on failure it leaves this
            // helper, not the calling test.
            ASSERT_TRUE(stored) << stored.error().message();
        }
    }
    Answer query(std::string_view payload) {
        return harness.call_signed(client, "POST", "/v1/telemetry/query",
                                   RouterHarness::envelope("telemetry.query", payload));
    }
    static std::vector<std::int64_t> uptimes(const Answer& answer) {
        std::vector<std::int64_t> out;
        for (const auto& s : answer.payload().at("samples").as_array()) {
            out.push_back(s.at("uptime_seconds").as_int64());
        }
        return out;
    }
};

// The ten samples carry 100 to 109. With a limit of 3 the reply keeps 104, 108 and the newest,
// 109, oldest first, and says that it left some out.
TEST_F(TelemetryQuery, ThinsToTheLimitKeepingTheNewest) {
    store_samples(10);
    const auto answer =
        query(R"({"from":"2026-05-28T20:26:40Z","to":"2026-05-28T20:26:49Z","limit":3})");
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "telemetry.listing");
    EXPECT_EQ(uptimes(answer), (std::vector<std::int64_t>{104, 108, 109}));
    EXPECT_TRUE(answer.payload().at("truncated").as_bool());
}

TEST_F(TelemetryQuery, BothEndsAreInclusiveAndAnEmptyRangeIsEmpty) {
    store_samples(3);
    // The range holds exactly as many samples as the limit, so nothing is cut and truncated stays
    // false. The unknown member "extra" is ignored.
    const auto all =
        query(R"({"from":"2026-05-28T20:26:40Z","to":"2026-05-28T20:26:42Z","limit":3,"extra":1})");
    EXPECT_EQ(uptimes(all), (std::vector<std::int64_t>{100, 101, 102}));
    EXPECT_FALSE(all.payload().at("truncated").as_bool());
    // 5000 is the largest limit accepted, as 5001 is refused in the next test. A range without
    // samples is a normal 200.
    const auto none =
        query(R"({"from":"2020-01-01T00:00:00Z","to":"2020-01-02T00:00:00Z","limit":5000})");
    ASSERT_EQ(none.status(), 200);
    EXPECT_TRUE(none.payload().at("samples").as_array().empty());
    EXPECT_FALSE(none.payload().at("truncated").as_bool());
}

TEST_F(TelemetryQuery, RefusesBadQueries) {
    const struct {
        const char* name;
        const char* payload;
        // Values that parse but break a range rule are reported as "telemetry.query". Values that
        // do not fit the member's type, such as -1 or text for the limit, are reported as
        // "request.body".
        const char* field;
    } cases[] = {
        {"limit 5001",
         R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z","limit":5001})",
         "telemetry.query"},
        {"limit 0", R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z","limit":0})",
         "telemetry.query"},
        {"from equals to",
         R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-01T00:00:00Z","limit":1})",
         "telemetry.query"},
        {"negative limit",
         R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z","limit":-1})",
         "request.body"},
        {"limit as text",
         R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z","limit":"3"})",
         "request.body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(query(c.payload).message(),
                  std::string("contract validation failed: invalid field ") + c.field);
    }
}

// The sample rule is applied when the reply is built, not on insertion: the store takes the bad
// sample, and the query that reads it fails as a whole instead of skipping it.
TEST_F(TelemetryQuery, AStoredSampleThatBreaksTheRuleFailsTheWholeReply) {
    store_samples(2);
    auto bad = good_sample(harness.state.facts.device_id);
    // One second after the two good samples, so a range ending at 20:26:41 leaves it out. Its
    // available memory is 1001 of 1000 bytes.
    bad.observed_at = base::DateTime::from_unix(1'780'000'002, 0);
    bad.memory_available_bytes = bad.memory_total_bytes + 1;
    ASSERT_TRUE(telemetry_store::insert_sample(harness.state.stores.telemetry_database_path, bad));
    EXPECT_EQ(query(R"({"from":"2026-05-28T20:26:40Z","to":"2026-05-28T20:26:42Z","limit":10})")
                  .message(),
              "contract validation failed: invalid field system.health");
    // A range that leaves it out is answered.
    EXPECT_EQ(
        query(R"({"from":"2026-05-28T20:26:40Z","to":"2026-05-28T20:26:41Z","limit":10})").status(),
        200);
}

TEST_F(TelemetryQuery, AStoreThatCannotBeOpenedIsATelemetryFailure) {
    // A directory now stands where the database file belongs, so opening it fails.
    std::filesystem::create_directories(harness.state.stores.telemetry_database_path);
    const auto answer =
        query(R"({"from":"2026-05-28T20:26:40Z","to":"2026-05-28T20:26:42Z","limit":10})");
    EXPECT_EQ(answer.status(), 500);
    // Only the prefix is pinned, as the rest is the cause's own wording.
    EXPECT_TRUE(answer.message().starts_with("telemetry failed: ")) << answer.message();
    EXPECT_TRUE(answer.payload().at("retryable").as_bool());
}

}  // namespace
}  // namespace quorvane::api
