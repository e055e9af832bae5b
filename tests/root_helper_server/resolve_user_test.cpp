// The helper's "resolve_user" row on scripted lookups: the answer and code of each outcome.

#include "core/root_helper_server/executor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
using root_helper::encode_response;

namespace {

using command::Tool;

// Runs ResolveUser through execute_request against a scripted getent and compares the encoded
// JSON, so each case fixes both the decision and its wire form. A passwd record alone is not
// enough: uid 0 and a nologin shell are refused as "invalid". A lookup that ran and failed becomes
// "not_found", while one that could not start becomes "failed". Every case gets its own runner and
// state, so the call count at the end belongs to that case alone.
TEST(ResolveUserRow, AnswersTheRecordOrTheCodeOfTheResolution) {
    const struct {
        const char* name;
        std::string username;
        // The outer optional says whether getent may run, the inner Result what it answers; the
        // upper-case name is refused on its form, with no lookup.
        std::optional<command::Result<command::Output>> lookup;  // nothing: must not run
        std::string want;
    } cases[] = {
        {"login user", "ann", command::Output{.out = "ann:x:1000:100::/home/ann:/bin/bash\n"},
         R"({"result":"user_resolved","user":{"username":"ann","uid":1000,"gid":100,"home_directory":"/home/ann","shell":"/bin/bash"}})"},
        {"root", "root", command::Output{.out = "root:x:0:0:root:/root:/bin/bash\n"},
         R"({"result":"failure","code":"invalid"})"},
        {"nologin", "ann", command::Output{.out = "ann:x:1000:100::/home/ann:/sbin/nologin\n"},
         R"({"result":"failure","code":"invalid"})"},
        {"unknown", "ann",
         command::CommandError{command::CommandErrorKind::Failed, Cause::text("exit status 2")},
         R"({"result":"failure","code":"not_found"})"},
        {"lookup cannot start", "ann",
         command::CommandError{command::CommandErrorKind::Spawn, Cause::os_errno(ENOMEM)},
         R"({"result":"failure","code":"failed"})"},
        {"upper-case name", "Ann", std::nullopt, R"({"result":"failure","code":"invalid"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        auto runner = std::make_shared<test_support::FakeRunner>();
        if (c.lookup && *c.lookup) runner->on(Tool::Getent, {"passwd", c.username}, **c.lookup);
        if (c.lookup && !*c.lookup) {
            runner->on(Tool::Getent, {"passwd", c.username}, c.lookup->error());
        }
        RootHelperState state;
        state.runner = runner;
        // Nothing is written at this path, so the host's own login.defs has no say in the outcome.
        state.resolution.login_defs = dir / "login.defs";
        EXPECT_EQ(encode_response(execute_request(request::ResolveUser{c.username}, state)),
                  c.want);
        // Exactly one lookup where one is scripted; zero proves the name was refused before
        // getent.
        EXPECT_EQ(runner->calls().size(), c.lookup ? 1U : 0U);
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
