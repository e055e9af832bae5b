#include "core/config/load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quorvane::config {
namespace {

constexpr const char* kUnknownFieldList =
    "expected one of `state_directory`, `bind_address`, `port`, `transport_mode`, `relay_url`, "
    "`log_filter`";

TEST(ParseConfig, OnlyTheStateDirectoryTakesEveryOtherDefault) {
    auto config = parse("state_directory = \"/var/lib/quorvane-linux-agent\"\n");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(*config, AgentConfig::builtin_default());
    EXPECT_EQ(config->bind_address.to_string(), "0.0.0.0");
    EXPECT_EQ(config->port, 53419);
    EXPECT_EQ(config->transport_mode, TransportMode::Disabled);
    EXPECT_EQ(config->relay_url, "wss://relay.quorvane.invalid/v1/agent");
    EXPECT_EQ(config->log_filter, "info");
}

TEST(ParseConfig, ReadsEveryKey) {
    auto config = parse(
        "state_directory = \"/srv/agent\"\nbind_address = \"::\"\nport = 8443\n"
        "transport_mode = \"local_only\"\nrelay_url = \"wss://relay.example.test\"\n"
        "log_filter = \"warn,quorvane_linux_agent_core::relay=debug\"\n");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->state_directory, "/srv/agent");
    EXPECT_TRUE(config->bind_address.is_v6());
    EXPECT_EQ(config->bind_address.to_string(), "::");
    EXPECT_EQ(config->port, 8443);
    EXPECT_EQ(config->transport_mode, TransportMode::LocalOnly);
    EXPECT_EQ(config->relay_url, "wss://relay.example.test");
    EXPECT_EQ(config->log_filter, "warn,quorvane_linux_agent_core::relay=debug");
}

TEST(ParseConfig, TransportModesAndTheirNames) {
    const struct {
        const char* form;
        TransportMode mode;
        const char* display;
    } cases[] = {
        {"disabled", TransportMode::Disabled, "Disabled"},
        {"auto", TransportMode::Auto, "Auto"},
        {"local_only", TransportMode::LocalOnly, "LocalOnly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        auto config =
            parse(std::string("state_directory = \"/s\"\ntransport_mode = \"") + c.form + "\"\n");
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->transport_mode, c.mode);
        EXPECT_EQ(display_name(c.mode), c.display);
        EXPECT_EQ(file_form(c.mode), c.form);
    }
}

// The full Display text of each decoding failure: the fixed messages, and the reader's report
// with line, column, source line and carets under the offending key or value.
TEST(ParseConfig, DecodeFailuresReportWhereAndWhat) {
    const struct {
        const char* name;
        std::string document;
        std::string want;
    } cases[] = {
        {"empty file", "", "failed to decode config: missing field `state_directory`"},
        {"unknown key at the key", "state_directory = \"/s\"\nzone = 1\n",
         "failed to decode config: TOML parse error at line 2, column 1\n  |\n2 | zone = 1\n  | "
         "^^^^\nunknown field `zone`, " +
             std::string(kUnknownFieldList)},
        {"keys in byte order: port before zone",
         "zone = 1\nstate_directory = \"/s\"\nport = 70000\n",
         "failed to decode config: TOML parse error at line 3, column 8\n  |\n3 | port = 70000\n  "
         "|        ^^^^^\ninvalid value: integer `70000`, expected u16"},
        {"keys are case-sensitive", "State_directory = \"/s\"\n",
         "failed to decode config: TOML parse error at line 1, column 1\n  |\n1 | State_directory "
         "= \"/s\"\n  | ^^^^^^^^^^^^^^^\nunknown field `State_directory`, " +
             std::string(kUnknownFieldList)},
        {"port as a string", "state_directory = \"/s\"\nport = \"53419\"\n",
         "failed to decode config: TOML parse error at line 2, column 8\n  |\n2 | port = "
         "\"53419\"\n  |        ^^^^^^^\ninvalid type: string \"53419\", expected u16"},
        {"port 65536", "state_directory = \"/s\"\nport = 65536\n",
         "failed to decode config: TOML parse error at line 2, column 8\n  |\n2 | port = 65536\n  "
         "|        ^^^^^\ninvalid value: integer `65536`, expected u16"},
        {"negative port", "state_directory = \"/s\"\nport = -1\n",
         "failed to decode config: TOML parse error at line 2, column 8\n  |\n2 | port = -1\n  |  "
         "      ^^\ninvalid value: integer `-1`, expected u16"},
        {"state directory as an integer", "state_directory = 5\n",
         "failed to decode config: TOML parse error at line 1, column 19\n  |\n1 | "
         "state_directory = 5\n  |                   ^\ninvalid type: integer `5`, expected path "
         "string"},
        {"state directory as a table", "[state_directory]\n",
         "failed to decode config: TOML parse error at line 1, column 1\n  |\n1 | "
         "[state_directory]\n  | ^^^^^^^^^^^^^^^^^\ninvalid type: map, expected path string"},
        {"bind address as a boolean", "state_directory = \"/s\"\nbind_address = true\n",
         "failed to decode config: TOML parse error at line 2, column 16\n  |\n2 | bind_address = "
         "true\n  |                ^^^^\ninvalid type: boolean `true`, expected IP address"},
        {"host name as bind address", "state_directory = \"/s\"\nbind_address = \"localhost\"\n",
         "failed to decode config: TOML parse error at line 2, column 16\n  |\n2 | bind_address = "
         "\"localhost\"\n  |                ^^^^^^^^^^^\ninvalid IP address syntax"},
        {"carets count characters", "state_directory = \"/s\"\nbind_address = \"é\"\n",
         "failed to decode config: TOML parse error at line 2, column 16\n  |\n2 | bind_address = "
         "\"é\"\n  |                ^^^\ninvalid IP address syntax"},
        {"capitalised transport mode", "state_directory = \"/s\"\ntransport_mode = \"Auto\"\n",
         "failed to decode config: TOML parse error at line 2, column 18\n  |\n2 | "
         "transport_mode = \"Auto\"\n  |                  ^^^^^^\nunknown variant `Auto`, "
         "expected one of `disabled`, `auto`, `local_only`"},
        {"transport mode as an integer", "state_directory = \"/s\"\ntransport_mode = 1\n",
         "failed to decode config: TOML parse error at line 2, column 18\n  |\n2 | "
         "transport_mode = 1\n  |                  ^\nwanted string or table"},
        {"relay url as a float", "state_directory = \"/s\"\nrelay_url = 1.0\n",
         "failed to decode config: TOML parse error at line 2, column 13\n  |\n2 | relay_url = "
         "1.0\n  |             ^^^\ninvalid type: floating point `1.0`, expected a string"},
        {"log filter as an array", "state_directory = \"/s\"\nlog_filter = [\"info\"]\n",
         "failed to decode config: TOML parse error at line 2, column 14\n  |\n2 | log_filter = "
         "[\"info\"]\n  |              ^^^^^^^^\ninvalid type: sequence, expected a string"},
        {"line numbers widen the gutter", std::string(9, '\n') + "zone = 1\n",
         "failed to decode config: TOML parse error at line 10, column 1\n   |\n10 | zone = 1\n  "
         " | ^^^^\nunknown field `zone`, " +
             std::string(kUnknownFieldList)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse(c.document);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), ConfigErrorKind::Decode);
        EXPECT_EQ(config.error().message(), c.want);
    }
}

TEST(ParseConfig, SyntaxErrorsCarryTheReadersReport) {
    const struct {
        const char* name;
        const char* document;
        const char* position;
    } cases[] = {
        {"key defined twice", "state_directory = \"/a\"\nstate_directory = \"/b\"\n",
         "TOML parse error at line 2, column "},
        {"value missing", "state_directory =\n", "TOML parse error at line 1, column "},
        {"unterminated string", "state_directory = \"/a\n", "TOML parse error at line 1, column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse(c.document);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), ConfigErrorKind::Decode);
        const std::string message = config.error().message();
        EXPECT_EQ(message.rfind(std::string("failed to decode config: ") + c.position, 0), 0U)
            << message;
        EXPECT_NE(message.find("\n  | "), std::string::npos) << message;
        EXPECT_NE(message.find('^'), std::string::npos) << message;
    }
}

TEST(ParseConfig, InvalidUtf8IsAReadError) {
    auto config = parse("state_directory = \"/s\xff\"\n");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ConfigErrorKind::Read);
    EXPECT_EQ(config.error().message(),
              "failed to read config: stream did not contain valid UTF-8");
}

// Control characters TOML forbids are refused before the TOML reader sees them, as a read
// error; some of them (a NUL in a table header) would trip its assertions otherwise.
TEST(ParseConfig, ControlCharactersAreAReadError) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"NUL bytes in a table header, as the fuzzer found them",
         "["s + std::string(50, '\0') + "state_directory]\na~ = 1\n[[port]]\n",
         "failed to read config: control character U+0000 at byte 1"},
        {"a NUL in a string", "state_directory = \"/s\0\"\n"s,
         "failed to read config: control character U+0000 at byte 21"},
        {"an escape in a comment", "# \x1b[31m\nstate_directory = \"/s\"\n",
         "failed to read config: control character U+001B at byte 2"},
        {"DEL", "state_directory = \"/s\x7f\"\n",
         "failed to read config: control character U+007F at byte 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parse(c.text);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), ConfigErrorKind::Read);
        EXPECT_EQ(config.error().message(), c.message);
    }
    // Past ASCII outside strings and comments: the TOML reader's white-space check is undefined
    // for some such characters (the fuzzer's é after a value), so they are found in a form of
    // the document with "~" in their place, a decode error.
    const std::string bare[] = {
        "state_directory = \"/s\"\xc3\xa9\n",
        "x \xc3\xa9= 1\n",
        "state_nd_address =\" \xc3\xa9\xe2\x80\x83nd_address =\" \xc3\xa9\xe2\x80\x83\"\n",
        "a = \"\"\"x\"\"\"\"\" \xc3\xa9\n",
        "a =8[te'''x\xc3\xb0'''\n",  // a quote inside a bare token opens no string
        "a =0[['ecstaate_direct\xc3\xb0\n",
    };
    for (const auto& text : bare) {
        auto config = parse(text);
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error().kind(), ConfigErrorKind::Decode) << text;
        EXPECT_EQ(config.error().message().rfind("failed to decode config: ", 0), 0U)
            << config.error().message();
    }
    // Inside strings and comments such characters are the text's own.
    for (const char* text : {"state_directory = \"/caf\xc3\xa9 \\\" \xc3\xa9\"  # \xc3\xa9\n",
                             "state_directory = '/caf\xc3\xa9'\n",
                             "state_directory = \"\"\"\n/caf\xc3\xa9\\\n\"\"\"\n",
                             "state_directory = '''/caf\xc3\xa9'''\n"}) {
        EXPECT_TRUE(parse(text)) << text;
    }
    // A table header opened by a byte that starts no key fails a check of the TOML reader's own,
    // which ends the parse as a decode error.
    auto header = parse("[\\st");
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().kind(), ConfigErrorKind::Decode);
    // Tab, line feed and carriage return stay what TOML makes of them.
    EXPECT_TRUE(parse("state_directory\t= \"/s\"\r\n"));
}

TEST(ParseConfig, BindAddressForms) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"0.0.0.0", true},       {"127.0.0.1", true},  {"::", true},
        {"::1", true},           {"fe80::1", true},    {"::ffff:192.0.2.1", true},
        {"fe80::1%eth0", false}, {"[::1]", false},     {"127.0.0.1:80", false},
        {"1.2.3", false},        {"256.0.0.1", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config =
            parse(std::string("state_directory = \"/s\"\nbind_address = \"") + c.text + "\"\n");
        EXPECT_EQ(static_cast<bool>(config), c.accepted);
        if (!config) {
            EXPECT_NE(config.error().message().find("invalid IP address syntax"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quorvane::config
