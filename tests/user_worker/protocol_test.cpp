#include "core/user_worker/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::user_worker {
namespace {

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_request(c.text).has_value(), c.accepted);
    }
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
    EXPECT_EQ(encode_request(request::ContainersList{}), R"({"operation":"containers_list"})");
    EXPECT_EQ(encode_response(response::WriteAccepted{12}),
              R"({"result":"write_accepted","next_offset":12})");
    EXPECT_EQ(encode_response(response::Failure{UserWorkerFailureCode::AlreadyExists}),
              R"({"result":"failure","code":"already_exists"})");
    payloads::FilesListingPayload listing{
        "/",
        std::nullopt,
        {{"a", "/a", payloads::FileEntryKind::Directory, 0, std::nullopt}},
        false};
    EXPECT_EQ(
        encode_response(response::FileListing{listing}),
        R"({"result":"file_listing","listing":{"path":"/","parent_path":null,"entries":[{"name":"a","path":"/a","kind":"directory","size":0,"modified_at":null}],"truncated":false}})");
}

TEST(UserWorkerProtocol, AnswersDecodeOnlyTheWorkersOwnCodes) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"result":"failure","code":"forbidden"})", true},
        {R"({"result":"failure","code":"capacity"})",
         false},  // the helper's code, not the worker's
        {R"({"result":"write_ready"})", true},
        {"{\"result\":\"write_ready\"}\n", true},
        {R"({"result":"write_ready"} ok)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_response(c.text).has_value(), c.accepted);
    }
}

}  // namespace
}  // namespace quorvane::user_worker
