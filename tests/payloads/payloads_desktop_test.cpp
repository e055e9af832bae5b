/*
 * Checks the JSON of the remote desktop records: status, start and stop messages, and the request
 * and response that wrap them together with a restore token. Most cases go through the round-trip
 * helpers, which compare whole texts. The wrapper test builds a request in memory instead and
 * checks what json::write produces. kStart ties the tests together as round-trip input, as the
 * expected result of the array form and as the nested payload of the request.
 */
#include "core/payloads/desktop_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// A std::string, so that it can be joined with + below. The \r\n pairs are JSON escapes inside raw
// strings, not real line breaks. The seven members are in the order used by the array form.
const std::string kStart =
    R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","execution_user":"alice",)"
    R"("offer_sdp":"v=0\r\ns=-\r\n","width":1920,"height":1080,"frames_per_second":30,)"
    R"("bitrate":4000000})";

TEST(DesktopPayloads, RoundTrips) {
    // Without a session every key is still written, the absent ones as null.
    expect_round_trip<DesktopStatusPayload>(
        R"({"device_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a",)"
        R"("observed_at":"2026-03-01T10:00:00Z","execution_user":"alice","session_id":null,)"
        R"("backend":"unavailable","permission":"unavailable","session_active":false,)"
        R"("view_available":false,"control_available":false,)"
        R"("persistent_permission_available":false,"codec":"h264","transport":"webrtc",)"
        R"("displays":[],"detail":"no_graphical_session"})");
    // The opposite case, with a session, a display and all flags true. The fraction .500 in the
    // time must come back with its trailing zeros.
    expect_round_trip<DesktopStatusPayload>(
        R"({"device_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a",)"
        R"("observed_at":"2026-03-01T10:00:00.500Z","execution_user":"alice","session_id":"c2",)"
        R"("backend":"wayland_portal","permission":"user_approval_required",)"
        R"("session_active":true,"view_available":true,"control_available":true,)"
        R"("persistent_permission_available":true,"codec":"h264","transport":"webrtc",)"
        R"("displays":[{"id":"0","name":"eDP-1","width":2560,"height":1600,"primary":true}],)"
        R"("detail":null})");
    expect_round_trip<DesktopStartPayload>(kStart);
    expect_round_trip<DesktopStartedPayload>(
        R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","answer_sdp":"v=0\r\n",)"
        R"("backend":"x11","codec":"h264"})");
    expect_round_trip<DesktopStopPayload>(
        R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a"})");
    expect_round_trip<DesktopStoppedPayload>(
        R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a"})");
}

TEST(DesktopPayloads, StartReadingForms) {
    // All seven members are required. Sizes are unsigned 32-bit numbers: 4294967296 is one more
    // than the largest value, 4294967295, and is refused rather than wrapped to 0. A negative
    // width gets the same kind of message.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"array form",
         R"(["3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","alice","v=0\r\ns=-\r\n",1920,1080,30,)"
         R"(4000000])",
         kStart},
        {"without an execution user",
         R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","offer_sdp":"v=0",)"
         R"("width":1,"height":1,"frames_per_second":1,"bitrate":1})",
         "error: missing field `execution_user`"},
        {"execution user null",
         R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","execution_user":null,)"
         R"("offer_sdp":"v=0","width":1,"height":1,"frames_per_second":1,"bitrate":1})",
         "error: invalid type: unit value, expected a string"},
        {"width of 2^32",
         R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","execution_user":"a",)"
         R"("offer_sdp":"v=0","width":4294967296,"height":1,"frames_per_second":1,"bitrate":1})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"negative width",
         R"({"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a","execution_user":"a",)"
         R"("offer_sdp":"v=0","width":-320,"height":1,"frames_per_second":1,"bitrate":1})",
         "error: invalid value: integer `-320`, expected u32"},
    };
    // Error rows compare the full message, so a change of wording fails here too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<DesktopStartPayload>(c.text), c.want);
    }
}

TEST(DesktopPayloads, HostLines) {
    DesktopSessionRequest request;
    request.payload = *json::read<DesktopStartPayload>(kStart);
    // This is an ordinary string literal, so the token contains a real line feed. The expected
    // text below is a raw string, where \n is an escape: the written JSON stays on one line even
    // though the token spans two.
    request.restore_token = "line one\nline two";
    EXPECT_EQ(json::write(request),
              R"({"payload":)" + kStart + R"(,"restore_token":"line one\nline two"})");
    // An empty optional is written as null, and the key is not dropped.
    request.restore_token.reset();
    EXPECT_EQ(json::write(request), R"({"payload":)" + kStart + R"(,"restore_token":null})");

    // All three members of the response are optional, so {} is a valid answer and is written with
    // three nulls.
    const std::string none = R"({"restore_token":null,"started":null,"error":null})";
    EXPECT_EQ(rewritten<DesktopSessionResponse>("{}"), none);
    // Spaces and line breaks around the object are ignored, so a line can be read with its line
    // end still attached.
    EXPECT_EQ(rewritten<DesktopSessionResponse>(" \n" + none + "\n"), none);
    EXPECT_EQ(rewritten<DesktopSessionResponse>(R"({"error":"no portal","extra":[1]})"),
              R"({"restore_token":null,"started":null,"error":"no portal"})");
    // An optional member is still read strictly once it is present: one unknown backend inside
    // started makes the whole response fail.
    EXPECT_EQ(rewritten<DesktopSessionResponse>(
                  R"({"started":{"session_id":"3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a",)"
                  R"("answer_sdp":"v=0","backend":"remote","codec":"h264"}})"),
              "error: unknown variant `remote`, expected one of `wayland_portal`, `x11`, "
              "`headless`, `unavailable`");
    // Empty text is no JSON value at all and is refused, whereas {} is accepted.
    EXPECT_FALSE(json::read<DesktopSessionResponse>(""));
}

}  // namespace
}  // namespace quorvane::payloads
