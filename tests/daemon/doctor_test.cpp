#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent_process.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon {
namespace {

using daemon_test::run_agent_binary;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class Doctor : public ::testing::Test {
protected:
    // A configuration file of its own, so the machine's /etc never matters.
    daemon_test::Finished doctor(const std::string& toml) {
        // --state-dir replaces the file's directory.
        write_file(dir_ / "agent.toml", "state_directory = \"/nonexistent/unused\"\n" + toml);
        return run_agent_binary({"--config", (dir_ / "agent.toml").string(), "doctor",
                                 "--state-dir", state().string()});
    }
    std::filesystem::path state() const { return dir_.path() / "var" / "state"; }
    TempDir dir_;
};

TEST_F(Doctor, PrintsTheReportAndKeepsTheDeviceId) {
    auto first = doctor("");
    ASSERT_EQ(first.status, 0) << first.err;
    const auto id = read_file(state() / "device-id");
    ASSERT_EQ(id.size(), 37u);
    EXPECT_EQ(first.out,
              "QUORVANE Linux Agent doctor\n"
              "device_id=" +
                  id.substr(0, 36) +
                  "\n"
                  "state_directory=" +
                  state().string() +
                  "\n"
                  "transport_mode=Disabled\n"
                  "transport_candidates=[]\n"
                  "listen_address=0.0.0.0:53419\n"
                  "release_ready=false\n");
    struct stat st {};
    ASSERT_EQ(::stat(state().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((state() / "device-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing but the identity is created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state()), {}), 1);

    auto second = doctor("");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
}

TEST_F(Doctor, ListsTheCandidatesOfEachMode) {
    const struct {
        const char* toml;
        const char* mode_line;
        const char* candidates_line;
        const char* address_line;
    } cases[] = {
        {"transport_mode = \"auto\"\n", "transport_mode=Auto\n",
         "transport_candidates=[LocalHttps, P2p, Relay]\n", "listen_address=0.0.0.0:53419\n"},
        {"transport_mode = \"local_only\"\nport = 8443\n", "transport_mode=LocalOnly\n",
         "transport_candidates=[LocalHttps]\n", "listen_address=0.0.0.0:8443\n"},
        {"bind_address = \"::\"\n", "transport_mode=Disabled\n", "transport_candidates=[]\n",
         "listen_address=:::53419\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        auto run = doctor(c.toml);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.mode_line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.candidates_line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.address_line), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("release_ready=false\n"));
    }
}

TEST_F(Doctor, AnUnusableIdentityFailsBeforePrinting) {
    std::filesystem::create_directories(state());
    write_file(state() / "device-id", "not a uuid\n");
    auto run = doctor("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: stable identity check failed\n")) << run.err;
    EXPECT_EQ(read_file(state() / "device-id"), "not a uuid\n");
}

}  // namespace
}  // namespace quorvane::daemon
