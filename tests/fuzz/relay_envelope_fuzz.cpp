// Seals arbitrary bytes as an app would and feeds them through the agent's side of a relayed
// request: the envelope is written and read, opened, read as a managed request, checked and
// turned into the signed local request. Opening gives back exactly the bytes sealed; every
// refusal is the relay's own error kind.
#include "core/base/base64.hpp"
#include "core/relay/encrypted_envelope.hpp"
#include "core/relay/relayed_request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace relay = quorvane::relay;
using relay::RelayErrorKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quorvane::pairing::Bytes32 secret{0x5a, 0x01, 0x02, 0x03};
    auto sealed = relay::seal_envelope(std::span<const std::uint8_t>(data, size), secret,
                                       "agent-device", "app-device");
    if (!sealed) std::abort();
    auto envelope = relay::read_envelope(relay::write_envelope(*sealed));
    if (!envelope || !(*envelope == *sealed)) std::abort();
    auto plaintext = relay::decrypt_envelope(*envelope, secret);
    if (!plaintext || *plaintext != std::string(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }

    auto request = relay::open_envelope(*envelope, secret);
    if (!request) {
        if (request.error().kind() != RelayErrorKind::Json) std::abort();
        return 0;
    }
    if (auto checked = relay::check_managed_request(*request); !checked) {
        if (checked.error().kind() != RelayErrorKind::InvalidRequest) std::abort();
        return 0;
    }
    quorvane::credentials::StoredCredential credential;
    credential.secret = quorvane::base::encode_base64(
        std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    auto local = relay::build_signed_request(*request, credential, request->request_id,
                                             quorvane::base::DateTime{});
    if (!local) {
        if (local.error().kind() != RelayErrorKind::InvalidRequest &&
            local.error().kind() != RelayErrorKind::Cryptography) {
            std::abort();
        }
        return 0;
    }
    if (local->method != request->method || local->target != request->path) std::abort();
    return 0;
}
