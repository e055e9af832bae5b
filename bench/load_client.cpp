// The load client of the HTTPS benchmark (see README.md): drives signed requests against a
// running agent on loopback over HTTP/2 (many concurrent streams per connection) or HTTP/1.1
// (one keep-alive connection per worker), and prints requests per second and the p50/p99
// latency of each run. Requests are signed in batches just before they are sent, each with its
// own message id, so the signing cost stays out of the timed path while every sent-at stays
// well inside the agent's minute.
//
//   load_client fixture --state-dir DIR --credential FILE --port PORT
//       writes a credential into DIR/credentials.json (before the agent starts on DIR) and the
//       client's side of it into FILE
//   load_client run --credential FILE --certificate PEM --protocol h2|http1.1
//       --target heartbeat|unknown|telemetry --requests N --connections C [--streams S]

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/http1.hpp"
#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::bench {
namespace {

using client::Header;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSignBatch = 256;

// What one run sends.
struct Target {
    std::string method;
    std::string path;
    bool signed_request = true;
    bool has_body = false;
    int expected_status = 200;
};

Target target_named(const std::string& name) {
    if (name == "heartbeat") return {"GET", "/v1/heartbeat", true, false, 200};
    if (name == "unknown") return {"GET", "/v1/no-such-route", false, false, 404};
    return {"POST", "/v1/telemetry/query", true, true, 200};
}

struct Prepared {
    std::vector<Header> headers;
    std::string body;
};

// Signs requests a batch at a time, just before they are needed.
class Preparer {
public:
    Preparer(const Target& target, const client::RequestSigner& signer)
        : target_(target), signer_(signer) {}

    Prepared next() {
        if (batch_.empty()) refill();
        Prepared p = std::move(batch_.front());
        batch_.pop_front();
        return p;
    }

private:
    void refill() {
        const auto now = base::DateTime::now();
        const std::string sent_at = base::format_rfc3339(now);
        // The last hour of telemetry, at most 100 samples.
        const std::string from =
            base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() - 3600, 0));
        for (std::size_t i = 0; i < kSignBatch; ++i) {
            Prepared p;
            const auto id = base::Uuid::new_v4();
            if (target_.has_body) {
                p.body = fmt::format(
                    R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"telemetry.query","payload":{{"from":"{}","to":"{}","limit":100}}}})",
                    id.to_string(), sent_at, from, sent_at);
            }
            if (target_.signed_request) {
                p.headers = signer_.sign(target_.method, target_.path, p.body, id, sent_at);
            }
            batch_.push_back(std::move(p));
        }
    }

    const Target& target_;
    const client::RequestSigner& signer_;
    std::deque<Prepared> batch_;
};

// What one worker measured.
struct Tally {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t unexpected = 0;
    std::string first_unexpected;
    std::string failure;  // a connection or protocol failure that ended the worker

    void record(Clock::time_point start, int status, std::string_view body, int expected) {
        latencies_us.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        if (status != expected) {
            if (unexpected++ == 0) first_unexpected = fmt::format("{} {}", status, body);
        }
    }
};

struct RunOptions {
    std::string credential_path;
    std::string certificate_path;  // the agent's tls-certificate.pem
    std::string protocol = "h2";
    std::string target = "heartbeat";
    std::uint64_t requests = 10000;
    unsigned connections = 4;
    unsigned streams = 64;
};

struct Shared {
    const RunOptions& options;
    const client::ClientCredential& credential;
    const client::RequestSigner& signer;
    Target target;
    std::barrier<>& start_line;
};

// ---- HTTP/1.1: one request at a time on a keep-alive connection ----

void run_http1(Shared& shared, std::uint64_t quota, client::TlsConnection& connection,
               Tally& tally) {
    Preparer preparer(shared.target, shared.signer);
    client::Http1Reader reader(connection);
    const std::string host =
        fmt::format("{}:{}", shared.credential.agent_host, shared.credential.agent_port);
    shared.start_line.arrive_and_wait();
    for (std::uint64_t i = 0; i < quota; ++i) {
        Prepared p = preparer.next();
        const auto request = client::http1_request(shared.target.method, host, shared.target.path,
                                                   p.headers, p.body, true);
        const auto start = Clock::now();
        if (auto sent = connection.write_all(request); !sent) {
            tally.failure = sent.error().message();
            return;
        }
        auto response = reader.read();
        if (!response) {
            tally.failure = response.error().message();
            return;
        }
        tally.record(start, response->status, response->body, shared.target.expected_status);
    }
}

// ---- HTTP/2: up to `streams` requests in flight on one connection ----

struct Stream {
    Clock::time_point start;
    std::string body;
    std::size_t sent = 0;
    int status = 0;
    std::string response;
};

class Http2Worker {
public:
    Http2Worker(Shared& shared, client::TlsConnection& connection, Tally& tally)
        : shared_(shared), connection_(connection), tally_(tally) {}
    ~Http2Worker() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }
    Http2Worker(const Http2Worker&) = delete;
    Http2Worker& operator=(const Http2Worker&) = delete;

    void run(std::uint64_t quota) {
        Preparer preparer(shared_.target, shared_.signer);
        if (!open()) {
            shared_.start_line.arrive_and_wait();
            return;
        }
        authority_ =
            fmt::format("{}:{}", shared_.credential.agent_host, shared_.credential.agent_port);
        shared_.start_line.arrive_and_wait();
        std::uint64_t submitted = 0;
        char buffer[65536];
        while (completed_ < quota && tally_.failure.empty()) {
            while (in_flight_ < shared_.options.streams && submitted < quota) {
                if (!submit(preparer.next())) return;
                ++submitted;
            }
            if (const int rv = nghttp2_session_send(session_); rv != 0) {
                fail(fmt::format("send: {}", nghttp2_strerror(rv)));
                return;
            }
            auto got = connection_.read_some(buffer, sizeof buffer);
            if (!got) {
                fail(got.error().message());
                return;
            }
            if (*got == 0) {
                fail("the agent closed the connection");
                return;
            }
            const auto used = nghttp2_session_mem_recv(
                session_, reinterpret_cast<const std::uint8_t*>(buffer), *got);
            if (used < 0) {
                fail(fmt::format("receive: {}", nghttp2_strerror(static_cast<int>(used))));
                return;
            }
        }
    }

private:
    void fail(std::string text) {
        if (tally_.failure.empty()) tally_.failure = std::move(text);
    }

    bool open() {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, &Http2Worker::on_send);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Worker::on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Worker::on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Worker::on_close);
        const int rv = nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (rv != 0) {
            fail("no HTTP/2 session");
            return false;
        }
        const std::array<nghttp2_settings_entry, 2> settings{{
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
        }};
        if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(),
                                    settings.size()) != 0 ||
            nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 24) != 0) {
            fail("HTTP/2 settings refused");
            return false;
        }
        return true;
    }

    static nghttp2_nv pair(std::string_view name, std::string_view value) {
        return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                value.size(), NGHTTP2_NV_FLAG_NONE};
    }

    bool submit(Prepared p) {
        auto stream = std::make_unique<Stream>();
        stream->body = std::move(p.body);
        const std::string length = std::to_string(stream->body.size());
        std::vector<nghttp2_nv> nv{pair(":method", shared_.target.method), pair(":scheme", "https"),
                                   pair(":authority", authority_),
                                   pair(":path", shared_.target.path)};
        for (const auto& [name, value] : p.headers) nv.push_back(pair(name, value));
        nghttp2_data_provider provider{};
        const nghttp2_data_provider* data = nullptr;
        if (shared_.target.has_body) {
            nv.push_back(pair("content-type", "application/json"));
            nv.push_back(pair("content-length", length));
            provider.read_callback = &Http2Worker::on_read_body;
            data = &provider;
        }
        stream->start = Clock::now();
        // nghttp2 copies the header texts; the stream owns the body until the stream closes.
        const std::int32_t id =
            nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), data, stream.get());
        if (id < 0) {
            fail(fmt::format("submit: {}", nghttp2_strerror(id)));
            return false;
        }
        stream.release();
        ++in_flight_;
        return true;
    }

    static Stream* stream_of(nghttp2_session* session, std::int32_t id) {
        return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                           void* user) {
        auto* self = static_cast<Http2Worker*>(user);
        auto sent = self->connection_.write_all(
            std::string_view(reinterpret_cast<const char*>(data), length));
        if (!sent) {
            self->fail(sent.error().message());
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return static_cast<ssize_t>(length);
    }

    static ssize_t on_read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buffer,
                                std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                                void*) {
        Stream* stream = stream_of(session, id);
        const std::size_t n = std::min(length, stream->body.size() - stream->sent);
        std::copy_n(stream->body.data() + stream->sent, n, buffer);
        stream->sent += n;
        if (stream->sent == stream->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_header(nghttp2_session* session, const nghttp2_frame* frame,
                         const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t, void*) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        Stream* stream = stream_of(session, frame->hd.stream_id);
        if (stream == nullptr) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), name_length);
        if (n == ":status") {
            const std::string_view v(reinterpret_cast<const char*>(value), value_length);
            stream->status = std::atoi(std::string(v).c_str());
        }
        return 0;
    }

    static int on_data(nghttp2_session* session, std::uint8_t, std::int32_t id,
                       const std::uint8_t* data, std::size_t length, void*) {
        Stream* stream = stream_of(session, id);
        // Only the start of a body is kept, to show an unexpected answer.
        if (stream != nullptr && stream->response.size() < 512) {
            stream->response.append(reinterpret_cast<const char*>(data),
                                    std::min<std::size_t>(length, 512));
        }
        return 0;
    }

    static int on_close(nghttp2_session* session, std::int32_t id, std::uint32_t error_code,
                        void* user) {
        auto* self = static_cast<Http2Worker*>(user);
        std::unique_ptr<Stream> stream(stream_of(session, id));
        if (!stream) return 0;
        const int status = error_code == NGHTTP2_NO_ERROR ? stream->status : -1;
        self->tally_.record(stream->start, status, stream->response,
                            self->shared_.target.expected_status);
        --self->in_flight_;
        ++self->completed_;
        return 0;
    }

    Shared& shared_;
    client::TlsConnection& connection_;
    Tally& tally_;
    nghttp2_session* session_ = nullptr;
    std::string authority_;
    unsigned in_flight_ = 0;
    std::uint64_t completed_ = 0;
};

// ---- the two subcommands ----

int fixture(const std::string& state_dir, const std::string& credential_path, std::uint16_t port) {
    client::Secret secret{};
    base::fill_random(secret);
    credentials::StoredCredential record{base::Uuid::new_v4(),
                                         base::Uuid::new_v4(),
                                         "load benchmark",
                                         base::encode_base64(secret),
                                         {"system.heartbeat", "system.inventory"},
                                         base::DateTime::now()};
    // The agent's own store code writes the file, so its format is the agent's.
    if (auto stored = credentials::insert(credentials::CredentialStore(state_dir), record);
        !stored) {
        std::fprintf(stderr, "load_client: %s\n", stored.error().message().c_str());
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
        std::fprintf(stderr, "load_client: %s\n", written.error().message().c_str());
        return 1;
    }
    return 0;
}

double percentile(std::vector<std::uint32_t>& sorted_latencies, double fraction) {
    if (sorted_latencies.empty()) return 0;
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(sorted_latencies.size() - 1) + 0.5);
    return sorted_latencies[index] / 1000.0;
}

int run(const RunOptions& options) {
    auto credential = client::read_credential_file(options.credential_path);
    if (!credential) {
        std::fprintf(stderr, "load_client: %s\n", credential.error().message().c_str());
        return 1;
    }
    if (!options.certificate_path.empty()) {
        // Fingerprinted by the agent's own code, as it shows the fingerprint to the operator.
        auto pem = identity::read_state_file(options.certificate_path, identity::kMaxTlsFileBytes);
        if (!pem) {
            std::fprintf(stderr, "load_client: %s\n", pem.error().message().c_str());
            return 1;
        }
        auto fingerprint = identity::certificate_fingerprint(*pem);
        if (!fingerprint) {
            std::fprintf(stderr, "load_client: %s\n", fingerprint.error().message().c_str());
            return 1;
        }
        credential->certificate_sha256 = std::move(*fingerprint);
    }
    if (credential->certificate_sha256.empty()) {
        std::fprintf(stderr, "load_client: the agent's certificate fingerprint is needed\n");
        return 1;
    }
    auto made = client::signer_of(*credential);
    OPENSSL_cleanse(credential->secret.data(), credential->secret.size());
    if (!made) {
        std::fprintf(stderr, "load_client: %s\n", made.error().message().c_str());
        return 1;
    }
    const client::RequestSigner& signer = *made;

    const unsigned workers = std::max(1u, options.connections);
    std::barrier<> start_line(static_cast<std::ptrdiff_t>(workers) + 1);
    Shared shared{options, *credential, signer, target_named(options.target), start_line};
    std::vector<Tally> tallies(workers);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        const std::uint64_t quota = options.requests / workers + (w < options.requests % workers);
        threads.emplace_back([&, w, quota] {
            Tally& tally = tallies[w];
            tally.latencies_us.reserve(quota);
            auto connection = client::TlsConnection::connect(
                {credential->agent_host, credential->agent_port,
                 options.protocol == "h2" ? "h2" : "http/1.1", credential->certificate_sha256});
            if (!connection) {
                tally.failure = connection.error().message();
                start_line.arrive_and_wait();
                return;
            }
            if (options.protocol == "h2") {
                if (connection->alpn() != "h2") {
                    tally.failure = "the agent did not choose h2";
                    start_line.arrive_and_wait();
                    return;
                }
                Http2Worker worker(shared, *connection, tally);
                worker.run(quota);
            } else {
                run_http1(shared, quota, *connection, tally);
            }
        });
    }
    start_line.arrive_and_wait();
    const auto start = Clock::now();
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::uint32_t> all;
    std::uint64_t unexpected = 0;
    int status = 0;
    for (const auto& t : tallies) {
        all.insert(all.end(), t.latencies_us.begin(), t.latencies_us.end());
        unexpected += t.unexpected;
        if (!t.first_unexpected.empty()) {
            std::fprintf(stderr, "load_client: unexpected answer: %s\n",
                         t.first_unexpected.c_str());
        }
        if (!t.failure.empty()) {
            std::fprintf(stderr, "load_client: worker failed: %s\n", t.failure.c_str());
            status = 1;
        }
    }
    std::ranges::sort(all);
    std::printf(
        "%-8s %-9s requests=%zu unexpected=%llu connections=%u streams=%u seconds=%.2f "
        "rps=%.0f p50_ms=%.2f p99_ms=%.2f\n",
        options.protocol.c_str(), options.target.c_str(), all.size(),
        static_cast<unsigned long long>(unexpected), workers,
        options.protocol == "h2" ? options.streams : 1u, seconds,
        static_cast<double>(all.size()) / seconds, percentile(all, 0.50), percentile(all, 0.99));
    std::fflush(stdout);
    return status != 0 || unexpected != 0 || all.size() != options.requests ? 1 : 0;
}

int main_of(int argc, char** argv) {
    CLI::App app{"Load client of the HTTPS benchmark."};
    app.require_subcommand(1);

    std::string state_dir;
    std::string fixture_credential;
    std::uint16_t port = 0;
    auto* fixture_cmd = app.add_subcommand("fixture", "write a credential before the agent starts");
    fixture_cmd->add_option("--state-dir", state_dir)->required();
    fixture_cmd->add_option("--credential", fixture_credential)->required();
    fixture_cmd->add_option("--port", port)->required();

    RunOptions options;
    auto* run_cmd = app.add_subcommand("run", "one measured run");
    run_cmd->add_option("--credential", options.credential_path)->required();
    run_cmd->add_option("--certificate", options.certificate_path, "the agent's certificate (PEM)");
    run_cmd->add_option("--protocol", options.protocol)
        ->check(CLI::IsMember({"h2", "http1.1"}))
        ->capture_default_str();
    run_cmd->add_option("--target", options.target)
        ->check(CLI::IsMember({"heartbeat", "unknown", "telemetry"}))
        ->capture_default_str();
    run_cmd->add_option("--requests", options.requests)->capture_default_str();
    run_cmd->add_option("--connections", options.connections)->capture_default_str();
    run_cmd->add_option("--streams", options.streams, "HTTP/2 streams in flight per connection")
        ->check(CLI::Range(1u, 100u))
        ->capture_default_str();

    CLI11_PARSE(app, argc, argv);
    if (*fixture_cmd) return fixture(state_dir, fixture_credential, port);
    return run(options);
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
