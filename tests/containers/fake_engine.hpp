#pragma once

// A fake container engine: a /bin/sh script named docker (or podman) in a directory of its own
// that answers each of the four listings with the file <listing>.out and the exit status in
// <listing>.status (0 without one), after running <listing>.sh when there is one, and writes
// each argument it got on a line of `calls`, a line "--" after each call.

#include "core/containers/inventory.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::containers {

class FakeEngine {
public:
    explicit FakeEngine(const std::string& name = "docker") {
        std::filesystem::create_directory(dir_ / "bin");
        const auto d = dir_.path().string();
        const auto script = dir_ / "bin" / name;
        test_support::write_file(
            script,
            "#!/bin/sh\n"
            "d='" +
                d +
                "'\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$d/calls\"\n"
                "echo -- >> \"$d/calls\"\n"
                "case \"$1\" in ps) l=containers;; images) l=images;; network) l=networks;;\n"
                "  volume) l=volumes;; *) exit 99;; esac\n"
                "[ -f \"$d/$l.sh\" ] && . \"$d/$l.sh\"\n"
                "[ -f \"$d/$l.out\" ] && cat \"$d/$l.out\"\n"
                "[ -f \"$d/$l.status\" ] && exit \"$(cat \"$d/$l.status\")\"\n"
                "exit 0\n");
        ::chmod(script.c_str(), 0755);
    }

    // `listing` is one of containers, images, networks, volumes.
    void answer(const std::string& listing, const std::string& out, int status = 0) const {
        test_support::write_file(dir_ / (listing + ".out"), out);
        if (status != 0)
            test_support::write_file(dir_ / (listing + ".status"), std::to_string(status));
    }
    // Shell lines run before the listing answers.
    void before(const std::string& listing, const std::string& lines) const {
        test_support::write_file(dir_ / (listing + ".sh"), lines + "\n");
    }

    // The per-user options, looking only in this engine's directory.
    InventoryOptions options() const {
        InventoryOptions options;
        options.search_directories = {dir_ / "bin"};
        return options;
    }
    std::filesystem::path program(const std::string& name = "docker") const {
        return dir_ / "bin" / name;
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The argument lists of the calls so far.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::error_code ignored;
        if (!std::filesystem::exists(dir_ / "calls", ignored)) return out;
        std::istringstream lines(test_support::read_file(dir_ / "calls"));
        std::vector<std::string> call;
        for (std::string line; std::getline(lines, line);) {
            if (line == "--") {
                out.push_back(std::move(call));
                call.clear();
            } else {
                call.push_back(line);
            }
        }
        return out;
    }

private:
    test_support::TempDir dir_;
};

}  // namespace quorvane::containers
