// The helper's root listing row: the inventory's errors as failure codes, and the frame bound.

#include "core/root_helper_server/operations/containers_rows.hpp"

#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_engine.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperResponse;

namespace {

std::string answer_of(const RootHelperResponse& response) {
    if (const auto* failed = std::get_if<response::Failure>(&response)) {
        return "failure " + std::string(wire_name(failed->code));
    }
    if (const auto* listing = std::get_if<response::ContainersListing>(&response)) {
        return "listing of " + std::to_string(listing->payload.containers.size());
    }
    return "another answer";
}

std::string answer_of(const Answered<response::ContainersListing>& answered) {
    if (!answered) return answer_of(failure(answered.error().code()));
    return answer_of(RootHelperResponse{*answered});
}

TEST(RootContainersList, AnswersTheInventoryOrItsCode) {
    const struct {
        const char* name;
        bool engine;
        std::string containers;
        int status;
        std::string want;
    } cases[] = {
        {"a listing", true, "a\tb\tc\td\te\t\n", 0, "listing of 1"},
        {"no engine", false, "", 0, "failure not_found"},
        {"a failing engine", true, "", 3, "failure failed"},
        {"output that cannot be cut", true, "a b c\n", 0, "failure invalid"},
        {"the same container twice: the second left out", true,
         "a\tb\tc\td\te\t\na\tb\tc\td\te\t\n", 0, "listing of 1"},
        {"output that is not UTF-8", true, "a\tb\tc\td\t\xff\t\n", 0, "failure invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        containers::FakeEngine engine;
        engine.answer("containers", c.containers, c.status);
        auto state = make_root_helper_state();
        // Which files root may run is the choice's own test; here the engine is the test's.
        state->containers.trust = containers::EngineTrust::RegularFile;
        state->containers.search_directories = {c.engine ? engine.dir() / "bin"
                                                         : engine.dir() / "empty"};
        EXPECT_EQ(answer_of(execute_request(request::RootContainersList{}, *state)), c.want);
    }
}

TEST(RootContainersList, AUserTheSystemDoesNotKnowStartsNoWorker) {
    auto state = make_root_helper_state();
    EXPECT_EQ(answer_of(execute_request(request::ContainersList{"qvc_nobody_7"}, *state)),
              "failure not_found");
}

TEST(RootContainersList, AnAnswerOverTheFrameBoundIsFailed) {
    payloads::ContainersListingPayload listing;
    listing.engine = payloads::ContainerEngine::Podman;
    listing.volumes.push_back({"v", "local"});
    const std::size_t size = encoded_size(response::ContainersListing{listing});
    EXPECT_EQ(answer_of(containers_answer(listing, size)), "listing of 0");
    EXPECT_EQ(answer_of(containers_answer(listing, size - 1)), "failure failed");

    // A listing within every bound of its check can still be far larger than a frame.
    payloads::ContainersListingPayload large;
    for (int i = 0; i < 4096; ++i) {
        large.containers.push_back(
            {"id-" + std::to_string(i), "n", "i", "s", "t", std::string(2048, 'p')});
    }
    EXPECT_EQ(answer_of(containers_answer(std::move(large))), "failure failed");
}

}  // namespace
}  // namespace quorvane::root_helper_server
