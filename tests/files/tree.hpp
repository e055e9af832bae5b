#pragma once

// Real trees for the file operations: entries of every kind made in a temporary directory.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::test_support {

class Tree {
public:
    Tree();
    const std::filesystem::path& root() const noexcept { return dir_.path(); }
    // The absolute path text of `relative` below the tree.
    std::string at(const std::string& relative) const { return (root() / relative).string(); }

    void file(const std::string& relative, const std::string& contents = {},
              mode_t mode = 0644) const;
    void directory(const std::string& relative) const;
    void link(const std::string& relative, const std::string& target) const;
    void fifo(const std::string& relative) const;
    // A bound local socket; the descriptor is closed, the entry stays.
    void socket(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    mode_t mode(const std::string& relative) const;

private:
    TempDir dir_;
};

// Runs `work` in a forked child and returns what it wrote to its pipe descriptor (its argument)
// and its exit status packed as "<status>:<output>". Used for namespaces and dropped uids, which
// must not touch the test process itself.
std::string in_child(const std::function<int(int out)>& work);
void write_text(int fd, const std::string& text);

}  // namespace quorvane::test_support

namespace quorvane::test_support {

// The value of a result, or the test fails with the error's message.
template <class R>
auto must(R&& result) {
    if (!result) throw std::runtime_error(result.error().message());
    return std::move(*result);
}

}  // namespace quorvane::test_support
