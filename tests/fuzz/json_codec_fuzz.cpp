// Feeds arbitrary bytes to the JSON reader as several record shapes, in both reading modes. Every
// value that reads must write back to text that reads again to the same value, and the generic
// raw form must hold text that reads again.
#include "core/base/json/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_test_records.hpp"

namespace json = quorvane::json;
using namespace quorvane::test_support::json_records;

namespace {

template <class T>
void round_trip(std::string_view text, const json::ReadOptions& options) {
    auto value = json::read<T>(text, options);
    if (!value) {
        (void)value.error().message();
        return;
    }
    auto again = json::read<T>(json::write(*value), options);
    if (!again || json::write(*again) != json::write(*value)) std::abort();
    auto pretty = json::read<T>(json::write_pretty(*value), options);
    if (!pretty || json::write(*pretty) != json::write(*value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const json::ReadOptions direct{};
    const json::ReadOptions tree{.mode = json::Mode::Tree, .enum_object_form = true};
    for (const auto& options : {direct, tree}) {
        round_trip<Control>(text, options);
        round_trip<Nested>(text, options);
        round_trip<Widths>(text, options);
        round_trip<Response>(text, options);
        round_trip<Request>(text, options);
        auto raw = json::read<json::RawValue>(text, options);
        if (raw && !json::read<json::RawValue>(*raw, options)) std::abort();
    }
    return 0;
}
