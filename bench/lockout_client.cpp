// The client of the lock-out benchmark (run-lockout-bench starts it): measures a running agent
// while one peer address attacks its transport, and while header blocks of thousands of fields
// arrive.
//
//   lockout_client run --credential FILE --certificate PEM --pid PID [--seconds 60]
//       [--source 127.0.0.2] [--connections-per-kind 2]
//       runs the lock-out attack from --source for --seconds; meanwhile the paired client opens
//       a new connection every second from 127.0.0.1, HTTP/2 and HTTP/1.1 in turn, and asks for
//       a signed heartbeat. Prints the answers, the worst latency, the agent's memory and open
//       descriptors before, during (the peak) and after (once the descriptors are back, at
//       most 30 s after the attack)
//   lockout_client header-flood --port PORT --pid PID [--connections 8] [--streams 100]
//       [--fields 8000] [--source 127.0.0.3]
//       each connection sends its streams one after the other, each a header block of one-byte
//       indexed fields; prints the agent's memory before and after

#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/credential_file.hpp"
#include "client/credential_signer.hpp"
#include "client/http1.hpp"
#include "client/lockout_attack.hpp"
#include "client/signing.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- the agent as /proc shows it ----

struct Memory {
    long vm_rss_kb = 0;
    long rss_anon_kb = 0;
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) m.vm_rss_kb = std::stol(line.substr(6));
        if (line.starts_with("RssAnon:")) m.rss_anon_kb = std::stol(line.substr(8));
    }
    return m;
}

std::string shown(const Memory& m) {
    return fmt::format("VmRSS {:.1f} MiB RssAnon {:.1f} MiB",
                       static_cast<double>(m.vm_rss_kb) / 1024.0,
                       static_cast<double>(m.rss_anon_kb) / 1024.0);
}

std::size_t descriptors_of(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path("/proc") / std::to_string(pid) / "fd")) {
        ++count;
    }
    return count;
}

// ---- the paired client's heartbeat ----

std::string hpack_integer(std::size_t value) {  // 7-bit prefix, no Huffman
    std::string out;
    if (value < 127) return std::string(1, static_cast<char>(value));
    out.push_back(127);
    value -= 127;
    while (value >= 128) {
        out.push_back(static_cast<char>((value % 128) | 128));
        value /= 128;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

std::string hpack_literal(const std::string& name, const std::string& value) {
    return std::string(1, '\0') + hpack_integer(name.size()) + name + hpack_integer(value.size()) +
           value;
}

std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                     const std::string& payload) {
    std::string out;
    const auto length = payload.size();
    out.push_back(static_cast<char>((length >> 16) & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((stream >> shift) & 0xff));
    return out + payload;
}

// The status of an HTTP/2 answer's header block.
int status_of(const std::string& block) {
    nghttp2_hd_inflater* inflater = nullptr;
    if (nghttp2_hd_inflate_new(&inflater) != 0) return 0;
    int status = 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
        nghttp2_nv nv;
        int flags = 0;
        const auto used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
        if (used < 0) break;
        in += used;
        left -= static_cast<std::size_t>(used);
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
            std::string_view(reinterpret_cast<const char*>(nv.name), nv.namelen) == ":status") {
            status = std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
        }
        if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
    }
    nghttp2_hd_inflate_del(inflater);
    return status;
}

// A signed heartbeat on a new HTTP/2 connection; the status, 0 when none came.
int h2_heartbeat(const client::TlsConnection::Options& options,
                 const client::RequestSigner& signer) {
    auto connected = client::TlsConnection::connect(options);
    if (!connected) return 0;
    std::string block = hpack_literal(":method", "GET") + hpack_literal(":scheme", "https") +
                        hpack_literal(":authority", "localhost") +
                        hpack_literal(":path", "/v1/heartbeat");
    for (const auto& [name, value] : signer.sign("GET", "/v1/heartbeat", ""))
        block += hpack_literal(name, value);
    if (!connected->write_all("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(0x4, 0, 0, "") +
                              h2_frame(0x1, 0x5, 1, block))) {
        return 0;
    }
    std::string received;
    int status = 0;
    char buffer[16384];
    for (;;) {
        const auto n = connected->read_some(buffer, sizeof buffer);
        if (!n || *n == 0) return 0;
        received.append(buffer, *n);
        while (received.size() >= 9) {
            const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[i]); };
            const std::size_t length =
                (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
            if (received.size() < 9 + length) break;
            const std::uint8_t type = byte(3), flags = byte(4);
            const std::uint32_t stream = (std::uint32_t{byte(5)} & 0x7f) << 24 |
                                         std::uint32_t{byte(6)} << 16 |
                                         std::uint32_t{byte(7)} << 8 | byte(8);
            const std::string payload = received.substr(9, length);
            received.erase(0, 9 + length);
            if (stream != 1) continue;
            if (type == 0x1) status = status_of(payload);
            if (type == 0x3) return 0;
            if ((type == 0x0 || type == 0x1) && (flags & 0x1) != 0) return status;
        }
    }
}

int h1_heartbeat(const client::TlsConnection::Options& options,
                 const client::RequestSigner& signer) {
    auto answer = client::exchange_once(options, "GET", "/v1/heartbeat",
                                        signer.sign("GET", "/v1/heartbeat", ""), "");
    return answer ? answer->status : 0;
}

struct RunOptions {
    std::string credential_path;
    std::string certificate_path;
    pid_t pid = 0;
    int seconds = 60;
    std::string source = "127.0.0.2";
    unsigned connections_per_kind = 2;
};

int run(const RunOptions& o) {
    auto credential = client::read_credential_file(o.credential_path);
    if (!credential) {
        std::fprintf(stderr, "lockout_client: %s\n", credential.error().message().c_str());
        return 1;
    }
    // Fingerprinted by the agent's own code, as it shows the fingerprint to the operator.
    auto pem = identity::read_state_file(o.certificate_path, identity::kMaxTlsFileBytes);
    if (!pem) {
        std::fprintf(stderr, "lockout_client: %s\n", pem.error().message().c_str());
        return 1;
    }
    auto fingerprint = identity::certificate_fingerprint(*pem);
    if (!fingerprint) {
        std::fprintf(stderr, "lockout_client: %s\n", fingerprint.error().message().c_str());
        return 1;
    }
    auto signer = client::signer_of(*credential);
    OPENSSL_cleanse(credential->secret.data(), credential->secret.size());
    if (!signer) {
        std::fprintf(stderr, "lockout_client: %s\n", signer.error().message().c_str());
        return 1;
    }
    client::TlsConnection::Options options;
    options.host = credential->agent_host;
    options.port = credential->agent_port;
    options.expected_certificate_sha256 = *fingerprint;
    options.io_timeout = std::chrono::seconds(10);

    int asked = 0, ok = 0;
    milliseconds worst{0};
    auto heartbeat = [&] {
        const bool http2 = asked++ % 2 == 0;
        auto mine = options;
        mine.alpn = http2 ? "h2" : "http/1.1";
        const auto start = Clock::now();
        const int status = http2 ? h2_heartbeat(mine, *signer) : h1_heartbeat(mine, *signer);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        worst = std::max(worst, took);
        if (status == 200) {
            ++ok;
        } else {
            std::printf("heartbeat %d (%s): status %d after %lld ms\n", asked,
                        http2 ? "h2" : "http/1.1", status, static_cast<long long>(took.count()));
        }
    };
    heartbeat();
    heartbeat();
    const Memory before = memory_of(o.pid);
    const std::size_t fds_before = descriptors_of(o.pid);
    asked = ok = 0;
    worst = milliseconds(0);

    Memory peak = before;
    std::size_t fds_peak = fds_before;
    client::LockoutAttackOptions attack_options;
    attack_options.host = options.host;
    attack_options.port = options.port;
    attack_options.source = o.source;
    attack_options.connections_per_kind = o.connections_per_kind;
    client::LockoutAttack attack(attack_options);
    const auto end = Clock::now() + std::chrono::seconds(o.seconds);
    for (auto next = Clock::now(); next < end; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);
        heartbeat();
        const Memory now = memory_of(o.pid);
        peak.vm_rss_kb = std::max(peak.vm_rss_kb, now.vm_rss_kb);
        peak.rss_anon_kb = std::max(peak.rss_anon_kb, now.rss_anon_kb);
        fds_peak = std::max(fds_peak, descriptors_of(o.pid));
    }
    const Memory at_end = memory_of(o.pid);
    const auto counts = attack.counts();
    attack.stop();
    const auto stopped = Clock::now();
    std::size_t fds_after = descriptors_of(o.pid);
    while (fds_after > fds_before && Clock::now() - stopped < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(milliseconds(100));
        fds_after = descriptors_of(o.pid);
    }
    const auto settled = std::chrono::duration_cast<milliseconds>(Clock::now() - stopped);
    const Memory after = memory_of(o.pid);

    std::printf("attack from %s for %d s: %llu connections tried, %llu handshakes, %llu refused\n",
                o.source.c_str(), o.seconds, static_cast<unsigned long long>(counts.attempts),
                static_cast<unsigned long long>(counts.handshakes),
                static_cast<unsigned long long>(counts.refused));
    std::printf("paired client: %d heartbeats, %d answered 200 (%s), worst %lld ms\n", asked, ok,
                ok == asked ? "all" : "NOT all", static_cast<long long>(worst.count()));
    std::printf("agent memory: before %s; peak %s; at the attack's end %s; after %s\n",
                shown(before).c_str(), shown(peak).c_str(), shown(at_end).c_str(),
                shown(after).c_str());
    std::printf("agent descriptors: before %zu, peak %zu, after %zu (%lld ms after the stop)\n",
                fds_before, fds_peak, fds_after, static_cast<long long>(settled.count()));
    return ok == asked && fds_after <= fds_before ? 0 : 1;
}

struct FloodOptions {
    std::uint16_t port = 0;
    pid_t pid = 0;
    unsigned connections = 8;
    unsigned streams = 100;
    unsigned fields = 8000;
    std::string source = "127.0.0.3";
};

int header_flood(const FloodOptions& o) {
    const Memory before = memory_of(o.pid);
    std::vector<client::HeaderFloodResult> results(o.connections);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (unsigned i = 0; i < o.connections; ++i) {
        threads.emplace_back([&, i] {
            results[i] = client::header_flood("127.0.0.1", o.port, o.source, o.streams, o.fields);
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Memory after = memory_of(o.pid);
    std::size_t ended = 0;
    int status = 0;
    for (const auto& r : results) {
        ended += r.streams_ended;
        if (!r.error.empty()) {
            std::printf("header flood connection: %s\n", r.error.c_str());
            status = 1;
        }
    }
    std::printf(
        "header flood from %s: %u connections x %u streams of %u one-byte fields, %zu "
        "streams ended, %.2f s\n",
        o.source.c_str(), o.connections, o.streams, o.fields, ended, seconds);
    std::printf("agent memory: before %s; after %s\n", shown(before).c_str(), shown(after).c_str());
    return status;
}

int main_of(int argc, char** argv) {
    CLI::App app{"Client of the lock-out benchmark."};
    app.require_subcommand(1);

    RunOptions run_options;
    auto* run_cmd = app.add_subcommand("run", "the lock-out attack beside a paired client");
    run_cmd->add_option("--credential", run_options.credential_path)->required();
    run_cmd->add_option("--certificate", run_options.certificate_path)->required();
    run_cmd->add_option("--pid", run_options.pid, "the agent's process")->required();
    run_cmd->add_option("--seconds", run_options.seconds)->capture_default_str();
    run_cmd->add_option("--source", run_options.source)->capture_default_str();
    run_cmd->add_option("--connections-per-kind", run_options.connections_per_kind)
        ->capture_default_str();

    FloodOptions flood_options;
    auto* flood_cmd = app.add_subcommand("header-flood", "header blocks of one-byte fields");
    flood_cmd->add_option("--port", flood_options.port)->required();
    flood_cmd->add_option("--pid", flood_options.pid, "the agent's process")->required();
    flood_cmd->add_option("--connections", flood_options.connections)
        ->check(CLI::Range(1u, 16u))
        ->capture_default_str();
    flood_cmd->add_option("--streams", flood_options.streams)->capture_default_str();
    flood_cmd->add_option("--fields", flood_options.fields)
        ->check(CLI::Range(1u, 16000u))
        ->capture_default_str();
    flood_cmd->add_option("--source", flood_options.source)->capture_default_str();

    CLI11_PARSE(app, argc, argv);
    if (*run_cmd) return run(run_options);
    return header_flood(flood_options);
}

}  // namespace
}  // namespace quorvane::bench

int main(int argc, char** argv) {
    return quorvane::bench::main_of(argc, argv);
}
