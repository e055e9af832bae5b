// Feeds arbitrary bytes to the request body reader and the managed-request reader. Nothing may
// crash; every body that reads must write back to a body that reads to the same text.
#include "core/payloads/files_records.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/managed_request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace json = quorvane::json;
namespace protocol = quorvane::protocol;
namespace payloads = quorvane::payloads;

namespace {

template <class P>
void round_trip(std::string_view body) {
    auto envelope = protocol::read_request<P>(body);
    if (!envelope) {
        if (envelope.error().field() != "request.body") std::abort();
        return;
    }
    (void)protocol::check_head(*envelope, "files.list");
    const std::string text = json::write(*envelope);
    auto again = protocol::read_request<P>(text);
    if (!again || json::write(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    round_trip<payloads::FilesListPayload>(body);
    round_trip<payloads::FilesDeletePayload>(body);
    round_trip<json::RawValue>(body);
    if (auto raw = protocol::read_request<json::RawValue>(body)) {
        (void)protocol::read_payload<payloads::FilesListPayload>(raw->payload);
    }
    if (auto managed = protocol::read_managed_request(body)) {
        auto again = protocol::read_managed_request(protocol::write_managed_request(*managed));
        if (!again || !(*again == *managed)) std::abort();
    }
    return 0;
}
