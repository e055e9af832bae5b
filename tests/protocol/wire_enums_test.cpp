#include "core/base/json/codec.hpp"
#include "core/payloads/accounts_records.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/desktop_records.hpp"
#include "core/payloads/logs_records.hpp"
#include "core/payloads/network_records.hpp"
#include "core/payloads/schedules_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = quorvane::json;
namespace payloads = quorvane::payloads;

namespace {

template <class E>
std::vector<std::string_view> names_of() {
    std::vector<std::string_view> out;
    for (const auto& entry : json::Enum<E>::values) out.push_back(entry.name);
    return out;
}

// The member at index i has the i-th name, and each name reads back as that member.
template <class E>
void expect_table(const std::vector<std::string_view>& want) {
    EXPECT_EQ(names_of<E>(), want);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(want[i]));
        const auto value = static_cast<E>(i);
        EXPECT_EQ(json::enum_name(value), want[i]);
        EXPECT_EQ(json::enum_from_name<E>(want[i]), value);
        EXPECT_EQ(json::write(value), "\"" + std::string(want[i]) + "\"");
        auto back = json::read<E>(json::write(value));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, value);
    }
}

template <class Record>
std::vector<std::string_view> field_names() {
    std::vector<std::string_view> out;
    json::for_each_field<Record>([&](auto, const auto& f) { out.push_back(f.name); });
    return out;
}

}  // namespace

TEST(WireEnums, NamesInIndexOrder) {
    expect_table<payloads::PackageActionKind>({"install", "update", "remove", "update_all"});
    expect_table<payloads::PackagesQueryKind>({"installed", "updates", "search"});
    expect_table<payloads::ScheduleKind>({"systemd_timer", "cron"});
    expect_table<payloads::ScheduleAction>(
        {"create", "update", "enable", "disable", "run_now", "delete"});
    expect_table<payloads::ServiceAction>({"start", "stop", "restart", "enable", "disable"});
    expect_table<payloads::ProcessAction>({"terminate", "kill"});
    expect_table<payloads::NetworkAction>({"link_up", "link_down", "address_add", "address_remove",
                                           "route_add", "route_remove", "dns_set", "dns_revert",
                                           "firewall_port_open", "firewall_port_close",
                                           "firewall_port_replace"});
    expect_table<payloads::AccountAction>({"user_create", "user_update", "user_delete", "user_lock",
                                           "user_unlock", "password_set", "group_create",
                                           "group_delete", "group_member_add",
                                           "group_member_remove", "authorized_keys_replace"});
}

TEST(WireEnums, OnlyTheExactNameOfItsOwnTableMatches) {
    const struct {
        const char* text;
        bool service;
        bool schedule;
        bool package;
    } cases[] = {
        {R"("update")", false, true, true},      {R"("enable")", true, true, false},
        {R"("disable")", true, true, false},     {R"("Enable")", false, false, false},
        {R"(" enable")", false, false, false},   {R"("enable ")", false, false, false},
        {R"("update_all")", false, false, true}, {R"("updates")", false, false, false},
        {R"("")", false, false, false},          {"0", false, false, false},
        {"null", false, false, false},           {R"({"enable":null})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<bool>(json::read<payloads::ServiceAction>(c.text)), c.service);
        EXPECT_EQ(static_cast<bool>(json::read<payloads::ScheduleAction>(c.text)), c.schedule);
        EXPECT_EQ(static_cast<bool>(json::read<payloads::PackageActionKind>(c.text)), c.package);
    }
    auto unknown = json::read<payloads::ProcessAction>(R"("KILL")");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(),
              "unknown variant `KILL`, expected one of `terminate`, `kill`");
}

using Names = std::vector<std::string_view>;

TEST(WireFieldNames, ControlPayloadMembersInWritingOrder) {
    EXPECT_EQ(field_names<payloads::LogsQueryPayload>(),
              (Names{"since_minutes", "limit", "maximum_priority", "service"}));
    EXPECT_EQ(field_names<payloads::DesktopStartPayload>(),
              (Names{"session_id", "execution_user", "offer_sdp", "width", "height",
                     "frames_per_second", "bitrate"}));
    EXPECT_EQ(field_names<payloads::NetworkControlPayload>(),
              (Names{"action", "interface", "address", "prefix_length", "destination", "gateway",
                     "metric", "dns_servers", "firewall_zone", "port_spec", "transport_protocol",
                     "previous_port_spec", "previous_transport_protocol"}));
    EXPECT_EQ(field_names<payloads::AccountControlPayload>(),
              (Names{"action", "username", "full_name", "home_directory", "login_shell",
                     "primary_group", "supplementary_groups", "create_home", "remove_home",
                     "group_name", "password", "authorized_keys"}));
    EXPECT_EQ(field_names<payloads::ScheduleControlPayload>(),
              (Names{"action", "id", "kind", "name", "description", "schedule", "command", "user",
                     "enabled"}));
}

// A key that names no member is ignored with its value, whatever it holds.
TEST(WireFieldNames, UnknownKeysAreIgnored) {
    auto logs = json::read<payloads::LogsQueryPayload>(
        R"({"since_minutes":5,"comment":{"a":[1,"x",null]},"limit":10})");
    ASSERT_TRUE(logs) << logs.error().message();
    auto plain = json::read<payloads::LogsQueryPayload>(R"({"since_minutes":5,"limit":10})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(json::write(*logs), json::write(*plain));
    // In a schedule control only the action and the enabled flag are required.
    EXPECT_TRUE(json::read<payloads::ScheduleControlPayload>(
        R"({"action":"run_now","enabled":false,"note":1})"));
    EXPECT_FALSE(json::read<payloads::ScheduleControlPayload>(R"({"action":"run_now"})"));
    EXPECT_FALSE(json::read<payloads::ScheduleControlPayload>(R"({"action":0,"enabled":true})"));
}
