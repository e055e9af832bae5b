#pragma once

#include "core/api/daemon_context.hpp"
#include "core/api/router.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/credentials/stored_credential.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/request_signer.hpp"
#include "support/test_support.hpp"

namespace quorvane::api {

// Clocks that move only when a test moves them.
class ManualClock final : public base::Clock {
public:
    base::DateTime utc_now() const override { return utc; }
    std::chrono::steady_clock::time_point steady_now() const override { return steady; }
    void advance(std::chrono::seconds by) {
        utc =
            base::DateTime::from_unix(utc.unix_seconds() + by.count(), utc.subsecond_nanoseconds());
        steady += by;
    }

    base::DateTime utc = base::DateTime::from_unix(1'780'000'000, 0);
    std::chrono::steady_clock::time_point steady =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
};

// One answer, with its Envelope read back when the body is JSON.
struct Answer {
    HttpResponse response;
    boost::json::value json;  // null unless the body is JSON

    std::uint16_t status() const { return response.status; }
    std::string kind() const;
    const boost::json::value& payload() const;
    // The failure payload's code and message, or empty.
    std::string code() const;
    std::string message() const;
};

// A router over a daemon context in a temporary directory, with a manual clock, a store of
// credentials and a blocking pool, called in process.
class RouterHarness {
public:
    RouterHarness();
    explicit RouterHarness(std::span<const Route> routes);
    // With the context's setup changed by `adjust` before the context is made (but for its
    // runner, which is always the scripted one below).
    RouterHarness(std::span<const Route> routes, const std::function<void(DaemonSetup&)>& adjust);

    // Stores a credential with these capabilities and returns its signer.
    test_support::RequestSigner add_client(std::vector<std::string> capabilities);

    // Sends one request and waits for the answer.
    Answer call(HttpRequest request) { return call_on(*router, std::move(request)); }
    static Answer call_on(const Router& router, HttpRequest request);
    // A request signed by `signer` at the clock's current time.
    Answer call_signed(const test_support::RequestSigner& signer, std::string_view method,
                       std::string_view path, std::string body = {});

    HttpRequest signed_request(const test_support::RequestSigner& signer, std::string_view method,
                               std::string_view path, std::string body = {}) const;

    // A POST body: an Envelope of this kind around `payload_json`.
    static std::string envelope(std::string_view kind, std::string_view payload_json,
                                std::uint64_t protocol_version = 1);

    test_support::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

private:
    test_support::FakeRunner* runner_ = nullptr;
    std::unique_ptr<DaemonContext> context_ = make_context(dir, clock, runner_);

public:
    // The router's context; tests change its members before they call.
    DaemonContext& state = *context_;
    // The context's runner, whatever `adjust` chose: the daemon's own programs (the systemctl
    // runs of the health sample and of the service listing) answer what a test scripts here.
    test_support::FakeRunner& runner = *runner_;
    boost::asio::thread_pool pool{2};
    std::optional<Router> router;

private:
    static std::unique_ptr<DaemonContext> make_context(
        const test_support::TempDir& dir, const std::shared_ptr<ManualClock>& clock,
        test_support::FakeRunner*& runner, const std::function<void(DaemonSetup&)>& adjust = {});
};

// Every built-in capability id; a client with all of them passes any capability check.
std::vector<std::string> all_capabilities();

}  // namespace quorvane::api
