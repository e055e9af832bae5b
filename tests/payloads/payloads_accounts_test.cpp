/*
 * Pins down the JSON form of the account records: which texts are accepted, which are refused and
 * with what message, and the exact text written back. The constants are in the written form, so
 * one constant can be the input of a round trip and also the expected result for a looser input.
 * Calls to rewritten are compared with a single string, either JSON or a line that starts with
 * "error: ", which lets accepted and refused inputs sit in the same table. The tests share nothing
 * but the constants and can run in any order.
 */
#include "core/payloads/accounts_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// The filled case: both optional texts are present and the list has entries. Inside a raw string,
// \" stays as two characters, so it is a JSON escape and the full name itself contains quotes.
constexpr std::string_view kAlice =
    R"({"username":"alice","uid":1000,"primary_gid":1000,"full_name":"Alice \"Al\" Example",)"
    R"("home_directory":"/home/alice","login_shell":"/bin/bash","locked":false,)"
    R"("system_account":false,"groups":["wheel","alice"],"administrator":true,)"
    R"("last_login":"2026-12-01 10:00","authorized_key_count":2})";

// The bare case: null optionals and an empty list. The listing test cuts exact pieces out of this
// text, so spelling and commas matter, and authorized_key_count has to stay the last member.
constexpr std::string_view kNobody =
    R"({"username":"nobody","uid":65534,"primary_gid":65534,"full_name":null,)"
    R"("home_directory":"/","login_shell":"/sbin/nologin","locked":true,"system_account":true,)"
    R"("groups":[],"administrator":false,"last_login":null,"authorized_key_count":0})";

// Absent texts are written as null, while lists and flags still have a value. The twelve members
// stand in the order that the array form uses for its positions.
constexpr std::string_view kGroupCreate =
    R"({"action":"group_create","username":null,"full_name":null,"home_directory":null,)"
    R"("login_shell":null,"primary_group":null,"supplementary_groups":[],"create_home":false,)"
    R"("remove_home":false,"group_name":"staff","password":null,"authorized_keys":[]})";

// Each input must already be in written form, with its keys in order and its nulls spelled out,
// because a looser text would not come back unchanged.
TEST(AccountPayloads, RoundTrips) {
    expect_round_trip<AccountsListingPayload>(R"({"users":[],"groups":[],"truncated":false})");
    // Builds a listing of two users by placing both constants around a comma. They are converted
    // to std::string first because + does not join a string with a string_view before C++26.
    expect_round_trip<AccountsListingPayload>(
        std::string(R"({"users":[)") + std::string(kAlice) + "," + std::string(kNobody) +
        R"(],"groups":[{"name":"wheel","gid":10,"members":["alice"],"system_group":true}],)"
        R"("truncated":true})");
    expect_round_trip<AccountControlledPayload>(
        R"({"action":"group_create","listing":{"users":[],"groups":[],"truncated":false}})");
    expect_round_trip<AuthorizedKeysPayload>(
        R"({"username":"alice","keys":["ssh-ed25519 AAAAC3Nza alice@laptop"]})");
    expect_round_trip<AuthorizedKeysQueryPayload>(R"({"username":"alice"})");
    expect_round_trip<AccountControlPayload>(kGroupCreate);
    // The counterpart of kGroupCreate: here the user texts are filled and group_name is null, so
    // between them the two texts cover each optional member both with and without a value.
    expect_round_trip<AccountControlPayload>(
        R"({"action":"user_create","username":"bob","full_name":"Bob","home_directory":"/home/bob",)"
        R"("login_shell":"/bin/bash","primary_group":"users","supplementary_groups":["wheel"],)"
        R"("create_home":true,"remove_home":false,"group_name":null,"password":"s3cret-pass",)"
        R"("authorized_keys":["ssh-rsa AAAA"]})");
}

TEST(AccountPayloads, ControlReadingForms) {
    // Lets an enum value also be given as an object with one member, such as
    // {"group_create":null}. Rows that pass {} run with the default options.
    const json::ReadOptions object_form{.enum_object_form = true};
    // Four members besides the action are required: the two lists and the two flags. The first row
    // lacks all four, yet its error names only supplementary_groups, the earliest in member order.
    // Optional texts may be left out or null, but a list given as null is an error. The array form
    // has to hold exactly 12 values; 11 and 13 are both refused, even though the eleven values are
    // right as far as they go.
    const struct {
        const char* name;
        std::string text;
        json::ReadOptions options;
        std::string want;
    } cases[] = {
        {"only action and group name",
         R"({"action":"group_create","group_name":"staff"})",
         {},
         "error: missing field `supplementary_groups`"},
        {"the four required members added, optionals left out",
         R"({"action":"group_create","group_name":"staff","supplementary_groups":[],)"
         R"("create_home":false,"remove_home":false,"authorized_keys":[]})",
         {},
         std::string(kGroupCreate)},
        {"create_home is required",
         R"({"action":"group_create","supplementary_groups":[],"remove_home":false,)"
         R"("authorized_keys":[]})",
         {},
         "error: missing field `create_home`"},
        {"optionals given as null read as left out",
         std::string(kGroupCreate),
         {},
         std::string(kGroupCreate)},
        {"action in the single-member object form",
         R"({"action":{"group_create":null},"group_name":"staff","supplementary_groups":[],)"
         R"("create_home":false,"remove_home":false,"authorized_keys":[]})",
         object_form, std::string(kGroupCreate)},
        {"action in upper case",
         R"({"action":"GROUP_CREATE","supplementary_groups":[],"create_home":false,)"
         R"("remove_home":false,"authorized_keys":[]})",
         object_form,
         "error: unknown variant `GROUP_CREATE`, expected one of `user_create`, `user_update`, "
         "`user_delete`, `user_lock`, `user_unlock`, `password_set`, `group_create`, "
         "`group_delete`, `group_member_add`, `group_member_remove`, `authorized_keys_replace`"},
        {"action as a number",
         R"({"action":0,"supplementary_groups":[],"create_home":false,"remove_home":false,)"
         R"("authorized_keys":[]})",
         object_form, "error: invalid type: integer `0`, expected string or map"},
        {"array form of twelve values",
         R"(["group_create",null,null,null,null,null,[],false,false,"staff",null,[]])",
         {},
         std::string(kGroupCreate)},
        {"array form of eleven values",
         R"(["group_create",null,null,null,null,null,[],false,false,"staff",null])",
         {},
         "error: invalid length 11, expected struct AccountControlPayload with 12 elements"},
        {"array form of thirteen values",
         R"(["group_create",null,null,null,null,null,[],false,false,"staff",null,[],1])",
         {},
         "error: invalid length 13, expected struct AccountControlPayload with 12 elements"},
        {"a list given as null",
         R"({"action":"group_create","supplementary_groups":null,"create_home":false,)"
         R"("remove_home":false,"authorized_keys":[]})",
         {},
         "error: invalid type: unit value, expected a sequence"},
        {"a member given twice",
         R"({"action":"group_create","group_name":"a","group_name":"b","supplementary_groups":[],)"
         R"("create_home":false,"remove_home":false,"authorized_keys":[]})",
         {},
         "error: duplicate field `group_name`"},
    };
    // EXPECT_EQ does not end the test, so later rows still run after a mismatch, and the trace
    // puts the row's name into the failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<AccountControlPayload>(c.text, c.options), c.want);
    }
}

// The default mode takes null as the inner value, as the table above shows, but refuses an empty
// object there. Tree mode accepts the same text, so the choice of mode changes which inputs are
// valid.
TEST(AccountPayloads, ActionObjectFormWithAnEmptyObjectIsTreeReadingOnly) {
    const std::string text =
        R"({"action":{"user_lock":{}},"username":"a","supplementary_groups":[],)"
        R"("create_home":false,"remove_home":false,"authorized_keys":[]})";
    // Both calls turn the object form on, so the mode is the only difference between them.
    EXPECT_FALSE(json::read<AccountControlPayload>(text, {.enum_object_form = true}));
    EXPECT_TRUE(json::read<AccountControlPayload>(
        text, {.mode = json::Mode::Tree, .enum_object_form = true}));
}

// A record without fields still checks the shape of its input. Any object will do, since unknown
// members are skipped at whatever depth, and so will an empty array; an array with one value or a
// bare null is refused.
TEST(AccountPayloads, RequestRecordsWithAndWithoutFields) {
    EXPECT_EQ(rewritten<AccountsListPayload>("{}"), "{}");
    EXPECT_EQ(rewritten<AccountsListPayload>(R"({"any":[1,{"deep":null}]})"), "{}");
    EXPECT_EQ(rewritten<AccountsListPayload>("[]"), "{}");
    EXPECT_EQ(rewritten<AccountsListPayload>("[1]"),
              "error: invalid length 1, expected struct AccountsListPayload with 0 elements");
    EXPECT_EQ(rewritten<AccountsListPayload>("null"),
              "error: invalid type: unit value, expected struct AccountsListPayload");
    EXPECT_EQ(rewritten<AuthorizedKeysQueryPayload>("{}"), "error: missing field `username`");
    EXPECT_EQ(rewritten<AuthorizedKeysQueryPayload>(R"({"username":null})"),
              "error: invalid type: unit value, expected a string");
    // A record with one field can be given as an array of one value, and it is written back as an
    // object.
    EXPECT_EQ(rewritten<AuthorizedKeysQueryPayload>(R"(["bob"])"), R"({"username":"bob"})");
}

TEST(AccountPayloads, ListingMembersAreRequiredExceptTheOptionalTexts) {
    // A user without full name and last login reads with both absent and writes them as null.
    std::string without_optionals(kNobody);
    // Each piece includes its trailing comma, so the object stays valid JSON after the cut. That
    // works only because neither member is the last one. If kNobody changed and a piece was no
    // longer found, erase would throw std::out_of_range.
    for (std::string_view member : {R"("full_name":null,)", R"("last_login":null,)"}) {
        without_optionals.erase(without_optionals.find(member), member.size());
    }
    // Both members reappear as null in their usual places, so the result equals the uncut
    // constant.
    EXPECT_EQ(rewritten<AccountPayload>(without_optionals), kNobody);
    std::string without_count(kNobody);
    // With no length given, erase removes everything up to the end, the closing brace included.
    // The next line puts that brace back.
    without_count.erase(without_count.find(R"(,"authorized_key_count":0)"));
    without_count += "}";
    EXPECT_EQ(rewritten<AccountPayload>(without_count),
              "error: missing field `authorized_key_count`");
    EXPECT_EQ(rewritten<AccountsListingPayload>(R"({"users":[],"groups":[]})"),
              "error: missing field `truncated`");
    // Group ids are unsigned 32-bit numbers, so a negative one is reported as a bad value, not as
    // a wrong type.
    EXPECT_EQ(rewritten<GroupPayload>(R"({"name":"g","gid":-1,"members":[],"system_group":false})"),
              "error: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace quorvane::payloads
