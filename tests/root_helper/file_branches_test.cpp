#include "core/root_helper/executor.hpp"
#include "core/root_helper/operations/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"

namespace quorvane::root_helper {
namespace {

using test_support::TempDir;

std::string answer(RootHelperRequest request, RootHelperState& state) {
    return encode_response(execute_request(std::move(request), state));
}

// Every file request that names an execution user goes to the one seam, whatever it is; the
// work is never done here as root.
TEST(FileBranches, ExecutionUserRequestsGoOnlyToTheSeam) {
    TempDir dir;
    test_support::write_file(dir / "victim", "x");
    const std::string victim = (dir / "victim").string();
    const auto owner = base::Uuid::new_v4();
    RootHelperState state;
    std::vector<std::string> seen;
    state.user_files = [&](RootHelperRequest request) {
        seen.emplace_back(operation_tag(request));
        return failure(RootHelperFailureCode::Failed);
    };
    const std::optional<std::string> user = "alice";
    RootHelperRequest requests[] = {
        request::FileList{dir.path().string(), user},
        request::FileRead{victim, 0, user},
        request::FileWriteStart{owner, (dir / "new").string(), 1, false, user},
        request::FileWriteChunk{owner, base::Uuid::new_v4(), 0, {1}, user},
        request::FileWriteFinish{owner, base::Uuid::new_v4(), user},
        request::FileCreateDirectory{(dir / "made").string(), false, user},
        request::FileMove{victim, (dir / "moved").string(), user},
        request::FileDelete{victim, false, user},
    };
    for (auto& request : requests) {
        EXPECT_EQ(answer(std::move(request), state), R"({"result":"failure","code":"failed"})");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "file_list", "file_read", "file_write_start", "file_write_chunk",
                        "file_write_finish", "file_create_directory", "file_move", "file_delete"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "victim"));
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    EXPECT_EQ(state.root_uploads->size(), 0u);
    // The seam of a fresh state refuses.
    RootHelperState fresh;
    EXPECT_EQ(answer(request::FileDelete{victim, false, user}, fresh),
              R"({"result":"failure","code":"failed"})");
    EXPECT_TRUE(std::filesystem::exists(dir / "victim"));
}

TEST(FileBranches, AsRootAnswersWithTheOperationsResultsAndCodes) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    test_support::write_file(dir / "f", "hello");
    RootHelperState state;
    const std::string d = dir.path().string();
    const struct {
        const char* name;
        RootHelperRequest request;
        std::string want;
    } cases[] = {
        {"read", request::FileRead{d + "/f", 1, std::nullopt},
         fmt::format(
             R"("path":"{}/f","offset":1,"next_offset":5,"total_size":5,"data":"ZWxsbw==","eof":true)",
             d)},
        {"directory", request::FileCreateDirectory{d + "/sub", false, std::nullopt},
         fmt::format(R"({{"result":"file_path","path":"{}/sub"}})", d)},
        {"move", request::FileMove{d + "/f", d + "/g", std::nullopt},
         fmt::format(R"({{"result":"file_path","path":"{}/g"}})", d)},
        {"move onto existing", request::FileMove{d + "/g", d + "/sub", std::nullopt},
         R"({"result":"failure","code":"already_exists"})"},
        {"delete root", request::FileDelete{"//", true, std::nullopt},
         R"({"result":"failure","code":"invalid"})"},
        {"list missing", request::FileList{d + "/missing", std::nullopt},
         R"({"result":"failure","code":"not_found"})"},
        {"read a directory", request::FileRead{d, 0, std::nullopt},
         R"({"result":"failure","code":"invalid"})"},
        {"unknown upload",
         request::FileWriteFinish{base::Uuid::new_v4(), base::Uuid::new_v4(), std::nullopt},
         R"({"result":"failure","code":"not_found"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(answer(c.request, state).find(c.want), std::string::npos)
            << answer(c.request, state);
    }
}

TEST(FileBranches, RootUploadKeepsTheHelperUpUntilItEnds) {
    TempDir dir;
    const auto state = make_root_helper_state();
    const ConnectionLimit connections(4);
    const auto now = Clock::now();
    EXPECT_TRUE(may_end(connections, *state, now));
    const auto owner = base::Uuid::new_v4();
    const std::string started = answer(
        request::FileWriteStart{owner, (dir / "t").string(), 1, false, std::nullopt}, *state);
    ASSERT_TRUE(started.starts_with(R"({"result":"file_write_started","upload_id":")"));
    const auto id = base::Uuid::parse(started.substr(44, 36)).value();
    EXPECT_FALSE(may_end(connections, *state, Clock::now()));
    // An upload abandoned for 600 s no longer holds it.
    EXPECT_TRUE(may_end(connections, *state, Clock::now() + kAbandonedAfter));
    EXPECT_FALSE(std::filesystem::exists(dir / (".quorvane-upload-" + id.to_string())));

    const std::string again = answer(
        request::FileWriteStart{owner, (dir / "t").string(), 1, false, std::nullopt}, *state);
    const auto second = base::Uuid::parse(again.substr(44, 36)).value();
    EXPECT_EQ(answer(request::FileWriteChunk{owner, second, 0, {'x'}, std::nullopt}, *state),
              R"({"result":"file_write_accepted","next_offset":1})");
    EXPECT_EQ(answer(request::FileWriteChunk{base::Uuid::new_v4(), second, 1, {'x'}, std::nullopt},
                     *state),
              R"({"result":"failure","code":"forbidden"})");
    EXPECT_FALSE(may_end(connections, *state, Clock::now()));
    EXPECT_EQ(answer(request::FileWriteFinish{owner, second, std::nullopt}, *state),
              fmt::format(R"({{"result":"file_write_finished","file":{{"path":"{}","size":1}}}})",
                          (dir / "t").string()));
    EXPECT_TRUE(may_end(connections, *state, Clock::now()));
}

TEST(FileBranches, ListingIsCutToTheFrameAndSaysSo) {
    payloads::FilesListingPayload listing;
    listing.path = "/d";
    listing.parent_path = "/";
    for (int i = 0; i < 100; ++i) {
        listing.entries.push_back({fmt::format("{:0>200}", i), fmt::format("/d/{:0>200}", i),
                                   payloads::FileEntryKind::File, 1, std::nullopt});
    }
    const std::size_t whole = encode_response(response::FileListing{listing}).size();
    const struct {
        std::size_t limit;
        bool all;
    } cases[] = {{whole, true}, {whole - 1, false}, {whole / 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto fitted = fit_listing(listing, c.limit);
        const std::size_t size = encode_response(fitted).size();
        EXPECT_LE(size, c.limit);
        EXPECT_EQ(fitted.listing.truncated, !c.all);
        if (c.all) {
            EXPECT_EQ(fitted.listing.entries.size(), 100u);
        } else {
            // The largest prefix: one entry more would not fit.
            ASSERT_LT(fitted.listing.entries.size(), 100u);
            EXPECT_EQ(fitted.listing.entries.back().name,
                      listing.entries[fitted.listing.entries.size() - 1].name);
            auto more = fitted;
            more.listing.entries.push_back(listing.entries[fitted.listing.entries.size()]);
            more.listing.truncated = more.listing.entries.size() < 100;
            EXPECT_GT(encode_response(more).size(), c.limit);
        }
    }
}

}  // namespace
}  // namespace quorvane::root_helper
