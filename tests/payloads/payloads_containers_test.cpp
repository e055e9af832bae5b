/*
 * Checks how container listings and the request for them are read from JSON and written back. A
 * listing is one engine name and four lists of records, and each level may be given as an object
 * or as an array of values in member order. The tables run such variants through rewritten and
 * compare the outcome with either the full object form or an error line. Both listing tables use
 * tree mode, while the request table keeps the default options.
 */
#include "core/payloads/containers_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// The smallest valid listing: empty lists are written as [] and not dropped. It also serves as the
// expected text for the reordered input further down.
constexpr std::string_view kEmpty =
    R"({"engine":"docker","containers":[],"images":[],"networks":[],"volumes":[]})";

TEST(ContainerPayloads, RoundTrips) {
    expect_round_trip<ContainersListingPayload>(kEmpty);
    // Covers texts that are easily damaged on the way: an escaped quote and backslash, a letter
    // outside ASCII that must come back unescaped, and empty ports. The j before the bracket
    // belongs to the raw string delimiter, not to the JSON.
    expect_round_trip<ContainersListingPayload>(
        R"({"engine":"podman","containers":[{"id":"3f2a9c1b7d4e","name":"web",)"
        R"("image":"docker.io/library/nginx:1.25","state":"running","status":"Up 2 hours",)"
        R"("ports":"0.0.0.0:8080->80/tcp"},{"id":"8b1d","name":"quote\"back\\slash",)"
        R"j("image":"r/é","state":"exited","status":"Exited (0) 3 days ago","ports":""}],)j"
        R"("images":[{"id":"sha256:9e1f","repository":"docker.io/library/nginx","tag":"1.25",)"
        R"("size":"191 MB"}],"networks":[{"id":"2f4c","name":"podman","driver":"bridge"}],)"
        R"("volumes":[{"name":"pgdata","driver":"local"}]})",
        {.mode = json::Mode::Tree});
    expect_round_trip<ContainersListPayload>(R"({"execution_user":"alice"})");
}

TEST(ContainerPayloads, ListingReadingForms) {
    // With the object form enabled, the error for a numeric engine reads "expected string or map".
    const json::ReadOptions tree{.mode = json::Mode::Tree, .enum_object_form = true};
    // Unknown members such as truncated are skipped, but all five known ones are required and
    // engine names are case-sensitive. Array positions are engine, containers, images, networks,
    // volumes. Each record picks its own form, so an array listing may contain object records, as
    // in the last row.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"members in another order with a stray truncated flag",
         R"({"volumes":[],"truncated":true,"networks":[],"images":[],"containers":[],)"
         R"("engine":"docker"})",
         std::string(kEmpty)},
        {"volumes missing", R"({"engine":"docker","containers":[],"images":[],"networks":[]})",
         "error: missing field `volumes`"},
        {"engine with a capital letter",
         R"({"engine":"Docker","containers":[],"images":[],"networks":[],"volumes":[]})",
         "error: unknown variant `Docker`, expected one of `docker`, `podman`"},
        {"engine as a number",
         R"({"engine":0,"containers":[],"images":[],"networks":[],"volumes":[]})",
         "error: invalid type: integer `0`, expected string or map"},
        {"array form", R"(["podman",[],[],[],[]])",
         R"({"engine":"podman","containers":[],"images":[],"networks":[],"volumes":[]})"},
        {"array form of a record inside", R"(["docker",[],[],[["n1","bridge0","bridge"]],[]])",
         R"({"engine":"docker","containers":[],"images":[],"networks":[{"id":"n1",)"
         R"("name":"bridge0","driver":"bridge"}],"volumes":[]})"},
        {"array form too short", R"(["docker",[],[],[]])",
         "error: invalid length 4, expected struct ContainersListingPayload with 5 elements"},
        {"a record field given as null", R"(["docker",[],[],[],[{"name":"v","driver":null}]])",
         "error: invalid type: unit value, expected a string"},
    };
    // The trace names the row, since the comparison alone would not show which input failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ContainersListingPayload>(c.text, tree), c.want);
    }
}

TEST(ContainerPayloads, DecodeErrorsNameTheRecords) {
    const json::ReadOptions tree{.mode = json::Mode::Tree, .enum_object_form = true};
    // The slot that holds the bad value decides which record the message names: in
    // ["docker",[7],[],[],[]] the 7 sits in the containers slot, so ContainerPayload is reported
    // and not the listing. Wrong lengths also pin the field counts: 6 for a container, 4 for an
    // image, 3 for a network and 2 for a volume. Adding a field to one of these records changes
    // the expected text here.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"a listing that is a number", "7",
         "error: invalid type: integer `7`, expected struct ContainersListingPayload"},
        {"a container that is a number", R"(["docker",[7],[],[],[]])",
         "error: invalid type: integer `7`, expected struct ContainerPayload"},
        {"a container of five", R"(["docker",[["a","b","c","d","e"]],[],[],[]])",
         "error: invalid length 5, expected struct ContainerPayload with 6 elements"},
        {"an image of three", R"(["docker",[],[["a","b","c"]],[],[]])",
         "error: invalid length 3, expected struct ContainerImagePayload with 4 elements"},
        {"an image that is text", R"(["docker",[],["a"],[],[]])",
         "error: invalid type: string \"a\", expected struct ContainerImagePayload"},
        {"a network of two", R"(["docker",[],[],[["a","b"]],[]])",
         "error: invalid length 2, expected struct ContainerNetworkPayload with 3 elements"},
        {"a volume of one", R"(["docker",[],[],[],[["a"]]])",
         "error: invalid length 1, expected struct ContainerVolumePayload with 2 elements"},
        {"a volume that is true", R"(["docker",[],[],[],[true]])",
         "error: invalid type: boolean `true`, expected struct ContainerVolumePayload"},
    };
    // Reading goes through the outer listing type, so these errors come up from nested records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ContainersListingPayload>(c.text, tree), c.want);
    }
}

TEST(ContainerPayloads, RequestReadingForms) {
    // The user is required and may not be null, unlike the optional execution user of the file
    // requests. Repeating a known member is an error even in a record this small. The length
    // message uses the singular "1 element" when one value is expected.
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"a user and an unknown member", R"({"execution_user":"alice","x":[1]})",
         R"({"execution_user":"alice"})"},
        {"array of one string", R"(["root"])", R"({"execution_user":"root"})"},
        {"user as null", R"({"execution_user":null})",
         "error: invalid type: unit value, expected a string"},
        {"user missing", R"({})", "error: missing field `execution_user`"},
        {"user twice", R"({"execution_user":"a","execution_user":"b"})",
         "error: duplicate field `execution_user`"},
        {"array of two", R"(["a","b"])",
         "error: invalid length 2, expected struct ContainersListPayload with 1 element"},
    };
    // No options are passed, so these rows cover the default way of reading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewritten<ContainersListPayload>(c.text), c.want);
    }
}

}  // namespace
}  // namespace quorvane::payloads
