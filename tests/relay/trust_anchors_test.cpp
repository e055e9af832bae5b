#include "core/relay/trust_anchors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_ca.hpp"

namespace quorvane::relay {
namespace {

TEST(TrustAnchors, TheCompiledInRootsAllRead) {
    const auto roots = compiled_trust_anchors();
    ASSERT_FALSE(roots.empty());
    for (const auto& pem : roots) {
        EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    }
    auto context = build_relay_tls_context(roots);
    ASSERT_TRUE(context) << context.error().message();
}

TEST(TrustAnchors, ACertificateThatDoesNotReadIsNamed) {
    test_support::TestCa ca;
    const std::vector<std::string_view> anchors = {ca.certificate_pem(), "not a certificate"};
    auto context = build_relay_tls_context(anchors);
    ASSERT_FALSE(context);
    EXPECT_NE(context.error().message().find("trust anchor 1 does not read"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::relay
