#include "core/system_facts/identity_rules.hpp"

#include "core/system_facts/capability_catalogue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvane::system_facts {
namespace {

using validation::ValidationErrorKind;

payloads::IdentityPayload good() {
    payloads::IdentityPayload identity;
    identity.device_id = base::Uuid::new_v4();
    identity.boot_id = base::Uuid::new_v4();
    identity.agent_version = "1.0.0";
    identity.agent_build = 1;
    identity.hostname = "Box-1.example_lan";
    identity.architecture = "x86_64";
    identity.operating_system = {"fedora", "39", "Fedora Linux 39", "6.5.6"};
    identity.capabilities = capability_catalogue();
    return identity;
}

TEST(CheckIdentity, TheAgentsOwnIdentityPasses) {
    EXPECT_TRUE(check_identity(good()));
}

TEST(CheckIdentity, ReportsTheFirstFailureInOrder) {
    using Change = std::function<void(payloads::IdentityPayload&)>;
    const struct {
        const char* name;
        Change change;
        ValidationErrorKind kind;
        std::string_view field;
    } cases[] = {
        {"41-character version", [](auto& i) { i.agent_version = std::string(41, '1'); },
         ValidationErrorKind::InvalidField, "agent_version"},
        {"version before host name",
         [](auto& i) {
             i.agent_version = " ";
             i.hostname = "";
         },
         ValidationErrorKind::InvalidField, "agent_version"},
        {"build 0", [](auto& i) { i.agent_build = 0; }, ValidationErrorKind::InvalidField,
         "agent_build"},
        {"empty host name", [](auto& i) { i.hostname = ""; }, ValidationErrorKind::InvalidField,
         "hostname"},
        {"host name of 254 bytes", [](auto& i) { i.hostname = std::string(254, 'h'); },
         ValidationErrorKind::InvalidField, "hostname"},
        {"host name with a space", [](auto& i) { i.hostname = "my box"; },
         ValidationErrorKind::InvalidField, "hostname"},
        {"capital in the architecture", [](auto& i) { i.architecture = "X86_64"; },
         ValidationErrorKind::InvalidField, "architecture"},
        {"empty version id", [](auto& i) { i.operating_system.version_id = ""; },
         ValidationErrorKind::InvalidField, "operating_system.version_id"},
        {"65 capabilities", [](auto& i) { i.capabilities.resize(65, i.capabilities[0]); },
         ValidationErrorKind::TooManyValues, "capabilities"},
        {"bad id", [](auto& i) { i.capabilities[2].id = "Files.read"; },
         ValidationErrorKind::InvalidField, "capabilities.id"},
        {"version 0", [](auto& i) { i.capabilities[1].version = 0; },
         ValidationErrorKind::InvalidField, "capabilities.version"},
        {"version 1001", [](auto& i) { i.capabilities[1].version = 1001; },
         ValidationErrorKind::InvalidField, "capabilities.version"},
        {"repeated id", [](auto& i) { i.capabilities[5].id = i.capabilities[0].id; },
         ValidationErrorKind::DuplicateValue, "capabilities.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = good();
        c.change(identity);
        auto checked = check_identity(identity);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), c.kind);
        EXPECT_EQ(checked.error().field(), c.field);
    }
    auto edge = good();
    edge.hostname = std::string(253, 'h');
    edge.capabilities[0].version = 1000;
    EXPECT_TRUE(check_identity(edge));
}

}  // namespace
}  // namespace quorvane::system_facts
