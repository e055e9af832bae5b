// Feeds arbitrary bytes to the readers of what the relay sends: a data frame (as text and as
// binary), the authentication challenge and acceptance, and the encrypted envelope. A refusal
// is the relay's own error kind; a record that reads writes back to text that reads to the same
// record; a challenge either yields a proof or is InvalidMessage.
#include "core/relay/authentication.hpp"
#include "core/relay/encrypted_envelope.hpp"
#include "core/relay/relay_message.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace relay = quorvane::relay;
namespace json = quorvane::json;
using relay::RelayErrorKind;

namespace {

void expect_kind(const relay::RelayError& error, std::initializer_list<RelayErrorKind> kinds) {
    for (auto kind : kinds) {
        if (error.kind() == kind) return;
    }
    std::abort();
}

void check_frame(std::string_view bytes, relay::FrameType type) {
    auto message = relay::decode_frame(bytes, type);
    if (!message) {
        expect_kind(message.error(), {RelayErrorKind::Json, RelayErrorKind::InvalidMessage});
        return;
    }
    auto text = relay::encode_message(*message);
    if (!text) std::abort();  // no longer than what was read
    auto again = relay::decode_frame(*text, relay::FrameType::Text);
    if (!again || !(*again == *message)) std::abort();
}

template <class T>
void check_written(const T& record) {
    auto again = json::read<T>(json::write(record));
    if (!again || !(*again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_frame(bytes, relay::FrameType::Text);
    check_frame(bytes, relay::FrameType::Binary);

    if (auto challenge = relay::read_authentication_challenge(bytes)) {
        check_written(*challenge);
        const quorvane::pairing::Secret32 identity(quorvane::pairing::Bytes32{7});
        // Just before the challenge expires, so that only its content can refuse it.
        const std::int64_t now = std::max(challenge->expires_at_milliseconds,
                                          std::numeric_limits<std::int64_t>::min() + 1) -
                                 1;
        auto proof = relay::authentication_proof(*challenge, "relay-device", identity, now);
        if (!proof) expect_kind(proof.error(), {RelayErrorKind::InvalidMessage});
    } else {
        expect_kind(challenge.error(), {RelayErrorKind::Json});
    }
    if (auto accepted = relay::read_authentication_accepted(bytes)) {
        check_written(*accepted);
    } else {
        expect_kind(accepted.error(), {RelayErrorKind::Json});
    }

    if (auto envelope = relay::read_envelope(bytes)) {
        auto again = relay::read_envelope(relay::write_envelope(*envelope));
        if (!again || !(*again == *envelope)) std::abort();
        // Nobody without the secret can seal an envelope that opens.
        auto opened = relay::decrypt_envelope(*envelope, quorvane::pairing::Bytes32{1});
        if (opened) std::abort();
        expect_kind(opened.error(),
                    {RelayErrorKind::UnknownCredential, RelayErrorKind::Cryptography});
    } else {
        expect_kind(envelope.error(), {RelayErrorKind::Json});
    }
    return 0;
}
