// quorvane-try-client: pairs with a running agent through the pairing handshake (the operator
// answers on the agent's console with `quorvane-linux-agent pair`), keeps the credential in a
// file of its own, and makes signed requests with it.

#include "core/config/agent_config.hpp"
#include "core/protocol/envelope.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/http1.hpp"
#include "client/pairing_flow.hpp"
#include "client/signing.hpp"

namespace quorvane::client {
namespace {

// The agent holds the confirmation for up to 120 s while the operator decides.
constexpr std::chrono::seconds kConfirmTimeout{150};

struct PairOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = config::kDefaultPort;
    std::string client_name = "quorvane-try-client";
    std::vector<std::string> capabilities{"system.heartbeat", "system.inventory"};
    std::string certificate_sha256;  // empty: shown to the operator and kept
};

// The body of a 200 answer; any other answer ends the pairing with the agent's text.
Result<std::string> body_of(const HttpResponse& response) {
    if (response.status != 200) {
        std::string text = fmt::format("the agent answered {}", response.status);
        if (!response.body.empty()) text += ": " + response.body;
        return client_error(ClientErrorKind::Pairing, std::move(text));
    }
    return response.body;
}

Result<void> pair(const PairOptions& options, const std::filesystem::path& credential_path) {
    // Refused before the operator is bothered: the file is only ever created, never replaced.
    if (std::error_code ec; std::filesystem::symlink_status(credential_path, ec).type() !=
                            std::filesystem::file_type::not_found) {
        return ClientErrorKind::CredentialFileExists;
    }
    auto flow = PairingFlow::begin(options.client_name, options.capabilities);
    if (!flow) return flow.error();

    TlsConnection::Options tls{options.host, options.port, "http/1.1", std::nullopt};
    if (!options.certificate_sha256.empty()) {
        tls.expected_certificate_sha256 = options.certificate_sha256;
    }
    std::string fingerprint;
    auto started =
        exchange_once(tls, "POST", "/v1/pairing/start", {}, flow->start_body(), &fingerprint);
    if (!started) return started.error();
    auto challenge = body_of(*started);
    if (!challenge) return challenge.error();
    if (auto accepted = flow->accept_challenge(*challenge); !accepted) return accepted.error();

    std::printf(
        "Agent certificate (SHA-256): %s\n"
        "Comparison code: %s\n"
        "Check that the agent's console shows the same code and the capabilities %s, and answer\n"
        "there; waiting for the answer...\n",
        fingerprint.c_str(), flow->comparison_code().c_str(),
        fmt::format("{}", fmt::join(flow->accepted(), ", ")).c_str());
    std::fflush(stdout);

    // The same agent as the start: its certificate must not change between the two requests.
    tls.expected_certificate_sha256 = fingerprint;
    tls.io_timeout = kConfirmTimeout;
    auto confirmed = exchange_once(tls, "POST", "/v1/pairing/confirm", {}, flow->confirm_body());
    if (!confirmed) return confirmed.error();
    auto completion = body_of(*confirmed);
    if (!completion) return completion.error();
    auto paired = flow->accept_complete(*completion);
    if (!paired) return paired.error();

    ClientCredential credential{options.host,
                                options.port,
                                fingerprint,
                                paired->device_id,
                                paired->credential_id,
                                paired->secret,
                                paired->granted_capabilities};
    auto written = write_new_credential_file(credential_path, credential);
    OPENSSL_cleanse(credential.secret.data(), credential.secret.size());
    OPENSSL_cleanse(paired->secret.data(), paired->secret.size());
    if (!written) return written.error();
    std::printf("Paired: credential %s with %s kept in %s\n",
                paired->credential_id.to_string().c_str(),
                fmt::format("{}", fmt::join(paired->granted_capabilities, ", ")).c_str(),
                credential_path.c_str());
    return {};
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
        std::string wrapped;
        json::Writer out(wrapped);
        protocol::write_reply_envelope(out, kind, [&](json::Writer& w) { w.raw(body); });
        body = std::move(wrapped);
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
