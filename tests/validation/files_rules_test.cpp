#include "core/validation/files_rules.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::FilesCreateDirectoryPayload;
using payloads::FilesDeletePayload;
using payloads::FilesListPayload;
using payloads::FilesMovePayload;
using payloads::FilesReadPayload;
using payloads::FilesWriteChunkPayload;
using payloads::FilesWriteFinishPayload;
using payloads::FilesWriteStartPayload;
using test_support::invalid;
using test_support::RuleFailure;

std::string base64_of_size(std::size_t n) {
    return base::encode_base64(std::string(n, 'q'));
}

constexpr std::uint64_t kTwoTo53 = std::uint64_t{1} << 53;

TEST(FilesRules, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto path = invalid("files.path");
    const auto user = invalid("user.username");
    const auto offset = invalid("files.read.offset");
    const auto size = invalid("files.write_start.expected_size");
    const auto data = invalid("files.write_chunk.data");
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"list of the root",
         [&] {
             return validate_files_list({"/", none});
         },
         pass},
        {"list as a login user",
         [&] {
             return validate_files_list({"/home/a", "alice"});
         },
         pass},
        {"list of a relative path",
         [&] {
             return validate_files_list({"tmp", none});
         },
         path},
        {"list with an empty user",
         [&] {
             return validate_files_list({"/", ""});
         },
         user},
        {"list: the path is checked before the user",
         [&] {
             return validate_files_list({"/..", "Bad"});
         },
         path},

        {"read at 2^53 - 1",
         [&] {
             return validate_files_read({"/f", kTwoTo53 - 1, none});
         },
         pass},
        {"read at 2^53",
         [&] {
             return validate_files_read({"/f", kTwoTo53, none});
         },
         offset},
        {"read: the path before the offset",
         [&] {
             return validate_files_read({"", kTwoTo53, none});
         },
         path},
        {"read: the offset before the user",
         [&] {
             return validate_files_read({"/f", kTwoTo53, "-x"});
         },
         offset},
        {"read with a user of 33 bytes",
         [&] {
             return validate_files_read({"/f", 0, std::string(33, 'a')});
         },
         user},

        {"start of 2^53 - 1 bytes",
         [&] {
             return validate_files_write_start({"/f", kTwoTo53 - 1, false, none});
         },
         pass},
        {"start of 2^53 bytes",
         [&] {
             return validate_files_write_start({"/f", kTwoTo53, true, none});
         },
         size},
        {"start below a dot-dot piece",
         [&] {
             return validate_files_write_start({"/a/../f", 0, false, none});
         },
         path},
        {"start: the size before the user",
         [&] {
             return validate_files_write_start({"/f", kTwoTo53, false, "Root"});
         },
         size},

        {"chunk of 32768 bytes",
         [&] {
             return validate_files_write_chunk({{}, 0, base64_of_size(32768), none});
         },
         pass},
        {"chunk of one byte",
         [&] {
             return validate_files_write_chunk({{}, 7, base64_of_size(1), "bob"});
         },
         pass},
        {"chunk of 32769 bytes",
         [&] {
             return validate_files_write_chunk({{}, 0, base64_of_size(32769), none});
         },
         data},
        {"empty chunk",
         [&] {
             return validate_files_write_chunk({{}, 0, "", none});
         },
         data},
        {"chunk without its padding",
         [&] {
             return validate_files_write_chunk({{}, 0, "YQ", none});
         },
         data},
        {"chunk with non-zero unused bits",
         [&] {
             return validate_files_write_chunk({{}, 0, "YR==", none});
         },
         data},
        {"chunk: the data before the user",
         [&] {
             return validate_files_write_chunk({{}, 0, "", "9x"});
         },
         data},
        {"chunk with a bad user",
         [&] {
             return validate_files_write_chunk({{}, 0, "YQ==", "a.b"});
         },
         user},

        {"finish without a user",
         [&] {
             return check_optional_username(FilesWriteFinishPayload{{}, none});
         },
         pass},
        {"finish with an empty user",
         [&] {
             return check_optional_username(FilesWriteFinishPayload{{}, ""});
         },
         user},

        {"delete of a path",
         [&] {
             return validate_path_payload(FilesDeletePayload{"/tmp/x", true, none});
         },
         pass},
        {"delete of a dot-dot path",
         [&] {
             return validate_path_payload(FilesDeletePayload{"/tmp/..", true, none});
         },
         path},
        {"delete with a bad user",
         [&] {
             return validate_path_payload(FilesDeletePayload{"/tmp/x", false, "X"});
         },
         user},
        {"directory with a NUL",
         [&] {
             return validate_path_payload(
                 FilesCreateDirectoryPayload{std::string("/a\0b", 4), true, none});
         },
         path},
        {"directory with a user beginning with '_'",
         [&] {
             return validate_path_payload(FilesCreateDirectoryPayload{"/d", false, "_svc"});
         },
         pass},

        {"move",
         [&] {
             return validate_files_move({"/a", "/b", none});
         },
         pass},
        {"move to a dot-dot destination",
         [&] {
             return validate_files_move({"/a", "/b/../c", none});
         },
         path},
        {"move: both paths before the user",
         [&] {
             return validate_files_move({"/a", "b", "Bad"});
         },
         path},
        {"move with a bad user",
         [&] {
             return validate_files_move({"/a", "/b", "Bad"});
         },
         user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(c.rule(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
