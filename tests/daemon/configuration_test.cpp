#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "daemon/entry.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(SamePath, ComponentByComponent) {
    const std::filesystem::path def = "/etc/quorvane-linux-agent/agent.toml";
    const struct {
        const char* path;
        bool same;
    } cases[] = {
        {"/etc/quorvane-linux-agent/agent.toml", true},
        {"/etc//quorvane-linux-agent/agent.toml", true},
        {"//etc/quorvane-linux-agent//agent.toml", true},
        {"/etc/./quorvane-linux-agent/agent.toml", true},
        {"/etc/quorvane-linux-agent/agent.toml/", true},
        {"etc/quorvane-linux-agent/agent.toml", false},
        {"/etc/quorvane-linux-agent/../quorvane-linux-agent/agent.toml", false},
        {"/etc/quorvane-linux-agent/agent.tom", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(same_path(c.path, def), c.same);
    }
}

TEST(LoadConfiguration, AMissingDefaultFileMeansTheBuiltInConfiguration) {
    TempDir dir;
    const auto def = dir / "etc" / "agent.toml";
    for (const auto& path :
         {def, dir.path() / "etc//agent.toml", dir.path() / "etc/./agent.toml"}) {
        SCOPED_TRACE(path.string());
        auto config = load_configuration(path, def);
        ASSERT_TRUE(config) << config.error().report();
        EXPECT_EQ(*config, config::AgentConfig::builtin_default());
    }
}

TEST(LoadConfiguration, AMissingFileElsewhereIsAnError) {
    TempDir dir;
    auto config = load_configuration(dir / "other.toml", dir / "agent.toml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().report(),
              "Error: config file does not exist: " + (dir / "other.toml").string() + "\n");
}

TEST(LoadConfiguration, LoadFailuresNameThePath) {
    TempDir dir;
    write_file(dir / "relative.toml", "state_directory = \"state\"\n");
    const struct {
        std::filesystem::path path;
        const char* cause;
    } cases[] = {
        {dir.path(), "config file is not a bounded regular file"},
        {dir / "relative.toml", "config contains an invalid value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Even the default path: a file that is there must load.
        auto config = load_configuration(c.path, c.path);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), "failed to load " + c.path.string());
        EXPECT_EQ(config.error().causes(), std::vector<std::string>{c.cause});
    }
}

TEST(LoadConfiguration, AnUninspectableDefaultPathMeansTheBuiltInConfiguration) {
    if (::geteuid() == 0) GTEST_SKIP() << "root searches directories whatever their mode";
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    write_file(dir / "locked" / "agent.toml", "state_directory = \"/srv\"\n");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    auto config = load_configuration(dir / "locked" / "agent.toml", dir / "locked" / "agent.toml");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->state_directory, "/var/lib/quorvane-linux-agent");
    ::chmod((dir / "locked").c_str(), 0700);
}

TEST(CryptoProvider, InstalledOnlyOnce) {
    ASSERT_TRUE(install_crypto_provider());
    auto second = install_crypto_provider();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().report(), "Error: failed to install the process crypto provider\n");
}

}  // namespace
}  // namespace quorvane::daemon
