#include "support/router_harness.hpp"

#include "core/credentials/credential_store.hpp"
#include "core/system_facts/capability_catalogue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <exception>

#include "support/stored_client.hpp"
#include "support/test_context.hpp"

namespace quorvane::api {
namespace {

system_facts::SystemFacts test_facts() {
    system_facts::SystemFacts facts;
    facts.device_id = base::Uuid::parse("6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f").value();
    facts.boot_id = base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
    facts.agent_version = "1.0.0";
    facts.agent_build = 1;
    facts.hostname = "build-host";
    facts.architecture = "x86_64";
    facts.operating_system = {"fedora", "40", "Fedora Linux 40 (Server Edition)", "6.8.5-301.fc40"};
    facts.capabilities = system_facts::capability_catalogue();
    return facts;
}

}  // namespace

std::string Answer::kind() const {
    if (!json.is_object() || !json.as_object().contains("kind")) return {};
    return std::string(json.at("kind").as_string());
}

const boost::json::value& Answer::payload() const {
    return json.at("payload");
}

std::string Answer::code() const {
    if (kind() != "failure") return {};
    return std::string(payload().at("code").as_string());
}

std::string Answer::message() const {
    if (kind() != "failure") return {};
    return std::string(payload().at("message").as_string());
}

std::vector<std::string> all_capabilities() {
    std::vector<std::string> ids;
    for (const auto& entry : system_facts::kCapabilityCatalogue) ids.emplace_back(entry.id);
    return ids;
}

RouterHarness::RouterHarness() : RouterHarness(route_table()) {}

RouterHarness::RouterHarness(std::span<const Route> routes) {
    router.emplace(state, pool, routes);
}

RouterHarness::RouterHarness(std::span<const Route> routes,
                             const std::function<void(DaemonSetup&)>& adjust)
    : context_(make_context(dir, clock, runner_, adjust)) {
    router.emplace(state, pool, routes);
}

std::unique_ptr<DaemonContext> RouterHarness::make_context(
    const test_support::TempDir& dir, const std::shared_ptr<ManualClock>& clock,
    test_support::FakeRunner*& runner, const std::function<void(DaemonSetup&)>& adjust) {
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = dir / "state";
    auto context = test_support::daemon_context(config, test_facts(), [&](DaemonSetup& setup) {
        if (adjust) adjust(setup);
        // The daemon's own programs answer from the test's script.
        auto scripted = std::make_unique<test_support::FakeRunner>();
        runner = scripted.get();
        setup.runner = std::move(scripted);
    });
    context->tools.clock = clock;
    // The daemon started at the clock's present instant, a few seconds ago by the wall clock.
    context->start_instant = clock->steady;
    context->start_time = base::DateTime::from_unix(clock->utc.unix_seconds() - 5, 0);
    return context;
}

test_support::RequestSigner RouterHarness::add_client(std::vector<std::string> capabilities) {
    auto signer = test_support::RequestSigner::random();
    test_support::store_client(state.stores.credential_store, signer, std::move(capabilities),
                               clock->utc);
    return signer;
}

Answer RouterHarness::call_on(const Router& router, HttpRequest request) {
    boost::asio::io_context io;
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, router.handle(std::move(request)),
                          [&](std::exception_ptr e, HttpResponse r) {
                              failure = e;
                              response = std::move(r);
                          });
    io.run();
    if (failure) std::rethrow_exception(failure);
    Answer answer{std::move(*response), nullptr};
    if (answer.response.header("content-type") == "application/json" &&
        !answer.response.body.empty()) {
        answer.json = boost::json::parse(answer.response.body);
    }
    return answer;
}

HttpRequest RouterHarness::signed_request(const test_support::RequestSigner& signer,
                                          std::string_view method, std::string_view path,
                                          std::string body) const {
    HttpRequest request;
    request.method = std::string(method);
    request.target = std::string(path);
    // GET routes are signed over the empty body whatever they carry.
    const std::string_view signed_method = method == "HEAD" ? "GET" : method;
    request.headers = signer.sign(signed_method, path,
                                  signed_method == "GET" ? std::string_view{} : body, clock->utc);
    request.body = std::move(body);
    return request;
}

Answer RouterHarness::call_signed(const test_support::RequestSigner& signer,
                                  std::string_view method, std::string_view path,
                                  std::string body) {
    return call(signed_request(signer, method, path, std::move(body)));
}

std::string RouterHarness::envelope(std::string_view kind, std::string_view payload_json,
                                    std::uint64_t protocol_version) {
    return fmt::format(
        R"({{"protocol_version":{},"message_id":"{}","sent_at":"2026-05-01T10:00:00Z","kind":"{}","payload":{}}})",
        protocol_version, base::Uuid::new_v4().to_string(), kind, payload_json);
}

}  // namespace quorvane::api
