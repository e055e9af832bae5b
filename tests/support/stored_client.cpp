#include "support/stored_client.hpp"

#include <gtest/gtest.h>

namespace quorvane::test_support {

void store_client(const credentials::CredentialStore& store, const RequestSigner& signer,
                  std::vector<std::string> capabilities, const base::DateTime& created_at,
                  std::string client_name) {
    const credentials::StoredCredential record{
        .credential_id = signer.credential_id(),
        .workspace_system_id = base::Uuid::new_v4(),
        .client_name = std::move(client_name),
        .secret = signer.secret_base64(),
        .granted_capabilities = std::move(capabilities),
        .created_at = created_at,
    };
    const auto inserted = credentials::insert(store, record);
    EXPECT_TRUE(inserted) << inserted.error().message();
}

}  // namespace quorvane::test_support
