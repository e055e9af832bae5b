#include "core/relay/relay_client.hpp"

#include "core/api_error/failure_response.hpp"
#include "core/base/blocking.hpp"
#include "core/base/coroutine_definitions.hpp"
#include "core/base/log.hpp"
#include "core/relay/authentication.hpp"
#include "core/relay/body_freshness.hpp"
#include "core/relay/dispatch.hpp"
#include "core/relay/identity_key.hpp"
#include "core/relay/relayed_frame.hpp"
#include "core/relay/trust_anchors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvane::relay {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

const log::Target& target() {
    static const log::Target t{log::core_target("relay")};
    return t;
}

std::int64_t now_milliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The read that is outstanding while the loop waits: it may still run when shutdown or the
// lifetime wins the wait, and the connection then waits for it before it goes away.
struct PendingRead {
    explicit PendingRead(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    bool active = false;
    bool done = false;
    Result<ReceivedFrame> result;
    asio::experimental::channel<void(error_code)> signal;
};

void start_read(RelayConnection& connection, const std::shared_ptr<PendingRead>& read) {
    read->active = true;
    read->done = false;
    asio::co_spawn(read->signal.get_executor(), connection.receive(),
                   [read](std::exception_ptr fault, Result<ReceivedFrame> result) {
                       read->result =
                           fault ? Result<ReceivedFrame>(RelayError::websocket("relay read failed"))
                                 : std::move(result);
                       read->done = true;
                       read->signal.try_send(error_code{});
                   });
}

// The state of one session after authRequest has gone out.
class Session {
public:
    Session(const RelayClient& client, pairing::Secret32 key, std::string device_id,
            RelayConnection& connection, asio::any_io_executor executor)
        : client_(client),
          key_(std::move(key)),
          device_id_(std::move(device_id)),
          connection_(connection),
          lifetime_(executor, client.options().session_lifetime),
          read_(std::make_shared<PendingRead>(executor)) {}

    asio::awaitable<Result<void>> run(StopEvent& stop) {
        for (;;) {
            if (!read_->active) start_read(connection_, read_);
            if (!read_->done && !stop.stopped() && !expired()) {
                co_await (read_->signal.async_receive(kTuple) || stop.wait() ||
                          lifetime_.async_wait(kTuple));
            }
            if (stop.stopped() || expired()) {
                co_await connection_.close();
                while (!read_->done) co_await read_->signal.async_receive(kTuple);
                co_return Result<void>{};
            }
            if (!read_->done) continue;
            read_->active = false;
            Result<ReceivedFrame> received = std::move(read_->result);
            if (!received) co_return received.error();
            if (received->ending == ReceivedFrame::Ending::Closed) co_return Result<void>{};
            auto message = decode_frame(received->data, received->type);
            if (!message) co_return message.error();
            auto handled = co_await act_on(*message);
            if (!handled) co_return handled.error();
        }
    }

private:
    bool expired() const { return lifetime_.expiry() <= asio::steady_timer::clock_type::now(); }

    asio::awaitable<Result<void>> act_on(const RelayMessage& message) {
        if (message.kind == kKindAuthChallenge) co_return co_await answer_challenge(message);
        if (message.kind == kKindAuthAccepted) co_return co_await register_agent(message);
        if (message.kind == kKindEncrypted) {
            if (!token_) co_return Result<void>{};
            auto handled = co_await handle_encrypted_request(client_, message, device_id_, *token_,
                                                             connection_, client_.replay_guard());
            if (!handled) {
                target().warn("discarding invalid managed-system relay request",
                              log::field("error", handled.error().message()));
            }
            co_return Result<void>{};
        }
        if (message.kind == kKindError) {
            target().warn("", log::field("relay_error", message.payload.value_or("unknown")));
        }
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> answer_challenge(const RelayMessage& message) {
        if (!message.payload) co_return RelayErrorKind::InvalidMessage;
        auto challenge = read_authentication_challenge(*message.payload);
        if (!challenge) co_return challenge.error();
        auto response = authentication_proof(*challenge, device_id_, key_);
        if (!response) co_return RelayErrorKind::InvalidMessage;
        co_return co_await connection_.send_message(RelayMessage::make(
            kKindAuthResponse, device_id_, write_authentication_response(*response), {}));
    }

    asio::awaitable<Result<void>> register_agent(const RelayMessage& message) {
        if (!message.payload) co_return RelayErrorKind::InvalidMessage;
        auto accepted = read_authentication_accepted(*message.payload);
        if (!accepted) co_return accepted.error();
        if (accepted->version != kAuthenticationVersion ||
            accepted->expires_at_milliseconds <= now_milliseconds()) {
            co_return RelayErrorKind::InvalidMessage;
        }
        token_ = accepted->token;
        auto sent = co_await connection_.send_message(
            RelayMessage::make(kKindRegisterAgent, device_id_, std::nullopt, token_));
        if (!sent) co_return sent;
        target().info("managed-system relay registered", log::field("device_id", device_id_));
        co_return Result<void>{};
    }

    const RelayClient& client_;
    pairing::Secret32 key_;
    std::string device_id_;
    RelayConnection& connection_;
    asio::steady_timer lifetime_;
    std::shared_ptr<PendingRead> read_;
    std::optional<std::string> token_;
};

}  // namespace

std::shared_ptr<RelayReplayGuard> process_replay_guard() {
    static const auto guard = std::make_shared<RelayReplayGuard>();
    return guard;
}

RelayClient::RelayClient(config::AgentConfig config, base::Uuid device_id, api::Router router,
                         std::shared_ptr<RelayReplayGuard> guard, RelayOptions options)
    : config_(std::move(config)),
      store_(config_.state_directory),
      router_(std::move(router)),
      device_id_(device_id),
      guard_(std::move(guard)),
      options_(std::move(options)) {}

Result<std::shared_ptr<asio::ssl::context>> RelayClient::tls_context() const {
    const std::lock_guard lock(tls_->mutex);
    if (tls_->context) return tls_->context;
    const auto& injected = options_.trust_anchors;
    const std::vector<std::string_view> anchors(injected.begin(), injected.end());
    auto built = injected.empty() ? build_relay_tls_context(compiled_trust_anchors())
                                  : build_relay_tls_context(anchors);
    if (!built) return RelayError::connection(built.error().message());
    tls_->context = std::move(*built);
    return tls_->context;
}

RelayClient new_client(config::AgentConfig config, base::Uuid device_id, api::Router router) {
    return RelayClient(std::move(config), device_id, std::move(router));
}

StopEvent::StopEvent(asio::any_io_executor executor)
    : wake_(std::move(executor), asio::steady_timer::time_point::max()) {}

void StopEvent::stop() {
    stopped_ = true;
    wake_.cancel();
}

asio::awaitable<void> StopEvent::wait() {
    if (stopped_) co_return;
    auto [ignored] = co_await wake_.async_wait(kTuple);
    (void)ignored;
}

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<Result<void>> handle_encrypted_request(
    const RelayClient& client, const RelayMessage& message, std::string_view own_device_id,
    std::string_view session_token, RelayConnection& connection, RelayReplayGuard& guard) {
    auto opened = open_relayed_request(message, own_device_id, client.store(), guard);
    if (!opened) co_return opened.error();
    // A stale or repeated body is refused before the router's own checks, as the router
    // refuses: one sealed "response" with the failure's status. The check may write and sync
    // the floor file, so it runs on the blocking pool.
    const api::DaemonContext& context = client.router().context();
    api::ApiResult<void> fresh{};
    if (opened->request.method == "POST") {
        fresh = api_error::ApiError::internal_state();
        try {
            fresh = co_await base::on_pool(client.router().blocking_pool(), [&] {
                return check_relayed_body(context, opened->request,
                                          opened->credential.credential_id);
            });
        } catch (const boost::system::system_error&) {
            // Dropped before it ran: the session is going away, and the body was not served.
        }
    }
    Result<DispatchResult> result = DispatchResult{};
    if (!fresh) {
        auto refusal = api_error::into_failure_response(std::move(fresh).error());
        result = DispatchResult{refusal.status, std::move(refusal.body)};
    } else {
        // Signed by the context's clock, which the router's window reads.
        result = co_await dispatch_managed_request(
            client.router(), opened->request, opened->credential, context.tools.clock->utc_now());
    }
    // Every answer is built before the first is sealed; each is sent before the next is sealed.
    const auto answers = response_payloads(opened->request.request_id, result);
    for (const auto& answer : answers) {
        auto frame = answer_frame(answer, *opened, own_device_id, session_token);
        if (!frame) co_return frame.error();
        auto sent = co_await connection.send_message(*frame);
        if (!sent) co_return sent;
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> run_session(const RelayClient& client, StopEvent& stop) {
    auto key = load_identity_key(client.config().state_directory);
    if (!key) co_return RelayError::store(key.error());
    const std::string device_id = relay_device_id(client.device_id());
    auto public_key = identity_public_key(*key);
    if (!public_key) co_return public_key.error();

    // Held for the whole session: the connection uses the context until it goes away.
    auto tls = client.tls_context();
    if (!tls) co_return tls.error();

    auto executor = co_await asio::this_coro::executor;
    auto connection = co_await RelayConnection::connect(executor, client.config().relay_url, **tls);
    if (!connection) co_return connection.error();

    RelayAuthenticationRequest request;
    request.device_id = device_id;
    request.identity_public_key = std::move(*public_key);
    auto sent = co_await (*connection)
                    ->send_message(RelayMessage::make(kKindAuthRequest, device_id,
                                                      write_authentication_request(request), {}));
    if (!sent) co_return sent;

    // The lifetime counts from the request.
    Session session(client, std::move(*key), device_id, **connection, executor);
    co_return co_await session.run(stop);
}
QUORVANE_END_COROUTINE_DEFINITIONS

namespace {

asio::awaitable<void> run_sessions(std::shared_ptr<RelayClient> client, ShutdownNotice notice) {
    auto executor = co_await asio::this_coro::executor;
    if (notice.stop_requested()) co_return;
    auto stop = std::make_shared<StopEvent>(executor);
    asio::co_spawn(
        executor,
        [](std::shared_ptr<StopEvent> event, ShutdownNotice watched) -> asio::awaitable<void> {
            co_await watched.wait_for_stop();
            event->stop();
        }(stop, notice),
        asio::detached);

    for (;;) {
        if (stop->stopped() || notice.stop_requested()) co_return;
        auto outcome = co_await run_session(*client, *stop);
        if (outcome) {
            if (stop->stopped() || notice.stop_requested()) co_return;
            target().warn("relay connection ended; reconnecting");
        } else {
            target().warn("relay transport unavailable; reconnecting",
                          log::field("error", outcome.error().message()));
        }
        asio::steady_timer delay(executor, client->options().reconnect_delay);
        co_await (delay.async_wait(kTuple) || stop->wait());
    }
}

}  // namespace

asio::awaitable<void> reconnect_loop(std::shared_ptr<RelayClient> client, ShutdownNotice notice) {
    // One strand for the task: the session's reads, writes and timers never run at once.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, run_sessions(std::move(client), std::move(notice)),
                            asio::use_awaitable);
}

}  // namespace quorvane::relay
