// As root: which engine files root may run, over trees in a tmpfs of the test's own, and the
// real podman listing root's state on storage of the test's own.

#include "core/command/process_runner.hpp"
#include "core/containers/inventory.hpp"
#include "core/root_helper_server/executor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/podman_storage.hpp"
#include "support/test_support.hpp"

namespace quorvane::containers {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// This process's own mounts: a tmpfs over /mnt for trees whose every directory up to / is
// root's, one over /run for podman's run-time files. Made once per process.
bool private_mounts() {
    static const bool made = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") == 0 &&
               ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0;
    }();
    return made;
}

// Under /mnt: the search directories d1, d2 (mode 0755, root's) and a directory `other`.
struct RootTree {
    fs::path root;
    RootTree() {
        static int serial = 0;
        root = fs::path("/mnt") / ("tree-" + std::to_string(++serial));
        for (const char* name : {"", "d1", "d2", "other"}) {
            fs::create_directory(root / name);
            ::chmod((root / name).c_str(), 0755);
        }
    }
    std::vector<fs::path> dirs() const { return {root / "d1", root / "d2"}; }
    fs::path file(const std::string& at, mode_t mode = 0755, uid_t owner = 0) const {
        const auto path = root / at;
        test_support::write_file(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), mode);
        if (owner != 0) static_cast<void>(::chown(path.c_str(), owner, 0));
        return path;
    }
    void directory_mode(const std::string& at, mode_t mode, uid_t owner = 0) const {
        ::chmod((root / at).c_str(), mode);
        if (owner != 0) static_cast<void>(::chown((root / at).c_str(), owner, 0));
    }
};

std::string found(const RootTree& tree, const std::string& name, EngineTrust trust) {
    auto path = find_engine_executable(name, tree.dirs(), trust);
    if (!path) return "none";
    return path->lexically_relative(tree.root).string();
}

TEST(RootEngineChoice, RunsOnlyWhatNoOtherAccountCouldHaveWritten) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    const struct {
        const char* name;
        std::function<void(const RootTree&)> make;
        std::string as_root;  // what counts as found as root; per user "d1/docker" or "d2/docker"
        std::string per_user;
    } cases[] = {
        {"root's file in root's directory", [](const RootTree& t) { t.file("d1/docker"); },
         "d1/docker", "d1/docker"},
        {"a group-writable file; the next directory's is used",
         [](const RootTree& t) {
             t.file("d1/docker", 0775);
             t.file("d2/docker");
         },
         "d2/docker", "d1/docker"},
        {"a file others may write", [](const RootTree& t) { t.file("d1/docker", 0757); }, "none",
         "d1/docker"},
        {"a file of another account", [](const RootTree& t) { t.file("d1/docker", 0755, kNobody); },
         "none", "d1/docker"},
        {"a group-writable directory",
         [](const RootTree& t) {
             t.file("d1/docker");
             t.directory_mode("d1", 0775);
         },
         "none", "d1/docker"},
        {"a sticky directory everyone may write",
         [](const RootTree& t) {
             t.file("d1/docker");
             t.directory_mode("d1", 01777);
         },
         "none", "d1/docker"},
        {"a directory higher up of another account",
         [](const RootTree& t) {
             t.file("d1/docker");
             t.directory_mode("", 0755, kNobody);
         },
         "none", "d1/docker"},
        {"a link to a file in a directory others may write",
         [](const RootTree& t) {
             t.directory_mode("other", 0777);
             fs::create_symlink(t.file("other/engine"), t.root / "d1/docker");
         },
         "none", "d1/docker"},
        {"a link in a directory others may write, to a file of root's: the real path",
         [](const RootTree& t) {
             t.directory_mode("d1", 0777);
             fs::create_symlink(t.file("other/engine"), t.root / "d1/docker");
         },
         "other/engine", "d1/docker"},
        {"a link in root's directory to a file of root's: the real path",
         [](const RootTree& t) {
             fs::create_symlink(t.file("other/engine"), t.root / "d1/docker");
         },
         "other/engine", "d1/docker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootTree tree;
        c.make(tree);
        EXPECT_EQ(found(tree, "docker", EngineTrust::RootOwned), c.as_root);
        EXPECT_EQ(found(tree, "docker", EngineTrust::RegularFile), c.per_user);
    }
}

TEST(RootEngineChoice, ARefusedDockerLeavesPodman) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    RootTree tree;
    tree.file("d1/docker", 0775);
    tree.file("d2/podman");
    auto engine = choose_engine(tree.dirs(), EngineTrust::RootOwned);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->engine, payloads::ContainerEngine::Podman);
    EXPECT_EQ(engine->path, tree.root / "d2/podman");

    RootTree alone;
    alone.file("d1/docker", 0755, kNobody);
    EXPECT_FALSE(choose_engine(alone.dirs(), EngineTrust::RootOwned));
}

// Each record's fields joined by tabs, one line each: what the engine printed for it.
template <class T>
std::string lines_of(const std::vector<T>& records, std::function<std::string(const T&)> line) {
    std::string out;
    for (const auto& r : records) out += line(r) + "\n";
    return out;
}

TEST(RootPodman, ListsRootsStateAsPodmanPrintsIt) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    if (!fs::exists("/usr/bin/podman")) GTEST_SKIP() << "podman is not installed";
    test_support::TempDir storage;
    test_support::use_podman_storage(storage.path());
    ASSERT_TRUE(test_support::make_podman_state(2, 2));
    ASSERT_TRUE(test_support::hide_docker());

    command::ProcessRunner runner;
    auto listing = list_containers_via_cli(runner, InventoryOptions::for_root());
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->engine, payloads::ContainerEngine::Podman);
    ASSERT_EQ(listing->containers.size(), 2U);
    ASSERT_EQ(listing->images.size(), 2U);
    ASSERT_EQ(listing->volumes.size(), 1U);
    EXPECT_EQ(listing->volumes[0].name, "qla-vol");
    EXPECT_EQ(listing->containers[0].image, "localhost/qla-empty-0:latest");

    const auto podman = [](const std::vector<std::string>& args) {
        std::string line;
        for (const auto& a : args) line += "'" + a + "' ";
        return test_support::podman_output(line).value_or("podman failed");
    };
    EXPECT_EQ(lines_of<payloads::ContainerPayload>(listing->containers,
                                                   [](const auto& c) {
                                                       return fmt::format(
                                                           "{}\t{}\t{}\t{}\t{}\t{}", c.id, c.name,
                                                           c.image, c.state, c.status, c.ports);
                                                   }),
              podman(containers_arguments()));
    EXPECT_EQ(lines_of<payloads::ContainerImagePayload>(
                  listing->images,
                  [](const auto& i) {
                      return fmt::format("{}\t{}\t{}\t{}", i.id, i.repository, i.tag, i.size);
                  }),
              podman(images_arguments()));
    EXPECT_EQ(lines_of<payloads::ContainerNetworkPayload>(
                  listing->networks,
                  [](const auto& n) { return fmt::format("{}\t{}\t{}", n.id, n.name, n.driver); }),
              podman(networks_arguments()));
    EXPECT_EQ(lines_of<payloads::ContainerVolumePayload>(
                  listing->volumes,
                  [](const auto& v) { return fmt::format("{}\t{}", v.name, v.driver); }),
              podman(volumes_arguments()));

    // The same through the helper's row, with the helper's own options.
    auto state = root_helper_server::make_root_helper_state();
    auto answer =
        root_helper_server::execute_request(root_helper::request::RootContainersList{}, *state);
    const auto* answered = std::get_if<root_helper::response::ContainersListing>(&answer);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(json::write(answered->payload), json::write(*listing));
}

}  // namespace
}  // namespace quorvane::containers
