#pragma once

#include "core/files/file_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::files {

// The shared path rule: absolute, 1 to 4,096 bytes, no NUL, no ".." component.
Result<std::string_view> check_path(std::string_view path);

// The root written in any form whose components are the root alone: "/", "//", "/.", "/./".
bool is_protected_path(std::string_view path) noexcept;

// Whether two paths name the same components: runs of slashes are one separator and "."
// components are dropped.
bool compare_paths(std::string_view a, std::string_view b) noexcept;

// The parent a listing reports: none for the root, else the text without its last component,
// trailing slashes and "." components ignored ("/a/b/" and "/a/b/." give "/a"; "/a" gives "/").
std::optional<std::string> listing_parent(std::string_view path);

// A path cut before its last component, for work on the parent's descriptor. `name` keeps the
// trailing slashes, so the kernel still treats the entry as the caller wrote it ("b/" must be a
// directory, and follows a link). None for the root.
struct SplitPath {
    std::string parent;
    std::string name;
};
std::optional<SplitPath> split_path(std::string_view path);

}  // namespace quorvane::files
