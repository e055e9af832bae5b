#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {
enum class Action { Start, Stop };
struct Sample {
    std::string path;
    std::optional<std::string> user;
    std::uint16_t cols = 0;
    std::vector<Action> actions;
};
struct Opened {
    std::string session_id;
};
struct Closed {};
using Response = std::variant<Opened, Closed>;
}  // namespace

namespace quorvane::json {
template <>
struct Enum<Action> {
    static constexpr auto values =
        std::to_array<EnumName<Action>>({{Action::Start, "start"}, {Action::Stop, "stop"}});
};
template <>
struct Record<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields =
        std::make_tuple(field("path", &Sample::path), field("user", &Sample::user),
                        field("cols", &Sample::cols), field("actions", &Sample::actions));
};
template <>
struct Record<Opened> {
    static constexpr std::string_view name = "Opened";
    static constexpr auto fields = std::make_tuple(field("session_id", &Opened::session_id));
};
template <>
struct Record<Closed> {
    static constexpr std::string_view name = "Closed";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Variant<Response> {
    static constexpr std::string_view name = "Response";
    static constexpr std::string_view tag = "result";
    static constexpr auto tags = std::to_array<std::string_view>({"opened", "closed"});
};
}  // namespace quorvane::json

namespace json = quorvane::json;

TEST(JsonSmoke, RoundTrip) {
    auto s = json::read<Sample>(R"({"cols":80,"path":"/x","x":[{"a":1}],"actions":["stop"]})");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->path, "/x");
    EXPECT_FALSE(s->user);
    EXPECT_EQ(json::write(*s), R"({"path":"/x","user":null,"cols":80,"actions":["stop"]})");
    auto bad = json::read<Sample>(R"({"path":"/x","cols":1.0,"actions":[]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "invalid type: floating point `1.0`, expected u16 at line 1 column 23");
    auto v =
        json::read<Response>(R"({"session_id":"a","result":"opened"})", {.mode = json::Mode::Tree});
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(json::write(*v), R"({"result":"opened","session_id":"a"})");
    EXPECT_EQ(json::write_pretty(*s),
              "{\n  \"path\": \"/x\",\n  \"user\": null,\n  \"cols\": 80,\n  \"actions\": [\n    "
              "\"stop\"\n  ]\n}");
}

namespace {
struct WithId {
    quorvane::base::Uuid id;
    quorvane::base::DateTime at;
};
}  // namespace
template <>
struct quorvane::json::Record<WithId> {
    static constexpr std::string_view name = "WithId";
    static constexpr auto fields =
        std::make_tuple(field("id", &WithId::id), field("at", &WithId::at));
};

TEST(JsonSmoke, UuidAndTime) {
    auto v = json::read<WithId>(
        R"(["{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","2024-01-02T10:00:00+02:00"])");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(json::write(*v),
              R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","at":"2024-01-02T08:00:00Z"})");
}
