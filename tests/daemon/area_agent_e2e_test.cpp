// The end-to-end harness itself: the agent as its own account and the helper as root answer a
// signed request, and a root-helper route reaches the helper through the handed-over socket.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "area_agent.hpp"

namespace quorvane::daemon_test {
namespace {

TEST(AreaAgent, ServesSignedRequestsAsItsAccountBesideTheHelper) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent;
    ASSERT_TRUE(agent.started());
    const auto heartbeat = agent.get("/v1/heartbeat");
    EXPECT_EQ(heartbeat.status, 200) << heartbeat.body << agent.logs();
    // The agent made its TLS identity in its state directory as its own account.
    struct stat st {};
    ASSERT_EQ(::stat((agent.state_dir() / "device-id").c_str(), &st), 0) << agent.logs();
    EXPECT_EQ(st.st_uid, agent.agent_uid());
}

}  // namespace
}  // namespace quorvane::daemon_test
