/*
 * Checks the JSON of the file requests and their answers: listing, reading in chunks, uploading
 * and deleting. Full texts are sent through a round trip first, then looser forms are compared
 * with the text they are rewritten to. Particular care goes to values that a lenient reader could
 * change without notice, such as 64-bit offsets, entry kinds and upload ids.
 */
#include "core/payloads/files_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

TEST(FilePayloads, RoundTrips) {
    expect_round_trip<FilesListPayload>(R"({"path":"/tmp","execution_user":null})");
    // The offset is 2^53. Above it a double can no longer hold every whole number, so large
    // offsets must not pass through floating point.
    expect_round_trip<FilesReadPayload>(
        R"({"path":"/etc/hosts","offset":9007199254740992,"execution_user":"alice"})");
    expect_round_trip<FilesWriteChunkPayload>(
        R"({"upload_id":"6f1c8a52-0d3e-4b7a-9c21-5e4f3a2b1c0d","offset":0,"data":"YQ==",)"
        R"("execution_user":null})");
    expect_round_trip<FilesListingPayload>(R"({"path":"/","parent_path":null,"entries":[],)"
                                           R"("truncated":false})");
    // One entry of each of three kinds, with a space, a quote and a tab in the names. Times come
    // back as given, so .120 keeps its last zero, and an entry without a time has null.
    expect_round_trip<FilesListingPayload>(
        R"({"path":"/srv","parent_path":"/","entries":[{"name":"a b","path":"/srv/a b",)"
        R"("kind":"directory","size":4096,"modified_at":"2026-03-01T10:00:00Z"},)"
        R"({"name":"l","path":"/srv/l","kind":"symlink","size":7,"modified_at":null},)"
        R"({"name":"f\"\t","path":"/srv/f\"\t","kind":"file","size":0,)"
        R"("modified_at":"2026-03-01T10:00:00.120Z"}],"truncated":true})");
    // A chunk at the end of a file: offset, next_offset and total_size are all 3, data is empty
    // and eof is true.
    expect_round_trip<FilesChunkPayload>(
        R"({"path":"/f","offset":3,"next_offset":3,"total_size":3,"data":"","eof":true,)"
        R"("modified_at":"2026-03-01T10:00:00.000001Z"})");
    expect_round_trip<FilesPathPayload>(R"({"path":"/tmp/x"})");
    expect_round_trip<FilesWriteAcceptedPayload>(
        R"({"upload_id":"6f1c8a52-0d3e-4b7a-9c21-5e4f3a2b1c0d","next_offset":32768})");
    expect_round_trip<FilesWriteFinishedPayload>(R"({"path":"/tmp/x","size":0})");
}

TEST(FilePayloads, ReadingForms) {
    // The execution user is the last member and optional, so an array may stop before it: two or
    // three values are read, one or four are refused. The message names 3 elements in both cases,
    // although two are enough. Repeating a member is an error only for known names; the two y
    // members are skipped like any other unknown one.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"execution user left out", R"({"path":"/a","recursive":false})",
         R"({"path":"/a","recursive":false,"execution_user":null})"},
        {"members in another order, unknown members skipped",
         R"({"x":{"deep":[[{}]]},"recursive":true,"path":"/a","y":1,"y":2})",
         R"({"path":"/a","recursive":true,"execution_user":null})"},
        {"array without the execution user", R"(["/a",false])",
         R"({"path":"/a","recursive":false,"execution_user":null})"},
        {"array with the execution user", R"(["/a",true,"bob"])",
         R"({"path":"/a","recursive":true,"execution_user":"bob"})"},
        {"array without a required member", R"(["/a"])",
         "error: invalid length 1, expected struct FilesDeletePayload with 3 elements"},
        {"array with an extra element", R"(["/a",true,null,1])",
         "error: invalid length 4, expected struct FilesDeletePayload with 3 elements"},
        {"recursive missing", R"({"path":"/a"})", "error: missing field `recursive`"},
        {"path given twice", R"({"path":"/a","path":"/a","recursive":true})",
         "error: duplicate field `path`"},
        {"a required text as null", R"({"path":null,"recursive":true})",
         "error: invalid type: unit value, expected a string"},
    };
    // Accepted rows show the missing execution user written out as null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<FilesDeletePayload>(c.text), c.want);
    }
}

TEST(FilePayloads, OffsetsAreExactUnsigned64BitIntegers) {
    // This is 2^64 - 1, the largest offset, and it must come back digit for digit.
    EXPECT_EQ(rewritten<FilesReadPayload>(R"({"path":"/f","offset":18446744073709551615})"),
              R"({"path":"/f","offset":18446744073709551615,"execution_user":null})");
    // 1.0, 1e2 and -0 stand for whole numbers but are refused for their spelling, and so is a
    // number in quotes. The value 18446744073709551616 is 2^64, one past the limit, and must not
    // wrap to 0.
    for (const char* offset : {"-1", "1.0", "1e2", "-0", "18446744073709551616", "\"5\""}) {
        SCOPED_TRACE(offset);
        auto record =
            json::read<FilesReadPayload>(std::string(R"({"path":"/f","offset":)") + offset + "}");
        EXPECT_FALSE(record);
    }
}

TEST(FilePayloads, EntryKindsAndUploadIdsByTheirWireForms) {
    // The array follows the written order: name, path, kind, size, modified_at.
    EXPECT_EQ(rewritten<FileEntry>(R"(["n","/n","other",1,null])"),
              R"({"name":"n","path":"/n","kind":"other","size":1,"modified_at":null})");
    // Kinds are case-sensitive, so File does not match file.
    EXPECT_EQ(rewritten<FileEntry>(R"(["n","/n","File",1,null])"),
              "error: unknown variant `File`, expected one of `file`, `directory`, `symlink`, "
              "`other`");
    // Any of the four UUID forms is read; the hyphenated lower-case form is written.
    EXPECT_EQ(rewritten<FilesWriteFinishPayload>(
                  R"({"upload_id":"{6F1C8A52-0D3E-4B7A-9C21-5E4F3A2B1C0D}"})"),
              R"({"upload_id":"6f1c8a52-0d3e-4b7a-9c21-5e4f3a2b1c0d","execution_user":null})");
    // Only the refusal is checked here, not the wording of the message.
    EXPECT_FALSE(json::read<FilesWriteFinishPayload>(R"({"upload_id":"not-a-uuid"})"));
}

}  // namespace
}  // namespace quorvane::payloads
