#pragma once

#include "client/client_error.hpp"
#include "client/credential_file.hpp"
#include "client/signing.hpp"

namespace quorvane::client {

// The request signer of a kept credential: its id and the 32 bytes its secret decodes to. A
// secret that is not the padded base64 of 32 bytes is DecodeCredentialFile.
Result<RequestSigner> signer_of(const ClientCredential& credential);

}  // namespace quorvane::client
