#include "core/containers/engine_choice.hpp"

#include "core/base/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace quorvane::containers {
namespace {

// Owned by root and writable by nobody else.
bool root_only(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The real path of `candidate` when it is a regular file that only root could have written,
// in a chain of directories that only root could have changed.
std::optional<std::filesystem::path> root_owned_file(const std::filesystem::path& candidate) {
    std::error_code error;
    const auto real = std::filesystem::canonical(candidate, error);
    if (error) return std::nullopt;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !root_only(st)) {
        return std::nullopt;
    }
    // Each directory from the file's own up to /: a canonical path holds no links to follow.
    for (auto directory = real.parent_path();; directory = directory.parent_path()) {
        if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !root_only(st)) {
            return std::nullopt;
        }
        if (directory == directory.root_path()) break;
    }
    return real;
}

// Up to kSniffBytes bytes from the start of the file; nothing when it cannot be read.
std::optional<std::string> read_head(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string head(kSniffBytes, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

}  // namespace

bool regular_file_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> find_engine_executable(
    std::string_view name, std::span<const std::filesystem::path> directories, EngineTrust trust) {
    for (const auto& directory : directories) {
        const auto candidate = directory / std::string(name);
        switch (trust) {
        case EngineTrust::RegularFile:
            if (regular_file_at(candidate)) return candidate;
            break;
        case EngineTrust::RootOwned:
            if (auto real = root_owned_file(candidate)) return real;
            break;
        }
    }
    return std::nullopt;
}

bool names_podman(std::string_view head) noexcept {
    // Decoding the bytes as UTF-8 with replacement characters first would change nothing here:
    // a replacement only ever stands for bytes of 0x80 and above, and every ASCII byte stays.
    constexpr std::string_view kNeedle = "podman";
    head = head.substr(0, kSniffBytes);
    if (head.size() < kNeedle.size()) return false;
    for (std::size_t at = 0; at + kNeedle.size() <= head.size(); ++at) {
        if (base::equals_ignoring_ascii_case(head.substr(at, kNeedle.size()), kNeedle)) {
            return true;
        }
    }
    return false;
}

std::optional<EngineProgram> choose_engine(std::span<const std::filesystem::path> directories,
                                           EngineTrust trust) {
    using payloads::ContainerEngine;
    auto docker = find_engine_executable("docker", directories, trust);
    auto podman = find_engine_executable("podman", directories, trust);
    if (!docker && !podman) return std::nullopt;
    if (!podman) return EngineProgram{ContainerEngine::Docker, std::move(*docker)};
    if (!docker) return EngineProgram{ContainerEngine::Podman, std::move(*podman)};
    // Many systems install podman's docker emulation as a script named docker; the inventory
    // then lists podman with podman's own program. An unreadable file is taken for docker.
    const auto head = read_head(*docker);
    if (head && names_podman(*head)) {
        return EngineProgram{ContainerEngine::Podman, std::move(*podman)};
    }
    return EngineProgram{ContainerEngine::Docker, std::move(*docker)};
}

}  // namespace quorvane::containers
