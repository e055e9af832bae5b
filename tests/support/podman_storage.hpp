#pragma once

// Root's podman on storage of a test's own: a storage.conf with the vfs driver whose graph and
// run roots lie in a test directory, named by CONTAINERS_STORAGE_CONF, which podman and every
// program that passes its environment on (the root helper included) then use. Nothing of the
// machine's /var/lib/containers is read or written: the one file podman keeps there while it
// imports an image (its blob cache) goes to a tmpfs over /var/lib that only the import sees.

#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::test_support {

// Writes `dir`/storage.conf and names it in this process's environment. Call it before the
// process starts threads or children that should see it.
inline std::filesystem::path use_podman_storage(const std::filesystem::path& dir) {
    const auto conf = dir / "storage.conf";
    write_file(conf, "[storage]\ndriver = \"vfs\"\ngraphroot = \"" + (dir / "graph").string() +
                         "\"\nrunroot = \"" + (dir / "run").string() + "\"\n");
    ::setenv("CONTAINERS_STORAGE_CONF", conf.c_str(), 1);
    return conf;
}

// Runs a fixed command line of the test through /bin/sh; true when it exits with status 0.
inline bool shell(const std::string& command_line) {
    const std::string quiet = "(" + command_line + ") >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe): test set-up
}

// What podman prints for these arguments (the test's own fixed text), or nothing when it fails.
inline std::optional<std::string> podman_output(const std::string& args) {
    const std::string command_line = "/usr/bin/podman " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// In a mount namespace of the caller's own: `images` empty images localhost/qla-empty-<i>
// (each of its own id), `containers` containers qla-box-<i> created from the first and never
// started, one volume qla-vol. False when a step fails.
inline bool make_podman_state(int images, int containers) {
    if (::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0) return false;
    bool ok = true;
    for (int i = 0; ok && i < images; ++i) {
        // The message makes each image's configuration, and so its id, its own.
        ok = shell("tar cf - -T /dev/null | /usr/bin/podman import --message qla-" +
                   std::to_string(i) + " - localhost/qla-empty-" + std::to_string(i));
    }
    ::umount2("/var/lib", MNT_DETACH);
    for (int i = 0; ok && i < containers; ++i) {
        ok = shell("/usr/bin/podman create --name qla-box-" + std::to_string(i) +
                   " localhost/qla-empty-0 /none");
    }
    return ok && shell("/usr/bin/podman volume create qla-vol");
}

// In a mount namespace of the caller's own: a docker program in root's engine directories (a
// docker client without its daemon, as build machines have) becomes the null device, which is
// no regular file, so root's inventory chooses podman. False when a mount fails.
inline bool hide_docker() {
    for (const char* path : {"/usr/bin/docker", "/usr/local/bin/docker", "/bin/docker"}) {
        std::error_code ignored;
        if (!std::filesystem::exists(path, ignored)) continue;
        if (::mount("/dev/null", path, nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace quorvane::test_support
