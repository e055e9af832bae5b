/*
 * Checks the codec of the worker's messages in both directions as pure string work, with no
 * process or file involved. Two tables pair a value with its exact text and run encode, decode and
 * encode again, so a renamed key, a changed field order or a change to only one side of the codec
 * shows up as a difference in text. The other tests feed hand-written text to the decoders to fix
 * what is accepted and what is refused, and pin a few more encoded texts. The tests share no state
 * and may run in any order.
 */
#include "core/user_worker/protocol.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane::user_worker {
namespace {

// Builds arrays nested `levels` deep with nothing inside, so `nested(2)` is `[[]]`. The text is
// valid JSON at any depth above zero, which leaves the depth as the only reason to refuse it.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// One value of every request with the exact text the helper writes for it.
TEST(UserWorkerProtocol, EveryRequestIsWrittenByteForByte) {
    using namespace request;
    // 18446744073709551615 is the largest unsigned 64-bit value. It would come back changed if a
    // number passed through a double or a signed type on the way, so the row with it guards inode
    // numbers over their full range.
    const struct {
        UserWorkerRequest request;
        std::string text;
    } cases[] = {
        {List{"/home/ann"}, R"({"operation":"list","path":"/home/ann"})"},
        {Read{"/home/ann/a", 32768}, R"({"operation":"read","path":"/home/ann/a","offset":32768})"},
        {WriteStart{"/home/ann/a", "/home/ann/.quorvane-upload-1", true},
         R"({"operation":"write_start","target_path":"/home/ann/a","temporary_path":"/home/ann/.quorvane-upload-1","overwrite":true})"},
        {WriteChunk{"/home/ann/.quorvane-upload-1", 3, "AQ=="},
         R"({"operation":"write_chunk","temporary_path":"/home/ann/.quorvane-upload-1","offset":3,"data":"AQ=="})"},
        {WriteFinish{"/home/ann/a", "/home/ann/.quorvane-upload-1", 4, false},
         R"({"operation":"write_finish","target_path":"/home/ann/a","temporary_path":"/home/ann/.quorvane-upload-1","expected_size":4,"overwrite":false})"},
        {WriteDiscard{"/home/ann/.quorvane-upload-1", 2049, 18446744073709551615ULL},
         R"({"operation":"write_discard","temporary_path":"/home/ann/.quorvane-upload-1","directory_device":2049,"directory_inode":18446744073709551615})"},
        {CreateDirectory{"/home/ann/new", true},
         R"({"operation":"create_directory","path":"/home/ann/new","create_parents":true})"},
        {Move{"/home/ann/a", "/home/ann/b"},
         R"({"operation":"move","source_path":"/home/ann/a","destination_path":"/home/ann/b"})"},
        {Delete{"/home/ann/b", false},
         R"({"operation":"delete","path":"/home/ann/b","recursive":false})"},
        {ContainersList{}, R"({"operation":"containers_list"})"},
    };
    // Collects the index of each variant alternative that has a row. Comparing its size with the
    // variant's size at the end makes the test fail when a new request is added without its text
    // here.
    std::set<std::size_t> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        seen.insert(c.request.index());
        EXPECT_EQ(encode_request(c.request), c.text);
        auto back = decode_request(c.text);
        // Stops the test on a refused text, because the lines below dereference `back`.
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->index(), c.request.index());
        // Encoding the decoded value again compares all written fields at once: a field lost or
        // swapped while decoding gives another text.
        EXPECT_EQ(encode_request(*back), c.text);
    }
    EXPECT_EQ(seen.size(), std::variant_size_v<UserWorkerRequest>);
}

// One value of every answer with the exact text a worker writes for it.
TEST(UserWorkerProtocol, EveryAnswerIsWrittenByteForByte) {
    using namespace response;
    // The absent parent must be written as `null` and the empty entries as `[]`; neither key may
    // be dropped.
    const payloads::FilesListingPayload listing{"/", std::nullopt, {}, true};
    // The numbers agree with each other: `aGk=` is the two bytes `hi`, so offset 0 leads to next
    // offset 2, which equals the total size and makes `eof` true.
    const payloads::FilesChunkPayload chunk{"/a", 0, 2, 2, "aGk=", true, std::nullopt};
    const struct {
        UserWorkerResponse response;
        std::string text;
    } cases[] = {
        {FileListing{listing},
         R"({"result":"file_listing","listing":{"path":"/","parent_path":null,"entries":[],"truncated":true}})"},
        {FileChunk{chunk},
         R"({"result":"file_chunk","chunk":{"path":"/a","offset":0,"next_offset":2,"total_size":2,"data":"aGk=","eof":true,"modified_at":null}})"},
        {FilePath{"/home/ann/b"}, R"({"result":"file_path","path":"/home/ann/b"})"},
        {WriteReady{2049, 18446744073709551615ULL},
         R"({"result":"write_ready","directory_device":2049,"directory_inode":18446744073709551615})"},
        {WriteAccepted{18446744073709551615ULL},
         R"({"result":"write_accepted","next_offset":18446744073709551615})"},
        {WriteFinished{}, R"({"result":"write_finished"})"},
        {WriteDiscarded{}, R"({"result":"write_discarded"})"},
        {ContainersListing{{payloads::ContainerEngine::Podman, {}, {}, {}, {}}},
         R"({"result":"containers_listing","listing":{"engine":"podman","containers":[],"images":[],"networks":[],"volumes":[]}})"},
        {Failure{UserWorkerFailureCode::NotFound}, R"({"result":"failure","code":"not_found"})"},
    };
    // As for the requests, an answer type without a row leaves this set smaller than the variant
    // and fails the last check.
    std::set<std::size_t> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        seen.insert(c.response.index());
        EXPECT_EQ(encode_response(c.response), c.text);
        auto back = decode_response(c.text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->index(), c.response.index());
        EXPECT_EQ(encode_response(*back), c.text);
    }
    EXPECT_EQ(seen.size(), std::variant_size_v<UserWorkerResponse>);
}

// Each row differs from a valid request in one respect, so a wrong verdict points at a single
// decoding rule.
TEST(UserWorkerProtocol, RequestsReadByTheSocketRules) {
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"tag first", R"({"operation":"read","path":"/a","offset":3})", true},
        {"tag last, keys in any order", R"({"offset":3,"path":"/a","operation":"read"})", true},
        {"unknown keys skipped", R"({"operation":"list","path":"/a","x":{"y":[1]}})", true},
        {"array form", R"(["write_finish","/a/f","/a/.quorvane-upload-1",5,true])", true},
        {"a variant without fields ignores other keys",
         R"({"operation":"containers_list","path":1})", true},
        {"white space after", "{\"operation\":\"list\",\"path\":\"/\"} \t\r\n", true},
        {"the tag twice", R"({"operation":"list","operation":"list","path":"/"})", false},
        {"a field twice", R"({"operation":"list","path":"/","path":"/"})", false},
        {"a missing field", R"({"operation":"read","path":"/"})", false},
        {"a negative offset", R"({"operation":"read","path":"/","offset":-1})", false},
        {"a fractional offset", R"({"operation":"read","path":"/","offset":1.5})", false},
        {"null for a text", R"({"operation":"list","path":null})", false},
        {"an unknown operation", R"({"operation":"chmod","path":"/"})", false},
        {"text after the object", R"({"operation":"list","path":"/"}x)", false},
        {"a second object", R"({"operation":"list","path":"/"}{})", false},
        {"128 levels", R"({"operation":"list","path":"/","x":)" + nested(127) + "}", true},
        {"129 levels", R"({"operation":"list","path":"/","x":)" + nested(128) + "}", false},
    };
    // Only acceptance is compared here; which values a request yields is left to the checks below
    // the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_request(c.text).has_value(), c.accepted);
    }
    // The array form has no keys, so position alone decides which field gets which value: the tag,
    // then the fields in the order they are written. Both paths are texts, so a mix-up of the two
    // would still decode, and only looking at the fields reveals it.
    auto finish = decode_request(R"(["write_finish","/a/f","/a/.quorvane-upload-1",5,true])");
    ASSERT_TRUE(finish);
    const auto& step = std::get<request::WriteFinish>(*finish);
    EXPECT_EQ(step.temporary_path, "/a/.quorvane-upload-1");
    EXPECT_EQ(step.expected_size, 5U);
    EXPECT_TRUE(step.overwrite);
}

TEST(UserWorkerProtocol, MessagesAreWrittenCompactTagFirstInFieldOrder) {
    EXPECT_EQ(
        encode_request(request::WriteChunk{"/a/.quorvane-upload-x", 7, "AQ=="}),
        R"({"operation":"write_chunk","temporary_path":"/a/.quorvane-upload-x","offset":7,"data":"AQ=="})");
    // A request without fields still becomes an object holding its tag, not a bare string.
    EXPECT_EQ(encode_request(request::ContainersList{}), R"({"operation":"containers_list"})");
    EXPECT_EQ(encode_response(response::WriteAccepted{12}),
              R"({"result":"write_accepted","next_offset":12})");
    EXPECT_EQ(encode_response(response::Failure{UserWorkerFailureCode::AlreadyExists}),
              R"({"result":"failure","code":"already_exists"})");
    // Unlike the empty listing in the table above, this one has an entry, which fixes the key
    // order inside an entry and the `null` for an unknown modification time.
    payloads::FilesListingPayload listing{
        "/",
        std::nullopt,
        {{"a", "/a", payloads::FileEntryKind::Directory, 0, std::nullopt}},
        false};
    EXPECT_EQ(
        encode_response(response::FileListing{listing}),
        R"({"result":"file_listing","listing":{"path":"/","parent_path":null,"entries":[{"name":"a","path":"/a","kind":"directory","size":0,"modified_at":null}],"truncated":false}})");
}

// The decoder must refuse a failure code it does not know for this direction instead of mapping it
// to some general failure. White space after the object is allowed, as a line end is, but other
// text is not, and an empty answer is an error.
TEST(UserWorkerProtocol, AnswersDecodeOnlyTheWorkersOwnCodes) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"result":"failure","code":"forbidden"})", true},
        {R"({"result":"failure","code":"capacity"})",
         false},  // the helper's code, not the worker's
        {R"({"result":"write_finished"})", true},
        {"{\"result\":\"write_finished\"}\n", true},
        {R"({"result":"write_finished"} ok)", false},
        // A ready answer names the directory it made the file in.
        {R"({"result":"write_ready","directory_device":1,"directory_inode":2})", true},
        {R"({"result":"write_ready","directory_device":1})", false},
        {"", false},
    };
    // The text itself serves as the trace label, so the row with the empty text shows up in a
    // failure as an empty label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_response(c.text).has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace quorvane::user_worker
