/*
 * Checks how a request body is read into an envelope and how a reply is written. Reading takes the
 * body as a whole, payload included, and reports any fault in it as one error on request.body; the
 * version and then the kind are judged only after that. A caller may do both steps in one call, or
 * read first and check the head later, also with the payload kept as raw text until its type is
 * known. Replies are read back with the same reader.
 */
#include "core/protocol/envelope.hpp"

#include "core/payloads/files_records.hpp"
#include "core/payloads/processes_records.hpp"
#include "core/protocol/message_kinds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace protocol = quorvane::protocol;
namespace payloads = quorvane::payloads;
namespace json = quorvane::json;
using quorvane::base::DateTime;
using quorvane::base::Uuid;
using quorvane::validation::ValidationErrorKind;

namespace {

constexpr char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kPayload = R"({"path":"/tmp/x","recursive":true})";

// The version and the payload go in as raw JSON, so a case can pass 1.0, a quoted "1" or null. The
// kind and the id are put between quotes and have to be free of characters that need escaping.
std::string body(std::string_view version = "1", std::string_view kind = "files.delete",
                 std::string_view payload = kPayload, std::string_view id = kId) {
    return std::string(R"({"protocol_version":)") + std::string(version) + R"(,"message_id":")" +
           std::string(id) + R"(","sent_at":"2024-05-01T10:00:00Z","kind":")" + std::string(kind) +
           R"(","payload":)" + std::string(payload) + "}";
}

// What a handler makes of a body: the read, then the head check.
std::string outcome(const std::string& text) {
    // Passing the expected kind makes this one call do both steps, so the message may come from
    // either of them.
    auto e = protocol::read_request<payloads::FilesDeletePayload>(
        text, protocol::kinds::kFilesDelete.request);
    if (e) return "ok";
    return e.error().message();
}

const std::string kBodyError = "invalid field request.body";

}  // namespace

TEST(EnvelopeRead, BodiesThatAreNotOneEnvelopeAreBodyErrors) {
    // New members are spliced in by cutting the first or last brace off body(). A version that is
    // no unsigned 32-bit integer is a fault of the body: 4294967296 fails there, while 4294967295
    // is read and then refused as unsupported. A bad payload hides a wrong version or kind because
    // it is read before they are judged. The array form gives the five members by position, so
    // four or six elements are refused.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"valid", body(), "ok"},
        {"empty body", "", kBodyError},
        {"white space only", " \t\r\n", kBodyError},
        {"null", "null", kBodyError},
        {"a string", "\"files.delete\"", kBodyError},
        {"a number", "1", kBodyError},
        {"true", "true", kBodyError},
        {"second value after it", body() + "{}", kBodyError},
        {"garbage after it", body() + " x", kBodyError},
        {"trailing white space", body() + " \r\n\t", "ok"},
        {"unknown member holding a nested array of objects",
         R"({"x":[[{"a":[{}]}],{"b":null}],)" + body().substr(1), "ok"},
        {"kind given twice with equal values",
         body().substr(0, body().size() - 1) + R"(,"kind":"files.delete"})", kBodyError},
        {"unknown member given twice", R"({"x":1,"x":1,)" + body().substr(1), kBodyError},
        {"member missing",
         R"({"protocol_version":1,"message_id":")" + std::string(kId) +
             R"(","kind":"files.delete","payload":{"path":"/","recursive":true}})",
         kBodyError},
        {"version 1.0", body("1.0"), kBodyError},
        {"version -1", body("-1"), kBodyError},
        {"version 2^32", body("4294967296"), kBodyError},
        {"version 1e0", body("1e0"), kBodyError},
        {"version as a string", body("\"1\""), kBodyError},
        {"version 2", body("2"), "unsupported protocol version 2"},
        {"version 0", body("0"), "unsupported protocol version 0"},
        {"version 2^32 - 1", body("4294967295"), "unsupported protocol version 4294967295"},
        {"wrong kind", body("1", "files.move"),
         "unexpected message kind: expected files.delete, got "
         "files.move"},
        {"kind in other case", body("1", "Files.Delete"),
         "unexpected message kind: expected files.delete, got "
         "Files.Delete"},
        {"kind with a prefix only", body("1", "files.delete.x"),
         "unexpected message kind: expected files.delete, got "
         "files.delete.x"},
        {"version checked before kind", body("2", "files.move"), "unsupported protocol version 2"},
        {"bad payload hiding a wrong version", body("2", "files.delete", R"({"path":"/"})"),
         kBodyError},
        {"bad payload hiding a wrong kind", body("1", "files.move", R"({"path":1})"), kBodyError},
        {"payload repeated field",
         body("1", "files.delete", R"({"path":"/","path":"/","recursive":true})"), kBodyError},
        {"payload null", body("1", "files.delete", "null"), kBodyError},
        {"payload in array form", body("1", "files.delete", R"(["/",true])"), "ok"},
        {"message id not a UUID", body("1", "files.delete", kPayload, "x"), kBodyError},
        {"sent_at not a time",
         R"({"protocol_version":1,"message_id":")" + std::string(kId) +
             R"(","sent_at":"yesterday","kind":"files.delete","payload":)" + kPayload + "}",
         kBodyError},
        {"array form",
         std::string(R"([1,")") + kId + R"(","2024-05-01T10:00:00Z","files.delete",)" + kPayload +
             "]",
         "ok"},
        {"array form with a sixth element",
         std::string(R"([1,")") + kId + R"(","2024-05-01T10:00:00Z","files.delete",)" + kPayload +
             ",1]",
         kBodyError},
        {"array form with four elements",
         std::string(R"([1,")") + kId + R"(","2024-05-01T10:00:00Z","files.delete"])", kBodyError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.text), c.want);
    }
}

TEST(EnvelopeRead, BodyErrorIsTheInvalidFieldOfTheBody) {
    auto e = protocol::read_request<payloads::FilesDeletePayload>("");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ValidationErrorKind::InvalidField);
    EXPECT_EQ(e.error().field(), "request.body");
    auto head = protocol::read_request<payloads::FilesDeletePayload>(body("2", "files.move"));
    ASSERT_TRUE(head);  // reading alone does not look at the head
    auto checked = protocol::check_head(*head, "files.delete");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ValidationErrorKind::UnsupportedProtocolVersion);
    EXPECT_EQ(checked.error().version(), 2u);
    // This form takes the version and the kind directly, without an envelope, and the error
    // carries both kinds.
    auto kind = protocol::check_head(1, "files.move", "files.delete");
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().expected(), "files.delete");
    EXPECT_EQ(kind.error().actual(), "files.move");
}

TEST(EnvelopeRead, HeadForms) {
    // Upper case, no hyphens, braces and the urn prefix are other spellings of kId; each has to be
    // written back in the plain lower-case form.
    const char* ids[] = {
        "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
        "6ba7b8109dad11d180b400c04fd430c8",
        "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
    };
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        auto e = protocol::read_request<payloads::FilesDeletePayload>(
            body("1", "files.delete", kPayload, id));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message_id.to_string(), kId);
    }
    // The time has an offset of two hours, so 10:00 is written back as 08:00 in UTC.
    const std::string text = R"({"protocol_version":1,"message_id":")" + std::string(kId) +
                             R"(","sent_at":"2024-05-01T10:00:00+02:00","kind":"files.delete",)"
                             R"("payload":{"path":"/a","recursive":false,"execution_user":"u"}})";
    auto e = protocol::read_request<payloads::FilesDeletePayload>(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(quorvane::base::format_rfc3339(e->sent_at), "2024-05-01T08:00:00Z");
    EXPECT_EQ(e->payload.path, "/a");
    EXPECT_EQ(e->payload.execution_user, "u");
    // A time years in the past is not the reader's business.
    EXPECT_TRUE(protocol::read_request<payloads::FilesDeletePayload>(
        R"({"protocol_version":1,"message_id":")" + std::string(kId) +
        R"(","sent_at":"1999-01-01T00:00:00Z","kind":"files.delete","payload":)" + kPayload + "}"));
}

TEST(EnvelopeRead, RawPayloadReadLaterByKind) {
    // With RawValue the payload stays as the text that stood in the body, and no kind is passed,
    // so the head is not judged. A caller can look at the kind first and then choose the type for
    // read_payload.
    auto head = protocol::read_request<json::RawValue>(body());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->payload.text, kPayload);
    auto payload = protocol::read_payload<payloads::FilesDeletePayload>(head->payload);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(payload->recursive);
    // An empty array lacks the members that this payload needs. The error names request.body, as
    // it would if the body had been read in one step.
    auto bad = protocol::read_payload<payloads::FilesListPayload>(json::RawValue{"[]"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().field(), "request.body");
}

// An enumeration in a request body is its wire name, or an object whose one member is that name
// with null as its value; nothing else.
TEST(EnvelopeRead, EnumerationsAreANameOrANameWithNull) {
    const struct {
        const char* action;
        bool read;
    } cases[] = {
        {R"("kill")", true},
        {R"({"kill":null})", true},
        {R"({"terminate":null})", true},
        {R"({"kill":{}})", false},
        {"{}", false},
        {R"({"kill":null,"terminate":null})", false},
        {R"({"KILL":null})", false},
        {R"({"kill":0})", false},
        {R"(["kill"])", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The action is spliced in as raw JSON, which is why a plain name in the table carries its
        // own quotes.
        const std::string payload =
            std::string(R"({"pid":5,"start_time_ticks":7,"action":)") + c.action + "}";
        auto read = protocol::read_request<payloads::ProcessControlPayload>(
            body("1", "processes.control", payload));
        ASSERT_EQ(static_cast<bool>(read), c.read);
        if (!read) {
            EXPECT_EQ(read.error().message(), kBodyError);
            continue;
        }
        // The expected action is taken from the text of the case. The case that names both actions
        // does not get this far, since it is refused and the loop has gone on to the next one.
        const auto want = std::string_view(c.action).find("terminate") != std::string_view::npos
                              ? payloads::ProcessAction::Terminate
                              : payloads::ProcessAction::Kill;
        EXPECT_EQ(read->payload.action, want);
    }
}

TEST(EnvelopeWrite, ReplyHeadAndOrder) {
    // The quotes and the tab have to be escaped in the body and come back unchanged when it is
    // read.
    const payloads::FilesPathPayload payload{"/tmp/\"x\"\t"};
    auto first = protocol::reply("files.deleted", payload);
    auto second = protocol::reply("files.deleted", payload);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    auto a = protocol::read_request<payloads::FilesPathPayload>(first.body, "files.deleted");
    auto b = protocol::read_request<payloads::FilesPathPayload>(second.body, "files.deleted");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->message_id, b->message_id);
    EXPECT_EQ(a->payload.path, payload.path);
    // The message id and the time differ from reply to reply, so the body is compared in two
    // pieces around them; together they also fix the order of the members.
    const std::string prefix = R"({"protocol_version":1,"message_id":")";
    EXPECT_EQ(first.body.substr(0, prefix.size()), prefix);
    EXPECT_NE(first.body.find(R"(","kind":"files.deleted","payload":{"path":"/tmp/\"x\"\t"}})"),
              std::string::npos);

    // With a fixed id and time the whole text can be compared: 1,714,557,600 seconds after the
    // epoch is 10:00 UTC on 1 May 2024, written without a fraction.
    protocol::Envelope<payloads::FilesPathPayload> fixed{
        1, *Uuid::parse(kId), DateTime::from_unix(1'714'557'600, 0), "files.deleted", {"/"}};
    EXPECT_EQ(json::write(fixed), std::string(R"({"protocol_version":1,"message_id":")") + kId +
                                      R"(","sent_at":"2024-05-01T10:00:00Z",)"
                                      R"("kind":"files.deleted","payload":{"path":"/"}})");
}

TEST(EnvelopeWrite, SessionIdPayload) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string("terminal.closed");
    // The function adds the "payload" key and a complete object as its value, but neither opens
    // nor closes the object around them, so the caller has to do both. The id comes out in plain
    // lower case although it was parsed from upper case with braces.
    protocol::write_session_id_payload(w, *Uuid::parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
    w.end_object();
    EXPECT_EQ(out,
              std::string(R"({"kind":"terminal.closed","payload":{"session_id":")") + kId + "\"}}");
}
