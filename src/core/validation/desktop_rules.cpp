#include "core/validation/desktop_rules.hpp"

#include "core/validation/shared_rules.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMinSdpBytes = 3;
constexpr std::size_t kMaxSdpBytes = 49152;
constexpr std::size_t kMaxCodecChars = 32;
constexpr std::size_t kMaxTransportChars = 32;
constexpr std::size_t kMaxSessionIdChars = 128;
constexpr std::size_t kMaxDetailChars = 512;

constexpr bool is_sdp_byte(char ch) noexcept {
    const auto b = static_cast<unsigned char>(ch);
    return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7e);
}

constexpr bool within(std::uint32_t value, std::uint32_t low, std::uint32_t high) noexcept {
    return value >= low && value <= high;
}

}  // namespace

Result<> check_sdp_text(std::string_view text, FieldPath field) {
    if (text.size() < kMinSdpBytes || text.size() > kMaxSdpBytes) {
        return ValidationError::invalid_field(field);
    }
    if (!text.starts_with("v=0")) return ValidationError::invalid_field(field);
    if (!std::all_of(text.begin(), text.end(), is_sdp_byte)) {
        return ValidationError::invalid_field(field);
    }
    return {};
}

Result<> validate_desktop_start(const payloads::DesktopStartPayload& payload) {
    if (auto r = check_username(payload.execution_user); !r) return r;
    if (auto r = check_sdp_text(payload.offer_sdp, "desktop.start.offer_sdp"); !r) return r;
    if (!within(payload.width, 320, 7680) || !within(payload.height, 240, 4320) ||
        !within(payload.frames_per_second, 1, 60) ||
        !within(payload.bitrate, 250'000, 40'000'000)) {
        return ValidationError::invalid_field("desktop.start.video");
    }
    return {};
}

Result<> validate_desktop_started(const payloads::DesktopStartedPayload& payload) {
    if (auto r = check_sdp_text(payload.answer_sdp, "desktop.started.answer_sdp"); !r) return r;
    if (auto r = check_bounded_text(payload.codec, "desktop.started.codec", kMaxCodecChars); !r) {
        return r;
    }
    if (payload.backend == payloads::DesktopBackend::Unavailable) {
        return ValidationError::invalid_field("desktop.started.backend");
    }
    return {};
}

Result<> validate_desktop_status(const payloads::DesktopStatusPayload& payload) {
    if (auto r = check_username(payload.execution_user); !r) return r;
    if (payload.session_id) {
        if (auto r = check_bounded_text(*payload.session_id, "desktop.status.session_id",
                                        kMaxSessionIdChars);
            !r) {
            return r;
        }
    }
    if (auto r = check_bounded_text(payload.codec, "desktop.status.codec", kMaxCodecChars); !r) {
        return r;
    }
    if (auto r =
            check_bounded_text(payload.transport, "desktop.status.transport", kMaxTransportChars);
        !r) {
        return r;
    }
    if (payload.detail) {
        if (auto r = check_bounded_text(*payload.detail, "desktop.status.detail", kMaxDetailChars);
            !r) {
            return r;
        }
    }
    // A status without a backend offers no view and names no session.
    if (payload.backend == payloads::DesktopBackend::Unavailable &&
        (payload.view_available || payload.session_id)) {
        return ValidationError::invalid_field("desktop.status.backend");
    }
    return {};
}

}  // namespace quorvane::validation
