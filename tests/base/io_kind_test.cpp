#include "core/base/io_kind.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

TEST(IoKind, ErrorNumbersAndPortableConditions) {
    const struct {
        std::error_code code;
        IoKind want;
    } cases[] = {
        {{ENOENT, std::system_category()}, IoKind::NotFound},
        {{EACCES, std::system_category()}, IoKind::PermissionDenied},
        {{EPERM, std::system_category()}, IoKind::PermissionDenied},
        {{EROFS, std::system_category()}, IoKind::PermissionDenied},
        {{EEXIST, std::system_category()}, IoKind::AlreadyExists},
        {{EIO, std::system_category()}, IoKind::Other},
        {std::make_error_code(std::errc::no_such_file_or_directory), IoKind::NotFound},
        {std::make_error_code(std::errc::permission_denied), IoKind::PermissionDenied},
        {std::make_error_code(std::errc::read_only_file_system), IoKind::PermissionDenied},
        {std::make_error_code(std::io_errc::stream), IoKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.message());
        EXPECT_EQ(io_kind_of(c.code), c.want);
    }
    EXPECT_EQ(io_kind_of(std::optional<std::error_code>{}), IoKind::Other);
}

}  // namespace
}  // namespace quorvane::base
