// The transfer client of the file benchmark (see README.md): against a running agent on
// loopback over one HTTP/2 connection, uploads 64 MiB in 32 KiB chunks, downloads it again in
// 32 KiB reads, and lists a directory of 512 entries, one request at a time as the app does, and
// prints the throughput and latency of each.
//
//   files_transfer fixture --state-dir DIR --credential FILE --port PORT
//   files_transfer run --credential FILE --certificate PEM --directory DIR

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 32768;
constexpr std::size_t kTransfer = std::size_t{64} << 20;

// One HTTP/2 connection carrying one request at a time.
class Sequential {
public:
    Sequential(client::TlsConnection& connection, const client::RequestSigner& signer,
               std::string authority)
        : connection_(connection), signer_(signer), authority_(std::move(authority)) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, &Sequential::on_send);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &Sequential::on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Sequential::on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Sequential::on_close);
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        const std::array<nghttp2_settings_entry, 1> settings{
            {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 24);
    }
    ~Sequential() { nghttp2_session_del(session_); }

    // POSTs an Envelope of `kind` around `payload`; the status and the body of the answer.
    std::pair<int, std::string> post(std::string_view path, std::string_view kind,
                                     const std::string& payload) {
        const auto id = base::Uuid::new_v4();
        const std::string sent_at = base::format_rfc3339(base::DateTime::now());
        body_ = fmt::format(
            R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
            id.to_string(), sent_at, kind, payload);
        sent_ = 0;
        status_ = 0;
        response_.clear();
        done_ = false;
        const auto headers = signer_.sign("POST", path, body_, id, sent_at);
        const std::string length = std::to_string(body_.size());
        std::vector<nghttp2_nv> nv{pair(":method", "POST"),
                                   pair(":scheme", "https"),
                                   pair(":authority", authority_),
                                   pair(":path", path),
                                   pair("content-type", "application/json"),
                                   pair("content-length", length)};
        for (const auto& [name, value] : headers) nv.push_back(pair(name, value));
        nghttp2_data_provider provider{};
        provider.read_callback = &Sequential::on_read_body;
        if (nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, this) < 0) {
            return {-1, "submit failed"};
        }
        char buffer[65536];
        while (!done_) {
            if (nghttp2_session_send(session_) != 0) return {-1, "send failed"};
            auto got = connection_.read_some(buffer, sizeof buffer);
            if (!got || *got == 0) return {-1, "connection lost"};
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer),
                                         *got) < 0) {
                return {-1, "receive failed"};
            }
        }
        return {status_, std::move(response_)};
    }

private:
    static nghttp2_nv pair(std::string_view name, std::string_view value) {
        return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                value.size(), NGHTTP2_NV_FLAG_NONE};
    }
    static ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                           void* user) {
        auto* self = static_cast<Sequential*>(user);
        if (!self->connection_.write_all(
                std::string_view(reinterpret_cast<const char*>(data), length))) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return static_cast<ssize_t>(length);
    }
    static ssize_t on_read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buffer,
                                std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                                void*) {
        auto* self = static_cast<Sequential*>(nghttp2_session_get_stream_user_data(session, id));
        const std::size_t n = std::min(length, self->body_.size() - self->sent_);
        std::copy_n(self->body_.data() + self->sent_, n, buffer);
        self->sent_ += n;
        if (self->sent_ == self->body_.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status") {
            static_cast<Sequential*>(user)->status_ =
                std::atoi(std::string(reinterpret_cast<const char*>(value), value_length).c_str());
        }
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t* data,
                       std::size_t length, void* user) {
        static_cast<Sequential*>(user)->response_.append(reinterpret_cast<const char*>(data),
                                                         length);
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t, std::uint32_t, void* user) {
        static_cast<Sequential*>(user)->done_ = true;
        return 0;
    }

    client::TlsConnection& connection_;
    const client::RequestSigner& signer_;
    std::string authority_;
    nghttp2_session* session_ = nullptr;
    std::string body_;
    std::size_t sent_ = 0;
    int status_ = 0;
    std::string response_;
    bool done_ = false;
};

int fixture(const std::string& state_dir, const std::string& credential_path, std::uint16_t port) {
    client::Secret secret{};
    base::fill_random(secret);
    credentials::StoredCredential record{
        base::Uuid::new_v4(),        base::Uuid::new_v4(),          "file benchmark",
        base::encode_base64(secret), {"files.read", "files.write"}, base::DateTime::now()};
    if (auto stored = credentials::insert(credentials::CredentialStore(state_dir), record);
        !stored) {
        std::fprintf(stderr, "files_transfer: %s\n", stored.error().message().c_str());
        return 1;
    }
    client::ClientCredential credential{"127.0.0.1",
                                        port,
                                        "",
                                        base::Uuid{},
                                        record.credential_id,
                                        record.secret,
                                        record.granted_capabilities};
    if (auto written = client::write_new_credential_file(credential_path, credential); !written) {
        std::fprintf(stderr, "files_transfer: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const std::string& what, int status, const std::string& body) {
    std::fprintf(stderr, "files_transfer: %s: %d %s\n", what.c_str(), status,
                 body.substr(0, 300).c_str());
    return 1;
}

int run(const std::string& credential_path, const std::string& certificate_path,
        const std::filesystem::path& directory) {
    auto credential = client::read_credential_file(credential_path);
    if (!credential) return fail(credential.error().message(), 0, "");
    auto pem = identity::read_state_file(certificate_path, identity::kMaxTlsFileBytes);
    if (!pem) return fail(pem.error().message(), 0, "");
    auto fingerprint = identity::certificate_fingerprint(*pem);
    if (!fingerprint) return fail(fingerprint.error().message(), 0, "");
    credential->certificate_sha256 = std::move(*fingerprint);
    auto signer = client::signer_of(*credential);
    if (!signer) return fail(signer.error().message(), 0, "");
    auto connection = client::TlsConnection::connect(
        {credential->agent_host, credential->agent_port, "h2", credential->certificate_sha256});
    if (!connection || connection->alpn() != "h2") return fail("no HTTP/2 connection", 0, "");
    Sequential h2(*connection, *signer,
                  fmt::format("{}:{}", credential->agent_host, credential->agent_port));

    const std::string target = (directory / "transfer.bin").string();
    std::vector<std::uint8_t> bytes(kChunk);
    base::fill_random(bytes);
    const std::string data = base::encode_base64(bytes);

    auto start = Clock::now();
    auto [status, body] = h2.post(
        "/v1/files/write/start", "files.write.start",
        fmt::format(R"({{"path":"{}","expected_size":{},"overwrite":true}})", target, kTransfer));
    if (status != 200) return fail("start", status, body);
    const std::string id(boost::json::parse(body).at("payload").at("upload_id").as_string());
    for (std::size_t offset = 0; offset < kTransfer; offset += kChunk) {
        auto [s, b] = h2.post(
            "/v1/files/write/chunk", "files.write.chunk",
            fmt::format(R"({{"upload_id":"{}","offset":{},"data":"{}"}})", id, offset, data));
        if (s != 200) return fail("chunk", s, b);
    }
    std::tie(status, body) = h2.post("/v1/files/write/finish", "files.write.finish",
                                     fmt::format(R"({{"upload_id":"{}"}})", id));
    if (status != 200) return fail("finish", status, body);
    const double up = seconds_since(start);
    std::printf("upload   64 MiB in %zu chunks: %.2f s, %.1f MB/s, %.0f us per chunk\n",
                kTransfer / kChunk, up, kTransfer / up / 1e6, up / (kTransfer / kChunk) * 1e6);

    start = Clock::now();
    for (std::size_t offset = 0; offset < kTransfer; offset += kChunk) {
        auto [s, b] = h2.post("/v1/files/read", "files.read",
                              fmt::format(R"({{"path":"{}","offset":{}}})", target, offset));
        if (s != 200) return fail("read", s, b);
    }
    const double down = seconds_since(start);
    std::printf("download 64 MiB in %zu reads:  %.2f s, %.1f MB/s, %.0f us per read\n",
                kTransfer / kChunk, down, kTransfer / down / 1e6,
                down / (kTransfer / kChunk) * 1e6);

    const auto listed = directory / "listing";
    std::filesystem::create_directories(listed);
    for (int i = 0; i < 512; ++i) std::ofstream(listed / fmt::format("Entry-{:03}.txt", i)) << i;
    constexpr int kListings = 200;
    start = Clock::now();
    for (int i = 0; i < kListings; ++i) {
        auto [s, b] = h2.post("/v1/files/list", "files.list",
                              fmt::format(R"({{"path":"{}"}})", listed.string()));
        if (s != 200) return fail("list", s, b);
    }
    const double list = seconds_since(start);
    std::printf("listing  512 entries, %d times:  %.0f us per listing\n", kListings,
                list / kListings * 1e6);
    return 0;
}

int main_of(int argc, char** argv) {
    CLI::App app{"Transfer client of the file benchmark."};
    app.require_subcommand(1);
    std::string state_dir;
    std::string credential_path;
    std::string certificate_path;
    std::string directory;
    std::uint16_t port = 0;
    auto* fixture_cmd = app.add_subcommand("fixture", "write a credential before the agent starts");
    fixture_cmd->add_option("--state-dir", state_dir)->required();
    fixture_cmd->add_option("--credential", credential_path)->required();
    fixture_cmd->add_option("--port", port)->required();
    auto* run_cmd = app.add_subcommand("run", "the measured transfers");
    run_cmd->add_option("--credential", credential_path)->required();
    run_cmd->add_option("--certificate", certificate_path)->required();
    run_cmd->add_option("--directory", directory)->required();
    CLI11_PARSE(app, argc, argv);
    if (*fixture_cmd) return fixture(state_dir, credential_path, port);
    return run(credential_path, certificate_path, directory);
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
