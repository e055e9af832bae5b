#include "core/validation/desktop_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::DesktopBackend;
using payloads::DesktopStartedPayload;
using payloads::DesktopStartPayload;
using payloads::DesktopStatusPayload;
using test_support::invalid;
using test_support::RuleFailure;

const std::string kOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

DesktopStartPayload valid_start() {
    return {.session_id = {},
            .execution_user = "alice",
            .offer_sdp = kOffer,
            .width = 1920,
            .height = 1080,
            .frames_per_second = 30,
            .bitrate = 4'000'000};
}

DesktopStartedPayload valid_started() {
    return {.session_id = {},
            .answer_sdp = "v=0\r\n",
            .backend = DesktopBackend::WaylandPortal,
            .codec = "h264"};
}

DesktopStatusPayload valid_status() {
    DesktopStatusPayload s;
    s.execution_user = "alice";
    s.session_id = "c2";
    s.backend = DesktopBackend::WaylandPortal;
    s.view_available = true;
    s.codec = "h264";
    s.transport = "webrtc";
    s.detail = "ready";
    return s;
}

template <class Payload, class Change>
Payload with(Payload p, Change change) {
    change(p);
    return p;
}

TEST(DesktopRules, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto user = invalid("user.username");
    const auto offer = invalid("desktop.start.offer_sdp");
    const auto video = invalid("desktop.start.video");
    const auto answer = invalid("desktop.started.answer_sdp");
    const auto codec = invalid("desktop.started.codec");
    const auto backend = invalid("desktop.started.backend");
    const auto start = [](auto change) {
        return validate_desktop_start(with(valid_start(), change));
    };
    const auto started = [](auto change) {
        return validate_desktop_started(with(valid_started(), change));
    };
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"start", [&] { return start([](auto&) {}); }, pass},
        {"start at every upper bound",
         [&] {
             return start([](auto& p) {
                 p.width = 7680, p.height = 4320, p.frames_per_second = 60, p.bitrate = 40'000'000;
             });
         },
         pass},
        {"start at every lower bound",
         [&] {
             return start([](auto& p) {
                 p.width = 320, p.height = 240, p.frames_per_second = 1, p.bitrate = 250'000;
             });
         },
         pass},
        {"offer of exactly v=0", [&] { return start([](auto& p) { p.offer_sdp = "v=0"; }); }, pass},
        {"offer of 49152 bytes",
         [&] { return start([](auto& p) { p.offer_sdp = "v=0" + std::string(49149, 'a'); }); },
         pass},
        {"offer of 49153 bytes",
         [&] { return start([](auto& p) { p.offer_sdp = "v=0" + std::string(49150, 'a'); }); },
         offer},
        {"offer of another version",
         [&] { return start([](auto& p) { p.offer_sdp = "v=1\r\n"; }); }, offer},
        {"offer of two bytes", [&] { return start([](auto& p) { p.offer_sdp = "v="; }); }, offer},
        {"offer holding 0x7f", [&] { return start([](auto& p) { p.offer_sdp = "v=0\x7f"; }); },
         offer},
        {"offer holding a non-ASCII byte",
         [&] { return start([](auto& p) { p.offer_sdp = "v=0 \xc3\xa9"; }); }, offer},
        {"offer holding a NUL",
         [&] { return start([](auto& p) { p.offer_sdp = std::string("v=0\0", 4); }); }, offer},
        {"offer holding a tab", [&] { return start([](auto& p) { p.offer_sdp = "v=0\t"; }); },
         pass},
        {"7681 wide", [&] { return start([](auto& p) { p.width = 7681; }); }, video},
        {"319 wide", [&] { return start([](auto& p) { p.width = 319; }); }, video},
        {"4321 high", [&] { return start([](auto& p) { p.height = 4321; }); }, video},
        {"0 frames per second", [&] { return start([](auto& p) { p.frames_per_second = 0; }); },
         video},
        {"61 frames per second", [&] { return start([](auto& p) { p.frames_per_second = 61; }); },
         video},
        {"bitrate one below 250000", [&] { return start([](auto& p) { p.bitrate = 249'999; }); },
         video},
        {"bitrate one above 40000000",
         [&] { return start([](auto& p) { p.bitrate = 40'000'001; }); }, video},
        {"start without an execution user, before the offer",
         [&] {
             return start([](auto& p) {
                 p.execution_user.clear();
                 p.offer_sdp.clear();
             });
         },
         user},
        {"start with an upper-case user",
         [&] { return start([](auto& p) { p.execution_user = "A"; }); }, user},
        {"start: the offer before the video",
         [&] {
             return start([](auto& p) {
                 p.offer_sdp = "x";
                 p.width = 0;
             });
         },
         offer},

        {"started", [&] { return started([](auto&) {}); }, pass},
        {"started by the unavailable backend",
         [&] { return started([](auto& p) { p.backend = DesktopBackend::Unavailable; }); },
         backend},
        {"started: the answer before the backend",
         [&] {
             return started([](auto& p) {
                 p.answer_sdp = "v=1";
                 p.backend = DesktopBackend::Unavailable;
             });
         },
         answer},
        {"started: the codec before the backend",
         [&] {
             return started([](auto& p) {
                 p.codec = " ";
                 p.backend = DesktopBackend::Unavailable;
             });
         },
         codec},
        {"started with a codec of 32 two-byte characters",
         [&] {
             return started([](auto& p) {
                 p.codec.clear();
                 for (int i = 0; i < 32; ++i) p.codec += "\xc3\xa9";
             });
         },
         pass},
        {"started with a codec of 33 characters",
         [&] { return started([](auto& p) { p.codec = std::string(33, 'h'); }); }, codec},
        {"started with a codec holding a line feed",
         [&] { return started([](auto& p) { p.codec = "h264\n"; }); }, codec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(c.rule(), c.want);
    }
}

TEST(DesktopRules, StatusSelfCheck) {
    const std::optional<RuleFailure> pass;
    const auto status = [](auto change) {
        return validate_desktop_status(with(valid_status(), change));
    };
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"status", [&] { return status([](auto&) {}); }, pass},
        {"no session and no detail",
         [&] {
             return status([](auto& s) {
                 s.session_id.reset();
                 s.detail.reset();
             });
         },
         pass},
        {"unavailable without session or view",
         [&] {
             return status([](auto& s) {
                 s.backend = DesktopBackend::Unavailable;
                 s.session_id.reset();
                 s.view_available = false;
                 s.control_available = true;
             });
         },
         pass},
        {"a bad user first",
         [&] {
             return status([](auto& s) {
                 s.execution_user = "";
                 s.codec = "";
             });
         },
         invalid("user.username")},
        {"a session id of 129 characters",
         [&] { return status([](auto& s) { s.session_id = std::string(129, '1'); }); },
         invalid("desktop.status.session_id")},
        {"a blank session id", [&] { return status([](auto& s) { s.session_id = ""; }); },
         invalid("desktop.status.session_id")},
        {"an empty codec", [&] { return status([](auto& s) { s.codec = ""; }); },
         invalid("desktop.status.codec")},
        {"a transport of 33 characters",
         [&] { return status([](auto& s) { s.transport = std::string(33, 't'); }); },
         invalid("desktop.status.transport")},
        {"a detail of 512 characters",
         [&] { return status([](auto& s) { s.detail = std::string(512, 'd'); }); }, pass},
        {"a detail of 513 characters",
         [&] { return status([](auto& s) { s.detail = std::string(513, 'd'); }); },
         invalid("desktop.status.detail")},
        {"unavailable with a view",
         [&] {
             return status([](auto& s) {
                 s.backend = DesktopBackend::Unavailable;
                 s.session_id.reset();
             });
         },
         invalid("desktop.status.backend")},
        {"unavailable with a session",
         [&] {
             return status([](auto& s) {
                 s.backend = DesktopBackend::Unavailable;
                 s.view_available = false;
             });
         },
         invalid("desktop.status.backend")},
        {"the detail before the backend",
         [&] {
             return status([](auto& s) {
                 s.backend = DesktopBackend::Unavailable;
                 s.detail = "\t";
             });
         },
         invalid("desktop.status.detail")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(c.rule(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
