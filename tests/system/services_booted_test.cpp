// Services against the container's real manager: the listing holds its units with the states
// systemctl shows, and control changes what systemctl says about a unit the case installs.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

namespace json = boost::json;

// Gives the text of a JSON field, or "" for a null or any other kind, so a field without a value
// can be compared with the manager's text instead of throwing in as_string.
std::string text_of(const json::value& value) {
    return value.is_string() ? std::string(value.as_string()) : "";
}

// Takes one listing through the API, then asks the manager about the same units one by one. The
// two answers are read at different moments, so the comparison relies on units that stay settled
// once the system is up.
TEST(BootedServices, TheListingHoldsTheRealUnitsWithTheirStates) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto listing = BootedSystem::post("/v1/services/list", "services.list", "{}");
    ASSERT_EQ(listing.status, 200) << listing.body;
    EXPECT_EQ(listing.payload.at("truncated"), false);
    const auto& services = listing.payload.at("services").as_array();
    for (const char* unit : {"cron.service", "dbus.service", "systemd-journald.service",
                             "systemd-logind.service", "quorvane-linux-agent.service"}) {
        SCOPED_TRACE(unit);
        // The iterator is dereferenced below, so a unit missing from the listing has to end the
        // case here.
        const auto found = std::find_if(services.begin(), services.end(),
                                        [&](const auto& s) { return s.at("name") == unit; });
        ASSERT_NE(found, services.end());
        EXPECT_EQ(text_of(found->at("active_state")), "active");
        for (const auto& [field, property] :
             {std::pair{"load_state", "LoadState"}, std::pair{"active_state", "ActiveState"},
              std::pair{"sub_state", "SubState"}, std::pair{"unit_file_state", "UnitFileState"},
              std::pair{"description", "Description"}}) {
            EXPECT_EQ(text_of(found->at(field)), BootedSystem::unit_property(unit, property))
                << field;
        }
        // The pid is a JSON number while the property is text: serialized, 412 becomes "412" and
        // the two compare. A pid sent as a JSON string would keep its quotes and fail.
        EXPECT_EQ(json::serialize(found->at("main_pid")),
                  BootedSystem::unit_property(unit, "MainPID"));
    }
}

TEST(BootedServices, ControlChangesWhatSystemctlSays) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const std::string unit = "qla-booted-demo.service";
    // The doubled backslashes leave \n for the shell's printf to turn into line feeds. The
    // [Install] section gives enable something to link, and the manager knows the new file only
    // after daemon-reload.
    ASSERT_EQ(BootedSystem::shell("printf '[Unit]\\nDescription=Booted suite demo\\n"
                                  "[Service]\\nExecStart=/bin/sleep infinity\\n"
                                  "[Install]\\nWantedBy=multi-user.target\\n' "
                                  "> /etc/systemd/system/" +
                                  unit + " && systemctl daemon-reload")
                  .status,
              0);
    // The steps build on each other, so their order matters: each row holds the state after all
    // the rows before it. Restart starts the stopped unit, enable leaves it running as it was, and
    // disable removes only the link, so the unit is still "active" until the last stop.
    const struct {
        const char* action;
        const char* is_active;
        const char* is_enabled;
    } steps[] = {
        {"start", "active", "disabled"},   {"stop", "inactive", "disabled"},
        {"restart", "active", "disabled"}, {"enable", "active", "enabled"},
        {"disable", "active", "disabled"}, {"stop", "inactive", "disabled"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        const auto answer =
            BootedSystem::post("/v1/root-services/control", "services.control",
                               fmt::format(R"({{"name":"{}","action":"{}"}})", unit, step.action));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.payload.at("action"), step.action);
        // The printed word is compared, not the exit status, which is non-zero for "inactive" and
        // "disabled" although these are expected here.
        EXPECT_EQ(BootedSystem::line_of("systemctl is-active -- " + unit), step.is_active);
        EXPECT_EQ(BootedSystem::line_of("systemctl is-enabled -- " + unit), step.is_enabled);
        // The read-back after the change agrees with the manager.
        const auto& service = answer.payload.at("service");
        EXPECT_EQ(service.at("name"), json::string_view(unit));
        EXPECT_EQ(text_of(service.at("active_state")), step.is_active);
        EXPECT_EQ(text_of(service.at("unit_file_state")), step.is_enabled);
    }
    // The last steps left the unit disabled and stopped, so only its file remains to be removed
    // and forgotten by the manager.
    BootedSystem::shell("rm -f /etc/systemd/system/" + unit + " && systemctl daemon-reload");
}

}  // namespace
}  // namespace quorvane::booted_test
