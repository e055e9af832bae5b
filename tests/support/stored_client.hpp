#pragma once

#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"

#include <string>
#include <vector>

#include "support/request_signer.hpp"

namespace quorvane::test_support {

// Pairs `signer` the way a finished pairing would: its credential, granted `capabilities`, goes
// into the store (a test failure when the store refuses it).
void store_client(const credentials::CredentialStore& store, const RequestSigner& signer,
                  std::vector<std::string> capabilities,
                  const base::DateTime& created_at = base::DateTime::now(),
                  std::string client_name = "test client");

}  // namespace quorvane::test_support
