#include "core/root_helper/response.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "answer_tags.hpp"

namespace quorvane::root_helper {
namespace {

using base::Uuid;

const Uuid kId = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const std::string kIdText = "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"";

const std::string kAllCodes =
    "`not_found`, `forbidden`, `capacity`, `already_exists`, `invalid`, `failed`";

// A body that holds `payload` as the one field of the variant `tag`.
template <class P>
std::string with_payload(std::string_view tag, std::string_view key, const P& payload) {
    return std::string(R"({"result":")") + std::string(tag) + R"(",")" + std::string(key) +
           "\":" + json::write(payload) + "}";
}

struct EncodeCase {
    RootHelperResponse response;
    std::string body;
};

std::vector<EncodeCase> encode_cases() {
    using namespace response;
    payloads::UserResolvedPayload user{"alice", 1000, 1000, "/home/alice", "/bin/bash"};
    payloads::TerminalOutputPayload output{kId, 10, 20, "aGk=", false};
    payloads::FilesListingPayload listing{"/", std::nullopt, {}, false};
    listing.entries.push_back({"etc", "/etc", payloads::FileEntryKind::Directory, 4096, {}});
    payloads::FilesChunkPayload chunk{"/a", 0, 2, 2, "aGk=", true, std::nullopt};
    payloads::ServiceControlledPayload service{};
    service.service.name = "sshd.service";
    service.action = payloads::ServiceAction::Restart;
    payloads::LogsListingPayload logs{};
    logs.entries.push_back({1, 6, "started", std::nullopt, std::nullopt, 1, std::nullopt});
    payloads::PackagesListingPayload packages{
        "dnf", payloads::PackagesQueryKind::Updates, {}, true};
    payloads::PackageExecutionPayload execution{true, "Complete!\n"};
    payloads::ProcessesListingPayload processes{};
    processes.processes.push_back({1, std::nullopt, 7, "root", "S", 0, 0, 0, 1, "systemd", {}});
    payloads::StorageListingPayload storage{};
    payloads::NetworkListingPayload network{};
    payloads::NetworkControlledPayload network_controlled{};
    payloads::AccountsListingPayload accounts{};
    payloads::AuthorizedKeysPayload keys{"alice", {"ssh-ed25519 AAAA"}};
    payloads::AccountControlledPayload account_controlled{};
    payloads::SchedulesListingPayload schedules{};
    payloads::ScheduleControlledPayload schedule_controlled{};
    payloads::ContainersListingPayload containers{};
    payloads::ProcessControlledPayload process_controlled{42, 99, payloads::ProcessAction::Kill};
    payloads::DesktopStartedPayload started{kId, "v=0", payloads::DesktopBackend::X11, "h264"};
    payloads::DesktopStatusPayload status{};
    status.execution_user = "alice";
    payloads::DesktopStoppedPayload stopped{kId};

    return {
        {UserResolved{user}, with_payload("user_resolved", "user", user)},
        {Opened{kId}, R"({"result":"opened","session_id":)" + kIdText + "}"},
        {Accepted{}, R"({"result":"accepted"})"},
        {Output{output}, with_payload("output", "output", output)},
        {Resized{}, R"({"result":"resized"})"},
        {Closed{}, R"({"result":"closed"})"},
        {FileListing{listing}, with_payload("file_listing", "listing", listing)},
        {FileChunk{chunk}, with_payload("file_chunk", "chunk", chunk)},
        {FileWriteStarted{kId}, R"({"result":"file_write_started","upload_id":)" + kIdText + "}"},
        {FileWriteAccepted{18446744073709551615ULL},
         R"({"result":"file_write_accepted","next_offset":18446744073709551615})"},
        {FileWriteFinished{{"/tmp/a", 3}},
         R"({"result":"file_write_finished","file":{"path":"/tmp/a","size":3}})"},
        {FilePath{"/srv/a \"b\""}, R"({"result":"file_path","path":"/srv/a \"b\""})"},
        {ServiceControlled{service}, with_payload("service_controlled", "payload", service)},
        {LogsListing{logs}, with_payload("logs_listing", "payload", logs)},
        {PackagesListing{packages}, with_payload("packages_listing", "payload", packages)},
        {PackageExecution{execution},
         R"({"result":"package_execution","payload":{"succeeded":true,"output":"Complete!\n"}})"},
        {ProcessesListing{processes}, with_payload("processes_listing", "payload", processes)},
        {StorageListing{storage}, with_payload("storage_listing", "payload", storage)},
        {NetworkListing{network}, with_payload("network_listing", "payload", network)},
        {NetworkControlled{network_controlled},
         with_payload("network_controlled", "payload", network_controlled)},
        {AccountsListing{accounts}, with_payload("accounts_listing", "payload", accounts)},
        {AuthorizedKeys{keys},
         R"({"result":"authorized_keys","payload":{"username":"alice","keys":["ssh-ed25519 AAAA"]}})"},
        {AccountControlled{account_controlled},
         with_payload("account_controlled", "payload", account_controlled)},
        {SchedulesListing{schedules}, with_payload("schedules_listing", "payload", schedules)},
        {ScheduleControlled{schedule_controlled},
         with_payload("schedule_controlled", "payload", schedule_controlled)},
        {ContainersListing{containers}, with_payload("containers_listing", "payload", containers)},
        {ProcessControlled{process_controlled},
         R"({"result":"process_controlled","payload":{"pid":42,"start_time_ticks":99,"action":"kill"}})"},
        {DesktopStarted{started}, with_payload("desktop_started", "payload", started)},
        {DesktopStatus{status}, with_payload("desktop_status", "payload", status)},
        {DesktopStopped{stopped},
         R"({"result":"desktop_stopped","payload":{"session_id":)" + kIdText + "}}"},
        {Failure{RootHelperFailureCode::Capacity}, R"({"result":"failure","code":"capacity"})"},
    };
}

TEST(ResponseCodec, EveryVariantIsWrittenByteForByte) {
    const auto cases = encode_cases();
    ASSERT_EQ(cases.size(), std::variant_size_v<RootHelperResponse>);
    std::set<std::size_t> variants;
    for (const auto& c : cases) {
        SCOPED_TRACE(result_tag(c.response));
        variants.insert(c.response.index());
        EXPECT_EQ(encode_response(c.response), c.body);
        auto back = decode_response(c.body);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->index(), c.response.index());
        EXPECT_EQ(encode_response(*back), c.body);
    }
    EXPECT_EQ(variants.size(), std::variant_size_v<RootHelperResponse>);
}

TEST(ResponseCodec, EveryFailureCodeRoundTrips) {
    using enum RootHelperFailureCode;
    for (auto code : {NotFound, Forbidden, Capacity, AlreadyExists, Invalid, Failed}) {
        SCOPED_TRACE(wire_name(code));
        const std::string body = encode_response(failure(code));
        EXPECT_EQ(body, std::string(R"({"result":"failure","code":")") +
                            std::string(wire_name(code)) + "\"}");
        auto back = decode_response(body);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::get<response::Failure>(*back).code, code);
    }
}

TEST(ResponseCodec, AcceptedForms) {
    const struct {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"tag after the field", R"({"code":"forbidden","result":"failure"})",
         R"({"result":"failure","code":"forbidden"})"},
        {"further entries beside no field",
         R"({"result":"accepted","session_id":)" + kIdText + R"(,"x":[{"a":1}]})",
         R"({"result":"accepted"})"},
        {"code as an object with null", R"({"result":"failure","code":{"capacity":null}})",
         R"({"result":"failure","code":"capacity"})"},
        {"code as an object with {}", R"({"result":"failure","code":{"capacity":{}}})",
         R"({"result":"failure","code":"capacity"})"},
        {"UUID as 32 digits",
         R"({"result":"opened","session_id":"6ba7b8109dad11d180b400c04fd430c8"})",
         R"({"result":"opened","session_id":)" + kIdText + "}"},
        {"UUID in braces",
         R"({"result":"opened","session_id":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"})",
         R"({"result":"opened","session_id":)" + kIdText + "}"},
        {"UUID behind urn:uuid:",
         R"({"result":"opened","session_id":"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"})",
         R"({"result":"opened","session_id":)" + kIdText + "}"},
        {"array of a variant without a field", R"(["closed"])", R"({"result":"closed"})"},
        {"array with the field", R"(["file_path","/a"])", R"({"result":"file_path","path":"/a"})"},
        {"white space after the value", "{\"result\":\"closed\"}  \r\n\t",
         R"({"result":"closed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = decode_response(c.body);
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(encode_response(*response), c.want);
    }
}

TEST(ResponseCodec, DecoderMessages) {
    const std::string opened = R"({"result":"opened","session_id":)";
    const std::string offset = R"({"result":"file_write_accepted","next_offset":)";
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"empty body", "", "EOF while parsing a value at line 1 column 0"},
        {"null", "null",
         "invalid type: unit value, expected internally tagged enum RootHelperResponse at line 1 "
         "column 4"},
        {"empty object", "{}", "missing field `result` at line 1 column 2"},
        {"empty array", "[]", "missing field `result` at line 1 column 2"},
        {"tag twice", R"({"result":"closed","result":"closed"})",
         "duplicate field `result` at line 1 column 27"},
        {"tag in other case", R"({"result":"Opened"})",
         "unknown variant `Opened`, expected one of " + answer_tags() + " at line 1 column 18"},
        {"tag as a number", R"({"result":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
        {"field missing", R"({"result":"opened"})", "missing field `session_id`"},
        {"field twice", opened + kIdText + R"(,"session_id":)" + kIdText + "}",
         "duplicate field `session_id`"},
        {"UUID null", opened + "null}",
         "invalid type: unit value, expected a formatted UUID string"},
        {"largest offset is fine, one past it is not", offset + "18446744073709551616}",
         "invalid value: integer `18446744073709551616`, expected u64"},
        {"offset -1", offset + "-1}", "invalid value: integer `-1`, expected u64"},
        {"offset 1.5", offset + "1.5}", "invalid type: floating point `1.5`, expected u64"},
        {"code 1 in object form", R"({"result":"failure","code":{"capacity":1}})",
         "invalid type: integer `1`, expected unit"},
        {"code in other case", R"({"result":"failure","code":"Failed"})",
         "unknown variant `Failed`, expected one of " + kAllCodes},
        {"code empty object", R"({"result":"failure","code":{}})",
         "invalid value: map, expected map with a single key"},
        {"code a number", R"({"result":"failure","code":1})",
         "invalid type: integer `1`, expected string or map"},
        {"array without the field", R"(["opened"])",
         "invalid length 0, expected struct variant RootHelperResponse::Opened with 1 element"},
        {"the containers listing's array without its payload", R"(["containers_listing"])",
         "invalid length 0, expected struct variant RootHelperResponse::ContainersListing with 1 "
         "element"},
        {"the containers listing's payload missing", R"({"result":"containers_listing"})",
         "missing field `payload`"},
        {"a containers listing of another engine",
         R"({"result":"containers_listing","payload":{"engine":"lxc","containers":[],)"
         R"("images":[],"networks":[],"volumes":[]}})",
         "unknown variant `lxc`, expected one of `docker`, `podman`"},
        {"array with two fields", R"(["opened",)" + kIdText + "," + kIdText + "]",
         "invalid length 2, expected 1 element in sequence"},
        {"array of a variant without field with elements", R"(["closed",1,2])",
         "invalid length 2, expected 0 elements in sequence"},
        {"trailing characters", R"({"result":"closed"}x)",
         "trailing characters at line 1 column 20"},
        {"recursion limit",
         R"({"result":"closed","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded at line 1 column 149"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = decode_response(c.body);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(), c.message);
    }
}

TEST(ResponseCodec, AnUnreadablePayloadMakesTheWholeResponseUndecodable) {
    auto response = decode_response(R"({"result":"authorized_keys","payload":{"username":"a"}})");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "missing field `keys`");
}

}  // namespace
}  // namespace quorvane::root_helper
