/*
 * Path texts are judged and cut here purely as strings: nothing touches the file system, so links
 * and missing entries play no part. One scan, which skips empty and "." components, decides
 * whether a path is the root, whether two paths match and what a listing's parent is. The cut for
 * work on a parent descriptor instead keeps the caller's spelling.
 */
#include "core/files/path_rule.hpp"

#include "core/validation/shared_rules.hpp"

#include <vector>

namespace quorvane::files {
namespace {

// The components of a path that count for comparison: no empty ones, no ".".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < path.size()) {
        // With no slash left, `find` gives `npos` and the minimum turns it into the size; `at`
        // then passes the end and stops the loop. "/a//./b/" yields "a" and "b", as views into the
        // caller's text.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const auto part = path.substr(at, end - at);
        if (!part.empty() && part != ".") out.push_back(part);
        at = end + 1;
    }
    return out;
}

}  // namespace

Result<std::string_view> check_path(std::string_view path) {
    if (!validation::check_absolute_path(path)) return FileErrorKind::InvalidPath;
    return path;
}

bool is_protected_path(std::string_view path) noexcept {
    if (path.empty() || path.front() != '/') return false;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const auto part = path.substr(at, end - at);
        if (!part.empty() && part != ".") return false;
        at = end + 1;
    }
    return true;
}

bool compare_paths(std::string_view a, std::string_view b) noexcept {
    // Components carry no leading slash, so without this test "/a" and "a" would compare equal.
    if (a.starts_with('/') != b.starts_with('/')) return false;
    return components(a) == components(b);
}

std::optional<std::string> listing_parent(std::string_view path) {
    if (is_protected_path(path)) return std::nullopt;
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    parts.pop_back();
    // The loop below would turn an empty list into "" instead of the root.
    if (parts.empty()) return std::string("/");
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::optional<SplitPath> split_path(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    // For "/a/b//" `end` is 4 and `slash` is 2, which gives the parent "/a" and the name "b//".
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return std::nullopt;
    SplitPath split;
    // The parent without its trailing slashes, so that opening it judges its own type.
    std::size_t parent_end = slash + 1;
    while (parent_end > 1 && path[parent_end - 1] == '/') --parent_end;
    split.parent = std::string(path.substr(0, parent_end));
    split.name = std::string(path.substr(slash + 1));
    return split;
}

}  // namespace quorvane::files
