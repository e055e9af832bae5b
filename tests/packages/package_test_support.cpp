/*
 * Builds the two worlds the package tests run in: StubTools writes shell scripts that stand in for
 * rpm and dnf, and PackageRoot prepares a root directory on which the real tools work. Each hands
 * out a ProcessRunner pointed at its own setup, and a test passes that runner to the code it
 * checks. The scripts and the root lie in a TempDir member, so the StubTools or PackageRoot object
 * must outlive the runs made through its runner.
 */
#include "package_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace quorvane::packages::test {

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

StubTools::StubTools(const std::string& rpm_body, const std::string& dnf_body) {
    for (const auto& [name, body] : {std::pair{"rpm", rpm_body}, std::pair{"dnf", dnf_body}}) {
        // No file is written for an empty body, which is how a test makes a tool missing.
        if (body.empty()) continue;
        const auto path = dir_.path() / name;
        test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
}

command::ProcessRunner StubTools::runner() const {
    return command::ProcessRunner(command::ProcessRunner::TestSetup{.tool_directory = path()});
}

std::filesystem::path fixture_dir() {
#ifdef QUORVANE_PACKAGES_FIXTURE
    return QUORVANE_PACKAGES_FIXTURE;
#else
    return {};
#endif
}

PackageRoot::PackageRoot(const std::vector<std::string>& installed_rpms)
    : root_(dir_.path() / "root") {
    std::filesystem::create_directories(root_ / "etc/yum.repos.d");
    test_support::write_file(root_ / "etc/yum.repos.d/qv.repo",
                             "[qv]\nname=qv\nbaseurl=file://" + (fixture_dir() / "repo").string() +
                                 "\ngpgcheck=0\nmetadata_expire=0\n");
    // With nothing to install rpm is not run here, so the root then holds just the repository
    // file.
    if (installed_rpms.empty()) return;
    // --nodeps lets a fixture package go in without its requirements being present in the bare
    // root.
    std::vector<std::string> args{"-i", "--nodeps"};
    for (const auto& name : installed_rpms) {
        args.push_back((fixture_dir() / "installed" / name).string());
    }
    auto runner = this->runner();
    auto ran = runner.run({.tool = command::Tool::Rpm, .args = args});
    // A constructor cannot use the ASSERT macros, so a failed install is recorded and the test
    // goes on.
    EXPECT_TRUE(ran) << ran.error().message();
}

command::ProcessRunner PackageRoot::runner() const {
    return command::ProcessRunner(command::ProcessRunner::TestSetup{
        .tool_directory = {},
        .leading_args = {{command::Tool::Dnf, {"--installroot=" + root_.string()}},
                         {command::Tool::Rpm, {"--root", root_.string()}}}});
}

std::string PackageRoot::installed() const {
    auto runner = this->runner();
    auto ran = runner.run(
        {.tool = command::Tool::Rpm, .args = {"-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}\n"}});
    // The failure text takes the place of the listing, so a comparison in a test fails and shows
    // the reason.
    if (!ran) return "rpm failed: " + ran.error().message();
    std::vector<std::string> lines;
    std::string_view rest = ran->out;
    while (!rest.empty()) {
        // A last line without a newline gives npos: substr then takes the whole rest, and the
        // prefix removal empties it and ends the loop.
        const auto end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::ranges::sort(lines);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace quorvane::packages::test
