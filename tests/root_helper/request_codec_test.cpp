#include "core/root_helper/request.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane::root_helper {
namespace {

using base::Uuid;

const Uuid kOwner = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const Uuid kSession = *Uuid::parse("0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0");
const std::string kOwnerText = "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"";
const std::string kSessionText = "\"0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0\"";

payloads::NetworkControlPayload network_control() {
    payloads::NetworkControlPayload p;
    p.action = payloads::NetworkAction::FirewallPortOpen;
    p.firewall_zone = "public";
    p.port_spec = "8080";
    p.transport_protocol = "tcp";
    return p;
}

payloads::AccountControlPayload account_control() {
    payloads::AccountControlPayload p;
    p.action = payloads::AccountAction::UserCreate;
    p.username = "alice";
    p.supplementary_groups = {"wheel"};
    p.create_home = true;
    return p;
}

payloads::ScheduleControlPayload schedule_control() {
    payloads::ScheduleControlPayload p;
    p.action = payloads::ScheduleAction::Create;
    p.kind = payloads::ScheduleKind::Cron;
    p.name = "backup";
    p.schedule = "0 3 * * *";
    p.command = "/usr/local/bin/backup";
    p.enabled = true;
    return p;
}

payloads::DesktopStartPayload desktop_start() {
    payloads::DesktopStartPayload p;
    p.session_id = kSession;
    p.execution_user = "alice";
    p.offer_sdp = "v=0\r\n";
    p.width = 1920;
    p.height = 1080;
    p.frames_per_second = 30;
    p.bitrate = 4'000'000;
    return p;
}

struct EncodeCase {
    RootHelperRequest request;
    std::string body;
};

// One value of every operation with the exact body the daemon writes for it.
std::vector<EncodeCase> encode_cases() {
    using namespace request;
    const std::string o = kOwnerText;
    const std::string s = kSessionText;
    return {
        {ResolveUser{"alice"}, R"({"operation":"resolve_user","username":"alice"})"},
        {Open{kOwner, 80, 24, std::nullopt},
         R"({"operation":"open","owner":)" + o +
             R"(,"columns":80,"rows":24,"execution_user":null})"},
        {Write{kOwner, kSession, {0, 255, 10}, "alice"},
         R"({"operation":"write","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"data":[0,255,10],"execution_user":"alice"})"},
        {Read{kOwner, kSession, 18446744073709551615ULL, std::nullopt},
         R"({"operation":"read","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"cursor":18446744073709551615,"execution_user":null})"},
        {Resize{kOwner, kSession, 65535, 0, std::nullopt},
         R"({"operation":"resize","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"columns":65535,"rows":0,"execution_user":null})"},
        {Close{kOwner, kSession, std::nullopt}, R"({"operation":"close","owner":)" + o +
                                                    R"(,"session_id":)" + s +
                                                    R"(,"execution_user":null})"},
        {FileList{"/etc", std::nullopt},
         R"({"operation":"file_list","path":"/etc","execution_user":null})"},
        {FileRead{"/var/log/messages", 32768, "alice"},
         R"({"operation":"file_read","path":"/var/log/messages","offset":32768,"execution_user":"alice"})"},
        {FileWriteStart{kOwner, "/tmp/a", 10, true, std::nullopt},
         R"({"operation":"file_write_start","owner":)" + o +
             R"(,"path":"/tmp/a","expected_size":10,"overwrite":true,"execution_user":null})"},
        {FileWriteChunk{kOwner, kSession, 0, {}, std::nullopt},
         R"({"operation":"file_write_chunk","owner":)" + o + R"(,"upload_id":)" + s +
             R"(,"offset":0,"data":[],"execution_user":null})"},
        {FileWriteFinish{kOwner, kSession, std::nullopt},
         R"({"operation":"file_write_finish","owner":)" + o + R"(,"upload_id":)" + s +
             R"(,"execution_user":null})"},
        {FileCreateDirectory{"/srv/new", false, std::nullopt},
         R"({"operation":"file_create_directory","path":"/srv/new","create_parents":false,"execution_user":null})"},
        {FileMove{"/a", "/b", std::nullopt},
         R"({"operation":"file_move","source_path":"/a","destination_path":"/b","execution_user":null})"},
        {FileDelete{"/a", true, std::nullopt},
         R"({"operation":"file_delete","path":"/a","recursive":true,"execution_user":null})"},
        {ServiceControl{"sshd.service", payloads::ServiceAction::Restart},
         R"({"operation":"service_control","name":"sshd.service","action":"restart"})"},
        {LogsQuery{{60, 100, std::nullopt, std::nullopt}},
         R"({"operation":"logs_query","query":{"since_minutes":60,"limit":100}})"},
        {PackagesQuery{{payloads::PackagesQueryKind::Installed, std::nullopt, 50}},
         R"({"operation":"packages_query","query":{"kind":"installed","limit":50}})"},
        {PackageAction{{payloads::PackageActionKind::Install, "nginx"}},
         R"({"operation":"package_action","request":{"action":"install","package":"nginx"}})"},
        {ProcessesList{}, R"({"operation":"processes_list"})"},
        {StorageList{}, R"({"operation":"storage_list"})"},
        {NetworkList{}, R"({"operation":"network_list"})"},
        {NetworkControl{network_control()},
         R"({"operation":"network_control","request":)" + json::write(network_control()) + "}"},
        {AccountsList{}, R"({"operation":"accounts_list"})"},
        {AuthorizedKeys{"alice"}, R"({"operation":"authorized_keys","username":"alice"})"},
        {AccountControl{account_control()},
         R"({"operation":"account_control","request":)" + json::write(account_control()) + "}"},
        {SchedulesList{}, R"({"operation":"schedules_list"})"},
        {ScheduleControl{schedule_control()},
         R"({"operation":"schedule_control","request":)" + json::write(schedule_control()) + "}"},
        {ContainersList{"alice"}, R"({"operation":"containers_list","execution_user":"alice"})"},
        {RootContainersList{}, R"({"operation":"root_containers_list"})"},
        {ProcessControl{4294967295U, 12345, payloads::ProcessAction::Kill},
         R"({"operation":"process_control","pid":4294967295,"start_time_ticks":12345,"action":"kill"})"},
        {DesktopStart{kOwner, desktop_start()}, R"({"operation":"desktop_start","owner":)" + o +
                                                    R"(,"request":)" +
                                                    json::write(desktop_start()) + "}"},
        {DesktopStatus{kSession, "alice"},
         R"({"operation":"desktop_status","device_id":)" + s + R"(,"execution_user":"alice"})"},
        {DesktopStop{kOwner, {kSession}},
         R"({"operation":"desktop_stop","owner":)" + o + R"(,"request":{"session_id":)" + s + "}}"},
    };
}

TEST(RequestCodec, EveryOperationIsWrittenByteForByte) {
    const auto cases = encode_cases();
    ASSERT_EQ(cases.size(), kOperationCount);
    std::set<std::size_t> operations;
    for (const auto& c : cases) {
        SCOPED_TRACE(operation_tag(c.request));
        operations.insert(c.request.index());
        EXPECT_EQ(encode_request(c.request), c.body);
        // The decoder reads it back to a value that is written the same way again.
        auto back = decode_request(c.body);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->index(), c.request.index());
        EXPECT_EQ(encode_request(*back), c.body);
    }
    EXPECT_EQ(operations.size(), kOperationCount);
}

TEST(RequestCodec, TrickyTextsSurviveTheRoundTrip) {
    const std::string tricky = "a\"b\\c\x01\x1f\b\f\n\r\t/\xc3\xa9\xe2\x82\xac\x7f";
    const RootHelperRequest request =
        request::FileMove{tricky, "/d\xf0\x9f\x98\x80", std::string(tricky)};
    const std::string body = encode_request(request);
    EXPECT_EQ(body,
              "{\"operation\":\"file_move\",\"source_path\":\"a\\\"b\\\\c\\u0001\\u001f\\b\\f\\n"
              "\\r\\t/\xc3\xa9\xe2\x82\xac\x7f\",\"destination_path\":\"/d\xf0\x9f\x98\x80\","
              "\"execution_user\":\"a\\\"b\\\\c\\u0001\\u001f\\b\\f\\n\\r\\t/\xc3\xa9\xe2\x82"
              "\xac\x7f\"}");
    auto back = decode_request(body);
    ASSERT_TRUE(back);
    const auto& move = std::get<request::FileMove>(*back);
    EXPECT_EQ(move.source_path, tricky);
    EXPECT_EQ(move.execution_user, tricky);
}

TEST(RequestCodec, AcceptedForms) {
    const std::string o = kOwnerText;
    const std::string s = kSessionText;
    const struct {
        const char* name;
        std::string body;
        std::string want;  // the body the decoded value is written as
    } cases[] = {
        {"tag last, execution user missing",
         R"({"rows":24,"columns":80,"owner":)" + o + R"(,"operation":"open"})",
         R"({"operation":"open","owner":)" + o +
             R"(,"columns":80,"rows":24,"execution_user":null})"},
        {"unknown keys beside no fields",
         R"({"operation":"processes_list","owner":)" + o + R"(,"x":[{"y":1}]})",
         R"({"operation":"processes_list"})"},
        {"unknown keys beside fields",
         R"({"operation":"file_list","path":"/","recursive":true,"execution_user":null})",
         R"({"operation":"file_list","path":"/","execution_user":null})"},
        {"upper-case owner",
         R"({"operation":"close","owner":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","session_id":)" +
             s + "}",
         R"({"operation":"close","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"execution_user":null})"},
        {"owner as 32 digits",
         R"({"operation":"close","owner":"6ba7b8109dad11d180b400c04fd430c8","session_id":)" + s +
             "}",
         R"({"operation":"close","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"execution_user":null})"},
        {"owner in braces",
         R"({"operation":"close","owner":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}","session_id":)" +
             s + "}",
         R"({"operation":"close","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"execution_user":null})"},
        {"owner behind urn:uuid:",
         R"({"operation":"close","owner":"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8","session_id":)" +
             s + "}",
         R"({"operation":"close","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"execution_user":null})"},
        {"no narrower range than the type",
         R"({"operation":"open","owner":)" + o + R"(,"columns":0,"rows":65535})",
         R"({"operation":"open","owner":)" + o +
             R"(,"columns":0,"rows":65535,"execution_user":null})"},
        {"action as a single-key object with null",
         R"({"operation":"service_control","name":"a","action":{"restart":null}})",
         R"({"operation":"service_control","name":"a","action":"restart"})"},
        {"action as a single-key object with {}",
         R"({"operation":"process_control","pid":1,"start_time_ticks":2,"action":{"terminate":{}}})",
         R"({"operation":"process_control","pid":1,"start_time_ticks":2,"action":"terminate"})"},
        {"array form without fields", R"(["processes_list"])", R"({"operation":"processes_list"})"},
        {"array form with null for the execution user", R"(["close",)" + o + "," + s + ",null]",
         R"({"operation":"close","owner":)" + o + R"(,"session_id":)" + s +
             R"(,"execution_user":null})"},
        {"white space after the value", "{\"operation\":\"storage_list\"} \t\r\n",
         R"({"operation":"storage_list"})"},
        {"deep nesting in an ignored value",
         R"({"operation":"network_list","x":)" + std::string(126, '[') + std::string(126, ']') +
             "}",
         R"({"operation":"network_list"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = decode_request(c.body);
        ASSERT_TRUE(request);
        EXPECT_EQ(encode_request(*request), c.want);
    }
}

TEST(RequestCodec, UndecodableBodies) {
    const std::string o = kOwnerText;
    const std::string s = kSessionText;
    const std::string open = R"({"operation":"open","owner":)" + o + R"(,"rows":24,"columns":)";
    const std::string write =
        R"({"operation":"write","owner":)" + o + R"(,"session_id":)" + s + R"(,"data":)";
    const std::string service = R"({"operation":"service_control","name":"a","action":)";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty body", ""},
        {"null", "null"},
        {"a string", R"("open")"},
        {"empty object", "{}"},
        {"empty array", "[]"},
        {"tag in other case", R"({"operation":"Open"})"},
        {"tag as a number", R"({"operation":1})"},
        {"unknown tag", R"({"operation":"shutdown"})"},
        {"tag twice, equal", R"({"operation":"storage_list","operation":"storage_list"})"},
        {"required field missing",
         R"({"operation":"close","owner":)" + o + R"(,"execution_user":null})"},
        {"field twice, equal", R"({"operation":"close","owner":)" + o + R"(,"owner":)" + o +
                                   R"(,"session_id":)" + s + "}"},
        {"containers_list without its user", R"({"operation":"containers_list"})"},
        {"containers_list with a null user",
         R"({"operation":"containers_list","execution_user":null})"},
        {"desktop_status with a null user",
         R"({"operation":"desktop_status","device_id":)" + s + R"(,"execution_user":null})"},
        {"columns 65536", open + "65536}"},
        {"columns 80.0", open + "80.0}"},
        {"columns 8e1", open + "8e1}"},
        {"columns -1", open + "-1}"},
        {"columns -0", open + "-0}"},
        {"columns as a string", open + "\"80\"}"},
        {"columns null", open + "null}"},
        {"byte 256", write + "[256]}"},
        {"byte -1", write + "[-1]}"},
        {"byte 1.5", write + "[1.5]}"},
        {"byte as a string", write + "[\"1\"]}"},
        {"bytes as base64", write + "\"AAE=\"}"},
        {"owner that is no UUID", R"({"operation":"close","owner":"x","session_id":)" + s + "}"},
        {"URN prefix in upper case",
         R"({"operation":"close","owner":"URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8","session_id":)" +
             s + "}"},
        {"action word in other case", service + "\"Restart\"}"},
        {"action object with value 1", service + R"({"restart":1})" + "}"},
        {"action empty object", service + "{}}"},
        {"action object of two keys", service + R"({"start":null,"stop":null})" + "}"},
        {"payload its reader refuses",
         R"({"operation":"logs_query","query":{"since_minutes":-1,"limit":1}})"},
        {"unknown enumeration word in a payload",
         R"({"operation":"package_action","request":{"action":"upgrade","package":null}})"},
        {"array with an element too many", R"(["processes_list",1])"},
        {"array without the optional", R"(["close",)" + o + "," + s + "]"},
        {"array with too many", R"(["close",)" + o + "," + s + ",null,1]"},
        {"trailing character", R"({"operation":"storage_list"}x)"},
        {"second object", R"({"operation":"storage_list"}{})"},
        {"malformed JSON", R"({"operation":"storage_list",})"},
        {"string that is not UTF-8", "{\"operation\":\"storage_list\",\"x\":\"\xff\"}"},
        {"key that is not UTF-8", "{\"operation\":\"storage_list\",\"\xc3\":1}"},
        {"nesting of 128 in an ignored value", R"({"operation":"network_list","x":)" +
                                                   std::string(127, '[') + std::string(127, ']') +
                                                   "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_request(c.body));
    }
}

}  // namespace
}  // namespace quorvane::root_helper
