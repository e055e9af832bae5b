// The two package rows of the executor over stub rpm and dnf programs: the answer or the
// failure code of each outcome.

#include "core/root_helper_server/executor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
using root_helper::encode_response;
using root_helper::RootHelperRequest;

namespace {

// Writes the scripts into `dir` and returns a state whose runner looks for its tools there. The
// caller keeps `dir` alive until the request has run, because the state holds no TempDir of its
// own.
RootHelperState state_with_tools(const std::string& rpm, const std::string& dnf,
                                 const test_support::TempDir& dir) {
    for (const auto& [name, body] : {std::pair{"rpm", rpm}, std::pair{"dnf", dnf}}) {
        // An empty body leaves the program absent, which the "no dnf" case relies on.
        if (body.empty()) continue;
        test_support::write_file(dir.path() / name, "#!/bin/sh\n" + body + "\n");
        ::chmod((dir.path() / name).c_str(), 0755);
    }
    RootHelperState state;
    state.runner = std::make_shared<command::ProcessRunner>(
        command::ProcessRunner::TestSetup{.tool_directory = dir.path()});
    return state;
}

TEST(PackageOperations, AnswerTheListingTheExecutionOrTheCodeOfTheError) {
    // The doubled backslashes leave \t and \n for the shell's printf to turn into tabs and
    // newlines. qv-b comes first and qv-a has an epoch and an empty summary, so one output covers
    // sorting, the kept "2:" and a summary that is absent from the JSON.
    const std::string installed =
        "printf 'qv-b\\t1.0-1\\tnoarch\\tB\\nqv-a\\t2:1.0-1\\tnoarch\\t\\n'";
    using payloads::PackageActionKind;
    using payloads::PackagesQueryKind;
    // In the first case two records meet a limit of 1: sorting puts qv-a in front, qv-b is cut and
    // truncated becomes true. A missing dnf gives not_found even for the installed query. A dnf
    // that exits with 1 is still answered as package_execution with succeeded false and its
    // output, while a failing rpm query becomes a failure code.
    const struct {
        const char* name;
        std::string rpm;
        std::string dnf;
        RootHelperRequest request;
        std::string want;
    } cases[] = {
        {"installed, sorted and cut", installed, "exit 0",
         request::PackagesQuery{{PackagesQueryKind::Installed, std::nullopt, 1}},
         R"({"result":"packages_listing","payload":{"manager":"dnf","kind":"installed",)"
         R"("packages":[{"name":"qv-a","architecture":"noarch","installed_version":"2:1.0-1",)"
         R"("security_update":false}],"truncated":true}})"},
        {"a bad search text", installed, "exit 0",
         request::PackagesQuery{{PackagesQueryKind::Search, "-x", 1}},
         R"({"result":"failure","code":"invalid"})"},
        {"no dnf", installed, "",
         request::PackagesQuery{{PackagesQueryKind::Installed, std::nullopt, 1}},
         R"({"result":"failure","code":"not_found"})"},
        {"rpm fails", "exit 1", "exit 0",
         request::PackagesQuery{{PackagesQueryKind::Installed, std::nullopt, 1}},
         R"({"result":"failure","code":"failed"})"},
        {"rpm prints a line without columns", "echo broken", "exit 0",
         request::PackagesQuery{{PackagesQueryKind::Installed, std::nullopt, 1}},
         R"({"result":"failure","code":"invalid"})"},
        {"dnf fails the action", "exit 0", "echo 'Error: Unable to find a match: qv-z'; exit 1",
         request::PackageAction{{PackageActionKind::Install, "qv-z"}},
         R"({"result":"package_execution","payload":{"succeeded":false,)"
         R"("output":"Error: Unable to find a match: qv-z\n"}})"},
        {"update_all with a package", "exit 0", "exit 0",
         request::PackageAction{{PackageActionKind::UpdateAll, "qv-z"}},
         R"({"result":"failure","code":"invalid"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tools;
        // A directory apart from the stubs, so that temporary files of an action do not land among
        // the programs.
        test_support::TempDir tmp;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        auto state = state_with_tools(c.rpm, c.dnf, tools);
        // The whole encoded text is compared, so field order and absent fields count too. EXPECT
        // rather than ASSERT lets the loop reach the unsetenv below after a mismatch.
        EXPECT_EQ(encode_response(execute_request(c.request, state)), c.want);
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
