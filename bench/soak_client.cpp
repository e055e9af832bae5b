// The client of the soak run (see README.md, "Soak run"): a mixed stream of requests against a
// running agent and its root helper for a given time, over HTTP/1.1 on TLS, one request at a
// time. Each tick of 100 ms sends a signed heartbeat on a kept-alive connection and one more
// request from a rotation; the root helper is called at least every 10 s. At the end it prints
// how many of each kind were sent and how many got an answer other than the expected one, and
// exits 1 when any did.
//
//   soak_client --credential FILE --certificate PEM --work DIR --seconds N
//
// DIR holds read-me (read back) and uploads/ (written), both the agent's account's own.

#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

using Clock = std::chrono::steady_clock;
using client::Header;
using client::HttpResponse;

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr std::size_t kIdleConnections = 4;

// The kind and the payload are pasted in unescaped, so the payload must already be valid JSON.
// Each call makes a new message id and takes the current time, so two envelopes with the same
// payload still differ.
std::string envelope(std::string_view kind, std::string_view payload) {
    return fmt::format(
        R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
        base::Uuid::new_v4().to_string(), base::format_rfc3339(base::DateTime::now()), kind,
        payload);
}

// One open connection with its response reader.
struct Connection {
    // The reader is initialised from tls, so tls must stay declared first. Soak holds a Connection
    // through a unique_ptr, so handing it over does not change its address.
    client::TlsConnection tls;
    client::Http1Reader reader{tls};
    explicit Connection(client::TlsConnection c) : tls(std::move(c)) {}
};

class Soak {
public:
    Soak(client::TlsConnection::Options tls, client::RequestSigner signer, std::string work)
        : tls_(std::move(tls)), signer_(std::move(signer)), work_(std::move(work)) {}

    // Runs the probe, then ticks until the time is up, and returns the exit status from report().
    // The end is checked only between ticks, so a tick under way is finished first.
    int run(std::chrono::seconds duration) {
        // Must come first: it fills rotation_, whose size the loop divides by.
        probe_listings();
        const auto end = Clock::now() + duration;
        auto next = Clock::now();
        for (std::uint64_t tick = 0; Clock::now() < end; ++tick) {
            heartbeat();
            rotation_[tick % rotation_.size()]();
            // True at ticks 0, 100, 200 and so on, so the helper is also asked right at the start.
            if (tick % 100 == 0) root_listing();  // every 10 s
            // The schedule moves in fixed steps from the start, not from the present time. If the
            // first tick takes 250 ms, the next one starts at once, because its time of 100 ms has
            // passed, and later ticks run without a pause until the schedule is caught up.
            next += kTick;
            std::this_thread::sleep_until(next);
        }
        return report();
    }

private:
    // One request; on the kept connection unless `fresh`, which opens one and closes it after.
    std::optional<HttpResponse> send(const std::string& method, const std::string& path,
                                     const std::string& body, std::vector<Header> headers,
                                     bool fresh = false) {
        // Built once, so a second attempt sends the same bytes again, signature included.
        const std::string wire =
            client::http1_request(method, "127.0.0.1", path, headers, body, !fresh);
        // The second pass serves the kept connection only, which may have been closed since its
        // last use. A connection that cannot be opened, or a fresh one that gives no answer, ends
        // the call at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::unique_ptr<Connection> own;
            Connection* connection = nullptr;
            if (fresh || !kept_) {
                auto opened = client::TlsConnection::connect(tls_);
                if (!opened) return std::nullopt;
                own = std::make_unique<Connection>(std::move(*opened));
            }
            // A fresh connection stays in the local pointer and is closed on return, leaving the
            // kept one as it was. Otherwise a newly opened connection moves into kept_ and serves
            // the calls that follow.
            if (fresh) {
                connection = own.get();
            } else {
                if (own) kept_ = std::move(own);
                connection = kept_.get();
            }
            auto answer = connection->reader.exchange(wire);
            if (answer) return std::move(*answer);
            if (fresh) return std::nullopt;
            // Emptying kept_ is what makes the next pass, or the next call after a second failure,
            // open a new connection.
            kept_.reset();  // the agent closed the kept connection: once more on a new one
        }
        return std::nullopt;
    }

    // The signature is made over the same method, path and body that are sent, so the body is
    // built once and passed to both; a second envelope would have another id and time.
    std::optional<HttpResponse> signed_post(const std::string& path, std::string_view kind,
                                            std::string_view payload, bool fresh = false) {
        const std::string body = envelope(kind, payload);
        return send("POST", path, body, signer_.sign("POST", path, body), fresh);
    }

    // Adds one request to its row; the caller judges whether the answer was expected. The first
    // three unexpected answers of each row go to stderr with at most 200 bytes of the body, so
    // that a long run with a repeated failure does not flood the output.
    void count(const std::string& what, const std::optional<HttpResponse>& answer, bool expected) {
        auto& tally = tallies_[what];
        ++tally.sent;
        if (!expected) {
            ++tally.unexpected;
            if (tally.shown++ < 3) {
                // The formatted text is a temporary that lives until the end of this whole call,
                // so its c_str() must not be moved into a variable before it.
                std::fprintf(
                    stderr, "%s: %s\n", what.c_str(),
                    answer
                        ? fmt::format("{} {}", answer->status, answer->body.substr(0, 200)).c_str()
                        : "no answer");
            }
        }
    }
    // No answer counts as unexpected, whatever the status asked for.
    void expect(const std::string& what, const std::optional<HttpResponse>& answer, int status) {
        count(what, answer, answer && answer->status == status);
    }

    // Reads one field of the answer's payload as text, with integers in decimal. A body that is
    // not JSON, a missing field or a value of another type gives an empty string, never an
    // exception.
    static std::string payload_text(const HttpResponse& answer, const char* name) {
        try {
            // The parsed document outlives the reference into it.
            const auto document = boost::json::parse(answer.body);
            const auto& value = document.at("payload").at(name);
            if (value.is_string()) return std::string(value.as_string());
            if (value.is_uint64()) return std::to_string(value.as_uint64());
            if (value.is_int64()) return std::to_string(value.as_int64());
        } catch (const std::exception&) {
        }
        return {};
    }

    void heartbeat() {
        expect("signed heartbeat",
               send("GET", "/v1/heartbeat", "", signer_.sign("GET", "/v1/heartbeat", "")), 200);
    }

    // The listings whose tools this machine has: each is asked once before the start, and
    // only those that answer 200 go into the rotation.
    void probe_listings() {
        const std::vector<std::pair<std::string, std::string>> candidates = {
            {"processes", "processes.list"}, {"storage", "storage.list"},
            {"network", "network.list"},     {"accounts", "accounts.list"},
            {"schedules", "schedules.list"}, {"services", "services.list"},
        };
        // These probes are not tallied, so an area this machine cannot list is left out without
        // failing the run. An area that answered here and fails later does count.
        for (const auto& [area, kind] : candidates) {
            const auto answer = signed_post("/v1/" + area + "/list", kind, "{}");
            std::printf("listing %s: %s\n", area.c_str(),
                        answer ? (answer->status == 200
                                      ? "in the mix"
                                      : fmt::format("left out ({})", answer->status).c_str())
                               : "left out (no answer)");
            if (answer && answer->status == 200) listings_.push_back({area, kind});
        }
        const auto logs =
            signed_post("/v1/logs/query", "logs.query", R"({"since_minutes":5,"limit":20})");
        logs_ = logs && logs->status == 200;
        std::printf("logs query: %s\n", logs_ ? "in the mix" : "left out");
        // The run may last long and stdout may be a file or a pipe, so the probe's results are
        // pushed out now.
        std::fflush(stdout);
        // Ten entries, one per tick, so a full turn takes about a second. Listings have three of
        // the ten places. The lambdas hold this, so the object must not be moved or copied once
        // they are made.
        rotation_ = {
            [this] { listing(); },
            [this] { read_file(); },
            [this] { upload(); },
            [this] { listing(); },
            [this] { terminal(); },
            [this] { refusals(); },
            [this] { listing(); },
            [this] { unknown_path(); },
            [this] { idle_and_abandoned(); },
            [this] { system_reads(); },
        };
    }

    void listing() {
        // Takes the areas in turn. With all six in the mix and three listings per ten ticks, each
        // area comes round every 20 ticks, about 2 s.
        const auto& [area, kind] = listings_[next_listing_++ % listings_.size()];
        expect(area + " listing", signed_post("/v1/" + area + "/list", kind, "{}"), 200);
        // The counter has already moved on, so the logs query follows the 10th, 20th and 30th
        // listing, roughly every 33 ticks.
        if (logs_ && next_listing_ % 10 == 0) {
            expect("logs query",
                   signed_post("/v1/logs/query", "logs.query", R"({"since_minutes":5,"limit":20})"),
                   200);
        }
    }

    // Sends four requests in one tick, each with its own row or verdict; the telemetry query
    // covers the last hour, its start cut to a whole second.
    void system_reads() {
        for (const char* path : {"/v1/identity", "/v1/inventory", "/v1/system/health"}) {
            expect(std::string("GET ") + path, send("GET", path, "", signer_.sign("GET", path, "")),
                   200);
        }
        expect("telemetry query",
               signed_post("/v1/telemetry/query", "telemetry.query",
                           fmt::format(R"({{"from":"{}","to":"{}","limit":100}})",
                                       base::format_rfc3339(base::DateTime::from_unix(
                                           base::DateTime::now().unix_seconds() - 3600, 0)),
                                       base::format_rfc3339(base::DateTime::now()))),
               200);
    }

    void root_listing() {
        expect("root files listing (helper)",
               signed_post("/v1/root-files/list", "files.list", R"({"path":"/etc"})"), 200);
    }

    // The work directory goes into the JSON unescaped, here and in upload(), so its path must hold
    // no quotes, backslashes or control characters.
    void read_file() {
        expect("file read",
               signed_post("/v1/files/read", "files.read",
                           fmt::format(R"({{"path":"{}/read-me","offset":0}})", work_)),
               200);
    }

    // A 48 KiB upload in two chunks (32 KiB, the most a chunk may carry, and 16 KiB),
    // alternately by the agent and by the helper.
    void upload() {
        constexpr std::size_t kSize = 49152;
        constexpr std::size_t kChunk = 32768;
        // The counter starts at 0, so the first upload goes through the agent, the second through
        // the helper. Each side has its own file name and its own row.
        const bool by_root = (uploads_++ % 2) == 1;
        const std::string family = by_root ? "/v1/root-files" : "/v1/files";
        const std::string what = by_root ? "upload (helper)" : "upload";
        static const std::vector<std::uint8_t> bytes(kSize, 0x5a);
        // The same two file names are used for the whole run, so every upload after a side's first
        // needs overwrite.
        const auto started = signed_post(
            family + "/write/start", "files.write.start",
            fmt::format(R"({{"path":"{}/uploads/{}","expected_size":{},"overwrite":true}})", work_,
                        by_root ? "by-root" : "by-agent", kSize));
        // A failing step ends the upload and is the one counted; a complete upload is counted by
        // its finish. Either way an upload adds one to its row, not one per request.
        if (!started || started->status != 200) return expect(what, started, 200);
        const std::string id = payload_text(*started, "upload_id");
        // Offset 0 carries 32,768 bytes, offset 32,768 the remaining 16,384, and 65,536 ends the
        // loop.
        for (std::size_t offset = 0; offset < kSize; offset += kChunk) {
            const auto data = base::encode_base64(std::span<const std::uint8_t>(bytes).subspan(
                offset, std::min(kChunk, kSize - offset)));
            const auto chunk = signed_post(
                family + "/write/chunk", "files.write.chunk",
                fmt::format(R"({{"upload_id":"{}","offset":{},"data":"{}"}})", id, offset, data));
            if (!chunk || chunk->status != 200) return expect(what, chunk, 200);
        }
        expect(what,
               signed_post(family + "/write/finish", "files.write.finish",
                           fmt::format(R"({{"upload_id":"{}"}})", id)),
               200);
    }

    // open, input, read, close; the agent's own shell and, every other time, root's (helper).
    void terminal() {
        const bool by_root = (terminals_++ % 2) == 1;
        const std::string family = by_root ? "/v1/root-terminal" : "/v1/terminal";
        const std::string what = by_root ? "terminal (helper)" : "terminal";
        const auto opened =
            signed_post(family + "/open", "terminal.open", R"({"columns":80,"rows":24})");
        if (!opened || opened->status != 200) return expect(what, opened, 200);
        const std::string id = payload_text(*opened, "session_id");
        // The length 10 covers the nine characters and the newline that makes the shell run the
        // line, without the terminating zero.
        const auto typed = signed_post(
            family + "/input", "terminal.input",
            fmt::format(R"({{"session_id":"{}","data":"{}"}})", id,
                        base::encode_base64(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>("echo soak\n"), 10))));
        // Only the status is checked: the shell may not have printed anything yet, so the text
        // read proves nothing.
        const auto read = signed_post(family + "/read", "terminal.read",
                                      fmt::format(R"({{"session_id":"{}","cursor":0}})", id));
        // Sent even when the input or the read failed, so that the session is not left open behind
        // it.
        const auto closed = signed_post(family + "/close", "terminal.close",
                                        fmt::format(R"({{"session_id":"{}"}})", id));
        // One row entry for the whole session. The answer printed on a failure is the close's, so
        // a line showing status 200 means that the input or the read failed.
        count(what, closed,
              typed && typed->status == 200 && read && read->status == 200 && closed &&
                  closed->status == 200);
    }

    // A pairing start without an open window, a replayed request and a bad signature, each
    // refused.
    void refusals() {
        // Sent without signature headers. Each key and nonce is 44 characters, the length of 32
        // bytes in base64, so the fields have a plausible form.
        const auto pairing = send(
            "POST", "/v1/pairing/start",
            envelope("pairing.start",
                     fmt::format(R"({{"pairing_id":"{}","workspace_system_id":"{}",)"
                                 R"("client_name":"soak","client_ephemeral_public_key":"{}",)"
                                 R"("client_nonce":"{}","requested_capabilities":[]}})",
                                 base::Uuid::new_v4().to_string(), base::Uuid::new_v4().to_string(),
                                 std::string(43, 'A') + "=", std::string(43, 'A') + "=")),
            {});
        // Any 4xx status is a refusal here; a 5xx status or no answer is not.
        count("pairing refusal", pairing,
              pairing && pairing->status >= 400 && pairing->status < 500);

        // Signed once and sent twice with the same headers: the first must pass with 200 for the
        // 409 of the second to show that the repeat was the reason.
        const auto headers = signer_.sign("GET", "/v1/heartbeat", "");
        const auto first = send("GET", "/v1/heartbeat", "", headers);
        const auto replayed = send("GET", "/v1/heartbeat", "", headers);
        count("replay refusal", replayed,
              first && first->status == 200 && replayed && replayed->status == 409);

        // Only the first character of the signature changes: A becomes B, anything else becomes A,
        // so it always differs while the length stays the same. The header name is compared
        // exactly; without a match the request would go out intact and its 200 would count as
        // unexpected.
        auto forged = signer_.sign("GET", "/v1/heartbeat", "");
        for (auto& [name, value] : forged) {
            if (name == "x-quorvane-signature") value[0] = value[0] == 'A' ? 'B' : 'A';
        }
        const auto bad = send("GET", "/v1/heartbeat", "", forged);
        count("bad signature refusal", bad, bad && bad->status == 401);
    }

    // The one request sent on a connection of its own, so it also exercises opening and closing
    // one.
    void unknown_path() {
        expect("unknown path", send("GET", "/v1/no-such-route", "", {}, true), 404);
    }

    // Keeps a few connections open and silent (one replaced each time), and abandons two: one
    // in its TLS handshake, one halfway through a request head.
    void idle_and_abandoned() {
        // The oldest leaves before the new one is opened, so at most four are held. With one call
        // per ten ticks, a connection stays silent for about 4 s before it is dropped.
        if (idle_.size() >= kIdleConnections) idle_.pop_front();
        if (auto opened = client::TlsConnection::connect(tls_)) {
            idle_.push_back(std::make_unique<client::TlsConnection>(std::move(*opened)));
        }
        // A plain TCP socket, because the handshake has to stop after its first bytes.
        const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tls_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (raw >= 0 &&
            ::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::write(raw, "\x16\x03\x01", 3);  // the start of a ClientHello, never finished
        }
        if (raw >= 0) ::close(raw);
        // Only the half-sent request decides the tally; the idle connection and the raw socket are
        // load, and their failures are not counted.
        bool sent = false;
        if (auto opened = client::TlsConnection::connect(tls_)) {
            // The text breaks off inside a header name, with no blank line to end the head. The
            // connection then goes out of scope at the end of this block, with no answer awaited.
            sent = opened->write_all("GET /v1/heartbeat HTTP/1.1\r\nhost: 127.0.0.1\r\nx-quo")
                       .has_value();
        }
        // There is no answer to hand over, so a failure is printed as "no answer".
        count("idle and abandoned connections", std::nullopt, sent);
    }

    // Prints the rows sorted by name, as the map keeps them. Every row is printed even after one
    // has spoilt the result, which becomes the exit status.
    int report() {
        bool clean = true;
        std::printf("%-34s %10s %10s\n", "request", "sent", "unexpected");
        for (const auto& [what, tally] : tallies_) {
            std::printf("%-34s %10llu %10llu\n", what.c_str(),
                        static_cast<unsigned long long>(tally.sent),
                        static_cast<unsigned long long>(tally.unexpected));
            clean = clean && tally.unexpected == 0;
        }
        return clean ? 0 : 1;
    }

    struct Tally {
        std::uint64_t sent = 0;
        std::uint64_t unexpected = 0;
        // Unexpected answers met so far; count() prints only while this is below three.
        int shown = 0;
    };

    client::TlsConnection::Options tls_;
    client::RequestSigner signer_;
    std::string work_;
    // Null until the first request that is not fresh, and again after an exchange on it fails.
    std::unique_ptr<Connection> kept_;
    std::deque<std::unique_ptr<client::TlsConnection>> idle_;
    std::vector<std::pair<std::string, std::string>> listings_;
    bool logs_ = false;
    std::size_t next_listing_ = 0;
    unsigned uploads_ = 0;
    unsigned terminals_ = 0;
    std::vector<std::function<void()>> rotation_;
    std::map<std::string, Tally> tallies_;
};

// Returns 2 for a bad command line and 1 when the credential or certificate cannot be used;
// otherwise the result of the run, which is also 1 when an answer was unexpected.
int main_of(int argc, char** argv) {
    CLI::App app{"soak_client: the soak run's mixed load"};
    std::string credential_path;
    std::string certificate_path;
    std::string work;
    unsigned seconds = 600;
    app.add_option("--credential", credential_path)->required();
    app.add_option("--certificate", certificate_path)->required();
    app.add_option("--work", work)->required();
    app.add_option("--seconds", seconds);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports a request for help as a ParseError, with exit code 0; other parse
        // errors become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    auto credential = client::read_credential_file(credential_path);
    if (!credential) {
        std::fprintf(stderr, "soak_client: %s\n", credential.error().message().c_str());
        return 1;
    }
    auto signer = client::signer_of(*credential);
    auto pem = identity::read_state_file(certificate_path, identity::kMaxTlsFileBytes);
    // An unreadable certificate file becomes a result of the same type carrying the read error, so
    // one check below covers both the reading and the fingerprint. The decltype operand is not
    // evaluated.
    auto fingerprint = pem ? identity::certificate_fingerprint(*pem)
                           : decltype(identity::certificate_fingerprint("")){pem.error()};
    if (!signer || !fingerprint) {
        std::fprintf(stderr, "soak_client: the credential or the certificate is unusable\n");
        return 1;
    }
    // The port comes from the credential file, the fingerprint from the certificate given on the
    // command line, so both must belong to the same agent.
    client::TlsConnection::Options tls{"127.0.0.1", credential->agent_port, "http/1.1",
                                       *fingerprint, std::chrono::seconds(30)};
    Soak soak(tls, *signer, work);
    return soak.run(std::chrono::seconds(seconds));
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
