#pragma once

#include "core/payloads/desktop_records.hpp"
#include "core/validation/validation_error.hpp"

#include <string_view>

namespace quorvane::validation {

// An SDP text: 3 to 49,152 bytes, beginning with "v=0", every byte a tab, line feed, carriage
// return or printable ASCII. Nothing else of the session description is parsed.
Result<> check_sdp_text(std::string_view text, FieldPath field);

// A client's start request, in the daemon and again in the root helper: user name, offer, then
// the four video numbers as one check ("desktop.start.video").
Result<> validate_desktop_start(const payloads::DesktopStartPayload& payload);

// A desktop host's answer: SDP answer, codec, then a backend other than `unavailable`.
Result<> validate_desktop_started(const payloads::DesktopStartedPayload& payload);

// The root helper's own status before it is answered.
Result<> validate_desktop_status(const payloads::DesktopStatusPayload& payload);

}  // namespace quorvane::validation
