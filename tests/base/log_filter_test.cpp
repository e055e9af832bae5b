#include "core/base/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::log {
namespace {

constexpr std::string_view kRelay = "quorvane_linux_agent_core::relay";
constexpr std::string_view kHttps = "quorvane_linux_agent_core::local_https";

TEST(LogFilter, ParsesEachDirectiveForm) {
    const struct {
        const char* text;
        std::vector<Directive> want;
    } cases[] = {
        {"info", {{std::nullopt, false, LevelFilter::Info}}},
        {"WARN", {{std::nullopt, false, LevelFilter::Warn}}},
        {"4", {{std::nullopt, false, LevelFilter::Debug}}},
        {"0", {{std::nullopt, false, LevelFilter::Off}}},
        {"quorvane_linux_agent", {{"quorvane_linux_agent", false, LevelFilter::Trace}}},
        {"quorvane_linux_agent_core::relay=Debug",
         {{"quorvane_linux_agent_core::relay", false, LevelFilter::Debug}}},
        {"warn,quorvane_linux_agent_core::relay=debug",
         {{std::nullopt, false, LevelFilter::Warn},
          {"quorvane_linux_agent_core::relay", false, LevelFilter::Debug}}},
        {"info,,", {{std::nullopt, false, LevelFilter::Info}}},
        {"", {}},
        {"my-crate=5", {{"my-crate", false, LevelFilter::Trace}}},
        {"info=debug", {{std::nullopt, false, LevelFilter::Debug}}},
        {"quorvane_linux_agent[conn{peer=1,id}]=debug,info",
         {{"quorvane_linux_agent", true, LevelFilter::Debug},
          {std::nullopt, false, LevelFilter::Info}}},
        {"[request]=trace", {{std::nullopt, true, LevelFilter::Trace}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto filter = Filter::parse(c.text);
        ASSERT_TRUE(filter) << filter.error().message();
        EXPECT_EQ(filter->directives(), c.want);
    }
}

TEST(LogFilter, RefusesWithTheParsersTexts) {
    const std::string bad_level =
        "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
        "\"debug\", \"trace\", or a number 0-5";
    const struct {
        const char* text;
        std::string want;
    } cases[] = {
        {"quorvane_linux_agent=loud", bad_level},
        {"quorvane_linux_agent=6", bad_level},
        {"quorvane_linux_agent=info=debug", bad_level},
        {"quorvane_linux_agent=", "invalid filter directive"},
        {"=info", "invalid filter directive"},
        {" info", "invalid filter directive"},
        {"a b", "invalid filter directive"},
        {"target.with.dots", "invalid filter directive"},
        {"quorvane_linux_agent[span", "invalid filter directive: unclosed span part"},
        {"quorvane_linux_agent[span{=x}]=info", "invalid field filter: =x"},
        {"quorvane_linux_agent[span{ok,9bad!}]", "invalid field filter: 9bad!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto filter = Filter::parse(c.text);
        ASSERT_FALSE(filter);
        EXPECT_EQ(filter.error().message(), c.want);
    }
}

TEST(LogFilter, TheLongestMatchingTargetPrefixDecides) {
    const struct {
        const char* filter;
        std::string_view target;
        Level level;
        bool passes;
    } cases[] = {
        {"info", kAgentTarget, Level::Info, true},
        {"info", kAgentTarget, Level::Debug, false},
        {"info", kRelay, Level::Error, true},
        {"warn", kAgentTarget, Level::Info, false},
        {"warn", kAgentTarget, Level::Warn, true},
        {"warn,quorvane_linux_agent_core::relay=debug", kRelay, Level::Debug, true},
        {"warn,quorvane_linux_agent_core::relay=debug", kRelay, Level::Trace, false},
        {"warn,quorvane_linux_agent_core::relay=debug", kHttps, Level::Debug, false},
        {"warn,quorvane_linux_agent_core::relay=debug", kHttps, Level::Warn, true},
        // A prefix of the name is enough: the executable's target also covers the library's.
        {"quorvane_linux_agent=error", kRelay, Level::Error, true},
        {"quorvane_linux_agent=error,quorvane_linux_agent_core=debug", kRelay, Level::Debug, true},
        {"quorvane_linux_agent=error,quorvane_linux_agent_core=debug", kAgentTarget, Level::Warn,
         false},
        // Nothing matches the executable's target: its events are dropped.
        {"quorvane_linux_agent_core=debug", kAgentTarget, Level::Error, false},
        {"quorvane_linux_agent_core", kHttps, Level::Trace, true},
        {"debug,quorvane_linux_agent_core::relay=off", kRelay, Level::Error, false},
        // Of two equal targets the later directive counts; so does the later bare level.
        {"quorvane_linux_agent=error,quorvane_linux_agent=info", kAgentTarget, Level::Info, true},
        {"debug,warn", kAgentTarget, Level::Info, false},
        // Span directives never match, since the program has no spans.
        {"quorvane_linux_agent[conn]=trace", kAgentTarget, Level::Error, false},
        {"warn,quorvane_linux_agent[conn]=trace", kAgentTarget, Level::Info, false},
        {"off", kAgentTarget, Level::Error, false},
        {"", kAgentTarget, Level::Error, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + std::string(c.target));
        auto filter = Filter::parse(c.filter);
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->enabled(c.target, c.level), c.passes);
    }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseDirective) {
    auto filter = Filter::parse("warn,quorvane_linux_agent_core::relay=debug,x[span]=trace");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->max_level(), LevelFilter::Debug);
}

TEST(LogFilter, CoreTargetsNameTheModule) {
    EXPECT_EQ(core_target("relay"), "quorvane_linux_agent_core::relay");
}

}  // namespace
}  // namespace quorvane::log
