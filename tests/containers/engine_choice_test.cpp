/*
 * Checks choose_engine against small directory trees, one table row per situation. Each row fills
 * a new Tree, chosen() turns the result into text such as "docker d2/docker", and that text is
 * compared with the row's expectation. Together the rows fix the rules: directories are searched
 * in order, docker is preferred even if podman lies in an earlier directory, and docker gives way
 * only when its first 4096 bytes name podman and a podman file is found.
 */
#include "core/containers/engine_choice.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::containers {
namespace {

namespace fs = std::filesystem;

// Four search directories d1..d4 in a temporary directory, filled by each case.
struct Tree {
    test_support::TempDir root;
    std::vector<fs::path> dirs;
    Tree() {
        for (const char* name : {"d1", "d2", "d3", "d4"}) {
            dirs.push_back(root / name);
            fs::create_directory(dirs.back());
        }
    }
    // Directories count from 1 to match their names, so at(1, ...) is dirs[0]; a dir of 0 would
    // wrap to a huge index.
    fs::path at(int dir, const std::string& name) const {
        return dirs[static_cast<std::size_t>(dir - 1)] / name;
    }
    // The default text does not contain the word podman, so a docker file written with it counts
    // as docker itself.
    void file(int dir, const std::string& name, const std::string& text = "#!/bin/sh\n") const {
        test_support::write_file(at(dir, name), text);
    }
};

// The engine and the tree-relative path of what was chosen, or "none".
std::string chosen(const Tree& tree) {
    auto engine = choose_engine(tree.dirs, EngineTrust::RegularFile);
    if (!engine) return "none";
    const char* name = engine->engine == payloads::ContainerEngine::Docker ? "docker" : "podman";
    return std::string(name) + " " + engine->path.lexically_relative(tree.root.path()).string();
}

// The word's last byte is byte number `end`, counted from 1: for 4096 and "podman", 4090 fill
// bytes come first and the word takes bytes 4091 to 4096. `end` must not be below the word's
// length, or the unsigned subtraction wraps.
std::string padded_to_end_at(std::size_t end, const std::string& word) {
    return std::string(end - word.size(), 'x') + word;
}

TEST(EngineChoice, OverSearchDirectoryTrees) {
    const struct {
        const char* name;
        std::function<void(const Tree&)> make;
        std::string want;
    } cases[] = {
        {"neither engine anywhere", [](const Tree&) {}, "none"},
        {"docker only in the last directory", [](const Tree& t) { t.file(4, "docker"); },
         "docker d4/docker"},
        {"docker in the second and third: the second",
         [](const Tree& t) {
             t.file(2, "docker");
             t.file(3, "docker");
         },
         "docker d2/docker"},
        {"a directory named docker does not count",
         [](const Tree& t) {
             fs::create_directory(t.at(1, "docker"));
             t.file(3, "docker");
         },
         "docker d3/docker"},
        {"a dangling link does not count, a link to a file does",
         [](const Tree& t) {
             // Nothing creates d4/missing, so this link leads nowhere and the search has to go on
             // to d2.
             fs::create_symlink(t.at(4, "missing"), t.at(1, "docker"));
             t.file(4, "real");
             fs::create_symlink(t.at(4, "real"), t.at(2, "docker"));
         },
         "docker d2/docker"},
        {"the execute bit is not looked at",
         [](const Tree& t) {
             t.file(1, "podman");
             ::chmod(t.at(1, "podman").c_str(), 0644);
         },
         "podman d1/podman"},
        {"only podman", [](const Tree& t) { t.file(3, "podman"); }, "podman d3/podman"},
        {"both, docker is docker",
         [](const Tree& t) {
             // The literal is split because a hex escape takes in every hex digit that follows it,
             // and the E of ELF is one.
             t.file(2, "docker",
                    "\x7f"
                    "ELF binary of docker");
             t.file(1, "podman");
         },
         "docker d2/docker"},
        {"both, docker is a script naming PoDmAn: podman's own program",
         [](const Tree& t) {
             t.file(1, "docker", "#!/bin/sh\nexec /usr/bin/PoDmAn \"$@\"\n");
             t.file(3, "podman");
         },
         "podman d3/podman"},
        {"podman ending at byte 4095",
         [](const Tree& t) {
             t.file(1, "docker", padded_to_end_at(4095, "podman") + "tail");
             t.file(1, "podman");
         },
         "podman d1/podman"},
        {"podman ending at byte 4096, the last one read",
         [](const Tree& t) {
             t.file(1, "docker", padded_to_end_at(4096, "podman") + "tail");
             t.file(1, "podman");
         },
         "podman d1/podman"},
        {"podman ending at byte 4097",
         [](const Tree& t) {
             // Only "podma" falls within the first 4096 bytes, so the file does not count as
             // naming podman although a podman lies beside it.
             t.file(1, "docker", padded_to_end_at(4097, "podman"));
             t.file(1, "podman");
         },
         "docker d1/docker"},
        {"invalid UTF-8 around the name",
         [](const Tree& t) {
             // 0xe2 opens a three-byte sequence that p cannot continue, and 0xff never occurs in
             // UTF-8; the name must be found between them all the same.
             t.file(1, "docker", "\xe2podman\xff");
             t.file(2, "podman");
         },
         "podman d2/podman"},
        {"an empty docker file",
         [](const Tree& t) {
             t.file(1, "docker", "");
             t.file(1, "podman");
         },
         "docker d1/docker"},
        {"a podman directory beside docker",
         [](const Tree& t) {
             // The text names podman, but a directory is no program to switch to, so docker stays
             // the choice.
             t.file(1, "docker", "podman");
             fs::create_directory(t.at(1, "podman"));
         },
         "docker d1/docker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        c.make(tree);
        EXPECT_EQ(chosen(tree), c.want);
    }
}

}  // namespace
}  // namespace quorvane::containers
