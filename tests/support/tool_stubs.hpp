#pragma once

// Stub tools for tests of the real runner: small /bin/sh scripts in a directory, and a way to
// see that a process a stub started is gone.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::test_support {

class StubTools {
public:
    // Writes <directory>/<name> as a /bin/sh script with this body.
    void add(std::string_view name, const std::string& body) {
        const auto path = dir_ / std::string(name);
        write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // Makes <directory>/<name> a link to a real program.
    void link(std::string_view name, const std::filesystem::path& program) {
        std::filesystem::create_symlink(program, dir_ / std::string(name));
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
};

// True once the process is gone or a zombie; polls the kernel's view, bounded at ten seconds.
inline bool process_ended(pid_t pid) {
    return eventually(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            const auto close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        std::chrono::seconds(10));
}

}  // namespace quorvane::test_support
