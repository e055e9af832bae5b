// Seals arbitrary bytes as an app would and feeds them through the agent's side of a relayed
// request: the envelope is written and read, opened, read as a managed request, checked, held to
// the freshness rule of relayed bodies and turned into the signed local request. Opening gives
// back exactly the bytes sealed; every refusal is the relay's own error kind, or the freshness
// rule's; a body the rule lets pass once is a replay the second time.
#include "core/base/base64.hpp"
#include "core/protocol/envelope.hpp"
#include "core/relay/body_freshness.hpp"
#include "core/relay/encrypted_envelope.hpp"
#include "core/relay/relayed_request.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace relay = quorvane::relay;
using quorvane::api_error::ApiErrorKind;
using relay::RelayErrorKind;

namespace {

// A state directory of the process's own for the floor file, removed at exit.
struct StateDirectory {
    StateDirectory() {
        std::string name = std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path = name;
    }
    ~StateDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

const std::filesystem::path& state_directory() {
    static const StateDirectory directory;
    return directory.path;
}

// The rule twice over one record with no floor yet, at 2026-05-01T10:00:30Z for a daemon started
// an hour before.
void check_freshness(const quorvane::protocol::ManagedRequest& request) {
    std::filesystem::remove(state_directory() / quorvane::api::kRelayFloorsFileName);
    quorvane::api::RelayedBodyRecord bodies(state_directory());
    const auto now = quorvane::base::DateTime::from_unix(1'777'629'630, 0);
    const relay::BodyFreshness against{now, quorvane::base::DateTime::from_unix(1'777'626'030, 0),
                                       bodies, std::chrono::steady_clock::time_point{}};
    const auto credential = quorvane::base::Uuid::parse("6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f");
    if (!credential) std::abort();
    auto first = relay::check_relayed_body(request, *credential, against);
    auto again = relay::check_relayed_body(request, *credential, against);
    if (!first) {
        // A body out of the window stays out of it, and its id is not recorded.
        if (first.error().kind() != ApiErrorKind::AuthenticationFailed) std::abort();
        if (again || again.error().kind() != ApiErrorKind::AuthenticationFailed) std::abort();
        if (bodies.size() != 0) std::abort();
        return;
    }
    if (!again) {
        if (again.error().kind() != ApiErrorKind::MessageReplayed) std::abort();
        return;
    }
    // Passed twice: only a GET, or a POST whose body is no Envelope.
    auto body = quorvane::base::decode_base64(request.body);
    if (request.method == "POST" && body &&
        quorvane::protocol::read_request<quorvane::json::RawValue>(
            std::string(body->begin(), body->end()))) {
        std::abort();
    }
}

}  // namespace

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
    check_freshness(*request);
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
