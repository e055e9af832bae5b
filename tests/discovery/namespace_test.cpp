// The embedded responder for real: it runs inside a network namespace of its own, joined by a
// veth pair to a second namespace from which python3-zeroconf resolves the service. No packet
// reaches the machine's own interfaces.

#include "core/discovery/advertisement.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::discovery {
namespace {

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `text` as one word of shell text: in single quotes, each single quote in it written '\''.
std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// Two namespaces joined by a veth pair, 198.51.100.1 (agent) and 198.51.100.2 (browser).
class NamespacePair {
public:
    NamespacePair() {
        const std::string id = std::to_string(::getpid());
        agent_ = "qv-mdns-a-" + id;
        browser_ = "qv-mdns-b-" + id;
        if (!run("ip netns add " + agent_)) return;
        if (!run("ip netns add " + browser_)) return;
        ready_ =
            run("ip -n " + agent_ + " link add qva type veth peer name qvb netns " + browser_) &&
            run("ip -n " + agent_ + " addr add 198.51.100.1/24 dev qva") &&
            run("ip -n " + browser_ + " addr add 198.51.100.2/24 dev qvb") &&
            run("ip -n " + agent_ + " link set lo up") &&
            run("ip -n " + browser_ + " link set lo up") &&
            run("ip -n " + agent_ + " link set qva up") &&
            run("ip -n " + browser_ + " link set qvb up");
    }
    ~NamespacePair() {
        run("ip netns del " + agent_);
        run("ip netns del " + browser_);
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ready() const { return ready_; }
    const std::string& agent() const { return agent_; }
    const std::string& browser() const { return browser_; }

private:
    std::string agent_, browser_;
    bool ready_ = false;
};

struct PipeCloser {
    void operator()(FILE* f) const noexcept { ::pclose(f); }
};

std::optional<std::string> read_line(FILE* f) {
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            return line;
        }
    }
    if (line.empty()) return std::nullopt;
    return line;
}

TEST(EmbeddedResponder, IsResolvedWithItsPropertiesAndWithdrawnOnStop) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    NamespacePair namespaces;
    if (!namespaces.ready()) GTEST_SKIP() << "ip netns is not allowed here";

    const auto device_id = base::Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();
    const std::string fingerprint = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

    // The responder's sockets and its thread belong to the namespace of the thread that
    // creates it.
    std::optional<Result<MdnsAdvertisement, DiscoveryError>> started;
    std::thread([&] {
        const int ns = ::open(("/run/netns/" + namespaces.agent()).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
        ::close(ns);
        started = start_advertisement("testbox", device_id, 53419, fingerprint,
                                      avahi_responder(ResponderMode::Embedded));
    }).join();
    ASSERT_TRUE(started) << "could not enter the agent's namespace";
    ASSERT_TRUE(*started) << started->error().message();

    const std::string type(kServiceType);
    const std::string name = instance_name("testbox") + "." + type;
    const std::string command = "ip netns exec " + namespaces.browser() + " /usr/bin/python3 " +
                                shell_quoted(QUORVANE_BROWSE_SCRIPT) + " " + shell_quoted(type) +
                                " " + shell_quoted(name) + " 20 10 2>&1";
    std::unique_ptr<FILE, PipeCloser> browser(::popen(command.c_str(), "r"));
    ASSERT_TRUE(browser);

    const auto resolved = read_line(browser.get());
    ASSERT_TRUE(resolved);
    boost::system::error_code ec;
    const auto value = boost::json::parse(*resolved, ec);
    ASSERT_FALSE(ec) << *resolved;
    const auto& info = value.as_object();
    EXPECT_EQ(info.at("server"), "quorvane-linux-1b4e28ba2fa111d2883f0016d3cca427.local.");
    EXPECT_EQ(info.at("port"), 53419);
    EXPECT_EQ(info.at("priority"), 0);
    EXPECT_EQ(info.at("weight"), 0);
    // Every address of the agent's interface is published, its IPv6 link-local one included.
    const auto& addresses = info.at("addresses").as_array();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), boost::json::value("198.51.100.1")),
              addresses.end())
        << *resolved;
    const boost::json::object want{
        {"protocol", "1"},
        {"device_id", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
        {"agent_version", "1.0.0"},
        {"tls", "required"},
        {"certificate_sha256", fingerprint},
    };
    EXPECT_EQ(info.at("properties"), want);

    stop_advertisement(std::move(**started));
    EXPECT_EQ(read_line(browser.get()), "removed");
}

}  // namespace
}  // namespace quorvane::discovery
