// Feeds one input to the loginctl parsers and the host reply reader and checks the promises
// they make about their results.
#include "core/desktop_session/host_lines.hpp"
#include "core/desktop_session/login_sessions.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::desktop_session;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Only ids that are safe to hand to loginctl come out: 1 to 128 ASCII letters and digits.
    for (const auto& id : parse_session_listing(text, 1000, "alice")) {
        if (id.empty() || id.size() > 128) std::abort();
        for (char c : id) {
            const bool alnum =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum) std::abort();
        }
    }
    if (auto session = parse_session_properties(text);
        session && session->display && session->display->empty()) {
        std::abort();
    }
    static_cast<void>(parse_host_reply(text));
    return 0;
}
