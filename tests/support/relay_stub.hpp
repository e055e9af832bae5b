#pragma once

// A stand-in for the relay service on loopback: a TLS WebSocket server with a certificate of a
// test CA that runs the relay's side of the agent authentication, and an app's side of the
// end-to-end envelope. Written with Boost.JSON and OpenSSL, apart from the agent's relay code.

#include <boost/json/object.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_ca.hpp"

namespace quorvane::test_support {

using namespace std::chrono_literals;

// The paired app: seals requests to the agent and opens its answers.
struct AppPeer {
    std::string app_device_id;
    std::string agent_device_id;
    std::array<std::uint8_t, 32> secret{};

    // The envelope (compact JSON) of `plaintext` from the app to the agent.
    std::string seal(std::string_view plaintext, const std::string& message_id) const;
    // The plaintext of an envelope the agent sealed to the app; nothing when it does not open or
    // is not addressed to the app.
    std::optional<std::string> open(const boost::json::object& envelope) const;
    // The "encrypted" relay message that carries `envelope_json` to the agent.
    std::string frame(const std::string& envelope_json) const;
};

class RelayStub {
public:
    class Connection;

    // Listens on 127.0.0.1 on a port the system chooses, with a certificate of `ca` for the
    // given names.
    explicit RelayStub(const TestCa& ca,
                       const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
    ~RelayStub();
    RelayStub(const RelayStub&) = delete;
    RelayStub& operator=(const RelayStub&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string url(std::string_view host = "localhost", std::string_view path = "/v1/agent") const;

    // The next connection after its TLS and WebSocket handshakes; null when none came in time
    // or a handshake failed.
    std::unique_ptr<Connection> accept(std::chrono::milliseconds timeout = 20s);
    // Connections refused at the TLS handshake so far.
    int failed_handshakes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

class RelayStub::Connection {
public:
    struct State;  // the stream, on the stub's I/O thread
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The opening handshake as the agent sent it: request target and header fields in order.
    const std::string& request_target() const noexcept { return target_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept {
        return headers_;
    }

    // The relay's side of the authentication: reads authRequest, sends a challenge, checks the
    // proof, grants a token and reads registerAgent. Empty on success, else what went wrong.
    std::string authenticate();
    const std::string& device_id() const noexcept { return device_id_; }
    const std::string& identity_public_key() const noexcept { return identity_public_key_; }
    const std::string& token() const noexcept { return token_; }

    // One text frame.
    bool send(const std::string& text);
    // A ping with this payload; the pongs that come back are seen by the following receives.
    bool ping(const std::string& payload);
    std::vector<std::string> pongs() const;
    // The next data frame read as a JSON object; nothing on timeout, close or a fault (the
    // connection is then unusable).
    std::optional<boost::json::object> receive(std::chrono::milliseconds timeout = 20s);
    // True when the agent sent a close frame (answered) within the timeout.
    bool wait_for_close(std::chrono::milliseconds timeout = 20s);
    // Ends the TCP connection without a close frame.
    void drop();

private:
    friend class RelayStub;
    explicit Connection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::string target_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string device_id_;
    std::string identity_public_key_;
    std::string token_;
};

// A relay message as the relay writes it: all seven members, absent ones null.
std::string relay_message(std::string_view kind, std::optional<std::string> payload,
                          std::optional<std::string> device_id = std::nullopt,
                          std::optional<std::string> recipient_device_id = std::nullopt);

// The text of a string member, or empty when it is absent or not a string.
std::string text_of(const boost::json::object& object, std::string_view key);

// The plaintext of an app's relayed request: a managed request carrying `body` in base64.
std::string relayed_request(std::string_view request_id, std::string_view method,
                            std::string_view path, std::string_view body);

// The plaintext of an app's relayed GET /v1/heartbeat.
std::string relayed_heartbeat(std::string_view request_id);

}  // namespace quorvane::test_support
