#include "daemon/process_error.hpp"

#include "core/config/config_error.hpp"

#include <gtest/gtest.h>

#include "daemon/subcommand.hpp"

namespace quorvane::daemon {
namespace {

TEST(ErrorReport, Layouts) {
    const struct {
        const char* name;
        ProcessError error;
        const char* want;
    } cases[] = {
        {"no cause", ProcessError("config file does not exist: /x"),
         "Error: config file does not exist: /x\n"},
        {"one cause",
         ProcessError("failed to load /etc", {"config file is not a bounded regular file"}),
         "Error: failed to load /etc\n\nCaused by:\n    config file is not a bounded regular "
         "file\n"},
        {"numbered causes", ProcessError("top", {"first", "second"}),
         "Error: top\n\nCaused by:\n    0: first\n    1: second\n"},
        {"one cause over lines", ProcessError("top", {"line one\n  line two\n\nline four"}),
         "Error: top\n\nCaused by:\n    line one\n      line two\n\n    line four\n"},
        {"numbered causes over lines", ProcessError("top", {"a\nb", "c"}),
         "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.report(), c.want);
    }
}

TEST(ErrorReport, TenCausesKeepTheirNumbersRightAligned) {
    std::vector<std::string> causes;
    for (int i = 0; i < 11; ++i) causes.push_back("c");
    const std::string report = ProcessError("top", causes).report();
    EXPECT_NE(report.find("\n    9: c\n   10: c\n"), std::string::npos) << report;
}

TEST(ErrorReport, ContextPutsTheWrappedErrorFirst) {
    using config::ConfigError;
    using config::ConfigErrorKind;
    const ConfigError missing{ConfigErrorKind::ReadMetadata, Cause::os_errno(ENOENT)};
    const ProcessError wrapped = ProcessError::with_context("failed to load /x", missing);
    EXPECT_EQ(wrapped.message(), "failed to load /x");
    const std::vector<std::string> want = {
        "failed to read config metadata: No such file or directory (os error 2)",
        "No such file or directory (os error 2)"};
    EXPECT_EQ(wrapped.causes(), want);

    const ProcessError plain = ProcessError::from(ConfigError{ConfigErrorKind::InvalidValue});
    EXPECT_EQ(plain.message(), "config contains an invalid value");
    EXPECT_TRUE(plain.causes().empty());
    const ProcessError twice = plain.wrap("outer");
    EXPECT_EQ(twice.causes(), std::vector<std::string>{"config contains an invalid value"});
}

TEST(ErrorReport, SubcommandsOfLaterBuildsNameThemselves) {
    EXPECT_EQ(not_available(CommandKind::PairOnInstall).report(),
              "Error: subcommand `pair-on-install` is not available in this build yet\n");
}

TEST(ErrorReport, PathsAreShownLossily) {
    EXPECT_EQ(display_path("/tmp/\xff.toml"), "/tmp/\xef\xbf\xbd.toml");
    EXPECT_EQ(display_path("/etc/agent.toml"), "/etc/agent.toml");
}

}  // namespace
}  // namespace quorvane::daemon
