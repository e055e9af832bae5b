#include "core/discovery/service_description.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::discovery {
namespace {

base::Uuid sample_id() {
    return base::Uuid::parse("1B4E28BA-2FA1-11D2-883F-0016D3CCA427").value();
}

TEST(InstanceName, PutsTheHostNameUnchangedBehindTheEnDash) {
    const struct {
        const char* name;
        std::string host;
        std::string want;
    } cases[] = {
        {"plain", "fedora-box", "QUORVANE Linux \xE2\x80\x93 fedora-box"},
        {"dots kept", "lab.example.org", "QUORVANE Linux \xE2\x80\x93 lab.example.org"},
        {"empty host", "", "QUORVANE Linux \xE2\x80\x93 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instance_name(c.host), c.want);
    }
    // The dash is U+2013 (three bytes), with one space on each side.
    EXPECT_EQ(kInstancePrefix.size(), 19u);
    EXPECT_EQ(instance_name("x").find('-'), std::string::npos);
}

// A long host name is cut so that the instance is one DNS label, never inside a character.
TEST(InstanceName, ShortensALongHostNameAtACharacterBoundary) {
    const std::string prefix(kInstancePrefix);
    const std::string euro = "\xE2\x82\xAC";       // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    const struct {
        const char* name;
        std::string host;
        std::string kept;
    } cases[] = {
        {"44 bytes fit", std::string(44, 'h'), std::string(44, 'h')},
        {"a cloud host name of 46 bytes", "ip-172-31-35-123.eu-central-1.compute.internal",
         "ip-172-31-35-123.eu-central-1.compute.intern"},
        {"60 bytes", std::string(60, 'h'), std::string(44, 'h')},
        {"44th byte inside a 3-byte character", std::string(42, 'a') + euro + "tail",
         std::string(42, 'a')},
        {"44th byte inside a 4-byte character", std::string(41, 'a') + emoji + "tail",
         std::string(41, 'a')},
        {"a character ending on the 44th byte", std::string(41, 'a') + euro + "tail",
         std::string(41, 'a') + euro},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = instance_name(c.host);
        EXPECT_EQ(name, prefix + c.kept);
        EXPECT_LE(name.size(), kMaxLabelBytes);
        EXPECT_TRUE(describe_service(kServiceType, name, "h.local.", {}, 1, {}));
    }
}

TEST(HostName, CarriesTheDeviceIdDigitsInTextOrder) {
    EXPECT_EQ(host_label(sample_id()), "quorvane-linux-1b4e28ba2fa111d2883f0016d3cca427");
    EXPECT_EQ(host_name(sample_id()), "quorvane-linux-1b4e28ba2fa111d2883f0016d3cca427.local.");
    EXPECT_EQ(host_name(base::Uuid{}), "quorvane-linux-00000000000000000000000000000000.local.");
}

TEST(TxtProperties, HoldsExactlyTheFiveAdvertisedValues) {
    const std::string fingerprint = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
    const TxtProperties want{
        {"protocol", "1"},
        {"device_id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
        {"agent_version", "1.0.0"},
        {"tls", "required"},
        {"certificate_sha256", fingerprint},
    };
    EXPECT_EQ(build_txt_properties(sample_id(), fingerprint), want);
}

TEST(DescribeService, RefusesWhatTheResponderCannotCarry) {
    const struct {
        const char* name;
        std::string instance;
        TxtProperties properties;
        bool accepted;
    } cases[] = {
        {"the advertised values", instance_name("box"),
         build_txt_properties(sample_id(), std::string(44, 'A')), true},
        {"instance of 63 bytes", instance_name(std::string(44, 'h')), {}, true},
        {"instance of 64 bytes", std::string(kInstancePrefix) + std::string(45, 'h'), {}, false},
        {"instance not UTF-8", instance_name("bad\xff"), {}, false},
        {"instance with NUL", instance_name(std::string("a\0b", 3)), {}, false},
        {"key with '='", "x", {{"a=b", "1"}}, false},
        {"key not ASCII", "x", {{"cl\xC3\xA9", "1"}}, false},
        {"empty key", "x", {{"", "1"}}, false},
        {"entry of 255 bytes", "x", {{"k", std::string(253, 'v')}}, true},
        {"entry of 256 bytes", "x", {{"k", std::string(254, 'v')}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto description =
            describe_service(kServiceType, c.instance, "h.local.", {}, 53419, c.properties);
        EXPECT_EQ(static_cast<bool>(description), c.accepted);
        if (description) {
            EXPECT_EQ(description->instance_name, c.instance);
            EXPECT_EQ(description->port, 53419);
            EXPECT_FALSE(description->automatic_addresses);
            EXPECT_EQ(description->host_ttl, 120u);
            EXPECT_EQ(description->other_ttl, 4500u);
        } else {
            EXPECT_FALSE(description.error().message().empty());
        }
    }
}

TEST(CheckRegistration, AppliesTheTypeAndHostRules) {
    const struct {
        const char* name;
        std::string type;
        std::string host;
        bool accepted;
    } cases[] = {
        {"the advertised type", std::string(kServiceType), host_name(sample_id()), true},
        {"udp", "_x._udp.local.", "h.local.", true},
        {"no underscore", "quorvane-linux._tcp.local.", "h.local.", false},
        {"no root dot", "_x._tcp.local", "h.local.", false},
        {"other protocol", "_x._sctp.local.", "h.local.", false},
        {"host without domain", std::string(kServiceType), "h", false},
        {"host without root dot", std::string(kServiceType), "h.local", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDescription description;
        description.service_type = c.type;
        description.host_name = c.host;
        EXPECT_EQ(static_cast<bool>(check_registration(description)), c.accepted);
    }
}

TEST(FullServiceName, EscapesDotsAndBackslashesOfTheInstanceOnly) {
    EXPECT_EQ(full_service_name("a.b\\c", kServiceType), "a\\.b\\\\c._quorvane-linux._tcp.local.");
    EXPECT_EQ(full_service_name(instance_name("box"), kServiceType),
              "QUORVANE Linux \xE2\x80\x93 box._quorvane-linux._tcp.local.");
}

}  // namespace
}  // namespace quorvane::discovery
