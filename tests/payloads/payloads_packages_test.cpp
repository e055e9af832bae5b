/*
 * Checks the JSON forms of the package query, listing, action and job records. Complete texts must
 * survive reading and writing unchanged, and other inputs are compared with the normalized output
 * or the error text that rewritten returns. The records differ in how they write an absent
 * optional: most leave it out, but the action request writes its package as null. Whoever changes
 * a record has to keep its own convention, because the comparisons are textual.
 */
#include "core/payloads/packages_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// A record with its optional members all filled in, used alone and as the single element of a
// listing.
constexpr std::string_view kRecord =
    R"({"name":"bash","architecture":"x86_64","installed_version":"5.2.26-3.fc40",)"
    R"("candidate_version":"5.2.32-1.fc40","repository":"updates",)"
    R"("summary":"The GNU Bourne Again shell","security_update":true})";

TEST(PackagePayloads, QueryAndListingRoundTrips) {
    expect_round_trip<PackagesQueryPayload>(R"({"kind":"installed","limit":200})");
    expect_round_trip<PackagesQueryPayload>(R"({"kind":"search","query":"vim","limit":20})");
    expect_round_trip<PackageRecordPayload>(kRecord);
    // This package has no installed version, repository or summary, and the output must not gain
    // them as null.
    expect_round_trip<PackageRecordPayload>(
        R"({"name":"htop","architecture":"x86_64","candidate_version":"3.3.0-1.fc40",)"
        R"("security_update":false})");
    expect_round_trip<PackagesListingPayload>(
        R"({"manager":"dnf","kind":"updates","packages":[],"truncated":false})");
    // The std::string around the first literal makes the following plus signs join strings; the
    // adjacent raw literals are merged by the compiler beforehand.
    expect_round_trip<PackagesListingPayload>(std::string(R"({"manager":"dnf","kind":"search",)") +
                                              R"("packages":[)" + std::string(kRecord) +
                                              R"(],"truncated":true})");
}

TEST(PackagePayloads, AbsentOptionalsOfQueriesAndRecordsAreLeftOut) {
    EXPECT_EQ(rewritten<PackagesQueryPayload>(R"({"kind":"updates","query":null,"limit":5})"),
              R"({"kind":"updates","limit":5})");
    // Null is read as absent, and the member then vanishes from the output. Of the seven members,
    // four remain.
    EXPECT_EQ(rewritten<PackageRecordPayload>(
                  R"({"name":"a","architecture":"noarch","installed_version":null,)"
                  R"("candidate_version":"1","repository":null,"summary":null,)"
                  R"("security_update":false})"),
              R"({"name":"a","architecture":"noarch","candidate_version":"1",)"
              R"("security_update":false})");
    // The message names security_update although candidate_version is missing too, which shows
    // that the version is optional.
    EXPECT_EQ(rewritten<PackageRecordPayload>(R"({"name":"a","architecture":"noarch"})"),
              "error: missing field `security_update`");
    // The query sits in the middle slot, matching its place between kind and limit in the object
    // form.
    EXPECT_EQ(rewritten<PackagesQueryPayload>(R"(["search","vim",20])"),
              R"({"kind":"search","query":"vim","limit":20})");
}

TEST(PackagePayloads, ActionRecordsRoundTrip) {
    expect_round_trip<PackageActionPayload>(R"({"action":"install","package":"htop"})");
    // The request writes an absent package as null; the prepared answer leaves it out.
    expect_round_trip<PackageActionPayload>(R"({"action":"update_all","package":null})");
    // An omitted package and an explicit null read the same, so both produce the null form.
    EXPECT_EQ(rewritten<PackageActionPayload>(R"({"action":"update_all"})"),
              R"({"action":"update_all","package":null})");
    expect_round_trip<PackageActionPreparedPayload>(
        R"({"confirmation_id":"3f1e2d4c-5b6a-4798-8a9b-0c1d2e3f4a5b","action":"update_all",)"
        R"("expires_at":"2026-12-15T21:01:00Z"})");
    // The fraction of a second must be kept as .123, while the whole second in the record before
    // it must not gain a fraction.
    expect_round_trip<PackageActionPreparedPayload>(
        R"({"confirmation_id":"3f1e2d4c-5b6a-4798-8a9b-0c1d2e3f4a5b","action":"remove",)"
        R"("package":"nano","expires_at":"2026-12-15T21:01:00.123Z"})");
    expect_round_trip<PackageActionConfirmPayload>(
        R"({"confirmation_id":"3f1e2d4c-5b6a-4798-8a9b-0c1d2e3f4a5b"})");
    expect_round_trip<PackageActionStartedPayload>(
        R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"})");
    expect_round_trip<PackageJobQueryPayload>(
        R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"})");
    expect_round_trip<PackageExecutionPayload>(R"({"succeeded":false,"output":"Error: \n"})");
}

TEST(PackagePayloads, UuidsAreWrittenInTheirCanonicalForm) {
    // The id is accepted in braces and capitals, but written in lower case with hyphens and
    // without braces. The unknown member is dropped.
    EXPECT_EQ(rewritten<PackageJobQueryPayload>(
                  R"({"job_id":"{9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D}","other":1})"),
              R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"})");
    EXPECT_EQ(rewritten<PackageActionConfirmPayload>("{}"),
              "error: missing field `confirmation_id`");
    // Compares just the seven characters of "error: ", so the test requires a refusal without
    // fixing the wording that follows.
    EXPECT_EQ(rewritten<PackageJobQueryPayload>(R"({"job_id":"not-a-uuid"})").substr(0, 7),
              "error: ");
}

TEST(PackagePayloads, JobRecordLeavesOutWhatItHasNot) {
    // A queued job has no package, finish time or output, and none of them may appear in the text.
    // The start time must keep its nine fractional digits.
    expect_round_trip<PackageJobPayload>(
        R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","action":"update_all",)"
        R"("status":"queued","started_at":"2026-12-15T21:00:00.123456789Z"})");
    // The finish time must come back as 42.500, with its trailing zeros, and not be shortened to
    // 42.5.
    expect_round_trip<PackageJobPayload>(
        R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","action":"install",)"
        R"("package":"htop","status":"succeeded","started_at":"2026-12-15T21:00:00Z",)"
        R"("finished_at":"2026-12-15T21:00:42.500Z","output":"Complete!\n"})");
    // The status must be one of the four listed names. The missing package is no obstacle, as it
    // is optional.
    EXPECT_EQ(rewritten<PackageJobPayload>(
                  R"({"job_id":"9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d","action":"install",)"
                  R"("status":"done","started_at":"2026-12-15T21:00:00Z"})"),
              "error: unknown variant `done`, expected one of `queued`, `running`, `succeeded`, "
              "`failed`");
}

}  // namespace
}  // namespace quorvane::payloads
