#include "support/fake_runner.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvane::command {
namespace {

TEST(FakeRunner, AnswersInOrderAndRepeatsTheLast) {
    test_support::FakeRunner runner;
    runner.on(Tool::Uname, {"-r"}, "6.1.0\n");
    runner.on(Tool::Uname, {"-r"}, CommandError{CommandErrorKind::Failed, Cause::text("boom")});
    runner.on(Tool::Hostname, {}, Output{0, "box\n", "", false});

    EXPECT_EQ(runner.run({.tool = Tool::Uname, .args = {"-r"}})->out, "6.1.0\n");
    for (int i = 0; i < 2; ++i) {
        auto failed = runner.run({.tool = Tool::Uname, .args = {"-r"}});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "command failed: boom");
    }
    EXPECT_EQ(runner.run(daemon_invocation(Tool::Hostname, {}))->out, "box\n");
    ASSERT_EQ(runner.calls().size(), 4u);
    EXPECT_EQ(runner.calls()[3].lookup, Lookup::SearchPath);
}

TEST(FakeRunner, UnscriptedCallFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            test_support::FakeRunner runner;
            runner.on(Tool::Uname, {"-r"}, "x");
            auto out = runner.run({.tool = Tool::Uname, .args = {"-m"}});
            EXPECT_FALSE(out);
        },
        "unscripted command: uname -m");
}

}  // namespace
}  // namespace quorvane::command
