#pragma once

#include "core/command/process_runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::packages::test {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The names of the entries of a directory.
std::vector<std::string> entries(const std::filesystem::path& directory);

// A directory of stub `rpm` and `dnf` programs (small /bin/sh scripts) for a runner.
class StubTools {
public:
    // `body` runs under /bin/sh; an empty body leaves the tool out.
    StubTools(const std::string& rpm_body, const std::string& dnf_body);
    command::ProcessRunner runner() const;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
};

// A test root for the real rpm and dnf: its own rpm database with the given packages of the
// fixture's installed/ directory, and etc/yum.repos.d/qv.repo naming the fixture's file://
// repository. The runner adds only `--installroot=ROOT` to dnf and `--root ROOT` to rpm.
class PackageRoot {
public:
    explicit PackageRoot(const std::vector<std::string>& installed_rpms);
    command::ProcessRunner runner() const;
    // The installed packages as `rpm -q` of the root prints them, one NAME-VERSION-RELEASE a
    // line, sorted.
    std::string installed() const;
    const std::filesystem::path& root() const { return root_; }

private:
    test_support::TempDir dir_;
    std::filesystem::path root_;
};

// Where the fixture build put the rpms and the repository.
std::filesystem::path fixture_dir();

}  // namespace quorvane::packages::test
