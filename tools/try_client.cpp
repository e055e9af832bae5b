// quorvane-try-client: pairs with a running agent through the pairing handshake (the operator
// answers on the agent's console with `quorvane-linux-agent pair`), keeps the credential in a
// file of its own, and makes signed requests with it.

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/pairing/protocol_labels.hpp"
#include "core/payloads/pairing.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "client/credential_file.hpp"
#include "client/http1.hpp"
#include "client/signing.hpp"

namespace quorvane::client {
namespace {

using pairing::Bytes32;
using pairing::Secret32;

// The agent holds the confirmation for up to 120 s while the operator decides.
constexpr std::chrono::seconds kConfirmTimeout{150};

struct PairOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 53419;
    std::string client_name = "quorvane-try-client";
    std::vector<std::string> capabilities{"system.heartbeat", "system.inventory"};
    std::string certificate_sha256;  // empty: shown to the operator and kept
};

template <class P>
std::string envelope_text(std::string_view kind, P payload) {
    protocol::Envelope<P> envelope;
    envelope.message_id = base::Uuid::new_v4();
    envelope.sent_at = base::DateTime::now();
    envelope.kind = std::string(kind);
    envelope.payload = std::move(payload);
    return json::write(envelope);
}

// The payload of a 200 answer of the expected kind.
template <class P>
Result<P> read_reply(const HttpResponse& response, std::string_view kind) {
    if (response.status != 200) {
        return client_error(ClientErrorKind::Pairing, fmt::format("the agent answered {}: {}",
                                                                  response.status, response.body));
    }
    auto envelope = json::read<protocol::Envelope<P>>(response.body);
    if (!envelope) {
        return client_error(ClientErrorKind::Pairing,
                            "unreadable answer: " + envelope.error().message());
    }
    if (envelope->kind != kind) {
        return client_error(ClientErrorKind::Pairing, "answer of kind " + envelope->kind);
    }
    return std::move(envelope->payload);
}

ClientError pairing_error(std::string text) {
    return client_error(ClientErrorKind::Pairing, std::move(text));
}

template <class E>
ClientError pairing_error_of(const E& error) {
    return client_error(ClientErrorKind::Pairing, error.message());
}

Result<void> pair(const PairOptions& options, const std::filesystem::path& credential_path) {
    // Refused before the operator is bothered: the file is only ever created, never replaced.
    if (std::error_code ec; std::filesystem::symlink_status(credential_path, ec).type() !=
                            std::filesystem::file_type::not_found) {
        return ClientErrorKind::CredentialFileExists;
    }

    Secret32 ephemeral;
    base::fill_random(ephemeral.bytes());
    auto own_public = pairing::x25519_public_key(ephemeral);
    if (!own_public) return pairing_error_of(own_public.error());
    Bytes32 client_nonce{};
    base::fill_random(client_nonce);

    payloads::PairingStartPayload start{base::Uuid::new_v4(),
                                        base::Uuid::new_v4(),
                                        options.client_name,
                                        base::encode_base64(*own_public),
                                        base::encode_base64(client_nonce),
                                        options.capabilities};
    TlsConnection::Options tls{options.host, options.port, "http/1.1", std::nullopt};
    if (!options.certificate_sha256.empty())
        tls.expected_certificate_sha256 = options.certificate_sha256;
    std::string fingerprint;
    auto started =
        exchange_once(tls, "POST", "/v1/pairing/start", {},
                      envelope_text(protocol::kinds::kPairingStart.request, start), &fingerprint);
    if (!started) return started.error();
    auto challenge = read_reply<payloads::PairingChallengePayload>(
        *started, protocol::kinds::kPairingStart.response);
    if (!challenge) return challenge.error();
    if (challenge->pairing_id != start.pairing_id)
        return pairing_error("challenge of another pairing");

    auto agent_public = pairing::decode_digest32(challenge->agent_ephemeral_public_key);
    if (!agent_public) return pairing_error_of(agent_public.error());
    auto agent_nonce = pairing::decode_digest32(challenge->agent_nonce);
    if (!agent_nonce) return pairing_error_of(agent_nonce.error());
    auto shared = pairing::x25519(ephemeral, *agent_public);
    if (!shared) return pairing_error_of(shared.error());
    std::array<std::uint8_t, 64> salt{};
    std::ranges::copy(client_nonce, salt.begin());
    std::ranges::copy(*agent_nonce, salt.begin() + 32);
    const Secret32 pairing_key = pairing::derive_pairing_key(*shared, salt);

    // What the agent grants: the requested ids it offers, sorted, without repeats.
    std::vector<std::string> accepted;
    for (const auto& id : start.requested_capabilities) {
        if (std::ranges::find(challenge->available_capabilities, id) !=
            challenge->available_capabilities.end()) {
            accepted.push_back(id);
        }
    }
    std::ranges::sort(accepted);
    accepted.erase(std::unique(accepted.begin(), accepted.end()), accepted.end());

    auto hash = pairing::transcript_hash(start, *challenge, accepted);
    if (!hash) return pairing_error_of(hash.error());
    std::printf(
        "Agent certificate (SHA-256): %s\n"
        "Comparison code: %s\n"
        "Check that the agent's console shows the same code and the capabilities %s, and answer\n"
        "there; waiting for the answer...\n",
        fingerprint.c_str(), pairing::comparison_code(pairing_key, *hash).c_str(),
        fmt::format("{}", fmt::join(accepted, ", ")).c_str());
    std::fflush(stdout);

    const Bytes32 proof = pairing::hmac_label_tag(pairing_key, pairing::kClientProofLabel, *hash);
    payloads::PairingConfirmPayload confirm{start.pairing_id, base::encode_base64(*hash), accepted,
                                            base::encode_base64(proof)};
    // The same agent as the start: its certificate must not change between the two requests.
    tls.expected_certificate_sha256 = fingerprint;
    tls.io_timeout = kConfirmTimeout;
    auto confirmed =
        exchange_once(tls, "POST", "/v1/pairing/confirm", {},
                      envelope_text(protocol::kinds::kPairingConfirm.request, confirm));
    if (!confirmed) return confirmed.error();
    auto complete = read_reply<payloads::PairingCompletePayload>(
        *confirmed, protocol::kinds::kPairingConfirm.response);
    if (!complete) return complete.error();
    if (complete->pairing_id != start.pairing_id)
        return pairing_error("completion of another pairing");

    auto their_proof = pairing::decode_digest32(complete->agent_proof);
    const Bytes32 expected = pairing::agent_proof(pairing_key, *hash);
    if (!their_proof || CRYPTO_memcmp(their_proof->data(), expected.data(), expected.size()) != 0) {
        return pairing_error(
            "the agent's proof does not match: this is not the agent that showed "
            "the code");
    }
    Secret32 secret = pairing::credential_secret(pairing_key, *hash);
    ClientCredential credential{options.host,
                                options.port,
                                fingerprint,
                                complete->device_id,
                                complete->credential_id,
                                base::encode_base64(secret.bytes()),
                                complete->granted_capabilities};
    auto written = write_new_credential_file(credential_path, credential);
    OPENSSL_cleanse(credential.secret.data(), credential.secret.size());
    if (!written) return written.error();
    std::printf("Paired: credential %s with %s kept in %s\n",
                complete->credential_id.to_string().c_str(),
                fmt::format("{}", fmt::join(complete->granted_capabilities, ", ")).c_str(),
                credential_path.c_str());
    return {};
}

Result<RequestSigner> signer_of(const ClientCredential& credential) {
    auto bytes = base::decode_base64(credential.secret);
    if (!bytes || bytes->size() != Secret{}.size()) {
        return client_error(ClientErrorKind::DecodeCredentialFile,
                            "secret is not the base64 of 32 bytes");
    }
    Secret secret{};
    std::ranges::copy(*bytes, secret.begin());
    RequestSigner signer(credential.credential_id, secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return signer;
}

// One signed request; prints the status on stderr and the body on stdout. Status 0 for a 2xx.
Result<int> request(const std::filesystem::path& credential_path, std::string_view method,
                    const std::string& path, std::string body, const std::string& kind) {
    auto credential = read_credential_file(credential_path);
    if (!credential) return credential.error();
    auto signer = signer_of(*credential);
    OPENSSL_cleanse(credential->secret.data(), credential->secret.size());
    if (!signer) return signer.error();
    if (!kind.empty()) {
        // The body is the payload: wrap it in an envelope of that kind.
        body = fmt::format(
            R"({{"protocol_version":{},"message_id":"{}","sent_at":"{}","kind":{},"payload":{}}})",
            protocol::kProtocolVersion, base::Uuid::new_v4().to_string(),
            base::format_rfc3339(base::DateTime::now()), json::write(kind), body);
    }
    TlsConnection::Options tls{credential->agent_host, credential->agent_port, "http/1.1",
                               credential->certificate_sha256};
    // The path is signed without its query, as the agent's route names it.
    const std::string route = path.substr(0, path.find('?'));
    auto response = exchange_once(tls, method, path, signer->sign(method, route, body), body);
    if (!response) return response.error();
    std::fprintf(stderr, "HTTP %d\n", response->status);
    std::fwrite(response->body.data(), 1, response->body.size(), stdout);
    if (!response->body.empty() && response->body.back() != '\n') std::fputc('\n', stdout);
    return response->status / 100 == 2 ? 0 : 1;
}

int run(int argc, char** argv) {
    CLI::App app{"Pairs with a quorvane-linux-agent and makes signed requests to its API."};
    app.require_subcommand(1);
    std::string credential_path;
    app.add_option("--credential", credential_path, "the client's credential file (mode 0600)")
        ->required();

    PairOptions pair_options;
    auto* pair_cmd = app.add_subcommand(
        "pair", "pair with the agent; the operator answers with `quorvane-linux-agent pair`");
    pair_cmd->add_option("--host", pair_options.host, "the agent's address")->capture_default_str();
    pair_cmd->add_option("--port", pair_options.port, "the agent's HTTPS port")
        ->capture_default_str();
    pair_cmd->add_option("--name", pair_options.client_name, "the name the operator sees")
        ->capture_default_str();
    pair_cmd->add_option("--capability", pair_options.capabilities, "a capability to request")
        ->capture_default_str();
    pair_cmd->add_option("--certificate-sha256", pair_options.certificate_sha256,
                         "the fingerprint the agent's certificate must have");

    std::string get_path;
    auto* get_cmd = app.add_subcommand("get", "a signed GET request");
    get_cmd->add_option("path", get_path, "for example /v1/heartbeat")->required();

    std::string post_path;
    std::string post_body;
    std::string post_kind;
    auto* post_cmd = app.add_subcommand("post", "a signed POST request");
    post_cmd->add_option("path", post_path, "for example /v1/telemetry/query")->required();
    post_cmd->add_option("body", post_body, "the request body, or - to read it from stdin")
        ->required();
    post_cmd->add_option("--kind", post_kind,
                         "wrap the body as the payload of an envelope of this kind");

    CLI11_PARSE(app, argc, argv);

    Result<int> status = 0;
    if (*pair_cmd) {
        auto paired = pair(pair_options, credential_path);
        if (!paired) status = paired.error();
    } else if (*get_cmd) {
        status = request(credential_path, "GET", get_path, "", "");
    } else {
        if (post_body == "-") {
            post_body.assign(std::istreambuf_iterator<char>(std::cin), {});
        }
        status = request(credential_path, "POST", post_path, post_body, post_kind);
    }
    if (!status) {
        std::fprintf(stderr, "quorvane-try-client: %s\n", status.error().message().c_str());
        return 1;
    }
    return *status;
}

}  // namespace
}  // namespace quorvane::client

int main(int argc, char** argv) {
    return quorvane::client::run(argc, argv);
}
