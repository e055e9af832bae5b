// Feeds arbitrary bytes to the readers of the unsigned pairing routes (any LAN peer may call
// them), to the canonical JSON writer the transcript is hashed with, to the digest decoder and
// to the control-file records. A body is either read (and writes back to a body that reads the
// same) or refused with 400 or 422 in plain text; canonical text is canonical again unchanged.
#include "core/pairing/canonical_json.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/json_extraction.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/payloads/pairing_records.hpp"
#include "core/protocol/envelope.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace json = quorvane::json;
namespace pairing = quorvane::pairing;
namespace payloads = quorvane::payloads;
namespace protocol = quorvane::protocol;

namespace {

template <class T>
void check_body(std::string_view body) {
    static const std::vector<protocol::Header> headers{
        {"Content-Type", "application/json; charset=utf-8"}};
    auto extracted = pairing::extract_json<protocol::Envelope<T>>(headers, body);
    if (!extracted.value) {
        const auto status = extracted.refusal.status;
        if ((status != 400 && status != 422) || extracted.refusal.body.empty()) std::abort();
        return;
    }
    const std::string written = json::write(*extracted.value);
    auto again = pairing::extract_json<protocol::Envelope<T>>(headers, written);
    if (!again.value || json::write(*again.value) != written) std::abort();
}

template <class T>
void check_record(std::string_view text) {
    auto record = json::read<T>(text);
    if (!record) return;
    const std::string written = json::write(*record);
    auto again = json::read<T>(written);
    if (!again || json::write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_body<payloads::PairingStartPayload>(text);
    check_body<payloads::PairingConfirmPayload>(text);

    if (auto canonical = pairing::canonical_json::to_vec(text)) {
        auto again = pairing::canonical_json::to_vec(*canonical);
        if (!again || *again != *canonical) std::abort();
    }
    if (auto digest = pairing::decode_digest32(text)) {
        (void)digest;
    } else if (digest.error().message().empty()) {
        std::abort();
    }

    check_record<pairing::PairingWindow>(text);
    check_record<pairing::PairingPrompt>(text);
    check_record<pairing::PairingDecision>(text);
    check_record<pairing::PairingResult>(text);
    return 0;
}
