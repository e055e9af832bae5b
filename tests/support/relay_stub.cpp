/*
 * Runs a TLS WebSocket server on one I/O thread and lets a test drive it step by step with
 * blocking calls. A network operation starts a coroutine on that thread and waits for its future,
 * so a connection driven by one test thread has no two operations at once. A test accepts a
 * connection, authenticates it, then exchanges JSON relay messages as text frames; the app peer
 * seals and opens the envelopes they carry. Connections must be destroyed before the stub, because
 * closing one needs the I/O thread.
 */
#include "support/relay_stub.hpp"

#include "core/base/base64.hpp"
#include "core/base/uuid.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "support/openssl_reference.hpp"

namespace quorvane::test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace json = boost::json;
namespace ref = reference;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using WebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
// Completions return a tuple with the error code first instead of throwing. In the || races below,
// a failed read or accept therefore also wins and cancels the timer, so the winner's error still
// has to be checked.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string b64(const ref::Bytes& bytes) {
    return base::encode_base64(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::optional<ref::Bytes> unb64(std::string_view text) {
    auto decoded = base::decode_base64(text);
    if (!decoded) return std::nullopt;
    return ref::Bytes(decoded->begin(), decoded->end());
}

ref::Bytes random_bytes(std::size_t n) {
    ref::Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ref::Bytes session_key(const AppPeer& peer) {
    // Sorting the ids gives both directions one key: app "b" with agent "a" yields low "a" and
    // high "b", and so does the reverse. Letter case counts in the comparison.
    const auto& [low, high] = std::minmax(peer.app_device_id, peer.agent_device_id);
    return ref::relay_session_key(peer.secret, low, high);
}

std::string key_id(const AppPeer& peer) {
    return b64(ref::relay_key_id(peer.secret));
}

// Starts the operation on the I/O thread and blocks the caller until it ends, rethrowing what it
// throws. Because the caller waits, the coroutines may hold references to its locals. A call from
// the I/O thread itself would wait without end.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> operation) {
    return asio::co_spawn(io, std::move(operation), asio::use_future).get();
}

}  // namespace

std::string AppPeer::seal(std::string_view plaintext, const std::string& message_id) const {
    // The session key stays the same for a given secret and pair of ids, and AES-GCM must not use
    // a nonce twice under one key, so each envelope draws a new one.
    const ref::Bytes nonce = random_bytes(12);
    const std::string kid = key_id(*this);
    // Authenticated but not encrypted: it ties the ciphertext to the version, message, direction
    // and key, so a change to one of these makes opening fail.
    const std::string aad =
        "1\n" + message_id + "\n" + app_device_id + "\n" + agent_device_id + "\n" + kid;
    const ref::Bytes sealed =
        ref::aes_gcm_seal(session_key(*this), nonce, aad, ref::bytes_of(plaintext));
    json::object envelope;
    envelope["version"] = 1;
    envelope["messageID"] = message_id;
    envelope["senderDeviceID"] = app_device_id;
    envelope["recipientDeviceID"] = agent_device_id;
    envelope["keyID"] = kid;
    envelope["nonce"] = b64(nonce);
    // The sealed bytes end in the 16-byte tag: 20 bytes of plaintext give 36, the first 20 being
    // the ciphertext.
    envelope["ciphertext"] = b64(ref::Bytes(sealed.begin(), sealed.end() - 16));
    envelope["tag"] = b64(ref::Bytes(sealed.end() - 16, sealed.end()));
    return json::serialize(envelope);
}

std::optional<std::string> AppPeer::open(const json::object& envelope) const {
    if (text_of(envelope, "senderDeviceID") != agent_device_id ||
        text_of(envelope, "recipientDeviceID") != app_device_id ||
        text_of(envelope, "keyID") != key_id(*this)) {
        return std::nullopt;
    }
    // Sender before recipient, so the ids stand in the reverse order of seal(). The message id
    // comes from the envelope, and altering it there makes the tag check fail.
    const std::string aad = "1\n" + text_of(envelope, "messageID") + "\n" + agent_device_id + "\n" +
                            app_device_id + "\n" + key_id(*this);
    auto nonce = unb64(text_of(envelope, "nonce"));
    auto ciphertext = unb64(text_of(envelope, "ciphertext"));
    auto tag = unb64(text_of(envelope, "tag"));
    // A missing nonce or tag reads as empty text and fails here by its size at the latest. The
    // ciphertext has no required size, since it is as long as its plaintext.
    if (!nonce || !ciphertext || !tag || nonce->size() != 12 || tag->size() != 16) {
        return std::nullopt;
    }
    auto plain = ref::aes_gcm_open(session_key(*this), *nonce, aad, *ciphertext, *tag);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

std::string AppPeer::frame(const std::string& envelope_json) const {
    return relay_message("encrypted", envelope_json, app_device_id, agent_device_id);
}

std::string relay_message(std::string_view kind, std::optional<std::string> payload,
                          std::optional<std::string> device_id,
                          std::optional<std::string> recipient_device_id) {
    auto value = [](const std::optional<std::string>& text) {
        return text ? json::value(*text) : json::value(nullptr);
    };
    json::object message;
    message["id"] = base::Uuid::new_v4().to_string();
    message["kind"] = kind;
    message["deviceId"] = value(device_id);
    message["recipientDeviceId"] = value(recipient_device_id);
    message["sessionId"] = nullptr;
    message["payload"] = value(payload);
    message["authToken"] = nullptr;
    return json::serialize(message);
}

struct RelayStub::Impl {
    asio::io_context io;
    // Keeps io.run() from returning while no operation is pending, as between two calls of a test.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::atomic<int> failed_handshakes{0};
    std::thread thread;
};

struct RelayStub::Connection::State {
    State(asio::io_context& context, tcp::socket socket, asio::ssl::context& tls)
        : io(context), ws(std::move(socket), tls) {
        // The callback holds `this`, so a State must stay at its address, which the unique_ptr
        // around it ensures. Beast calls it during reads, so a pong is listed only once a later
        // receive or wait_for_close has read it.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
        });
    }
    asio::io_context& io;
    WebSocket ws;
    beast::flat_buffer buffer;
    std::vector<std::string> pongs;  // touched on the I/O thread while an operation runs
};

namespace {

// Takes one connection through TCP accept, TLS, the upgrade request and the WebSocket accept; the
// first failing step gives null. The timeout applies once to the wait for a connection and afresh
// to the handshakes together, so a call with 20 s can last about 40 s.
asio::awaitable<std::unique_ptr<RelayStub::Connection::State>> accept_one(
    asio::io_context& io, tcp::acceptor& acceptor, asio::ssl::context& tls,
    std::atomic<int>& failed, std::chrono::milliseconds timeout,
    http::request<http::empty_body>& request) {
    using State = RelayStub::Connection::State;
    asio::steady_timer timer(io, timeout);
    auto accepted = co_await (acceptor.async_accept(kTuple) || timer.async_wait(kTuple));
    if (accepted.index() != 0) co_return nullptr;
    auto [error, socket] = std::move(std::get<0>(accepted));
    if (error) co_return nullptr;
    auto state = std::make_unique<State>(io, std::move(socket), tls);
    auto& lowest = beast::get_lowest_layer(state->ws);
    lowest.expires_after(timeout);
    auto [tls_error] =
        co_await state->ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
    if (tls_error) {
        // Counts TLS failures alone, a handshake that ran out of time included. This runs inside
        // accept(), so a test must call accept() for a refused client to be counted.
        ++failed;
        co_return nullptr;
    }
    auto [read_error, n] =
        co_await http::async_read(state->ws.next_layer(), state->buffer, request, kTuple);
    (void)n;
    if (read_error) co_return nullptr;
    auto [accept_error] = co_await state->ws.async_accept(request, kTuple);
    if (accept_error) co_return nullptr;
    // Lifts the handshake deadline, which would otherwise expire during later reads and writes.
    // From here on the timers of the read operations set the limits.
    lowest.expires_never();
    co_return state;
}

asio::awaitable<std::optional<std::string>> read_frame(RelayStub::Connection::State& state,
                                                       std::chrono::milliseconds timeout) {
    asio::steady_timer timer(state.io, timeout);
    // async_read appends to the buffer, so leftovers of an earlier message would stand in front of
    // this one.
    state.buffer.clear();
    auto result = co_await (state.ws.async_read(state.buffer, kTuple) || timer.async_wait(kTuple));
    if (result.index() != 0) co_return std::nullopt;
    auto [error, n] = std::get<0>(result);
    (void)n;
    if (error) co_return std::nullopt;
    std::string text = beast::buffers_to_string(state.buffer.data());
    state.buffer.clear();
    co_return text;
}

asio::awaitable<bool> read_close(RelayStub::Connection::State& state,
                                 std::chrono::milliseconds timeout) {
    // One timer covers the whole loop, so data frames that arrive and are discarded do not extend
    // the wait.
    asio::steady_timer timer(state.io, timeout);
    for (;;) {
        state.buffer.clear();
        auto result =
            co_await (state.ws.async_read(state.buffer, kTuple) || timer.async_wait(kTuple));
        if (result.index() != 0) co_return false;
        auto [error, n] = std::get<0>(result);
        (void)n;
        // Beast answers a close frame itself and then ends the read with error::closed. A TCP
        // connection that ends without a close frame gives another error and so false.
        if (error) co_return error == websocket::error::closed;
    }
}

asio::awaitable<bool> write_frame(RelayStub::Connection::State& state, std::string text) {
    state.ws.text(true);
    auto [error, n] = co_await state.ws.async_write(asio::buffer(text), kTuple);
    (void)n;
    co_return !error;
}

asio::awaitable<bool> send_ping(RelayStub::Connection::State& state, std::string payload) {
    // A control frame carries at most 125 bytes of payload; ping_data throws on more.
    auto [error] = co_await state.ws.async_ping(websocket::ping_data(payload), kTuple);
    co_return !error;
}

asio::awaitable<bool> close_socket(RelayStub::Connection::State& state) {
    // Goes below WebSocket and TLS straight to TCP, so the peer gets neither a close frame nor a
    // TLS close_notify. Errors are ignored, so the destructor can close again after drop().
    auto& socket = beast::get_lowest_layer(state.ws).socket();
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    co_return true;
}

}  // namespace

RelayStub::RelayStub(const TestCa& ca, const std::vector<std::string>& names)
    : impl_(std::make_unique<Impl>()) {
    const IssuedCertificate issued = ca.issue(names);
    impl_->tls.use_certificate_chain(asio::buffer(issued.certificate_pem));
    impl_->tls.use_private_key(asio::buffer(issued.private_key_pem), asio::ssl::context::pem);
    // Port 0 lets the system choose, so the number is known only after bind. Listening starts
    // before the constructor returns: a client may connect ahead of accept() and waits in the
    // backlog.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

RelayStub::~RelayStub() {
    impl_->work.reset();
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    impl_->io.stop();
    // The join must come before impl_ is destroyed: the thread still uses io, and destroying a
    // joinable std::thread terminates the process.
    impl_->thread.join();
}

std::string RelayStub::url(std::string_view host, std::string_view path) const {
    return "wss://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

int RelayStub::failed_handshakes() const {
    return impl_->failed_handshakes.load();
}

std::unique_ptr<RelayStub::Connection> RelayStub::accept(std::chrono::milliseconds timeout) {
    http::request<http::empty_body> request;
    auto state = run_on(impl_->io, accept_one(impl_->io, impl_->acceptor, impl_->tls,
                                              impl_->failed_handshakes, timeout, request));
    if (!state) return nullptr;
    // The constructor is private, so make_unique cannot reach it. The target and headers are
    // copied below because the request ends with this call.
    std::unique_ptr<Connection> connection(new Connection(std::move(state)));
    connection->target_ = std::string(request.target());
    for (const auto& field : request) {
        connection->headers_.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
    }
    return connection;
}

RelayStub::Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

RelayStub::Connection::~Connection() {
    if (!state_) return;
    run_on(state_->io, close_socket(*state_));
}

bool RelayStub::Connection::send(const std::string& text) {
    return run_on(state_->io, write_frame(*state_, text));
}

bool RelayStub::Connection::ping(const std::string& payload) {
    return run_on(state_->io, send_ping(*state_, payload));
}

std::vector<std::string> RelayStub::Connection::pongs() const {
    return state_->pongs;
}

std::optional<json::object> RelayStub::Connection::receive(std::chrono::milliseconds timeout) {
    auto text = run_on(state_->io, read_frame(*state_, timeout));
    if (!text) return std::nullopt;
    boost::system::error_code error;
    json::value value = json::parse(*text, error);
    if (error || !value.is_object()) return std::nullopt;
    return value.as_object();
}

bool RelayStub::Connection::wait_for_close(std::chrono::milliseconds timeout) {
    return run_on(state_->io, read_close(*state_, timeout));
}

void RelayStub::Connection::drop() {
    run_on(state_->io, close_socket(*state_));
}

std::string RelayStub::Connection::authenticate() {
    auto request = receive();
    if (!request) return "no authRequest";
    if (text_of(*request, "kind") != "authRequest")
        return "first kind " + text_of(*request, "kind");
    boost::system::error_code error;
    const json::value payload = json::parse(text_of(*request, "payload"), error);
    if (error || !payload.is_object()) return "authRequest payload unreadable";
    const auto& hello = payload.as_object();
    device_id_ = text_of(hello, "deviceID");
    identity_public_key_ = text_of(hello, "identityPublicKey");
    if (hello.at("version") != 1 || text_of(hello, "role") != "agent" ||
        text_of(*request, "deviceId") != device_id_) {
        return "authRequest fields wrong: " + json::serialize(*request);
    }
    auto identity = unb64(identity_public_key_);
    if (!identity || identity->size() != 32) return "identity key not 32 bytes";

    // A new key pair and nonce for each run keep a proof from an earlier run from passing.
    const ref::Bytes ephemeral = random_bytes(32);
    const std::string ephemeral_public = b64(ref::x25519_public(ephemeral));
    const ref::Bytes nonce = random_bytes(16);
    std::string challenge_id = base::Uuid::new_v4().to_string();
    // Kept before the upper-casing below, because the answer is checked against this form: a
    // challenge sent as 3F2A... must come back as 3f2a....
    const std::string challenge_id_lower = challenge_id;
    // The agent must answer with the lower-case form whatever form the relay wrote.
    std::transform(challenge_id.begin(), challenge_id.end(), challenge_id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    json::object challenge;
    challenge["version"] = 1;
    challenge["challengeID"] = challenge_id;
    challenge["nonce"] = b64(nonce);
    challenge["serverEphemeralPublicKey"] = ephemeral_public;
    challenge["expiresAtMilliseconds"] = now_ms() + 60'000;
    if (!send(relay_message("authChallenge", json::serialize(challenge)))) return "send challenge";

    auto answer = receive();
    if (!answer || text_of(*answer, "kind") != "authResponse") return "no authResponse";
    const json::value response_value = json::parse(text_of(*answer, "payload"), error);
    if (error || !response_value.is_object()) return "authResponse payload unreadable";
    const auto& response = response_value.as_object();
    // The agent must build the same bytes: seven fields joined by line feeds with none at the end,
    // the nonce and public keys in the base64 form in which they were exchanged.
    const std::string transcript = "1\n" + challenge_id_lower + "\n" + b64(nonce) + "\n" +
                                   device_id_ + "\nagent\n" + identity_public_key_ + "\n" +
                                   ephemeral_public;
    // The agent reaches the same shared secret from its identity private key and the ephemeral
    // public key, so a matching proof shows that it holds that private key.
    const ref::Bytes proof_key =
        ref::hkdf_sha256(nonce, ref::x25519_shared(ephemeral, *identity), ref::kRelayProofLabel);
    if (text_of(response, "proof") != b64(ref::hmac_sha256(proof_key, transcript)) ||
        text_of(response, "challengeID") != challenge_id_lower ||
        text_of(response, "deviceID") != device_id_ ||
        text_of(response, "identityPublicKey") != identity_public_key_) {
        return "proof refused: " + json::serialize(response);
    }

    token_ = "stub-token-" + base::Uuid::new_v4().to_string();
    json::object accepted;
    accepted["version"] = 1;
    accepted["token"] = token_;
    accepted["expiresAtMilliseconds"] = now_ms() + 3'600'000;
    if (!send(relay_message("authAccepted", json::serialize(accepted)))) return "send accepted";

    auto registration = receive();
    if (!registration || text_of(*registration, "kind") != "registerAgent") {
        return "no registerAgent";
    }
    if (text_of(*registration, "authToken") != token_ ||
        text_of(*registration, "deviceId") != device_id_) {
        return "registerAgent fields wrong: " + json::serialize(*registration);
    }
    return {};
}

std::string text_of(const json::object& object, std::string_view key) {
    // A member of another type counts as absent, so callers can compare the text directly without
    // an exception.
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::string relayed_request(std::string_view request_id, std::string_view method,
                            std::string_view path, std::string_view body) {
    json::object request;
    request["version"] = 1;
    request["requestID"] = request_id;
    request["method"] = method;
    request["path"] = path;
    // Base64 lets a body of arbitrary bytes travel in a JSON string.
    request["body"] = base::encode_base64(body);
    return json::serialize(request);
}

std::string relayed_heartbeat(std::string_view request_id) {
    return relayed_request(request_id, "GET", "/v1/heartbeat", "");
}

}  // namespace quorvane::test_support
