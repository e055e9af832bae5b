#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/desktop.hpp"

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

TEST(WireFieldNames, DesktopStartPayloadMembersInOrder) {
    EXPECT_EQ(field_names<payloads::DesktopStartPayload>(),
              (std::vector<std::string_view>{"session_id", "execution_user", "offer_sdp", "width",
                                             "height", "frames_per_second", "bitrate"}));
}
