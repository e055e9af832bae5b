// The load client of the HTTPS benchmark (see README.md): drives requests against a running
// agent on loopback over HTTP/2 (many concurrent streams per connection) or HTTP/1.1 (one
// request at a time per keep-alive connection), and prints requests per second and the p50/p99
// latency of each run.
//
// Every request is signed, each with its own message id, before the start line, so signing is
// not in the timed path. A few threads (one per processor the process may run on, at most one
// per connection) each run an epoll loop over their share of the connections: a connection
// reads all its TLS session has, lets its protocol submit what it may, and writes the whole
// output of that turn with one SSL_write.
//
//   load_client fixture --state-dir DIR --credential FILE --port PORT [--capability C]...
//       writes a credential into DIR/credentials.json (before the agent starts on DIR) and the
//       client's side of it into FILE; it grants system.heartbeat and system.inventory unless
//       capabilities are given
//   load_client run --credential FILE --certificate PEM --protocol h2|http1.1
//       --target heartbeat|unknown|telemetry --requests N --connections C [--streams S]
//       [--threads T] [--sources N]

#include "core/api/authenticate.hpp"
#include "core/base/base64.hpp"
#include "core/base/openssl_errors.hpp"
#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/http1.hpp"
#include "client/http2.hpp"
#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A connection that neither reads nor writes anything for this long has stalled.
constexpr std::chrono::seconds kStallTimeout{30};
// Requests signed before the start line must reach the agent inside its clock-skew window;
// this much of the window is kept back for the time a request spends on its way.
constexpr std::chrono::seconds kWindowMargin{2};
// Only the start of an unexpected answer's body is kept, to show it.
constexpr std::size_t kAnswerShown = 512;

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

// One request, signed before the start line, and what its answer left. HTTP/2 sends its body as
// the stream's outgoing body.
struct Request : client::Http2Stream {
    // HTTP/2: the signing headers, the body, its length and the header fields pointing into
    // them; HTTP/1.1: the request's bytes.
    std::vector<client::Header> headers;
    std::string body;
    std::string length;
    std::vector<client::Http2Field> fields;
    std::string wire;

    Clock::time_point start;
    int status = 0;
    std::string answer;  // the start of the body of an unexpected answer
};

struct RunOptions {
    std::string credential_path;
    std::string certificate_path;  // the agent's tls-certificate.pem
    std::string protocol = "h2";
    std::string target = "heartbeat";
    std::uint64_t requests = 10000;
    unsigned connections = 4;
    unsigned streams = 16;
    unsigned threads = 0;  // 0: one per processor of the affinity mask
    // When not 0, connection c is made from the loopback address 127.0.1.(1 + c % sources), so
    // that more connections than the agent's share per peer address can be open at once.
    unsigned sources = 0;
};

// What every thread reads and nothing changes after the start.
struct Shared {
    const RunOptions& options;
    const client::ClientCredential& credential;
    const client::RequestSigner& signer;
    Target target;
    std::string authority;  // host:port
    bool http2 = true;
    // Requests signed before the start are refused by the agent from here on.
    Clock::time_point signed_deadline = Clock::time_point::max();
};

// Signs and lays out every request of one connection. The requests never move afterwards:
// the HTTP/2 header fields point into them.
void prepare(std::span<Request> requests, const Shared& shared) {
    const Target& target = shared.target;
    const auto now = base::DateTime::now();
    const std::string sent_at = base::format_rfc3339(now);
    // The last hour of telemetry, at most 100 samples.
    const std::string from =
        base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() - 3600, 0));
    for (Request& r : requests) {
        const auto id = target.signed_request ? base::Uuid::new_v4() : base::Uuid{};
        if (target.has_body) {
            r.body = fmt::format(
                R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"telemetry.query","payload":{{"from":"{}","to":"{}","limit":100}}}})",
                id.to_string(), sent_at, from, sent_at);
        }
        if (target.signed_request) {
            r.headers = shared.signer.sign(target.method, target.path, r.body, id, sent_at);
        }
        if (!shared.http2) {
            r.wire = client::http1_request(target.method, shared.authority, target.path, r.headers,
                                           r.body, true);
            r.headers = {};
            r.body = {};
            continue;
        }
        // The texts outlive the session, so it may point to them instead of copying.
        r.fields = {{":method", target.method},
                    {":scheme", "https"},
                    {":authority", shared.authority},
                    {":path", target.path}};
        for (const auto& [name, value] : r.headers) r.fields.push_back({name, value});
        if (target.has_body) {
            r.length = std::to_string(r.body.size());
            r.fields.push_back({"content-type", "application/json"});
            r.fields.push_back({"content-length", r.length});
            r.outgoing_body = r.body;
        }
    }
}

// What one thread measured.
struct Tally {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t unexpected = 0;
    std::string first_unexpected;
    std::string failure;  // the first connection or protocol failure that ended a connection

    void record(const Request& r, int status, int expected) {
        latencies_us.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - r.start).count()));
        if (status != expected && unexpected++ == 0) {
            first_unexpected = fmt::format("{} {}", status, r.answer);
        }
    }
    void fail(std::string_view text) {
        if (failure.empty()) failure = text;
    }
};

// ---- the protocol half of a connection: which requests go out, what the answers are ----

class Protocol {
public:
    Protocol(const Shared& shared, std::span<Request> requests, Tally& tally)
        : shared_(shared), requests_(requests), tally_(tally) {}
    virtual ~Protocol() = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Submits what may go out now and appends the bytes to send to `out`.
    virtual void produce(std::string& out) = 0;
    // Takes bytes read from the agent.
    virtual void consume(const char* data, std::size_t size) = 0;

    bool done() const noexcept { return completed_ == requests_.size() || !failure_.empty(); }
    const std::string& failure() const noexcept { return failure_; }
    void fail(std::string_view text) {
        if (failure_.empty()) failure_ = text;
    }

protected:
    // The next request, its latency counted from now; null when all are out or when the agent
    // would refuse a request signed before the start.
    Request* take() {
        if (next_ == requests_.size() || !failure_.empty()) return nullptr;
        const auto now = Clock::now();
        if (now >= shared_.signed_deadline) {
            fail(fmt::format(
                "the run outlasted the agent's {} s window for a signature's sent-at (every "
                "request is signed before the start): ask for fewer requests",
                api::kMaxClockSkewSeconds));
            return nullptr;
        }
        Request& r = requests_[next_++];
        r.start = now;
        return &r;
    }
    void complete(Request& r, int status) {
        tally_.record(r, status, shared_.target.expected_status);
        ++completed_;
    }
    int expected_status() const noexcept { return shared_.target.expected_status; }

    const Shared& shared_;

private:
    std::span<Request> requests_;
    Tally& tally_;
    std::size_t next_ = 0;
    std::size_t completed_ = 0;
    std::string failure_;
};

// HTTP/2: up to `--streams` requests in flight; the session's output is gathered, never written
// frame by frame.
class Http2 final : public Protocol, client::Http2Events {
public:
    Http2(const Shared& shared, std::span<Request> requests, Tally& tally)
        : Protocol(shared, requests, tally),
          session_(*this, {.max_concurrent_streams = 100,
                           .initial_window_size = 1 << 20,
                           .connection_window_size = 1 << 24}) {
        if (!session_.failure().empty()) fail(session_.failure());
    }

    void produce(std::string& out) override {
        while (in_flight_ < shared_.options.streams) {
            Request* r = take();
            if (r == nullptr) break;
            const std::int32_t id = session_.submit(r->fields, *r, client::Http2Session::Copy::No);
            if (id < 0) {
                fail(fmt::format("submit: {}", nghttp2_strerror(id)));
                return;
            }
            ++in_flight_;
        }
        if (!session_.produce(out)) fail(fmt::format("send: {}", session_.failure()));
    }

    void consume(const char* data, std::size_t size) override {
        if (!session_.consume({data, size})) {
            fail(fmt::format("receive: {}", session_.failure()));
        }
    }

private:
    void on_header(client::Http2Stream& stream, std::string_view name,
                   std::string_view value) override {
        if (name != ":status") return;
        auto& r = static_cast<Request&>(stream);
        if (std::from_chars(value.data(), value.data() + value.size(), r.status).ec !=
            std::errc{}) {
            r.status = -1;
        }
    }

    void on_data(client::Http2Stream& stream, std::string_view bytes) override {
        auto& r = static_cast<Request&>(stream);
        if (r.status != expected_status() && r.answer.size() < kAnswerShown) {
            r.answer.append(bytes.substr(0, kAnswerShown - r.answer.size()));
        }
    }

    void on_close(client::Http2Stream& stream, std::uint32_t error_code) override {
        auto& r = static_cast<Request&>(stream);
        complete(r, error_code == NGHTTP2_NO_ERROR ? r.status : -1);
        --in_flight_;
    }

    client::Http2Session session_;
    unsigned in_flight_ = 0;
};

// HTTP/1.1: one request in flight on a keep-alive connection, its answer read incrementally
// from the bytes gathered so far. An answer is delimited by its content-length; one that has
// none, or is chunked, cannot be read here and fails the connection.
class Http1 final : public Protocol {
public:
    using Protocol::Protocol;

    void produce(std::string& out) override {
        if (current_ != nullptr || closing_) return;
        current_ = take();
        if (current_ != nullptr) out.append(current_->wire);
    }

    void consume(const char* data, std::size_t size) override {
        if (current_ == nullptr) {
            fail("the agent sent bytes with no request in flight");
            return;
        }
        in_.append(data, size);
        if (!body_length_ && !read_head()) return;
        if (!body_length_ || in_.size() < head_length_ + *body_length_) return;
        if (current_->status != expected_status()) {
            current_->answer =
                in_.substr(head_length_, std::min<std::size_t>(*body_length_, kAnswerShown));
        }
        if (in_.size() != head_length_ + *body_length_) {
            fail("the agent sent more than one answer to one request");
            return;
        }
        complete(*current_, current_->status);
        current_ = nullptr;
        in_.clear();
        scanned_ = 0;
        body_length_.reset();
        if (closing_ && !done()) fail("the agent ended the keep-alive connection");
    }

private:
    // Reads the status line and headers once they are all in; false while they are not, or on
    // a failure.
    bool read_head() {
        const auto end = in_.find("\r\n\r\n", scanned_);
        if (end == std::string::npos) {
            scanned_ = in_.size() < 3 ? 0 : in_.size() - 3;
            if (in_.size() > kMaxHead) fail("an answer's head is too long");
            return false;
        }
        head_length_ = end + 4;
        std::string_view head(in_.data(), end);
        const auto line_end = std::min(head.find("\r\n"), head.size());
        const std::string_view status_line = head.substr(0, line_end);
        if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12 ||
            std::from_chars(status_line.data() + 9, status_line.data() + 12, current_->status).ec !=
                std::errc{}) {
            fail(fmt::format("not an HTTP/1.1 status line: {}", status_line));
            return false;
        }
        head.remove_prefix(line_end);
        while (!head.empty()) {
            head.remove_prefix(2);  // the CRLF before each header line
            const auto next = std::min(head.find("\r\n"), head.size());
            const std::string_view line = head.substr(0, next);
            head.remove_prefix(next);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) {
                fail(fmt::format("not a header line: {}", line));
                return false;
            }
            const std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            if (named(name, "transfer-encoding")) {
                fail(fmt::format("a transfer-encoding ({}) is not read here", value));
                return false;
            }
            if (named(name, "connection") && named(value, "close")) closing_ = true;
            if (named(name, "content-length")) {
                std::size_t n = 0;
                const auto [rest, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec != std::errc{} || rest != value.data() + value.size()) {
                    fail(fmt::format("bad content-length: {}", value));
                    return false;
                }
                body_length_ = n;
            }
        }
        if (!body_length_) {
            fail(
                "an answer without a content-length cannot be delimited on a keep-alive "
                "connection");
            return false;
        }
        return true;
    }

    static bool named(std::string_view text, std::string_view lower) {
        return std::ranges::equal(text, lower, [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    }

    static constexpr std::size_t kMaxHead = 65536;

    Request* current_ = nullptr;
    std::string in_;
    std::size_t scanned_ = 0;
    std::size_t head_length_ = 0;
    std::optional<std::size_t> body_length_;
    bool closing_ = false;
};

// ---- a connection: its non-blocking TLS session and its protocol half ----

std::string tls_failure(std::string_view what) {
    std::string out(what);
    if (const std::string queued = base::openssl_errors(); !queued.empty()) {
        out.append(": ").append(queued);
    } else if (errno != 0) {
        out.append(": ").append(std::strerror(errno));
    }
    return out;
}

class Connection {
public:
    Connection(client::TlsConnection tls, std::unique_ptr<Protocol> protocol)
        : tls_(std::move(tls)),
          ssl_(tls_.native_handle()),
          fd_(SSL_get_fd(ssl_)),
          protocol_(std::move(protocol)) {
        // A write cut short by a full socket is retried with the same bytes at the front of a
        // buffer that may have grown and moved since.
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }

    Protocol& protocol() noexcept { return *protocol_; }

    bool watch(int epoll_fd) {
        epoll_fd_ = epoll_fd;
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
            protocol_->fail(fmt::format("non-blocking: {}", std::strerror(errno)));
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = this;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd_, &event) != 0) {
            protocol_->fail(fmt::format("epoll: {}", std::strerror(errno)));
            return false;
        }
        return true;
    }

    // Reads everything the session has, lets the protocol submit and writes that turn's
    // output. False once the connection is finished (all answered, or failed).
    bool turn(std::span<char> buffer) {
        read(buffer);
        if (!protocol_->done()) protocol_->produce(out_);
        write();
        if (protocol_->done()) {
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
            return false;
        }
        const bool wants_out = read_waits_for_out_ || write_waits_for_out_;
        if (wants_out != watching_out_) {
            epoll_event event{};
            event.events = EPOLLIN | (wants_out ? EPOLLOUT : 0u);
            event.data.ptr = this;
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd_, &event);
            watching_out_ = wants_out;
        }
        return true;
    }

private:
    void read(std::span<char> buffer) {
        read_waits_for_out_ = false;
        while (!protocol_->done()) {
            std::size_t got = 0;
            errno = 0;
            if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) == 1) {
                protocol_->consume(buffer.data(), got);
                continue;
            }
            switch (SSL_get_error(ssl_, 0)) {
            case SSL_ERROR_WANT_READ: return;
            case SSL_ERROR_WANT_WRITE: read_waits_for_out_ = true; return;
            case SSL_ERROR_ZERO_RETURN: protocol_->fail("the agent closed the connection"); return;
            default: protocol_->fail(tls_failure("read failed")); return;
            }
        }
    }

    void write() {
        write_waits_for_out_ = false;
        while (written_ < out_.size()) {
            std::size_t n = 0;
            errno = 0;
            if (SSL_write_ex(ssl_, out_.data() + written_, out_.size() - written_, &n) == 1) {
                written_ += n;
                continue;
            }
            switch (SSL_get_error(ssl_, 0)) {
            case SSL_ERROR_WANT_WRITE: write_waits_for_out_ = true; return;
            case SSL_ERROR_WANT_READ: return;
            default: protocol_->fail(tls_failure("write failed")); return;
            }
        }
        out_.clear();
        written_ = 0;
    }

    client::TlsConnection tls_;
    SSL* ssl_;
    int fd_;
    std::unique_ptr<Protocol> protocol_;
    int epoll_fd_ = -1;
    std::string out_;  // bytes to write; the first `written_` of them are written
    std::size_t written_ = 0;
    // The session's last read or write could not go on until the socket takes more bytes.
    bool read_waits_for_out_ = false;
    bool write_waits_for_out_ = false;
    bool watching_out_ = false;
};

// Runs the connections of one thread until each is finished.
void drive(std::vector<std::unique_ptr<Connection>>& connections, Tally& tally) {
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        tally.fail(fmt::format("epoll: {}", std::strerror(errno)));
        return;
    }
    std::vector<char> buffer(1 << 16);
    std::size_t open = 0;
    for (auto& c : connections) {
        if (c->watch(epoll_fd) && c->turn(buffer)) ++open;
    }
    std::array<epoll_event, 64> events{};
    auto last_progress = Clock::now();
    while (open > 0) {
        const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 1000);
        if (n < 0 && errno != EINTR) {
            tally.fail(fmt::format("epoll: {}", std::strerror(errno)));
            break;
        }
        if (n <= 0) {
            if (Clock::now() - last_progress > kStallTimeout) {
                for (auto& c : connections) {
                    if (!c->protocol().done()) {
                        c->protocol().fail(fmt::format("no answer from the agent for {} s",
                                                       kStallTimeout.count()));
                    }
                }
                break;
            }
            continue;
        }
        last_progress = Clock::now();
        for (const epoll_event& event : std::span(events).first(static_cast<std::size_t>(n))) {
            if (!static_cast<Connection*>(event.data.ptr)->turn(buffer)) --open;
        }
    }
    ::close(epoll_fd);
    for (auto& c : connections) {
        if (!c->protocol().failure().empty()) tally.fail(c->protocol().failure());
    }
}

// ---- the two subcommands ----

int fixture(const std::string& state_dir, const std::string& credential_path, std::uint16_t port,
            std::vector<std::string> capabilities) {
    client::Secret secret{};
    base::fill_random(secret);
    credentials::StoredCredential record{base::Uuid::new_v4(),    base::Uuid::new_v4(),
                                         "load benchmark",        base::encode_base64(secret),
                                         std::move(capabilities), base::DateTime::now()};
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

unsigned affinity_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Opens the connections numbered `first`, `first + step`, ... of the run, signs their shares
// of the requests, waits at the start line and drives them.
void thread_main(const Shared& shared, unsigned first, unsigned step, Tally& tally,
                 std::barrier<>& start_line) {
    const RunOptions& options = shared.options;
    const unsigned connections = std::max(1u, options.connections);
    std::vector<std::vector<Request>> requests;
    std::vector<std::unique_ptr<Connection>> opened;
    std::size_t total = 0;
    for (unsigned c = first; c < connections && tally.failure.empty(); c += step) {
        client::TlsConnection::Options connection{
            .host = shared.credential.agent_host,
            .port = shared.credential.agent_port,
            .alpn = shared.http2 ? "h2" : "http/1.1",
            .expected_certificate_sha256 = shared.credential.certificate_sha256};
        if (options.sources != 0) {
            connection.source_address = "127.0.1." + std::to_string(1 + c % options.sources);
        }
        auto tls = client::TlsConnection::connect(connection);
        if (!tls) {
            tally.fail(tls.error().message());
            break;
        }
        if (shared.http2 && tls->alpn() != "h2") {
            tally.fail("the agent did not choose h2");
            break;
        }
        const std::uint64_t quota =
            options.requests / connections + (c < options.requests % connections ? 1 : 0);
        auto& mine = requests.emplace_back(quota);
        prepare(mine, shared);
        total += mine.size();
        std::unique_ptr<Protocol> protocol;
        if (shared.http2) {
            protocol = std::make_unique<Http2>(shared, mine, tally);
        } else {
            protocol = std::make_unique<Http1>(shared, mine, tally);
        }
        opened.push_back(std::make_unique<Connection>(std::move(*tls), std::move(protocol)));
    }
    tally.latencies_us.reserve(total);
    start_line.arrive_and_wait();
    if (tally.failure.empty()) drive(opened, tally);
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

    const unsigned connections = std::max(1u, options.connections);
    const unsigned threads =
        std::min(connections, options.threads != 0 ? options.threads : affinity_processors());
    Shared shared{options,
                  *credential,
                  *made,
                  target_named(options.target),
                  fmt::format("{}:{}", credential->agent_host, credential->agent_port),
                  options.protocol == "h2"};
    if (shared.target.signed_request) {
        // No request is signed before this instant.
        shared.signed_deadline =
            Clock::now() + std::chrono::seconds(api::kMaxClockSkewSeconds) - kWindowMargin;
    }

    std::barrier<> start_line(static_cast<std::ptrdiff_t>(threads) + 1);
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] { thread_main(shared, t, threads, tallies[t], start_line); });
    }
    start_line.arrive_and_wait();
    const auto start = Clock::now();
    for (auto& w : workers) w.join();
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
            std::fprintf(stderr, "load_client: connection failed: %s\n", t.failure.c_str());
            status = 1;
        }
    }
    std::ranges::sort(all);
    std::printf(
        "%-8s %-9s requests=%zu unexpected=%llu connections=%u streams=%u seconds=%.2f "
        "rps=%.0f p50_ms=%.2f p99_ms=%.2f\n",
        options.protocol.c_str(), options.target.c_str(), all.size(),
        static_cast<unsigned long long>(unexpected), connections,
        shared.http2 ? options.streams : 1u, seconds, static_cast<double>(all.size()) / seconds,
        percentile(all, 0.50), percentile(all, 0.99));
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
    std::vector<std::string> capabilities{"system.heartbeat", "system.inventory"};
    fixture_cmd->add_option("--capability", capabilities, "a capability to grant (repeatable)")
        ->capture_default_str();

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
    run_cmd
        ->add_option("--threads", options.threads,
                     "client threads (default: one per processor the process may run on, at "
                     "most one per connection)")
        ->check(CLI::PositiveNumber);
    run_cmd
        ->add_option("--sources", options.sources,
                     "spread the connections over this many loopback source addresses "
                     "(127.0.1.1 and on; default: the system's choice)")
        ->check(CLI::Range(0u, 254u));

    CLI11_PARSE(app, argc, argv);
    if (*fixture_cmd) return fixture(state_dir, fixture_credential, port, capabilities);
    return run(options);
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
