// The transfer client of the file benchmark (see README.md): against a running agent on
// loopback over one HTTP/2 connection, uploads 64 MiB in 32 KiB chunks, downloads it again in
// 32 KiB reads (one at a time as the app does, then four in flight, every answer checked against
// the uploaded bytes), and lists a directory of 512 entries; prints the throughput, the latency
// and this client's own processor time per request of each.
//
//   files_transfer fixture --state-dir DIR --credential FILE --port PORT
//   files_transfer run --credential FILE --certificate PEM --directory DIR [--figures FILE]

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/http2.hpp"
#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 32768;
// Transfers are counted as kTransfer / kChunk = 2,048 requests, which divides without remainder.
constexpr std::size_t kTransfer = std::size_t{64} << 20;

// One HTTP/2 connection carrying up to `depth` requests at a time. Each request is a POST of a
// signed Envelope; what the session has to send is gathered and written in one piece.
class Connection final : client::Http2Events {
public:
    // A status of 0 means that no status header arrived, and post() uses -1 when there was no
    // answer at all. Callers accept 200 alone, so both count as failures.
    struct Answer {
        int status = 0;
        std::string body;
    };

    // The TLS connection and the signer are borrowed and must outlive this object. The windows are
    // 1 MiB for a stream and 16 MiB for the connection: a 32,768-byte chunk is 43,692 characters
    // of base64, so four answers in flight come to about 175 kB, more than HTTP/2's default window
    // of 65,535 bytes.
    Connection(client::TlsConnection& connection, const client::RequestSigner& signer,
               std::string authority)
        : connection_(connection),
          signer_(signer),
          authority_(std::move(authority)),
          session_(*this, {.initial_window_size = 1 << 20, .connection_window_size = 1 << 24}) {}
    // The session is constructed with a reference to this object for its callbacks, so a copy
    // would have a session that reports to the original.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Submits a POST of an Envelope of `kind` around `payload`; the stream's id, or -1.
    std::int32_t submit(std::string_view path, std::string_view kind, std::string_view payload) {
        // On the heap, so that the address given to the session stays the same when ownership
        // moves into requests_.
        auto request = std::make_unique<Request>();
        const auto id = base::Uuid::new_v4();
        const std::string sent_at = base::format_rfc3339(base::DateTime::now());
        // The payload is inserted as it is and must already be a complete JSON value. Doubled
        // braces in the format string stand for single ones.
        request->body = fmt::format(
            R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
            id.to_string(), sent_at, kind, payload);
        request->outgoing_body = request->body;
        // The signer gets the very body, id and time that are sent; formatting any of them a
        // second time could make the headers disagree with the envelope.
        const auto headers = signer_.sign("POST", path, request->body, id, sent_at);
        const std::string length = std::to_string(request->body.size());
        std::vector<client::Http2Field> fields{{":method", "POST"},
                                               {":scheme", "https"},
                                               {":authority", authority_},
                                               {":path", path},
                                               {"content-type", "application/json"},
                                               {"content-length", length}};
        // The signer's headers are added last because HTTP/2 requires the pseudo-header fields,
        // those with a colon, to come before the regular ones.
        for (const auto& [name, value] : headers) fields.push_back({name, value});
        // This only queues the request. Nothing is written to the connection until next() flushes,
        // so several submits can leave together.
        const std::int32_t stream = session_.submit(fields, *request);
        if (stream < 0) return -1;
        // The id is known only after the submit. on_close uses it to find the request in
        // requests_.
        request->stream = stream;
        requests_.emplace(stream, std::move(request));
        return stream;
    }

    // Sends and receives until one submitted request is answered; its stream id and answer, or
    // nothing when the connection failed.
    std::optional<std::pair<std::int32_t, Answer>> next() {
        for (;;) {
            // One read may complete several streams. Their answers wait here and are handed out in
            // the order the streams closed, which need not be the order of submission, before the
            // connection is read again.
            if (!finished_.empty()) {
                auto done = std::move(finished_.front());
                finished_.erase(finished_.begin());
                return done;
            }
            // Flushing comes before reading: otherwise a request just submitted would still be
            // here while the client waits for its answer. It also sends whatever the session
            // produced in response to the last read.
            if (!flush()) return std::nullopt;
            auto got = connection_.read_some(buffer_.data(), buffer_.size());
            // A read of zero bytes is the end of the connection and is treated like an error,
            // since an answer is still awaited.
            if (!got || *got == 0) return std::nullopt;
            if (!session_.consume({buffer_.data(), *got})) return std::nullopt;
        }
    }

    // One request at a time: the status and the body of the answer.
    Answer post(std::string_view path, std::string_view kind, std::string_view payload) {
        const std::int32_t stream = submit(path, kind, payload);
        if (stream < 0) return {-1, "submit failed"};
        // The stream id of the answer is not compared, so no other request may be in flight when
        // this is called. download() keeps to this by draining its requests before it returns a
        // time.
        auto answer = next();
        if (!answer) return {-1, "connection lost"};
        return std::move(answer->second);
    }

private:
    // Every stream given to the session is a Request, which is what makes the static_casts in the
    // callbacks valid.
    struct Request : client::Http2Stream {
        std::string body;
        std::int32_t stream = 0;
        Answer answer;
    };

    bool flush() {
        // Clearing keeps the string's capacity, so later flushes can reuse the memory. When the
        // session has nothing to send, no write is made and the flush succeeds.
        out_.clear();
        if (!session_.produce(out_)) return false;
        return out_.empty() || connection_.write_all(out_).has_value();
    }
    void on_header(client::Http2Stream& stream, std::string_view name,
                   std::string_view value) override {
        if (name == ":status") {
            // The copy supplies the terminating zero that atoi needs. Text that is not a number
            // becomes 0, which no caller accepts.
            static_cast<Request&>(stream).answer.status = std::atoi(std::string(value).c_str());
        }
    }
    void on_data(client::Http2Stream& stream, std::string_view bytes) override {
        // A body may arrive in several pieces, and with several streams open the pieces may
        // interleave; each is appended to its own request.
        static_cast<Request&>(stream).answer.body.append(bytes);
    }
    // The error code is not looked at: a stream that was reset also ends up in finished_, with
    // whatever status and body it had by then.
    void on_close(client::Http2Stream& stream, std::uint32_t) override {
        auto found = requests_.find(static_cast<Request&>(stream).stream);
        if (found == requests_.end()) return;
        // The answer is moved out before the erase, which destroys the request. `stream` refers to
        // that same object and must not be used afterwards.
        finished_.emplace_back(found->first, std::move(found->second->answer));
        requests_.erase(found);
    }

    client::TlsConnection& connection_;
    const client::RequestSigner& signer_;
    std::string authority_;
    std::map<std::int32_t, std::unique_ptr<Request>> requests_;
    std::vector<std::pair<std::int32_t, Answer>> finished_;
    std::array<char, 1 << 17> buffer_{};
    std::string out_;
    // Last: it is ended before the requests its streams point to.
    client::Http2Session session_;
};

int fixture(const std::string& state_dir, const std::string& credential_path, std::uint16_t port) {
    client::Secret secret{};
    base::fill_random(secret);
    // The store and the client's file receive the same credential id and the same base64 secret,
    // so that what the client signs can be checked against the stored record.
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

// Processor time this process has used so far (user and system).
double cpu_seconds() {
    // RUSAGE_SELF adds up all threads of this process and leaves the agent's time out. Seconds and
    // microseconds are joined, so 1 s and 250,000 us give 1.25.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Returns 1 so that callers can report and leave in one statement. Status 0 is passed for failures
// that come before any request, and a long body is cut to 300 bytes.
int fail(const std::string& what, int status, const std::string& body) {
    std::fprintf(stderr, "files_transfer: %s: %d %s\n", what.c_str(), status,
                 body.substr(0, 300).c_str());
    return 1;
}

// The clock and this process's processor time of one measured phase.
struct Phase {
    // Both start values are taken when the object is constructed, so declaring a Phase starts the
    // measurement.
    Clock::time_point start = Clock::now();
    double cpu_start = cpu_seconds();
    double seconds() const { return seconds_since(start); }
    double cpu() const { return cpu_seconds() - cpu_start; }
};

// The elapsed time is passed in, so the printed value is the one the caller keeps. MB means a
// million bytes: 2 s for the 67,108,864 bytes prints 33.6 MB/s, and over 2,048 requests 977 us
// each.
void print_transfer(const char* what, std::size_t requests, const Phase& phase, double seconds) {
    std::printf("%s: %.2f s, %.1f MB/s, %.0f us per request (client CPU %.0f us per request)\n",
                what, seconds, static_cast<double>(kTransfer) / seconds / 1e6,
                seconds / static_cast<double>(requests) * 1e6,
                phase.cpu() / static_cast<double>(requests) * 1e6);
}

// The answer of a read at `offset` is the chunk that was uploaded there, whole: its data is the
// chunk's base64 text, which is one text for one chunk (the agent sends the canonical form), so
// the text is compared and nothing is decoded.
bool read_answer_matches(const std::string& body, std::uint64_t offset, std::size_t size,
                         std::string_view expected_base64) {
    // With an error code, malformed JSON is reported as a mismatch instead of an exception.
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(body, ec);
    if (ec || !parsed.is_object()) return false;
    const auto* payload = parsed.as_object().if_contains("payload");
    if (payload == nullptr || !payload->is_object()) return false;
    const auto& p = payload->as_object();
    const auto* data = p.if_contains("data");
    const auto* at = p.if_contains("offset");
    const auto* next = p.if_contains("next_offset");
    if (data == nullptr || !data->is_string() || at == nullptr || next == nullptr) return false;
    // Checking next_offset shows that the read was full: at offset 32,768 with a chunk of 32,768
    // it has to be 65,536.
    if (at->to_number<std::uint64_t>() != offset ||
        next->to_number<std::uint64_t>() != offset + size) {
        return false;
    }
    return std::string_view(data->as_string()) == expected_base64;
}

// Downloads the file in 32 KiB reads with up to `depth` of them in flight, each answer checked;
// the time taken, or nothing when a read failed.
std::optional<double> download(Connection& h2, const std::string& target, std::size_t depth,
                               std::span<const std::uint8_t> expected, const char* what) {
    // Encoded once, before the clock starts. One text serves for every offset because run()
    // uploads the same chunk 2,048 times.
    const std::string expected_base64 = base::encode_base64(expected);
    const Phase phase;
    std::map<std::int32_t, std::uint64_t> in_flight;  // stream id to offset
    std::uint64_t next_offset = 0;
    // The second condition keeps the loop going after the last submit until every outstanding read
    // is answered.
    while (next_offset < kTransfer || !in_flight.empty()) {
        // Fills the free places. With a depth of 4 the first pass asks for offsets 0, 32,768,
        // 65,536 and 98,304, and after that each answer makes room for one more. The depth must be
        // at least 1, or next() would wait with nothing requested.
        while (next_offset < kTransfer && in_flight.size() < depth) {
            const auto stream =
                h2.submit("/v1/files/read", "files.read",
                          fmt::format(R"({{"path":"{}","offset":{}}})", target, next_offset));
            if (stream < 0) return std::nullopt;
            in_flight.emplace(stream, next_offset);
            next_offset += kChunk;
        }
        auto answer = h2.next();
        if (!answer) return std::nullopt;
        // Answers can come back in any order, so the offset to check is looked up by stream id.
        // The test for an unknown id has to come first, since the later ones read through `found`.
        const auto found = in_flight.find(answer->first);
        if (found == in_flight.end() || answer->second.status != 200 ||
            !read_answer_matches(answer->second.body, found->second, expected.size(),
                                 expected_base64)) {
            fail("read", answer->second.status, answer->second.body);
            return std::nullopt;
        }
        in_flight.erase(found);
    }
    const double seconds = phase.seconds();
    print_transfer(what, kTransfer / kChunk, phase, seconds);
    return seconds;
}

int run(const std::string& credential_path, const std::string& certificate_path,
        const std::filesystem::path& directory, const std::string& figures_path) {
    auto credential = client::read_credential_file(credential_path);
    if (!credential) return fail(credential.error().message(), 0, "");
    auto pem = identity::read_state_file(certificate_path, identity::kMaxTlsFileBytes);
    if (!pem) return fail(pem.error().message(), 0, "");
    // The fingerprint of the certificate given on the command line replaces the one in the
    // credential. This has to happen before the connect below, which receives it as the expected
    // certificate.
    auto fingerprint = identity::certificate_fingerprint(*pem);
    if (!fingerprint) return fail(fingerprint.error().message(), 0, "");
    credential->certificate_sha256 = std::move(*fingerprint);
    auto signer = client::signer_of(*credential);
    if (!signer) return fail(signer.error().message(), 0, "");
    auto connection = client::TlsConnection::connect(
        {credential->agent_host, credential->agent_port, "h2", credential->certificate_sha256});
    // Only h2 is offered, and the peer must have selected it, because Connection speaks nothing
    // but HTTP/2.
    if (!connection || connection->alpn() != "h2") return fail("no HTTP/2 connection", 0, "");
    Connection h2(*connection, *signer,
                  fmt::format("{}:{}", credential->agent_host, credential->agent_port));

    const std::string target = (directory / "transfer.bin").string();
    // One random chunk is sent for the whole file, and it is encoded here so that the measured
    // upload does not include making or encoding data. Formatting and signing each request are
    // still part of it.
    std::vector<std::uint8_t> bytes(kChunk);
    base::fill_random(bytes);
    const std::string data = base::encode_base64(bytes);

    const Phase upload_phase;
    // The phase covers start, chunks and finish, while the time per request is divided by the
    // 2,048 chunks alone.
    auto [status, body] = h2.post(
        "/v1/files/write/start", "files.write.start",
        fmt::format(R"({{"path":"{}","expected_size":{},"overwrite":true}})", target, kTransfer));
    if (status != 200) return fail("start", status, body);
    // Copied into a string of its own, because the parsed document is a temporary that is gone
    // after this statement.
    const std::string id(boost::json::parse(body).at("payload").at("upload_id").as_string());
    // Each chunk waits for its answer before the next is sent. The last offset is 67,076,096, one
    // chunk before the end.
    for (std::size_t offset = 0; offset < kTransfer; offset += kChunk) {
        auto [s, b] = h2.post(
            "/v1/files/write/chunk", "files.write.chunk",
            fmt::format(R"({{"upload_id":"{}","offset":{},"data":"{}"}})", id, offset, data));
        if (s != 200) return fail("chunk", s, b);
    }
    const auto finished = h2.post("/v1/files/write/finish", "files.write.finish",
                                  fmt::format(R"({{"upload_id":"{}"}})", id));
    if (finished.status != 200) return fail("finish", finished.status, finished.body);
    const double up = upload_phase.seconds();
    print_transfer("upload   64 MiB in 2,048 chunks    ", kTransfer / kChunk, upload_phase, up);

    const auto down = download(h2, target, 1, bytes, "download 64 MiB in 2,048 reads, 1 at a time");
    if (!down) return 1;
    const auto down4 = download(h2, target, 4, bytes, "download 64 MiB, 4 reads in flight      ");
    if (!down4) return 1;

    const auto listed = directory / "listing";
    std::filesystem::create_directories(listed);
    // These files are written directly and not through the agent, so the directory must be one
    // that both processes see. They are made before list_phase starts, and a second run writes the
    // same 512 names again.
    for (int i = 0; i < 512; ++i) std::ofstream(listed / fmt::format("Entry-{:03}.txt", i)) << i;
    constexpr int kListings = 200;
    const Phase list_phase;
    for (int i = 0; i < kListings; ++i) {
        auto [s, b] = h2.post("/v1/files/list", "files.list",
                              fmt::format(R"({{"path":"{}"}})", listed.string()));
        if (s != 200) return fail("list", s, b);
    }
    // The total is divided by the 200 listings: 0.5 s would print 2500 us.
    std::printf("listing  512 entries, %d times: %.0f us per listing\n", kListings,
                list_phase.seconds() / kListings * 1e6);

    // Written only when every phase has succeeded: one name and its seconds on each line.
    if (!figures_path.empty()) {
        std::ofstream figures(figures_path);
        figures << "upload " << up << "\ndownload " << *down << "\ndownload4 " << *down4 << "\n";
    }
    return 0;
}

int main_of(int argc, char** argv) {
    CLI::App app{"Transfer client of the file benchmark."};
    // Exactly one subcommand must be given, so when it is not fixture below it must be run.
    app.require_subcommand(1);
    std::string state_dir;
    // Shared by both subcommands: fixture writes this file and run reads it.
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
    std::string figures_path;
    run_cmd->add_option("--figures", figures_path, "write the seconds of each transfer here");
    // The macro returns from this function with the parser's exit code on a bad command line and
    // also after printing help.
    CLI11_PARSE(app, argc, argv);
    if (*fixture_cmd) return fixture(state_dir, credential_path, port);
    return run(credential_path, certificate_path, directory, figures_path);
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
